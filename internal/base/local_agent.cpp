/*
 * Tries the loopback addresses in turn and takes the first answer shaped like the agent's state
 * document. AskAgentAt makes one request and checks status, length, JSON and version in that
 * order; FindAgent joins the reasons for each miss into one error.
 */
#include "internal/base/local_agent.h"

#include <chrono>

#include "internal/base/format.h"

namespace orvane::base {

std::vector<std::string> AgentAddresses(int64_t port) {
  return {Format("http://127.0.0.1:%d", port), Format("http://[::1]:%d", port)};
}

Result<Json> AskAgentAt(const Context& ctx, const HttpClient& http, const std::string& url, const AgentQuery& q) {
  HttpRequest req;
  req.URL = url + "/api/state";
  req.Timeout = q.Timeout;
  req.MaxBody = q.MaxBody;
  auto r = http.Do(ctx, req);
  if (!r) {
    if (Is(r.error(), ErrDeadlineExceeded)) {
      // The cast drops fractions: a timeout of 2500 ms reads "2 s".
      return Fail(Errorf("no answer within %d s", std::chrono::duration_cast<std::chrono::seconds>(q.Timeout).count()));
    }
    // Only the cause is passed on, as FindAgent puts the address in front itself.
    auto parts = AsRequestError(r.error());
    return Fail(parts ? parts->Cause : r.error());
  }
  const char* another = "another program answers there";
  if (r->Status != 200) return Fail(Errorf("%s: HTTP %d", another, r->Status));
  if (r->Truncated) return Fail(Error::New(another));
  // Bounded in depth before any tree is built, like all outside JSON.
  auto doc = ParseValue(r->Body);
  if (!doc || !doc->is_object()) return Fail(Error::New(another));
  auto agent = doc->find("agent");
  if (agent == doc->end() || !agent->is_object()) return Fail(Error::New(another));
  auto version = agent->find("version");
  // The type is checked first because get_ref throws on a value that is not a string.
  if (version == agent->end() || !version->is_string() || version->get_ref<const std::string&>().empty()) {
    return Fail(Error::New(another));
  }
  return std::move(*doc);
}

Result<FoundAgent> FindAgent(const Context& ctx, const HttpClient& http, int64_t port, const AgentQuery& q) {
  std::string misses;
  for (const std::string& url : AgentAddresses(port)) {
    auto got = AskAgentAt(ctx, http, url, q);
    if (got) return FoundAgent{url, std::move(*got)};
    if (!misses.empty()) misses += "; ";
    misses += url + ": " + got.error().Text();
    // Once ctx has ended no further address is asked, so the error names only those tried.
    if (ctx.Done()) break;
  }
  return Fail(Error::New(misses));
}

}  // namespace orvane::base
