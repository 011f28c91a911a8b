#include "internal/base/u8path.h"
#include "internal/install/journal.h"

#include <filesystem>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/time_layouts.h"

namespace orvane::install {

Journal::Journal(const std::string& temp, bool elevated, const std::string& data, Trusted trusted,
                 const base::Clock& clock)
    : trusted_(std::move(trusted)), clock_(&clock) {
  const std::filesystem::path t = base::U8Path(temp);
  if (elevated) {
    temp_ = temp;
    data_ = data;
  } else {
    path_ = base::PathText(t / "orvane-ups-install.log");
  }
  Settle();
}

void Journal::Settle() {
  if (data_.empty() || !trusted_ || !trusted_(data_)) return;
  const std::string target = base::JoinPath(data_, "install.log");
  if (!held_.empty()) {
    std::string all;
    for (const auto& l : held_) all += l;
    if (AppendTo(target, all)) return;  // tried again at the next line
  }
  path_ = target;
  data_.clear();
  held_.clear();
}

void Journal::Line(const std::string& text) {
  const std::string line = base::Format("%s  %s\n", clock_->Now().Format(base::layout::DateClock), text);
  if (!data_.empty()) {
    held_.push_back(line);
    Settle();
    if (data_.empty()) return;
  }
  if (path_.empty() && !temp_.empty()) {
    auto rnd = base::RandomBytes(8);
    if (!rnd) return;
    const std::string name =
        base::JoinPath(temp_, "orvane-ups-install-" + base::EncodeHex(*rnd) + ".log");
    // A new file, never one already there; the name is UTF-8 (a user's
    // temporary folder may hold any letters).
    std::error_code ec;
    if (std::filesystem::exists(base::U8Path(name), ec) || ec) return;
    if (AppendTo(name, "")) return;
    path_ = name;
  }
  if (!path_.empty()) (void)AppendTo(path_, line);  // the log never fails a run
}

base::Error AppendTo(const std::string& path, const std::string& text) {
  // Never through a link or into anything but a regular file.
  return base::AppendFile(path, text);
}

}  // namespace orvane::install
