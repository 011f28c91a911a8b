// The test relay as a program, for the browser tests:
//   orvane-test-relay [--listen 127.0.0.1:0] [--web DIR] [--dev] [--host NAME]
// prints "relay listening on http://127.0.0.1:<port>" once it listens, and
// runs until SIGTERM or SIGINT. Lines on standard input work the fault
// switches: "drop agents|phones|all", "delay <ms>", "refuse agents|phones|all
// <code>", "close <reason>", "faulty on|off".
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/peers/relay.h"

using orvane::peers::Relay;
using orvane::peers::RelayEnd;
using orvane::peers::RelayOptions;

namespace {

bool endOf(const std::string& w, RelayEnd& end) {
  if (w == "agents") end = RelayEnd::kAgents;
  else if (w == "phones") end = RelayEnd::kPhones;
  else if (w == "all") end = RelayEnd::kAll;
  else return false;
  return true;
}

void command(Relay& relay, const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb >> arg;
  RelayEnd end{};
  long n = 0;
  if (verb == "drop" && endOf(arg, end)) {
    relay.Drop(end);
  } else if (verb == "delay" && (n = std::strtol(arg.c_str(), nullptr, 10)) >= 0) {
    relay.SetDelay(std::chrono::milliseconds(n));
  } else if (verb == "refuse" && endOf(arg, end) && (in >> n) && n >= 0 && n < 256) {
    relay.RefuseSignIn(end, static_cast<uint8_t>(n));
  } else if (verb == "close" && (n = std::strtol(arg.c_str(), nullptr, 10)) >= 0 && n < 256) {
    relay.CloseSessions(static_cast<uint8_t>(n));
  } else if (verb == "faulty" && (arg == "on" || arg == "off")) {
    relay.SetFaulty(arg == "on");
  } else if (!verb.empty()) {
    std::fprintf(stderr, "relay: unknown command %s\n", line.c_str());
    return;
  }
  std::printf("ok %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  RelayOptions opts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "relay: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--listen") opts.listen = value();
    else if (a == "--web") opts.web = value();
    else if (a == "--host") opts.host = value();
    else if (a == "--dev") opts.dev = true;
    else {
      std::fprintf(stderr, "usage: orvane-test-relay [--listen ADDR:PORT] [--web DIR] [--dev] [--host NAME]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Relay relay(opts);
  if (!relay.Start()) {
    std::fprintf(stderr, "%s\n", relay.error().c_str());
    return 1;
  }
  std::printf("relay listening on %s\n", relay.URL().c_str());
  std::fflush(stdout);
  std::thread([&relay] {
    std::string line;
    while (std::getline(std::cin, line)) command(relay, line);
  }).detach();
  int sig = 0;
  sigwait(&set, &sig);
  relay.Stop();
  // exit, not a return: the reader of standard input may still be blocked
  // on the relay, which stays alive here; and not _Exit, which would skip
  // the sanitizers' leak check at exit.
  std::exit(0);
}
