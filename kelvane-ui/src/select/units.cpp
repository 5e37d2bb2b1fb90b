// Character classes, positions, the word and line units and the caret movements.
#include "kelvane/core/text.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::select {

namespace {

constexpr char32_t LF = U'\n';
constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_continuation(char byte) { return (static_cast<uint8_t>(byte) & 0xC0) == 0x80; }

// The character at pos (a start) and its length; a byte that starts no well-formed character
// reads as one character of its own.
struct Char {
  char32_t c;
  std::size_t length;
};
Char decode_at(std::string_view text, std::size_t pos) {
  if (auto decoded = text::decode_utf8(text, pos)) return {decoded->first, decoded->second};
  return {REPLACEMENT, 1};
}

std::size_t column_of(std::string_view text, std::size_t start, std::size_t pos) {
  std::size_t column = 0;
  for (std::size_t at = start; at < pos; at = next_char(text, at)) ++column;
  return column;
}

// The recorded line holding pos: the last whose start is not after it (the first when none).
std::size_t current_line(std::span<TextRun const> lines, std::size_t pos) {
  std::size_t current = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].start <= pos) current = i;
  return current;
}

std::size_t onto_line(std::string_view text, TextRun const& line, std::size_t column) {
  std::size_t const start = clamp_pos(text, line.start);
  return column_to_index(text, start, std::max(start, clamp_pos(text, line.end)), column);
}

}  // namespace

// ---- classes -----------------------------------------------------------------------------

bool is_white_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(char32_t c) { return c != LF && is_white_space(c); }

bool is_separator(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U'(': case U')': case U',': case U';': case U'<':
    case U'>': case U'[': case U']': case U'`': case U'{': case U'|': case U'}':
      return true;
    default:
      return is_white_space(c);
  }
}

// ---- positions ---------------------------------------------------------------------------

char32_t char_at(std::string_view text, std::size_t pos) {
  pos = clamp_pos(text, pos);
  return pos < text.size() ? decode_at(text, pos).c : REPLACEMENT;
}

std::size_t clamp_pos(std::string_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  if (pos == 0 || pos == text.size() || !is_continuation(text[pos])) return pos;
  // Back to the lead byte of the character pos falls in. A continuation byte that belongs to
  // no well-formed character is a character of its own, as the canvas reads it.
  for (std::size_t back = 1; back <= 3 && back <= pos; ++back) {
    std::size_t const lead = pos - back;
    if (is_continuation(text[lead])) continue;
    auto decoded = text::decode_utf8(text, lead);
    return decoded && lead + decoded->second > pos ? lead : pos;
  }
  return pos;
}

std::size_t next_char(std::string_view text, std::size_t pos) {
  pos = clamp_pos(text, pos);
  if (pos >= text.size()) return text.size();
  return pos + decode_at(text, pos).length;
}

std::size_t prev_char(std::string_view text, std::size_t pos) {
  pos = clamp_pos(text, pos);
  return pos == 0 ? 0 : clamp_pos(text, pos - 1);
}

std::string_view selected_text(std::string_view text, std::size_t one_end, std::size_t other_end) {
  std::size_t const a = clamp_pos(text, one_end);
  std::size_t const b = clamp_pos(text, other_end);
  return text.substr(std::min(a, b), std::max(a, b) - std::min(a, b));
}

// ---- units -------------------------------------------------------------------------------

std::optional<std::size_t> skip_blanks_back(std::string_view slice) {
  std::size_t start = slice.size();
  while (start > 0) {
    std::size_t const before = prev_char(slice, start);
    if (!is_blank(decode_at(slice, before).c)) break;
    start = before;
  }
  if (start == slice.size()) return std::nullopt;
  return start;
}

