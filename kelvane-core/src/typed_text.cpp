#include "kelvane/core/typed_text.hpp"

namespace kelvane::text {

namespace {

constexpr std::size_t MAX_TICKET_OR_LINK = 300;
constexpr std::size_t MAX_TICKET_PREFIX = 10;
constexpr std::size_t MAX_TICKET_NUMBER = 7;
constexpr std::size_t MIN_LINK = 11;

bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8(text, at);
    if (decoded && unicode::is_white_space(decoded->first)) return true;
    at += decoded ? decoded->second : 1;
  }
  return false;
}

bool is_ticket(std::string_view text) {
  std::size_t hyphen = text.find('-');
  if (hyphen == std::string_view::npos || hyphen < 1 || hyphen > MAX_TICKET_PREFIX) return false;
  if (!is_capital(text[0])) return false;
  for (std::size_t i = 1; i < hyphen; ++i)
    if (!is_capital(text[i]) && !is_digit(text[i])) return false;
  std::string_view number = text.substr(hyphen + 1);
  return !number.empty() && number.size() <= MAX_TICKET_NUMBER && std::all_of(number.begin(), number.end(), is_digit);
}

}  // namespace

bool is_ticket_or_link(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > MAX_TICKET_OR_LINK || has_white_space(trimmed)) return false;
  if (is_ticket(trimmed)) return true;
  return (trimmed.starts_with("https://") || trimmed.starts_with("http://")) && trimmed.size() >= MIN_LINK;
}

}  // namespace kelvane::text
