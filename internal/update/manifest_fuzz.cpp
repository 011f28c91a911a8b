// Manifests from the update site: reading must never crash, and whatever is
// read is checked against a site without crashing either.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/update/site.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const auto site = orvane::update::Site("https://dl.example/u");
  auto m = orvane::update::ParseManifest(bytes);
  if (m) (void)orvane::update::Valid(*site, *m);
  (void)orvane::update::DecodeSignature(bytes);
  return 0;
}
