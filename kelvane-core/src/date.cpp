#include "kelvane/core/date.hpp"

#include <array>
#include <limits>

#include "kelvane/core/typed_text.hpp"

namespace kelvane::date {

namespace {

constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Day 0 of the civil algorithms is 0000-03-01, so that the leap day ends each 4-year cycle.
constexpr int64_t DAYS_TO_EPOCH = 719468;
constexpr int64_t DAYS_PER_ERA = 146097;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t month_length(int64_t year, int64_t month) {
  switch (month) {
    case 2: return is_leap(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

Civil civil_from_days(int64_t z) {
  z += DAYS_TO_EPOCH;
  int64_t era = floor_div(z, DAYS_PER_ERA);
  int64_t doe = z - era * DAYS_PER_ERA;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Civil{year, month, day};
}

// Any year; a day past the month's end runs on into the next month.
int64_t civil_days(int64_t year, int64_t month, int64_t day) {
  int64_t y = month <= 2 ? year - 1 : year;
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = month >= 3 ? month - 3 : month + 9;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return era * DAYS_PER_ERA + doe - DAYS_TO_EPOCH;
}

int64_t clamp_year(int64_t year) { return year < 0 ? 0 : (year > 9999 ? 9999 : year); }

// ---- the reader of typed dates ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using text::equals_ascii_ignore_case;

bool is_prefix_ignore_case(std::string_view word, std::string_view name) {
  return word.size() <= name.size() && equals_ascii_ignore_case(word, name.substr(0, word.size()));
}

// A time of day ends the date: first an ISO 8601 'T' between two digits, then the digits that
// run up to the first colon ("Dec 31 2026 10:30 pm" keeps "Dec 31 2026 ").
std::string_view cut_time_of_day(std::string_view s) {
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if ((s[i] == 'T' || s[i] == 't') && is_digit(s[i - 1]) && is_digit(s[i + 1])) {
      s = s.substr(0, i);
      break;
    }
  }
  std::size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::size_t end = colon;
    while (end > 0 && is_digit(s[end - 1])) --end;
    s = s.substr(0, end);
  }
  return s;
}

struct Number {
  int64_t value;
  std::size_t digits;
};

struct Tokens {
  std::array<Number, 3> numbers{};
  std::size_t count = 0;
  int64_t month = 0;  // 0 while no month word was seen
};

// A word is a month name (or a prefix of one of three letters or more), a weekday likewise,
// which is ignored, or "of"; anything else is not a date.
bool read_word(std::string_view word, Tokens& t) {
  if (word.size() <= 2) return equals_ascii_ignore_case(word, "of");
  for (std::size_t m = 0; m < MONTH_NAMES.size(); ++m) {
    if (is_prefix_ignore_case(word, MONTH_NAMES[m])) {
      if (t.month != 0) return false;
      t.month = static_cast<int64_t>(m) + 1;
      return true;
    }
  }
  for (auto name : WEEKDAY_NAMES)
    if (is_prefix_ignore_case(word, name)) return true;
  return false;
}

// Up to four digits, optionally followed by an ordinal ending; the ending is not checked
// against the number, so "2st" passes as 2.
bool read_number(std::string_view token, Tokens& t) {
  std::size_t digits = 0;
  while (digits < token.size() && is_digit(token[digits])) ++digits;
  if (digits > 4 || t.count == t.numbers.size()) return false;
  std::string_view ending = token.substr(digits);
  if (!ending.empty()) {
    bool ordinal = equals_ascii_ignore_case(ending, "st") || equals_ascii_ignore_case(ending, "nd") ||
                   equals_ascii_ignore_case(ending, "rd") || equals_ascii_ignore_case(ending, "th");
    if (!ordinal) return false;
  }
  int64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (token[i] - '0');
  t.numbers[t.count++] = Number{value, digits};
  return true;
}

bool read_tokens(std::string_view s, Tokens& t) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_letter(s[i]) && !is_digit(s[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < s.size() && (is_letter(s[i]) || is_digit(s[i]))) ++i;
    std::string_view token = s.substr(start, i - start);
    if (!(is_letter(token[0]) ? read_word(token, t) : read_number(token, t))) return false;
  }
  return true;
}

std::optional<Civil> resolve_with_month_word(Tokens const& t) {
  if (t.count != 2) return std::nullopt;
  Number a = t.numbers[0], b = t.numbers[1];
  if (a.digits == 4) return Civil{a.value, t.month, b.value};
  if (b.digits == 4) return Civil{b.value, t.month, a.value};
  if (b.digits == 2 && a.digits <= 2) return Civil{2000 + b.value, t.month, a.value};
  return std::nullopt;
}

std::optional<Civil> resolve_numbers(Tokens const& t, bool day_first_marked) {
  if (t.count != 3) return std::nullopt;
  Number a = t.numbers[0], b = t.numbers[1], c = t.numbers[2];
  if (a.digits == 4) return Civil{a.value, b.value, c.value};
  int64_t year;
  if (c.digits == 4) year = c.value;
  else if (c.digits == 2) year = 2000 + c.value;
  else return std::nullopt;
  if (day_first_marked || (a.value > 12 && b.value <= 12)) return Civil{year, b.value, a.value};
  return Civil{year, a.value, b.value};
}

}  // namespace

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) { return civil_days(year, month, day); }

