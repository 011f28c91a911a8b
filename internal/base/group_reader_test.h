// The table a settings group's reader is tested by: ReadJson(v, unknown)
// over a start value, as a settings change (Unknown::Refuse) and the
// settings file (Unknown::Ignore) call it. A refused JSON leaves the value
// whole, and its error begins with the group's prefix.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/json_members.h"

namespace orvane::base::testing {

template <typename T>
struct ReaderCase {
  const char* name;
  const char* json;
  Unknown unknown;
  bool ok;
  T want;  // the value after reading over start
};

template <typename T>
void CheckReader(const T& start, std::span<const ReaderCase<T>> cases, std::string_view prefix) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    T got = start;
    Error err = got.ReadJson(nlohmann::json::parse(c.json), c.unknown);
    EXPECT_EQ(err.ok(), c.ok) << err.Text();
    if (!c.ok) {
      EXPECT_TRUE(err.Text().starts_with(prefix)) << err.Text();
    }
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace orvane::base::testing
