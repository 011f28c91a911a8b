// Finding the agent of this computer through its dashboard. The dashboard
// listens on 127.0.0.1 and on [::1] at its port, and keeps either one alone
// when another program holds the other; so whoever looks for the agent (the
// console tools, the tray, the installer and the update's check) asks both,
// 127.0.0.1 first, and takes an answer for the agent's only when it is this
// program's state document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http_client.h"
#include "internal/base/json_read.h"
#include "internal/base/time.h"

namespace orvane::base {

// The addresses asked, in order: "http://127.0.0.1:<port>", "http://[::1]:<port>".
std::vector<std::string> AgentAddresses(int64_t port);

// How each address is asked.
struct AgentQuery {
  Duration Timeout;  // the whole request, from its start to the end of its body
  int64_t MaxBody;   // an answer longer than this is another program's
};

// Asks url + "/api/state" once: the state document when it is this
// program's (status 200, a JSON object whose agent.version is a non-empty
// text). Else the error says what came instead: "no answer within N s", the
// client's own words (a refused connection), or "another program answers
// there", with ": HTTP <status>" for a status other than 200.
Result<Json> AskAgentAt(const Context& ctx, const HttpClient& http, const std::string& url, const AgentQuery& q);

struct FoundAgent {
  std::string URL;  // the address that answered, as AgentAddresses gives it
  Json State;       // its state document
};

// Asks the addresses of port in turn and gives the first agent. Else the
// error names every address with what came from it:
// "http://127.0.0.1:8765: <what>; http://[::1]:8765: <what>".
Result<FoundAgent> FindAgent(const Context& ctx, const HttpClient& http, int64_t port, const AgentQuery& q);

}  // namespace orvane::base
