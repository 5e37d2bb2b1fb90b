#include "kelvane/core/date.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::support {
namespace {

constexpr int64_t DAY = date::SECONDS_PER_DAY;

int64_t midnight(int64_t year, int64_t month, int64_t day) {
  auto t = date::from_civil(year, month, day);
  EXPECT_TRUE(t.has_value()) << year << "-" << month << "-" << day;
  return t.value_or(0);
}

TEST(Date, FromCivilChecksRanges) {
  struct Case { int64_t year, month, day; std::optional<int64_t> unix; } const cases[] = {
      {1970, 1, 1, 0},
      {1970, 1, 2, DAY},
      {2000, 3, 1, 951868800},          // after the leap day of a year divisible by 400
      {2023, 11, 14, 1699920000},
      {2024, 2, 29, 1709164800},        // leap year
      {9999, 12, 31, 253402214400},     // the last date there is
      {2023, 2, 29, std::nullopt},      // not a leap year
      {2100, 2, 29, std::nullopt},      // divisible by 100 and not by 400
      {1969, 12, 31, std::nullopt},     // before 1970
      {10000, 1, 1, std::nullopt},      // after 9999
      {2026, 4, 31, std::nullopt},      // April has 30 days
      {2026, 0, 1, std::nullopt},
      {2026, 13, 1, std::nullopt},
      {2026, 1, 0, std::nullopt},
      {2026, 1, 32, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(date::from_civil(c.year, c.month, c.day), c.unix);
  }
}

// Every date of the supported range goes to its midnight and back, and consecutive dates are
// one day apart: catches any slip at month, leap-year and century ends.
TEST(Date, EveryDateRoundTrips) {
  int64_t expected_day = 0;
  for (int64_t year = 1970; year <= 9999; ++year) {
    for (int64_t month = 1; month <= 12; ++month) {
      for (int64_t day = 1; day <= 31; ++day) {
        auto t = date::from_civil(year, month, day);
        if (!t) continue;
        ASSERT_EQ(*t, expected_day * DAY) << year << "-" << month << "-" << day;
        ASSERT_EQ(date::civil_from_unix(*t + DAY - 1), (date::Civil{year, month, day}));
        ++expected_day;
      }
    }
  }
}

TEST(Date, DaysRoundTowardsMinusInfinity) {
  EXPECT_EQ(date::civil_from_unix(-1), (date::Civil{1969, 12, 31}));
  EXPECT_EQ(date::civil_from_unix(-DAY), (date::Civil{1969, 12, 31}));
  EXPECT_EQ(date::civil_from_unix(-DAY - 1), (date::Civil{1969, 12, 30}));
  EXPECT_EQ(date::civil_from_unix(-11019 * DAY), (date::Civil{1939, 11, 1}));
  EXPECT_EQ(date::civil_from_unix(-719468 * DAY), (date::Civil{0, 3, 1}));  // the algorithms' day 0
  EXPECT_EQ(date::start_of_day(-1), -DAY);
  EXPECT_EQ(date::start_of_day(DAY + 5), DAY);
  int64_t const earliest = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(date::start_of_day(earliest), earliest / DAY * DAY);  // no overflow below the range
  EXPECT_EQ(date::start_of_day(earliest + 4 * DAY), date::day_number(earliest + 4 * DAY) * DAY);
  EXPECT_EQ(date::weekday(0), 4);            // 1970-01-01 was a Thursday
  EXPECT_EQ(date::weekday(-1), 3);           // and the day before a Wednesday
  EXPECT_EQ(date::weekday(1700000000), 2);   // Tuesday
}

TEST(Date, DayArithmetic) {
  int64_t now = midnight(2026, 3, 10) + 12 * 3600;
  EXPECT_EQ(date::days_between(midnight(2026, 3, 10), now), 0);
  EXPECT_EQ(date::days_between(midnight(2026, 3, 10) + DAY - 1, now), 0);
  EXPECT_EQ(date::days_between(midnight(2026, 3, 10) - 1, now), -1);  // 23:59:59 yesterday
  EXPECT_EQ(date::days_between(midnight(2026, 3, 11), now), 1);
  EXPECT_EQ(date::days_between(-1, 0), -1);
  EXPECT_EQ(date::add_days(now, 1), midnight(2026, 3, 11));
  EXPECT_EQ(date::add_days(now, -10), midnight(2026, 2, 28));
  EXPECT_EQ(date::add_days(-1, 1), 0);
  // The extremes stay defined: the result is the last (or first) representable midnight.
  EXPECT_EQ(date::add_days(0, std::numeric_limits<int64_t>::max()) % DAY, 0);
  EXPECT_GT(date::add_days(0, std::numeric_limits<int64_t>::max()), 0);
  EXPECT_LT(date::add_days(0, std::numeric_limits<int64_t>::min()), 0);
  EXPECT_EQ(date::add_days(std::numeric_limits<int64_t>::max(), 5),
            date::start_of_day(std::numeric_limits<int64_t>::max()));
}

TEST(Date, TextForms) {
  struct Case { int64_t unix; std::string_view short_form, long_form; } const cases[] = {
      {1700000000, "11/14/2023", "Tuesday, November 14, 2023"},
      {0, "01/01/1970", "Thursday, January 1, 1970"},
      {-1, "12/31/1969", "Wednesday, December 31, 1969"},
      {1790726400, "09/30/2026", "Wednesday, September 30, 2026"},  // the longest long form
      {253402300799, "12/31/9999", "Friday, December 31, 9999"},
      {253402300800, "01/01/9999", "Saturday, January 1, 9999"},   // year 10000 is clamped
      {-62135596800, "01/01/0001", "Monday, January 1, 0001"},
      {std::numeric_limits<int64_t>::min(), "", ""},                // clamped to year 0
      {std::numeric_limits<int64_t>::max(), "", ""},                // clamped to year 9999
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.unix);
    auto short_form = date::format_short(c.unix);
    auto long_form = date::format_long(c.unix);
    if (!c.short_form.empty()) {
      EXPECT_EQ(short_form.as_str(), c.short_form);
      EXPECT_EQ(long_form.as_str(), c.long_form);
    } else {
      EXPECT_EQ(short_form.size(), 10u);
    }
  }
}

// What the system writes, it reads back as the same date.
TEST(Date, WrittenFormsParseBack) {
  for (int64_t t : {int64_t{0}, int64_t{1700000000}, int64_t{1790726400}, int64_t{253402214400}}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(date::parse(date::format_short(t).as_str()), date::start_of_day(t));
    EXPECT_EQ(date::parse(date::format_long(t).as_str()), date::start_of_day(t));
  }
}

TEST(Date, ParseTable) {
  int64_t const dec31 = midnight(2026, 12, 31);
  struct Case { std::string_view typed; std::optional<int64_t> unix; } const cases[] = {
      // The same date, spelled every way people type it.
      {"12/31/2026", dec31},
      {"31.12.2026", dec31},
      {"31/12/2026", dec31},                        // 31 > 12, so day first
      {"2026-12-31", dec31},
      {"Dec 31, 2026", dec31},
      {"dec. 31, 2026", dec31},
      {"31st December 2026", dec31},
      {"Thursday, December 31, 2026", dec31},
      {"Dec 31 2026 Thursday", dec31},              // a weekday anywhere is ignored
      {"12/31/26", dec31},
      {"2026-12-31T23:59:59Z", dec31},
      {"Dec 31 2026 10:30 pm", dec31},              // the time of day is cut off
      {"  12/31/2026  ", dec31},
      {"\t31.12.2026\n", dec31},
      {"\u00a02026-12-31\u3000", dec31},            // no-break and ideographic spaces
      {"\u2003Dec 31, 2026\u2028", dec31},
      {" 2026-12-31T23:59:59Z\r\n", dec31},
      {"\u205fDec 31 2026 10:30 pm ", dec31},
      {"Dec\u00a031,\u00a02026", dec31},            // non-ASCII characters separate tokens
      {"31st of December 2026", dec31},             // "of" is ignored
      {"DECEMBER 31ST 2026", dec31},
      {"2026 Dec 31", dec31},
      {"Dec 31 26", dec31},
      {"decem 31 2026", dec31},
      {"thurs 12/31/2026", dec31},
      {"2026-12-31t23:59", dec31},
      {"12/31/2026 10:30", dec31},
      {"31-12-2026", dec31},                        // a dash never sets day first, 31 > 12 does
      // Which number is the day.
      {"01/02/2026", midnight(2026, 1, 2)},
      {"01.02.2026", midnight(2026, 2, 1)},
      {"13/01/2026", midnight(2026, 1, 13)},
      {"1/15/26", midnight(2026, 1, 15)},
      {"2026/1/5", midnight(2026, 1, 5)},
      {"12/31/99", midnight(2099, 12, 31)},         // two-digit years are 2000 + yy
      {"1.2.2026", midnight(2026, 2, 1)},
      {"1.2/2026", midnight(2026, 1, 2)},           // a dot beside a slash does not mark day first
      {"15th of January 2026", midnight(2026, 1, 15)},
      {"sept 5 2026", midnight(2026, 9, 5)},
      {"may 5 2026", midnight(2026, 5, 5)},
      {"Jan 2nd 2026", midnight(2026, 1, 2)},
      {"Jan 2st 2026", midnight(2026, 1, 2)},       // the ending is not checked against the number
      {"0002/01/01", std::nullopt},                 // four digits is a year, here before 1970
      {"1/1/1970", 0},
      {"12/31/9999", midnight(9999, 12, 31)},
      {"2024-02-29", midnight(2024, 2, 29)},
      // Refusals.
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Dec 2026", std::nullopt},                   // one number
      {"Jan Feb 1 2026", std::nullopt},             // two month words
      {"31 Dec 2026 x", std::nullopt},              // a one-letter word
      {"ja 5 2026", std::nullopt},                  // a two-letter word other than "of"
      {"123456/1/1", std::nullopt},                 // more than four digits
      {"00012/31/2026", std::nullopt},              // leading zeros count as digits
      {"1/2/3/2026", std::nullopt},                 // four numbers
      {"5 Dec 202", std::nullopt},                  // a three-digit year
      {"1969-12-31", std::nullopt},                 // before 1970
      {"10000-01-01", std::nullopt},
      {"2023-02-29", std::nullopt},
      {"13/13/2026", std::nullopt},                 // month first, and there is no month 13
      {"12/31/202", std::nullopt},
      {"Mayo 5 2026", std::nullopt},                // not a prefix of a month name
      {"Jan15 2026", std::nullopt},                 // a word with digits is still a word
      {"15x Jan 2026", std::nullopt},               // not an ordinal ending
      {"15th2026 Jan", std::nullopt},
      {"Dec 31 2026 Funday", std::nullopt},
      {"31 décembre 2026", std::nullopt},           // "d" alone is a one-letter word
      {"10:30 12/31/2026", std::nullopt},           // the colon cut leaves nothing
      {"T12/31/2026", std::nullopt},
      {"Dec 5 1", std::nullopt},                    // a one-digit second number is no year
      {"Dec 123 26", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(date::parse(c.typed), c.unix);
  }
}

// Bytes that are not UTF-8 only separate tokens and never end the trim in the middle of a
// character.
TEST(Date, ParseToleratesBrokenUtf8) {
  EXPECT_EQ(date::parse("\xff" "12/31/2026\xe2\x80"), midnight(2026, 12, 31));
  EXPECT_EQ(date::parse("\xe2\x80\xa8"), std::nullopt);
  EXPECT_EQ(date::parse(std::string_view("12/31/2026\0", 11)), midnight(2026, 12, 31));
}

}  // namespace
}  // namespace kelvane::support
