// Dates: whole days in UTC, the short and long texts they are shown in, and the reader of what a
// person types into a date field. There are no time zones anywhere: a calendar date is the Unix
// time of its 00:00 UTC, and the day number of a Unix time rounds towards minus infinity.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvane/core/text.hpp"

namespace kelvane::date {

inline constexpr int64_t SECONDS_PER_DAY = 86400;
inline constexpr int64_t MIN_YEAR = 1970;
inline constexpr int64_t MAX_YEAR = 9999;

struct Civil {
  int64_t year;
  int64_t month;  // 1..12
  int64_t day;    // 1..31
  friend bool operator==(Civil const&, Civil const&) = default;
};

// floor(unix_seconds / 86400): one second before the epoch lies in day -1.
int64_t day_number(int64_t unix_seconds);

// The proleptic Gregorian date of the day that holds unix_seconds; defined for every input.
Civil civil_from_unix(int64_t unix_seconds);

// Days from 1970-01-01 to the date, for any year and a month of 1..12. The day is not checked
// against the month: a day past the month's end runs on into the next month.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// 00:00 UTC of the date, or none when the year is outside 1970..9999, the month outside 1..12
// or the day outside the month.
std::optional<int64_t> from_civil(int64_t year, int64_t month, int64_t day);

// 00:00 UTC of the day of unix_seconds (for the few seconds of 64-bit time before the first
// representable midnight, that midnight).
int64_t start_of_day(int64_t unix_seconds);

// 00:00 UTC of the day n days after the day of t. Saturates at the ends of the 64-bit range.
int64_t add_days(int64_t t, int64_t n);

// 0 = Sunday .. 6 = Saturday.
uint8_t weekday(int64_t unix_seconds);

// Day of a minus day of b: days_between(expiry, now) is 0 when the expiry is today and negative
// once it has passed.
int64_t days_between(int64_t a, int64_t b);

// "MM/DD/YYYY", the year clamped to 0..9999.
FixedText<16> format_short(int64_t unix_seconds);

// "Wednesday, September 30, 2026": weekday, month name, day without a leading zero, year.
FixedText<40> format_long(int64_t unix_seconds);

// Reads a date typed by a person: "12/31/2026", "31.12.2026", "2026-12-31T10:00Z",
// "Thursday, Dec 31st 2026", "12/31/26" and the like. Returns 00:00 UTC of the date, or none.
std::optional<int64_t> parse(std::string_view typed);

}  // namespace kelvane::date
