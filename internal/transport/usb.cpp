/*
 * Opens the UPS by listing the HID paths, keeping those that carry its vendor and product ID and
 * letting the picker choose. A lone candidate is taken as it is; several are sorted by product
 * name and asked for their status in turn until one reply parses. Opening, settling, touching the
 * stamp and the clock are functions held by the picker, so the same choice runs on the system or
 * on fakes.
 */
#include "internal/transport/usb.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/format.h"
#include "internal/base/names.h"
#include "internal/megatec/megatec.h"
#include "internal/transport/hid.h"
#include "internal/transport/stamp.h"

namespace orvane::transport {

namespace {

// Between two probes of different devices, as between a close and a reopen.
constexpr base::Duration kProbeSpacing = std::chrono::milliseconds(1500);
constexpr size_t kPropertyUnits = 512;
constexpr size_t kDescriptionNodes = 2;  // the interface's own node and its parent

}  // namespace

base::Result<std::vector<std::string>> hidPaths(HidBackend& backend) {
  base::Result<std::vector<std::string>> listed = backend.paths();
  if (!listed) return base::Fail(listed.error());
  std::vector<std::string> paths;
  for (std::string& p : *listed) {
    if (!p.empty()) paths.push_back(std::move(p));
  }
  return paths;
}

// The buffer starts zeroed, so a shorter string ends at the first zero, and one that fills all 512
// units comes back whole. A failed read or a property of another type gives nullopt.
std::optional<std::string> cmString(const PropertyReader& read) {
  std::vector<char16_t> buf(kPropertyUnits, u'\0');
  uint32_t type = 0;
  if (!read(buf, type) || type != kStringProperty) return std::nullopt;
  return decodeUTF16(buf);
}

std::string busProduct(HidBackend& backend, const std::string& path) {
  std::vector<PropertyReader> nodes = backend.descriptions(path);
  for (size_t i = 0; i < nodes.size() && i < kDescriptionNodes; ++i) {
    std::optional<std::string> text = cmString(nodes[i]);
    if (text && !text->empty()) return *text;
  }
  return "";
}

// Lower ranks are tried first: "REZ" after leading spaces gives 0, a blank name 1, another name 2.
// For a name of spaces only, first is the end and last the beginning, hence >= and not ==.
int productRank(const std::string& product) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(product.begin(), product.end(), space);
  auto last = std::find_if_not(product.rbegin(), product.rend(), space).base();
  if (first >= last) return 1;
  return base::Upper(std::string_view(first, last)).starts_with("REZ") ? 0 : 2;
}

base::Result<std::shared_ptr<Transport>> picker::pick(std::vector<candidate> cands) const {
  if (cands.empty()) return base::Fail(ErrNotFound);
  auto wrap = [this](std::unique_ptr<Transport> t) { return std::make_shared<Paced>(std::move(t), now, sleep, touch); };
  if (cands.size() == 1) {
    base::Result<std::unique_ptr<Transport>> t = open(cands[0].path);
    if (!t) return base::Fail(t.error());
    settle();
    return wrap(std::move(*t));
  }

  std::stable_sort(cands.begin(), cands.end(), [](const candidate& a, const candidate& b) {
    return productRank(a.product) < productRank(b.product);
  });
  base::Error remembered;
  std::shared_ptr<Paced> fallback;
  std::optional<base::Time> probed;  // when the last probe ended
  for (const candidate& c : cands) {
    base::Result<std::unique_ptr<Transport>> t = open(c.path);
    if (!t) {
      // Keeps the first opening error, but lets ErrBusy replace another kind: denied then busy
      // reports busy, and so does busy then denied.
      if (!remembered || (base::Is(t.error(), ErrBusy) && !base::Is(remembered, ErrBusy))) remembered = t.error();
      continue;
    }
    settle();
    if (probed) {
      base::Duration since = now().Sub(*probed);
      // With 0.5 s gone since the last probe this sleeps 1 s. If the clock stepped back, since is
      // negative and the cap holds the sleep at 1.5 s.
      if (since < kProbeSpacing) sleep(std::min(kProbeSpacing - since, kProbeSpacing));
    }
    std::shared_ptr<Paced> link = wrap(std::move(*t));
    base::Result<std::string> reply = link->Query(megatec::StatusRequest.Index, megatec::StatusRequest.Length);
    probed = now();
    if (reply && megatec::ParseStatus(*reply)) {
      if (fallback) (void)fallback->Close();
      return link;
    }
    // The first link that opens is the best ranked one, so it stays open in case no probe parses.
    if (!fallback) {
      fallback = link;
    } else {
      (void)link->Close();
    }
  }
  if (fallback) {
    // Whatever answered last, the next request keeps the gap from it.
    fallback->SetLast(*probed);
    return fallback;
  }
  // Reached only when no candidate could be opened, so remembered is set.
  return base::Fail(remembered);
}

picker systemPicker(HidBackend& backend) {
  picker p;
  // Holds a reference, so the backend must outlive the picker.
  p.open = [&backend](const std::string& path) { return openHID(backend, path); };
  p.settle = [] { settle(); };
  p.touch = [] { touchStamp(); };
  p.now = [] { return base::SystemClock().Now(); };
  p.sleep = [](base::Duration d) { std::this_thread::sleep_for(d); };
  return p;
}

base::Result<std::shared_ptr<Transport>> openWith(HidBackend& backend, const picker& p) {
  base::Result<std::vector<std::string>> paths = hidPaths(backend);
  if (!paths) return base::Fail(paths.error());
  // Both sides are compared in lower case: vendor 1 and product 0 give "vid_0001&pid_0000", which
  // also finds a path written in capitals.
  const std::string id = base::Format("vid_%04x&pid_%04x", kVendor, kProduct);
  std::vector<candidate> cands;
  for (const std::string& path : *paths) {
    if (base::Lower(path).find(id) != std::string::npos) cands.push_back({path, ""});
  }
  // Names only matter for sorting, so a lone candidate is spared the lookup.
  if (cands.size() > 1) {
    for (candidate& c : cands) c.product = busProduct(backend, c.path);
  }
  return p.pick(std::move(cands));
}

base::Result<std::shared_ptr<Transport>> Open() {
  HidBackend& backend = systemBackend();
  return openWith(backend, systemPicker(backend));
}

}  // namespace orvane::transport
