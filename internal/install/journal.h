// The install log of one run: local time, two spaces, the text. An elevated
// run writes to a new temporary file and, once the settings folder is trusted,
// to install.log there, starting with every line of the run so far.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/format.h"

namespace orvane::install {

class Journal {
 public:
  using Trusted = std::function<bool(const std::string& folder)>;

  // elevated: a new uniquely named file in temp on the first line (the
  // older ones there but the last few are deleted then), moving to data's
  // install.log once trusted(data); else the fixed
  // temp/orvane-ups-install.log, appended to across runs.
  Journal(const std::string& temp, bool elevated, const std::string& data, Trusted trusted, const base::Clock& clock);

  template <typename... A>
  void Printf(std::string_view fmt, const A&... args) {
    Line(base::Format(fmt, args...));
  }
  void Line(const std::string& text);
  const std::string& Path() const { return path_; }

 private:
  void Settle();

  std::string path_;
  std::string temp_;
  std::string data_;
  Trusted trusted_;
  const base::Clock* clock_;
  std::vector<std::string> held_;
};

// Appends text to the file, creating it (mode 0644) when it is missing.
base::Error AppendTo(const std::string& path, const std::string& text);

}  // namespace orvane::install
