// The command-line flag parser every command uses. Our rules: a flag is
// "-name" or "--name", its value follows as the next argument or after "=",
// a boolean stands alone (or takes "=false"), integers are decimal, durations
// are Go-style ("700ms", "1m30s"); parsing stops at the first argument that
// is not a flag, or after "--". The usage lists the flags sorted by name.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/time.h"

namespace orvane::cmd {

using Args = std::vector<std::string>;

class FlagSet {
 public:
  // name is what the usage calls the command, such as "run" or "bench cut".
  explicit FlagSet(std::string name);

  // Each definition stores its default in *target at once; Parse overwrites
  // it with the value given on the command line.
  void Bool(std::string name, bool* target, bool def, std::string help);
  void String(std::string name, std::string* target, std::string def, std::string help);
  void Int(std::string name, int64_t* target, int64_t def, std::string help);
  void Duration(std::string name, base::Duration* target, base::Duration def, std::string help);

  enum class Outcome { Ok, Help, Error };
  // On Help or Error the message (for an error) and the usage go to err.
  Outcome Parse(const Args& args, std::ostream& err);

  // The arguments left after the flags.
  const Args& Rest() const { return rest_; }
  // Whether the flag was written on the command line (even with its default).
  bool Given(std::string_view name) const { return given_.contains(name); }
  // The message of the last failed Parse, without "error: ".
  const std::string& Message() const { return message_; }

  // "usage: orvane-ups <name> [flags]" and the flag listing.
  std::string Usage() const;
  // Replaces the usage printed after a failure or help request.
  void SetUsage(std::function<void(std::ostream&)> usage) { usage_ = std::move(usage); }

 private:
  using Target = std::variant<bool*, std::string*, int64_t*, base::Duration*>;
  struct Flag {
    Target target;
    std::string def;  // the default as the listing prints it
    std::string help;
  };
  void Define(std::string name, Target target, std::string def, std::string help);
  // Empty on success, else the reason the value is refused.
  static std::string Set(const Flag& f, std::string_view value);

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;  // sorted by name, as the listing wants
  std::set<std::string, std::less<>> given_;
  Args rest_;
  std::string message_;
  std::function<void(std::ostream&)> usage_;
};

}  // namespace orvane::cmd
