// The settings file that one computer exports and another imports: what
// describes the UPS, its protection and its notices, and nothing that
// belongs to this computer alone or is secret.
#pragma once

#include <string>
#include <string_view>

#include "internal/api/settings_change.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace orvane::api {

// The largest file an import reads.
inline constexpr size_t kImportLimit = 65536;

// The export file: indented by two spaces, with its final line feed.
std::string ExportFile(const config::Config& c, std::string_view version, const base::Time& now);
// "orvane-ups-settings-YYYY-MM-DD.json", now's date in its own offset.
std::string ExportFileName(const base::Time& now);

// The change an imported file makes, or an error when the body is not this
// program's settings file (a leading byte-order mark is dropped; the first
// JSON value alone counts; unknown members anywhere are refused). A group
// the file lacks is left out of the change, so it keeps its current value;
// a group the file has is read over the current values, like a change from
// the settings form.
base::Result<SettingsChange> ImportChange(std::string_view body);

}  // namespace orvane::api
