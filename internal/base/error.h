// Errors as values: a message, an optional identity, and the errors it wraps.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::base {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A new error with its own identity; a sentinel is one such value kept in a
  // global and compared with Is.
  static Error New(std::string message);
  // An error whose text is message and which wraps causes (Is sees through them).
  static Error Wrap(std::string message, std::vector<Error> causes);

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }
  // The error's text; "<nil>" for no error.
  const std::string& Text() const;
  const std::vector<Error>& Causes() const;

  bool SameAs(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep {
    std::string message;
    std::vector<Error> causes;
  };
  std::shared_ptr<const Rep> rep_;
};

// Is reports whether err or any error it wraps is target.
bool Is(const Error& err, const Error& target);

// Join makes one error of several; absent ones are dropped, and the text is
// one error per line. No errors at all give no error.
Error Join(std::vector<Error> errs);

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace orvane::base
