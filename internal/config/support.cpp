/*
 * Checks, cleans and reads the support contact card. FirstProblem holds the rules for the fields
 * in one place: Problem names the field it finds, and Sanitized empties one field after another
 * until it finds none. Changes are read into a patch first and applied to the card only when the
 * whole patch has been read.
 */
#include "internal/config/support.h"

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_read.h"
#include "internal/base/utf8.h"
#include "internal/notify/settings.h"

namespace orvane::config {

bool ValidText(std::string_view text, size_t max) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text, i);
    // Only a decoded character can be refused as a control; a byte that does not decode just
    // counts as one character.
    if (r.valid && (r.cp < 0x20 || r.cp == 0x7F)) return false;
    // Counting comes before comparing: with a max of 3, the fourth character makes n 4 and ends
    // the loop.
    if (++n > max) return false;
    i += r.size;
  }
  return true;
}

bool ValidPhone(std::string_view text) {
  // Bytes equal characters for valid input, since every character allowed below is ASCII.
  if (text.size() > 24) return false;
  int digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c != '+' && c != ' ' && c != '.' && c != '-' && c != '(' && c != ')') {
      return false;
    }
  }
  return digits >= 6 && digits <= 15;
}

namespace {

enum class Field { Name, Phone, Zalo, Email, Note, None };

Field FirstProblem(const Support& s) {
  if (!ValidText(s.Name, 80)) return Field::Name;
  // ValidPhone refuses empty text, but a card may leave its numbers out, so empty is let through
  // here.
  if (!s.Phone.empty() && !ValidPhone(s.Phone)) return Field::Phone;
  if (!s.Zalo.empty() && !ValidPhone(s.Zalo)) return Field::Zalo;
  if (!s.Email.empty() && !notify::ValidAddress(s.Email)) return Field::Email;
  if (!ValidText(s.Note, 300)) return Field::Note;
  return Field::None;
}

}  // namespace

std::string Support::Problem() const {
  switch (FirstProblem(*this)) {
    case Field::Name:
      return "name";
    case Field::Phone:
      return "phone";
    case Field::Zalo:
      return "zalo";
    case Field::Email:
      return "email";
    case Field::Note:
      return "note";
    case Field::None:
      break;
  }
  return "";
}

Support Support::Trimmed() const {
  return {notify::TrimSpace(Name), notify::TrimSpace(Phone), notify::TrimSpace(Zalo), notify::TrimSpace(Email),
          notify::TrimSpace(Note)};
}

Support Support::Sanitized() const {
  // Trimming goes first so that a break at the ends does not cost the field: "\n hello \t" stays
  // as "hello".
  Support s = Trimmed();
  // Ends because an emptied field passes its check: each pass clears one of five fields, so the
  // sixth at the latest returns.
  for (;;) {
    switch (FirstProblem(s)) {
      case Field::Name:
        s.Name.clear();
        break;
      case Field::Phone:
        s.Phone.clear();
        break;
      case Field::Zalo:
        s.Zalo.clear();
        break;
      case Field::Email:
        s.Email.clear();
        break;
      case Field::Note:
        s.Note.clear();
        break;
      case Field::None:
        return s;
    }
  }
}

void Support::WriteJson(base::JsonWriter& w) const {
  w.Object();
  w.Field("name", Name);
  w.Field("phone", Phone);
  w.Field("zalo", Zalo);
  w.Field("email", Email);
  w.Field("note", Note);
  w.End();
}

base::Result<base::Patch<Support>> Support::ReadChange(const nlohmann::json& v, base::Unknown unknown) {
  auto m = base::GroupMembers::Read(v, {"name", "phone", "zalo", "email", "note"}, unknown);
  if (!m) return base::Fail(base::Errorf("support: %w", m.error()));
  base::Patch<Support> p;
  auto take = [&](std::string_view name, std::string Support::*field) {
    return p.Take(*m, "support", name, field, base::AsString);
  };
  // All five members are taken before the first error is looked at; the patch is then dropped
  // whole, so no half-read change gets out.
  for (auto err : {take("name", &Support::Name), take("phone", &Support::Phone), take("zalo", &Support::Zalo),
                   take("email", &Support::Email), take("note", &Support::Note)}) {
    if (err) return base::Fail(err);
  }
  return p;
}

base::Error Support::ReadJson(const nlohmann::json& v, base::Unknown unknown) {
  return base::ApplyRead(ReadChange(v, unknown), *this);
}

}  // namespace orvane::config
