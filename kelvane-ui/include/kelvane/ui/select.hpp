// Selecting text in a note: the character classes, the word and line units of double and
// triple clicks, caret movements over the lines a frame recorded, breaking text into lines
// within a width, and drawing a selectable line. Positions are byte offsets into UTF-8 text of
// at most 4096 bytes; every position taken in is first clamped to the text and moved back to
// the start of the character it falls in.
//
// Widths are measured the way the canvas draws: a whole text in one sum of glyph advances
// rounded up once, a single character rounded up on its own.
//
// Index: classes · positions · units · movements · measuring and breaking · drawing a line
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::select {

using ui::SelectUnit;
using ui::TextRun;

// ---- classes -----------------------------------------------------------------------------

// The Unicode White_Space set (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// White space other than the line feed.
bool is_blank(char32_t c);
// White space, or one of " ' ( ) , ; < > [ ] ` { | }. Everything else belongs to words, so an
// address, a path or a mail address is one word, in any script.
bool is_separator(char32_t c);

// ---- positions ---------------------------------------------------------------------------

struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend constexpr bool operator==(Range, Range) = default;
};

// pos clamped to the text and moved back to a character start.
std::size_t clamp_pos(std::string_view text, std::size_t pos);
// The character at pos (U+FFFD for a byte that starts no well-formed character).
char32_t char_at(std::string_view text, std::size_t pos);
// The position after the character at pos (the length at the end).
std::size_t next_char(std::string_view text, std::size_t pos);
// The start of the character before pos (0 at the start).
std::size_t prev_char(std::string_view text, std::size_t pos);
// The text between two positions, in either order.
std::string_view selected_text(std::string_view text, std::size_t one_end, std::size_t other_end);

// ---- units -------------------------------------------------------------------------------

// The word at pos; a blank run (not crossing a line feed) or a single other separator on a
// separator; the word before pos at the end of a line.
Range word_range(std::string_view text, std::size_t pos);
// The line at pos without its line feed (nor a carriage return before it).
Range line_range(std::string_view text, std::size_t pos);
// The start of the blank run that ends the slice; none when its last character is not blank.
std::optional<std::size_t> skip_blanks_back(std::string_view slice);

// What a press with this many clicks selects: an anchor, a moving end and the unit.
struct Selection {
  std::size_t anchor = 0;
  std::size_t moving = 0;
  SelectUnit unit = SelectUnit::Character;
  friend constexpr bool operator==(Selection, Selection) = default;
};
Selection select_at(std::string_view text, std::size_t pos, uint8_t clicks);

std::size_t prev_word_start(std::string_view text, std::size_t pos);
std::size_t next_word_end(std::string_view text, std::size_t pos);

// ---- movements ---------------------------------------------------------------------------

enum class Movement : uint8_t {
  PrevChar = 0,
  NextChar = 1,
  PrevWord = 2,
  NextWord = 3,
  LineUp = 4,     // the same character column on the visual line above; 0 from the first
  LineDown = 5,   // the same column on the line below; the end from the last
  LineStart = 6,
  LineEnd = 7,
  TextStart = 8,
  TextEnd = 9,
};

// The movement of a key: Left, Right, Up, Down, Home, End, with Ctrl by word or to the ends.
std::optional<Movement> movement_for(ui::KeyCode key, bool ctrl);

// The caret after a movement over the visual lines a frame recorded (the current line is the
// last whose start is not after pos). Without recorded lines the line movements stay put.
std::size_t move_caret(std::string_view text, std::span<TextRun const> lines, std::size_t pos, Movement movement);
// n characters into the line [start, end), stopping at its end.
std::size_t column_to_index(std::string_view text, std::size_t start, std::size_t end, std::size_t n);

// ---- measuring and breaking --------------------------------------------------------------

// Widths of one text style at one scale, from a font table; zero when the table has no face.
struct Measure {
  std::optional<raster::FontFace> face;
  int32_t scale = 4;

  static Measure of(raster::FontTable const& font, int32_t scale, uint8_t style);
  static Measure of(raster::Canvas const& canvas, uint8_t style) { return of(canvas.font(), canvas.scale(), style); }

  // One character's advance in 1/64 device pixel.
  int64_t advance(char32_t c) const;
  // One character measured alone, in logical units (rounded up).
  int32_t char_width(char32_t c) const { return raster::advance_to_logical(advance(c), scale); }
  // A whole text in logical units, as Canvas::text_width measures it.
  int32_t width(std::string_view text) const;
};

struct LineBreak {
  std::size_t line_end = 0;
  std::size_t next_start = 0;
  friend constexpr bool operator==(LineBreak, LineBreak) = default;
};

// The next visual line of text[start, end) within max_width: it ends at a line feed (before a
// carriage return ahead of it), after the last space that fits, or inside a word that does not
// fit at all; the first character always fits. Characters are measured one by one.
LineBreak next_line_break(Measure const& measure, std::string_view text, std::size_t start, std::size_t end,
                          int32_t max_width);
LineBreak next_line_break(raster::Canvas const& canvas, std::string_view text, std::size_t start, std::size_t end,
                          int32_t max_width, uint8_t style);

// ---- drawing a line ----------------------------------------------------------------------

inline constexpr uint8_t PLAIN_STYLE = 1;  // 20 high
inline constexpr uint8_t CODE_STYLE = 7;   // 24 high
inline constexpr int32_t PLAIN_LINE_HEIGHT = 20;
inline constexpr int32_t CODE_LINE_HEIGHT = 24;
inline constexpr uint8_t SELECTION_ALPHA = 70;
inline constexpr int32_t RUN_ON_HIGHLIGHT = 6;  // past a line's end when the selection goes on

// Draws text[start, end) of the note at (x, y) with the note view's selection highlighted, and
// records the line in text_runs while fewer than 400 are recorded.
void draw_run(ui::Ui& ui, raster::Canvas& canvas, uint32_t text_colour, uint32_t selection_colour,
              std::string_view text, std::size_t start, std::size_t end, int32_t x, int32_t y, bool code);
// What draw_run records of the line, without drawing it.
void record_run(ui::Ui& ui, raster::Canvas const& canvas, std::string_view text, std::size_t start, std::size_t end,
                int32_t x, int32_t y, bool code);

}  // namespace kelvane::select
