/*
 * Builds the relay client's options from address, label and log, and passes on whatever
 * remote::Client::New returns, its error included.
 */
#include "cmd/orvane-ups/run_remote.h"

namespace orvane::cmd {

base::Result<std::unique_ptr<remote::Client>> newRelayClient(const std::string& url, const std::string& host,
                                                             const base::LogFunc& log) {
  remote::Options o;
  o.URL = url;
  o.Label = "Orvane UPS " + (host.empty() ? std::string("Orvane UPS") : host);
  o.Log = log;
  return remote::Client::New(std::move(o));
}

}  // namespace orvane::cmd
