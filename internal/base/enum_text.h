// The texts of an enum's values, as files and peers see them: one table per
// enum, read both ways, so that the program compares values and turns them
// into text only at its edges.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::base {

template <typename E>
struct EnumText {
  E value;
  std::string_view text;
};

// The text of v in table; empty for a value the table leaves out.
template <typename E, size_t N>
constexpr std::string_view TextOf(const EnumText<E> (&table)[N], E v) {
  for (const auto& t : table) {
    if (t.value == v) return t.text;
  }
  return {};
}

// The value whose text is text; nothing for an unknown text.
template <typename E, size_t N>
constexpr std::optional<E> FromText(const EnumText<E> (&table)[N], std::string_view text) {
  for (const auto& t : table) {
    if (t.text == text) return t.value;
  }
  return std::nullopt;
}

}  // namespace orvane::base
