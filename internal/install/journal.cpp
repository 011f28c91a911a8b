#include "internal/base/u8path.h"
#include "internal/install/journal.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/encoding.h"
#include "internal/base/file.h"
#include "internal/base/time_layouts.h"

namespace orvane::install {

namespace {

namespace fs = std::filesystem;

// The elevated runs' logs kept in the temporary folder, this run's among them.
constexpr size_t kKeptLogs = 5;

// "orvane-ups-install-" and 16 hex digits, ".log": the name each elevated run
// gives its log in the temporary folder.
bool runLogName(const std::string& name) {
  const std::string lead = "orvane-ups-install-", tail = ".log";
  if (name.size() != lead.size() + 16 + tail.size() || !name.starts_with(lead) || !name.ends_with(tail)) return false;
  for (size_t i = lead.size(); i < lead.size() + 16; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Deletes the older run logs in temp, the newest first kept, so that with
// the one of this run (mine, never deleted) kKeptLogs stay. Only regular
// files go; what cannot be read or deleted stays.
void pruneRunLogs(const std::string& temp, const std::string& mine) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> logs;
  for (fs::directory_iterator it(base::U8Path(temp), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (!runLogName(base::PathText(path.filename())) || base::PathText(path) == mine) continue;
    std::error_code st;
    if (!fs::is_regular_file(fs::symlink_status(path, st)) || st) continue;
    auto when = fs::last_write_time(path, st);
    if (!st) logs.emplace_back(when, path);
  }
  if (logs.size() < kKeptLogs) return;
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kKeptLogs - 1; i < logs.size(); ++i) {
    std::error_code rm;
    fs::remove(logs[i].second, rm);
  }
}

}  // namespace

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
    // One such file per run would pile up in the account's temporary folder.
    pruneRunLogs(temp_, path_);
  }
  if (!path_.empty()) (void)AppendTo(path_, line);  // the log never fails a run
}

base::Error AppendTo(const std::string& path, const std::string& text) {
  // Never through a link or into anything but a regular file.
  return base::AppendFile(path, text);
}

}  // namespace orvane::install