Range word_range(std::string_view text, std::size_t pos) {
  pos = clamp_pos(text, pos);
  if (text.empty()) return {0, 0};
  if (pos == text.size() || text[pos] == '\n') {
    if (pos == 0) return {0, 0};
    std::size_t const before = prev_char(text, pos);
    if (text[before] == '\n') return {pos, pos};
    return word_range(text, before);  // after a line's end: the word before it
  }
  char32_t const here = decode_at(text, pos).c;
  if (is_blank(here)) {
    std::size_t start = skip_blanks_back(text.substr(0, pos)).value_or(pos);
    std::size_t end = pos;
    while (end < text.size() && is_blank(decode_at(text, end).c)) end = next_char(text, end);
    return {start, end};
  }
  if (is_separator(here)) return {pos, next_char(text, pos)};
  std::size_t start = pos;
  while (start > 0) {
    std::size_t const before = prev_char(text, start);
    if (is_separator(decode_at(text, before).c)) break;
    start = before;
  }
  std::size_t end = pos;
  while (end < text.size() && !is_separator(decode_at(text, end).c)) end = next_char(text, end);
  return {start, end};
}

Range line_range(std::string_view text, std::size_t pos) {
  pos = clamp_pos(text, pos);
  std::size_t const lf_before = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  std::size_t const start = lf_before == std::string_view::npos ? 0 : lf_before + 1;
  std::size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  if (end > start && text[end - 1] == '\r') --end;
  return {start, end};
}

Selection select_at(std::string_view text, std::size_t pos, uint8_t clicks) {
  pos = clamp_pos(text, pos);
  if (clicks <= 1) return {pos, pos, SelectUnit::Character};
  Range const r = clicks == 2 ? word_range(text, pos) : line_range(text, pos);
  return {r.start, r.end, clicks == 2 ? SelectUnit::Word : SelectUnit::Line};
}

std::size_t prev_word_start(std::string_view text, std::size_t pos) {
  pos = clamp_pos(text, pos);
  while (pos > 0 && is_white_space(decode_at(text, prev_char(text, pos)).c)) pos = prev_char(text, pos);
  if (pos == 0) return 0;
  return word_range(text, prev_char(text, pos)).start;
}

std::size_t next_word_end(std::string_view text, std::size_t pos) {
  pos = clamp_pos(text, pos);
  while (pos < text.size() && is_white_space(decode_at(text, pos).c)) pos = next_char(text, pos);
  if (pos >= text.size()) return text.size();
  return word_range(text, pos).end;
}

// ---- movements ---------------------------------------------------------------------------

std::optional<Movement> movement_for(ui::KeyCode key, bool ctrl) {
  switch (key) {
    case ui::KeyCode::Left: return ctrl ? Movement::PrevWord : Movement::PrevChar;
    case ui::KeyCode::Right: return ctrl ? Movement::NextWord : Movement::NextChar;
    case ui::KeyCode::Up: return Movement::LineUp;
    case ui::KeyCode::Down: return Movement::LineDown;
    case ui::KeyCode::Home: return ctrl ? Movement::TextStart : Movement::LineStart;
    case ui::KeyCode::End: return ctrl ? Movement::TextEnd : Movement::LineEnd;
    default: return std::nullopt;
  }
}

std::size_t column_to_index(std::string_view text, std::size_t start, std::size_t end, std::size_t n) {
  start = clamp_pos(text, start);
  end = std::max(start, clamp_pos(text, end));
  std::size_t at = start;
  for (; n > 0 && at < end; --n) at = next_char(text, at);
  return std::min(at, end);
}

std::size_t move_caret(std::string_view text, std::span<TextRun const> lines, std::size_t pos, Movement movement) {
  pos = clamp_pos(text, pos);
  switch (movement) {
    case Movement::PrevChar: return prev_char(text, pos);
    case Movement::NextChar: return next_char(text, pos);
    case Movement::PrevWord: return prev_word_start(text, pos);
    case Movement::NextWord: return next_word_end(text, pos);
    case Movement::TextStart: return 0;
    case Movement::TextEnd: return text.size();
    default: break;
  }
  if (lines.empty()) return pos;
  std::size_t const current = current_line(lines, pos);
  TextRun const& line = lines[current];
  std::size_t const line_start = clamp_pos(text, line.start);
  switch (movement) {
    case Movement::LineStart: return line_start;
    case Movement::LineEnd: return std::max(line_start, clamp_pos(text, line.end));
    case Movement::LineUp:
      if (current == 0) return 0;
      return onto_line(text, lines[current - 1], column_of(text, line_start, pos));
    case Movement::LineDown:
      if (current + 1 >= lines.size()) return text.size();
      return onto_line(text, lines[current + 1], column_of(text, line_start, pos));
    default: return pos;
  }
}

}  // namespace kelvane::select
