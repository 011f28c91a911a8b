// Names for the layouts of Time::Format.
#pragma once

#include <string_view>

namespace orvane::base {

// The layouts this program writes, named for what they give (shown for
// Sunday 2024-03-10 14:05:09.042 at +07:00), so that no reader has to decode
// the reference time.
namespace layout {
inline constexpr std::string_view Date = "2006-01-02";                   // 2024-03-10
inline constexpr std::string_view Month = "2006-01";                     // 2024-03
inline constexpr std::string_view Clock = "15:04";                       // 14:05
inline constexpr std::string_view ClockSeconds = "15:04:05";             // 14:05:09
inline constexpr std::string_view DateClock = "2006-01-02 15:04:05";     // 2024-03-10 14:05:09
inline constexpr std::string_view FileStamp = "20060102-150405";         // 20240310-140509
inline constexpr std::string_view FileStampMinutes = "20060102-1504";    // 20240310-1405
inline constexpr std::string_view DayMonthYear = "02/01/2006";           // 10/03/2024
inline constexpr std::string_view DayMonth = "02/01";                    // 10/03
inline constexpr std::string_view MonthYear = "01/2006";                 // 03/2024
inline constexpr std::string_view RFC3339Seconds = "2006-01-02T15:04:05Z07:00";  // 2024-03-10T14:05:09+07:00
inline constexpr std::string_view MailDate = "Mon, 02 Jan 2006 15:04:05 -0700";  // Sun, 10 Mar 2024 14:05:09 +0700
inline constexpr std::string_view HTTPDate = "Mon, 02 Jan 2006 15:04:05 GMT";    // of a UTC time
inline constexpr std::string_view LogTime = "2006-01-02 15:04:05.999999999 -0700";  // 2024-03-10 14:05:09.042 +0700
}  // namespace layout

}  // namespace orvane::base
