// The one way the reporter splits a text into lines: at line feeds, a carriage return just
// before a line feed dropped; a last line needs no line feed.
#pragma once
#include <string_view>

namespace kelvane::reporter::detail {

template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    visit(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace kelvane::reporter::detail
