/*
 * Builds errors as shared, unchanging nodes of a message and its causes; an Error without a node
 * means no error. Wrap and Join remove empty causes, and Is searches what remains depth first.
 */
#include "internal/base/error.h"

namespace orvane::base {

namespace {
// Text and Causes return references, so the empty error needs lasting objects to refer to.
const std::string kNil = "<nil>";
const std::vector<Error> kNoCauses;
}  // namespace

Error Error::New(std::string message) {
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(message), {}});
  return e;
}

Error Error::Wrap(std::string message, std::vector<Error> causes) {
  std::erase_if(causes, [](const Error& c) { return !c; });
  Error e;
  e.rep_ = std::make_shared<const Rep>(Rep{std::move(message), std::move(causes)});
  return e;
}

const std::string& Error::Text() const { return rep_ ? rep_->message : kNil; }

const std::vector<Error>& Error::Causes() const { return rep_ ? rep_->causes : kNoCauses; }

bool Is(const Error& err, const Error& target) {
  // No error matches only no error.
  if (!err || !target) return !err && !target;
  if (err.SameAs(target)) return true;
  for (const auto& cause : err.Causes()) {
    if (Is(cause, target)) return true;
  }
  return false;
}

Error Join(std::vector<Error> errs) {
  std::erase_if(errs, [](const Error& e) { return !e; });
  // Joining nothing but empty errors gives no error, not one with an empty text.
  if (errs.empty()) return {};
  std::string text;
  for (const auto& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return Error::Wrap(std::move(text), std::move(errs));
}

}  // namespace orvane::base
