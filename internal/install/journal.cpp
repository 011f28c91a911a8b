#include "internal/install/journal.h"

#include <cstdio>
#include <filesystem>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"

namespace orvane::install {

Journal::Journal(const std::string& temp, bool elevated, const std::string& data, Trusted trusted,
                 const base::Clock& clock)
    : trusted_(std::move(trusted)), clock_(&clock) {
  const std::filesystem::path t(temp);
  if (elevated) {
    temp_ = temp;
    data_ = data;
  } else {
    path_ = (t / "orvane-ups-install.log").string();
  }
  Settle();
}

void Journal::Settle() {
  if (data_.empty() || !trusted_ || !trusted_(data_)) return;
  const std::string target = (std::filesystem::path(data_) / "install.log").string();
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
  const std::string line = base::Format("%s  %s\n", clock_->Now().Format("2006-01-02 15:04:05"), text);
  if (!data_.empty()) {
    held_.push_back(line);
    Settle();
    if (data_.empty()) return;
  }
  if (path_.empty() && !temp_.empty()) {
    auto rnd = base::RandomBytes(8);
    if (!rnd) return;
    const std::string name =
        (std::filesystem::path(temp_) / ("orvane-ups-install-" + base::EncodeHex(*rnd) + ".log")).string();
    std::FILE* f = std::fopen(name.c_str(), "wx");  // a new file, never one already there
    if (!f) return;
    std::fclose(f);
    path_ = name;
  }
  if (!path_.empty()) (void)AppendTo(path_, line);  // the log never fails a run
}

base::Error AppendTo(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return base::Errorf("open %s: cannot be opened for appending", path);
  const bool wrote = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const bool closed = std::fclose(f) == 0;
  if (!wrote) return base::Errorf("write %s: failed", path);
  if (!closed) return base::Errorf("close %s: failed", path);
  return {};
}

}  // namespace orvane::install
