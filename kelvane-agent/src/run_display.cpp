// The texts of the runner that the owner and the broker see before anything runs: the one-line
// display form of a command, the variable name for an item field and the time-limit clamp.
#include <algorithm>

#include "kelvane/agent/run.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"

namespace kelvane::run {

namespace {

constexpr uint32_t DEFAULT_MINUTES = 5;
constexpr uint32_t MAX_MINUTES = 480;
constexpr std::size_t DISPLAY_ROOM = 100;  // kept free for the note on a shortened line

// Calls each(code point or none, byte length) for every character; a byte that does not start
// a well-formed character is one character of its own.
template <class Each>
void for_each_char(std::string_view text, Each each) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto decoded = text::decode_utf8(text, at);
    std::size_t length = decoded ? decoded->second : 1;
    each(decoded ? std::optional<char32_t>(decoded->first) : std::nullopt, at, length);
    at += length;
  }
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for_each_char(text, [&](std::optional<char32_t>, std::size_t, std::size_t) { ++count; });
  return count;
}

}  // namespace

uint32_t clamp_max_minutes(std::optional<uint32_t> requested) {
  if (!requested) return DEFAULT_MINUTES;
  if (*requested == 0) return 1;
  return std::min(*requested, MAX_MINUTES);
}

std::optional<std::string> env_name_for_label(std::string_view label) {
  // White space at either end would become "_" and be trimmed with the other "_" there.
  std::string mapped;
  for_each_char(label, [&](std::optional<char32_t> c, std::size_t, std::size_t) {
    if (c && ((*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
      mapped.push_back(static_cast<char>(*c));
    else if (c && *c >= 'a' && *c <= 'z')
      mapped.push_back(static_cast<char>(*c - 'a' + 'A'));
    else
      mapped.push_back('_');
  });
  std::size_t first = mapped.find_first_not_of('_');
  if (first == std::string::npos) return std::nullopt;
  std::size_t last = mapped.find_last_not_of('_');
  return "KVN_" + mapped.substr(first, last - first + 1);
}

std::string quote_arg(std::string_view argument) {
  bool plain = !argument.empty();
  for_each_char(argument, [&](std::optional<char32_t> c, std::size_t, std::size_t) {
    if (c && (*c == '"' || unicode::is_white_space(*c))) plain = false;
  });
  if (plain) return std::string(argument);
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

DisplayLine display_command(std::span<std::string const> argv, std::size_t byte_limit) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += quote_arg(argv[i]);
  }
  if (line.size() <= byte_limit) return {std::move(line), false};
  std::size_t room = byte_limit < DISPLAY_ROOM ? 0 : byte_limit - DISPLAY_ROOM;
  std::string_view kept(line.data(), text::cut_at_char_boundary(line, room));
  std::string text(kept);
  text += "\xE2\x80\xA6 [shortened for display: ";
  text += std::to_string(count_chars(kept));
  text += " of ";
  text += std::to_string(count_chars(line));
  text += " characters shown; the whole command runs]";
  return {std::move(text), true};
}

}  // namespace kelvane::run