int64_t day_number(int64_t unix_seconds) { return floor_div(unix_seconds, SECONDS_PER_DAY); }

Civil civil_from_unix(int64_t unix_seconds) { return civil_from_days(day_number(unix_seconds)); }

std::optional<int64_t> from_civil(int64_t year, int64_t month, int64_t day) {
  if (year < MIN_YEAR || year > MAX_YEAR || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > month_length(year, month)) return std::nullopt;
  return civil_days(year, month, day) * SECONDS_PER_DAY;
}

int64_t add_days(int64_t t, int64_t n) {
  // The extreme day numbers whose midnight is still a 64-bit time.
  constexpr int64_t last_day = std::numeric_limits<int64_t>::max() / SECONDS_PER_DAY;
  constexpr int64_t first_day = std::numeric_limits<int64_t>::min() / SECONDS_PER_DAY;
  int64_t day;
  if (__builtin_add_overflow(day_number(t), n, &day)) day = n > 0 ? last_day : first_day;
  if (day > last_day) day = last_day;
  if (day < first_day) day = first_day;
  return day * SECONDS_PER_DAY;
}

// The midnight before the earliest 64-bit time is not itself a 64-bit time; it reads as the
// first midnight there is.
int64_t start_of_day(int64_t unix_seconds) { return add_days(unix_seconds, 0); }

uint8_t weekday(int64_t unix_seconds) {
  return static_cast<uint8_t>(floor_mod(day_number(unix_seconds) + 4, 7));
}

int64_t days_between(int64_t a, int64_t b) { return day_number(a) - day_number(b); }

FixedText<16> format_short(int64_t unix_seconds) {
  Civil c = civil_from_unix(unix_seconds);
  FixedText<16> out;
  out.write("%02d/%02d/%04d", static_cast<int>(c.month), static_cast<int>(c.day),
            static_cast<int>(clamp_year(c.year)));
  return out;
}

FixedText<40> format_long(int64_t unix_seconds) {
  Civil c = civil_from_unix(unix_seconds);
  FixedText<40> out;
  out.push_str(WEEKDAY_NAMES[weekday(unix_seconds)]);
  out.push_str(", ");
  out.push_str(MONTH_NAMES[static_cast<std::size_t>(c.month - 1)]);
  out.write(" %d, %04d", static_cast<int>(c.day), static_cast<int>(clamp_year(c.year)));
  return out;
}

std::optional<int64_t> parse(std::string_view typed) {
  std::string_view s = cut_time_of_day(text::trim_white_space(typed));
  // "31.12.2026" is written day first; a dot beside slashes or dashes says nothing.
  bool day_first_marked = s.contains('.') && !s.contains('/') && !s.contains('-');
  Tokens tokens;
  if (!read_tokens(s, tokens)) return std::nullopt;
  auto civil = tokens.month != 0 ? resolve_with_month_word(tokens) : resolve_numbers(tokens, day_first_marked);
  if (!civil) return std::nullopt;
  return from_civil(civil->year, civil->month, civil->day);
}

}  // namespace kelvane::date
