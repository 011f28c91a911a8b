/*
 * Fills variables that a command hands over by pointer from its argument list. A definition writes
 * the default through the pointer at once and files the pointer, the printed default and the help
 * text in a map; Parse looks each written name up there, and Set picks the conversion from the
 * kind of pointer stored. So definitions come before Parse, and the variables must outlive it.
 * Parse forgets the leftovers of an earlier run but does not restore defaults: flags accepted
 * before a failure keep their new values.
 */
#include "cmd/orvane-ups/flags.h"

#include <cassert>
#include <charconv>
#include <ostream>

#include "internal/base/format.h"

namespace orvane::cmd {

namespace {

// The cases follow the order of the alternatives in Target, as those in Set do; a new kind needs
// its place in all three.
const char* TypeWord(const std::variant<bool*, std::string*, int64_t*, base::Duration*>& t) {
  switch (t.index()) {
    case 0:
      return "boolean";
    case 1:
      return "text";
    case 2:
      return "integer";
    default:
      return "duration";
  }
}

// The spellings of true and false that Go's flags take, so scripts written
// for either read the same.
int ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return 1;
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return 0;
  // Neither true nor false, so that Set can refuse a word such as "yes" instead of reading it as
  // false.
  return -1;
}

}  // namespace

FlagSet::FlagSet(std::string name) : name_(std::move(name)) {}

void FlagSet::Define(std::string name, Target target, std::string def, std::string help) {
  // Names must be unique, since emplace keeps the first entry and ignores a second one.
  assert(!flags_.contains(name) && "flag defined twice");
  flags_.emplace(std::move(name), Flag{target, std::move(def), std::move(help)});
}

void FlagSet::Bool(std::string name, bool* target, bool def, std::string help) {
  *target = def;
  Define(std::move(name), target, def ? "true" : "false", std::move(help));
}

void FlagSet::String(std::string name, std::string* target, std::string def, std::string help) {
  // Quoted before def is moved away; the quotes also keep an empty default visible in the listing.
  std::string shown = base::Quote(def);
  *target = std::move(def);
  Define(std::move(name), target, std::move(shown), std::move(help));
}

void FlagSet::Int(std::string name, int64_t* target, int64_t def, std::string help) {
  *target = def;
  Define(std::move(name), target, std::to_string(def), std::move(help));
}

void FlagSet::Duration(std::string name, base::Duration* target, base::Duration def, std::string help) {
  *target = def;
  Define(std::move(name), target, base::FormatDuration(def), std::move(help));
}

// The target is written only once the whole value has converted, so a refused value leaves it as
// it was.
std::string FlagSet::Set(const Flag& f, std::string_view value) {
  switch (f.target.index()) {
    case 0: {
      int b = ParseBool(value);
      if (b < 0) return "not true or false";
      *std::get<bool*>(f.target) = b == 1;
      return "";
    }
    case 1:
      *std::get<std::string*>(f.target) = std::string(value);
      return "";
    case 2: {
      // Decimal only: "010" is ten and "0x10" is refused.
      std::string_view digits = value;
      // from_chars takes a minus but no plus, so the plus is cut off here. Without the second
      // check "+-5" would then pass as -5.
      bool plus = !digits.empty() && digits[0] == '+';
      if (plus) digits.remove_prefix(1);
      if (digits.empty() || (plus && digits[0] == '-')) return "not a whole number";
      int64_t v = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
      if (ec == std::errc::result_out_of_range) return "out of range";
      // Conversion stops at the first character that is no digit: "2.5" ends after the 2 and
      // "0x10" after the 0, and both are refused for what is left.
      if (ec != std::errc() || end != digits.data() + digits.size()) return "not a whole number";
      *std::get<int64_t*>(f.target) = v;
      return "";
    }
    default: {
      auto d = base::ParseDuration(value);
      if (!d) return d.error().Text();
      *std::get<base::Duration*>(f.target) = *d;
      return "";
    }
  }
}

FlagSet::Outcome FlagSet::Parse(const Args& args, std::ostream& err) {
  rest_.clear();
  given_.clear();
  message_.clear();
  auto fail = [&](std::string message) {
    message_ = std::move(message);
    err << "error: " << message_ << "\n";
    if (usage_)
      usage_(err);
    else
      err << Usage();
    return Outcome::Error;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone is an argument too
    if (arg == "--") {
      ++i;
      break;
    }
    // With "---sim" the body is "-sim", which the next line refuses.
    std::string_view body = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);
    std::string_view name = body;
    std::string_view value;
    bool has_value = false;
    // Only the first "=" splits, so "-dir=a=b" gives "a=b". has_value tells "-dir=", an empty
    // value, from "-dir", which still needs one.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    // Defined flags are looked up first, so a command may define an "h" or "help" of its own.
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "h" || name == "help") {
        if (usage_)
          usage_(err);
        else
          err << Usage();
        return Outcome::Help;
      }
      // Repeats the dashes as typed: "--bogus=1" has 9 characters and its body 7, so two dashes.
      std::string dashes(arg.size() - body.size(), '-');
      return fail("flag provided but not defined: " + dashes + std::string(name));
    }
    const std::string flag = "-" + std::string(name);
    if (std::holds_alternative<bool*>(it->second.target)) {
      // A boolean never takes the next argument: "-sim false" leaves "false".
      if (!has_value) value = "true";
    } else if (!has_value) {
      if (i + 1 >= args.size()) return fail("flag needs a value: " + flag);
      // Taken even when it begins with a dash: "-dir -sim" sets dir to "-sim".
      value = args[++i];
    }
    if (std::string why = Set(it->second, value); !why.empty())
      return fail(base::Format("invalid value %q for flag %s: %s", value, flag, why));
    given_.emplace(name);
  }
  // i stands at the first argument not read, already past a "--".
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::Ok;
}

std::string FlagSet::Usage() const {
  std::string out = "usage: orvane-ups " + name_ + " [flags]\n";
  if (flags_.empty()) return out;
  out += "\nflags:\n";
  for (const auto& [name, f] : flags_) {
    out += base::Format("  -%s %s (default %s)\n", name, TypeWord(f.target), f.def);
    out += "        " + f.help + "\n";
  }
  return out;
}

}  // namespace orvane::cmd
