// The widget kit: buttons, the toggle row and switch, the strength meter, monograms, relative
// times, wrapped text, two-step code texts and the reveal colouring.
#include "kelvane/ui/view/widgets.hpp"

#include <algorithm>
#include <array>

#include "kelvane/core/b32.hpp"
#include "kelvane/core/date.hpp"
#include "kelvane/core/unicode.hpp"
#include "kelvane/raster/text.hpp"

namespace kelvane::view {

namespace {

constexpr uint8_t LABEL_STYLE = 2;
constexpr int32_t LABEL_LINE = 20;

struct ButtonLook {
  bool filled;
  uint32_t fill;
  bool outlined;
  uint32_t label;
};

ButtonLook look_of(ButtonStyle style, Palette const& p) {
  switch (style) {
    case ButtonStyle::Primary: return {true, p.accent, false, p.on_accent};
    case ButtonStyle::Secondary: return {true, p.subtle, true, p.text};
    case ButtonStyle::Danger: return {true, p.danger, false, p.on_accent};
    case ButtonStyle::Unavailable: return {true, p.subtle, true, p.border};
    case ButtonStyle::Link: break;
  }
  return {false, 0, false, p.accent};
}

int64_t saturating_difference(int64_t a, int64_t b) {
  int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d)) return b < 0 ? INT64_MAX : INT64_MIN;
  return d;
}

}  // namespace

void button(Pass& pass, Rect rect, std::string_view label, ButtonStyle style, Action action) {
  ButtonLook const look = look_of(style, pass.palette);
  if (look.filled) pass.pen.fill(rect, 6, look.fill);
  if (look.outlined) pass.pen.outline(rect, 6, 1, pass.palette.border);
  if (style != ButtonStyle::Unavailable && pass.hovered(rect)) pass.pen.fill(rect, 6, pass.palette.text, 22);
  int32_t const tw = pass.pen.text_width(LABEL_STYLE, label);
  pass.pen.text(rect.x + std::max(8, (rect.w - tw) / 2), rect.y + (rect.h - LABEL_LINE) / 2, LABEL_STYLE, look.label,
                label, rect.w - 16);
  pass.regions.region(rect, action);
}

void toggle_row(Pass& pass, uint32_t title_colour, uint32_t subtitle_colour, Rect rect, std::string_view title,
                std::string_view subtitle) {
  toggle_row(pass, title_colour, subtitle_colour, rect, title, subtitle, rect);
}

void toggle_row(Pass& pass, uint32_t title_colour, uint32_t subtitle_colour, Rect rect, std::string_view title,
                std::string_view subtitle, Rect card) {
  if (pass.hovered(rect)) row_veil(pass.pen, rect, card, title_colour, 8);
  pass.pen.text(rect.x + 20, rect.y + 14, 2, title_colour, title, rect.w - 200);
  pass.pen.text(rect.x + 20, rect.y + 36, 0, subtitle_colour, subtitle, rect.w - 200);
}

void row_veil(Pen& pen, Rect row, Rect card, uint32_t colour, uint8_t alpha) {
  if (row == card) {
    pen.fill(Rect::inset(row, 1), 16, colour, alpha);
    return;
  }
  // The card's own rounded shape cut to the row: a middle row gets square corners, the first
  // and last rows the card's rounded ones where they meet its edge.
  pen.push_clip(Rect::inset(row, 1));
  pen.fill(Rect::inset(card, 1), 16, colour, alpha);
  pen.pop_clip();
}

void toggle_switch(Pen& pen, Palette const& palette, int32_t x, int32_t y, bool on, bool enabled) {
  Rect const track{x, y, 40, 24};
  if (!enabled) {
    // Greyed out: the knob in the outline's colour, the track as when off, or faded when on.
    if (on) {
      pen.fill(track, 12, palette.accent, 90);
    } else {
      pen.fill(track, 12, palette.subtle);
      pen.outline(track, 12, 1, palette.border);
    }
    pen.fill(Rect{on ? x + 19 : x + 3, y + 3, 18, 18}, 9, on ? palette.surface : palette.border);
    return;
  }
  if (on) {
    pen.fill(track, 12, palette.accent);
    pen.fill(Rect{x + 19, y + 3, 18, 18}, 9, palette.on_accent);
  } else {
    pen.fill(track, 12, palette.subtle);
    pen.outline(track, 12, 1, palette.border);
    pen.fill(Rect{x + 3, y + 3, 18, 18}, 9, palette.text_secondary);
  }
}

std::string_view strength_word(uint8_t level) {
  constexpr std::array<std::string_view, 5> WORDS = {"Too weak", "Weak", "Fair", "Good", "Strong"};
  return WORDS[std::min<uint8_t>(level, 4)];
}

void strength_meter(Pen& pen, Palette const& palette, int32_t x, int32_t y, int32_t width, uint8_t level) {
  int32_t const bw = (width - 12) / 4;
  uint32_t const lit = level <= 1 ? palette.danger : level == 2 ? palette.warning : palette.success;
  // Levels 0 and 1 both light the first bar.
  int const lit_bars = std::clamp<int>(level, 1, 4);
  for (int i = 0; i < 4; ++i)
    pen.fill(Rect{x + i * (bw + 4), y, bw, 4}, 2, i < lit_bars ? lit : palette.subtle);
}

namespace {
// A monogram may need the properties of a letter of any script, which come from ICU, and a frame
// must not allocate while opening it: a program that draws the interface opens ICU as it starts.
[[maybe_unused]] bool const unicode_tables_open = (unicode::open_tables(), true);
}  // namespace

