// A loopback update site for tests: stable.json signed with a test key,
// its signature, and installers by path; every answer can be replaced to
// play a broken site. Header-only; tests only.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/format.h"
#include "tests/peers/http_peer.h"

namespace orvane::peers {

class UpdateSite {
 public:
  // The test key: a fixed seed, so that a test may hand out its public key.
  static std::string Seed() { return std::string(32, '\x2a'); }
  static std::string PublicKey() { return *base::Ed25519PublicKey(Seed()); }

  UpdateSite() = default;
  std::string base() const { return peer_.base() + "/u"; }

  // Serves a manifest of version with one setup file (at /u/<version>/setup.exe)
  // whose size and digest are those of bytes.
  void Release(const std::string& version, const std::string& bytes, int64_t serial = 1,
               const std::string& extra = "") {
    std::lock_guard lock(mu_);
    const std::string url = base() + "/" + version + "/setup.exe";
    manifest_ = base::Format(R"({"schema":1,"serial":%d,"channel":"stable","version":%q,)"
                             R"("released":"2026-02-01T00:00:00Z","notes":{"vi":"%s/notes/vi.html",)"
                             R"("en":"%s/notes/en.html"},"files":[{"os":"windows","arch":"amd64","kind":"setup",)"
                             R"("url":%q,"size":%d,"sha256":"%s"}]%s})",
                             serial, version, base(), base(), url, static_cast<int64_t>(bytes.size()),
                             base::EncodeHex(base::Sha256(bytes)), extra);
    files_["/u/" + version + "/setup.exe"] = HttpPeerReply{200, bytes, "application/octet-stream"};
  }
  // Replaces the answer for a path (the served bytes, a length, a hang...).
  void Answer(const std::string& path, HttpPeerReply reply) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(reply);
  }
  std::string Manifest() const {
    std::lock_guard lock(mu_);
    return manifest_;
  }
  const HttpPeer& peer() const { return peer_; }

 private:
  HttpPeerReply Serve(const HttpPeerRequest& r) {
    std::lock_guard lock(mu_);
    if (r.target == "/u/stable.json") return {200, manifest_};
    if (r.target == "/u/stable.json.sig")
      return {200, base::EncodeBase64(*base::Ed25519Sign(Seed(), manifest_), base::Base64::Std) + "\n", "text/plain"};
    if (auto it = files_.find(r.target); it != files_.end()) return it->second;
    return {404, "", "text/plain"};
  }

  mutable std::mutex mu_;
  std::string manifest_;
  std::map<std::string, HttpPeerReply> files_;
  HttpPeer peer_{[this](const HttpPeerRequest& r) { return Serve(r); }};
};

}  // namespace orvane::peers