char32_t monogram_letter(std::string_view title) {
  for (std::size_t at = 0; at < title.size();) {
    auto const decoded = text::decode_utf8(title, at);
    if (!decoded) {
      ++at;
      continue;
    }
    char32_t const c = decoded->first;
    at += decoded->second;
    if (unicode::is_alphabetic(c) || unicode::is_numeric(c)) return c >= U'a' && c <= U'z' ? c - 0x20 : c;
  }
  return U'?';
}

uint32_t monogram_colour(std::string_view title) {
  uint32_t h = 0;
  for (char ch : title) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + 0x20);
    h = (h * 31 + b) % 256;
  }
  return MONOGRAM_COLOURS[h % MONOGRAM_COLOURS.size()];
}

void monogram(Pen& pen, int32_t x, int32_t y, int32_t size, std::string_view title) {
  bool const small = size < 40;
  pen.fill(Rect{x, y, size, size}, small ? 6 : 10, monogram_colour(title));
  char letter[4];
  std::size_t const n = text::encode_utf8(monogram_letter(title), letter);
  std::string_view const shown(letter, n);
  uint8_t const style = small ? 2 : 5;
  int32_t const lw = pen.text_width(style, shown);
  pen.text(x + (size - lw) / 2, y + (size - (small ? 20 : 28)) / 2, style, MONOGRAM_LETTER, shown);
}

FixedText<32> relative_time(int64_t then, int64_t now) {
  int64_t const d = saturating_difference(now, then);
  FixedText<32> out;
  if (d < 60) out.set("just now");
  else if (d < 3600) out.write("%lld minute%s ago", static_cast<long long>(d / 60), d >= 120 ? "s" : "");
  else if (d < 86400) out.write("%lld hour%s ago", static_cast<long long>(d / 3600), d >= 7200 ? "s" : "");
  else if (d < 172800) out.set("yesterday");
  else if (d < 1209600) out.write("%lld days ago", static_cast<long long>(d / 86400));
  else out = FixedText<32>(date::format_short(then).as_str());
  return out;
}

namespace {

// Wraps the text and draws the lines `shown` holds whole; with no band it only measures.
int32_t wrap(Pen& pen, int32_t x, int32_t y, int32_t max_width, uint8_t style, uint32_t colour, std::string_view text,
             LineBand const* shown) {
  int32_t const line_box = raster::style_line_box(style);
  int32_t lines = 0;
  auto emit = [&](std::size_t from, std::size_t to) {
    int32_t const line_y = y + lines * line_box;
    if (shown != nullptr && shown->holds(line_y, line_box))
      pen.text(x, line_y, style, colour, text.substr(from, to - from), max_width);
    ++lines;
  };
  std::size_t paragraph = 0;
  while (true) {
    std::size_t const end = std::min(text.find('\n', paragraph), text.size());
    std::size_t line_start = paragraph;
    std::size_t pos = paragraph;
    int64_t line_advance = 0;  // of text[line_start, pos)
    bool has_word = false;
    while (true) {
      std::size_t const gap_start = pos;
      while (pos < end && text[pos] == ' ') ++pos;
      if (pos >= end) break;
      std::size_t const word_start = pos;
      while (pos < end && text[pos] != ' ') ++pos;
      line_advance += pen.advance(style, text.substr(gap_start, pos - gap_start));
      if (has_word && pen.to_logical(line_advance) > max_width) {
        // The line ends before the last space ahead of this word; the word starts the next.
        emit(line_start, word_start - 1);
        line_start = word_start;
        line_advance = pen.advance(style, text.substr(word_start, pos - word_start));
      }
      has_word = true;
    }
    emit(line_start, end);
    if (end >= text.size()) break;
    paragraph = end + 1;
  }
  return lines * line_box;
}

}  // namespace

int32_t wrapped_text(Pen& pen, int32_t x, int32_t y, int32_t max_width, uint8_t style, uint32_t colour,
                     std::string_view text, bool draw) {
  LineBand const every_line;
  return wrap(pen, x, y, max_width, style, colour, text, draw ? &every_line : nullptr);
}

int32_t wrapped_text(Pen& pen, int32_t x, int32_t y, int32_t max_width, uint8_t style, uint32_t colour,
                     std::string_view text, LineBand shown) {
  return wrap(pen, x, y, max_width, style, colour, text, &shown);
}

int32_t code_text(Pen& pen, int32_t x, int32_t y, uint8_t style, uint32_t colour, otp::OtpParams const& params,
                  int64_t now_ms) {
  auto const code = otp::current_code(params, now_ms);
  if (!code) return 0;
  otp::CodeText shown = otp::format_code(*code, params.digits);
  std::string_view const all = shown.text.as_str();
  std::size_t const split = std::min<std::size_t>(shown.group, all.size());
  int32_t const gap = style == 9 ? 13 : 9;
  int32_t const first = pen.text(x, y, style, colour, all.substr(0, split));
  int32_t const second = pen.text(x + first + gap, y, style, colour, all.substr(split));
  shown.text.clear();
  return first + gap + second;
}

raster::CharColour reveal_colour(Palette const& palette) {
  return raster::CharColour{[](raster::CharColour const& self, char32_t c) {
                              auto const& p = *static_cast<Palette const*>(self.state);
                              switch (b32::char_class(c).kind) {
                                case b32::CharKind::Letter: return p.text;
                                case b32::CharKind::Digit: return p.accent;
                                case b32::CharKind::Other: break;
                              }
                              return p.warning;
                            },
                            &palette, 0};
}

}  // namespace kelvane::view
