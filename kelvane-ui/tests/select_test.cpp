// Selection: the word and line units, caret movements over recorded lines, line breaking with
// characters measured one by one, the position under a point and drawing a selectable line,
// all measured on a font whose widths are known exactly.
#include <gtest/gtest.h>

#include <string>

#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/select.hpp"
#include "text_fixtures.hpp"
#include "ui_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using select::Movement;
using select::Range;

TEST(Select, WordRange) {
  struct Case {
    char const* why;
    std::string_view text;
    std::size_t pos;
    Range want;
  } const cases[] = {
      {"inside a mail address: the whole address, not the comma", "mail ana@example.com, next", 8, {5, 20}},
      {"on the comma after it: the comma alone", "mail ana@example.com, next", 20, {20, 21}},
      {"a path is one word", "see /usr/lib/x.so now", 6, {4, 17}},
      {"between two spaces: both spaces", "a  b", 2, {1, 3}},
      {"on the first of two spaces: both", "a  b", 1, {1, 3}},
      {"spaces up to a line feed stop before it", "ab   \ncd", 3, {2, 5}},
      {"on the line feed after a word: the word", "one word\nnext", 8, {4, 8}},
      {"at the very end after a word: the word", "end word", 8, {4, 8}},
      {"at the end after a space: the space", "word ", 5, {4, 5}},
      {"on a line feed after a line feed: nothing", "line\n\nx", 5, {5, 5}},
      {"on a line feed at the start: nothing", "\nabc", 0, {0, 0}},
      {"empty text", "", 3, {0, 0}},
      {"a bracket is its own unit", "f(x)", 1, {1, 2}},
      {"letters beyond ASCII are word letters", "gr\xC3\xBC\xC3\x9F" "e, se\xC3\xB1or", 2, {0, 7}},
      {"a position inside a character moves back to its start", "gr\xC3\xBC\xC3\x9F" "e, se\xC3\xB1or", 3, {0, 7}},
      {"no-break spaces are blanks", "a\xC2\xA0\xC2\xA0" "b", 1, {1, 5}},
      {"the ideographic space separates words", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x80\xE8\xAA\x9E", 0, {0, 6}},
      {"past the end: clamped, the word before", "abc", 99, {0, 3}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(select::word_range(c.text, c.pos), c.want);
  }
}

// A note is well-formed UTF-8, but the units must not stall on bytes that are not: a stray
// continuation byte is a character of its own (found by fuzzing: a caret walk never ended).
TEST(Select, StrayContinuationBytesAreCharactersOfTheirOwn) {
  std::string_view const text = "\x80\x80 a\xC3\xA9";
  EXPECT_EQ(select::next_char(text, 1), 2u);
  EXPECT_EQ(select::prev_char(text, 2), 1u);
  EXPECT_EQ(select::clamp_pos(text, 1), 1u);
  EXPECT_EQ(select::clamp_pos(text, 5), 4u);  // inside the e-acute: back to its start
  EXPECT_EQ(select::word_range(text, 1), (Range{0, 2}));
  TextRun const lines[] = {run(0, 6, 0, 0)};
  EXPECT_EQ(select::move_caret(text, lines, 2, Movement::LineDown), 6u);
  EXPECT_EQ(select::next_word_end(text, 0), 2u);
}

TEST(Select, LineRangeAndClicks) {
  std::string_view const text = "first\r\nsecond";
  EXPECT_EQ(select::line_range(text, 2), (Range{0, 5}));  // without the CR
  EXPECT_EQ(select::line_range(text, 6), (Range{0, 5}));  // on the LF itself
  EXPECT_EQ(select::line_range(text, 9), (Range{7, 13}));
  EXPECT_EQ(select::line_range("a\n\nb", 2), (Range{2, 2}));

  struct Case {
    uint8_t clicks;
    select::Selection want;
  } const cases[] = {
      {0, {9, 9, SelectUnit::Character}},
      {1, {9, 9, SelectUnit::Character}},
      {2, {7, 13, SelectUnit::Word}},
      {3, {7, 13, SelectUnit::Line}},
      {5, {7, 13, SelectUnit::Line}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.clicks);
    EXPECT_EQ(select::select_at(text, 9, c.clicks), c.want);
  }
}

TEST(Select, WordSteps) {
  struct Case {
    char const* why;
    std::string_view text;
    std::size_t pos;
    std::size_t prev_start;
    std::size_t next_end;
  } const cases[] = {
      {"after a word and three spaces: back to the word's start", "foo bar   ", 10, 4, 10},
      {"inside a word: its end forward, its start back", "foo(bar)", 1, 0, 3},
      {"on a bracket: just after it", "foo(bar)", 3, 0, 4},
      {"blanks only before: the start", "   x", 3, 0, 4},
      {"line feeds count as white space", "ab\n\ncd", 4, 0, 6},
      {"at the start", "abc", 0, 0, 3},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(select::prev_word_start(c.text, c.pos), c.prev_start);
    EXPECT_EQ(select::next_word_end(c.text, c.pos), c.next_end);
  }
}

TEST(Select, MoveCaretOverRecordedLines) {
  std::string_view const text = "abcdef\nghi\njklmnop";
  TextRun const lines[] = {run(0, 6, 0, 0), run(7, 10, 0, 20), run(11, 18, 0, 40)};
  struct Case {
    char const* why;
    std::size_t pos;
    Movement movement;
    std::size_t want;
  } const cases[] = {
      {"up keeps the column", 9, Movement::LineUp, 2},
      {"down keeps the column, stopping at the line's end", 4, Movement::LineDown, 10},
      {"up from the first line: the start", 3, Movement::LineUp, 0},
      {"down from the last line: the end", 13, Movement::LineDown, 18},
      {"home: the visual line's start", 9, Movement::LineStart, 7},
      {"end: the visual line's end", 8, Movement::LineEnd, 10},
      {"left at the start stays", 0, Movement::PrevChar, 0},
      {"right at the end stays", 18, Movement::NextChar, 18},
      {"ctrl+home", 13, Movement::TextStart, 0},
      {"ctrl+end", 1, Movement::TextEnd, 18},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(select::move_caret(text, lines, c.pos, c.movement), c.want);
  }
  EXPECT_EQ(select::move_caret(text, {}, 9, Movement::LineUp), 9u);  // no lines recorded
  EXPECT_EQ(select::move_caret(text, {}, 9, Movement::LineEnd), 9u);
}

TEST(Select, UpAndDownCountCharactersNotPixels) {
  // Four wide letters over four narrow ones: column 2 stays column 2, although the pixel
  // position under it lies past the narrow line's end.
  std::string_view const text = "mmmm\niiii";
  TextRun const lines[] = {run(0, 4, 0, 0), run(5, 9, 0, 20)};
  EXPECT_EQ(select::move_caret(text, lines, 2, Movement::LineDown), 7u);
  EXPECT_EQ(select::move_caret(text, lines, 8, Movement::LineUp), 3u);
  // Columns count characters, not bytes.
  std::string_view const accented = "\xC3\xA9\xC3\xA9x\nabc";
  TextRun const two[] = {run(0, 5, 0, 0), run(6, 9, 0, 20)};
  EXPECT_EQ(select::move_caret(accented, two, 4, Movement::LineDown), 8u);
}

TEST(Select, NextLineBreakMeasuresEachCharacterAlone) {
  select::Measure const m = select::Measure::of(test_font(), 4, select::PLAIN_STYLE);
  struct Case {
    char const* why;
    std::string_view text;
    int32_t width;
    select::LineBreak want;
  } const cases[] = {
      {"fits whole: to the end", "abc", 100, {3, 3}},
      {"breaks after the last space that fits", "aaaa bbbb", 40, {4, 5}},
      {"uses the last of several spaces", "a b c dddd", 44, {5, 6}},
      {"a space that itself overflows still ends the line", "aaaa bb", 32, {4, 5}},
      {"a long word breaks inside", "aaaaaaaaaa", 20, {2, 2}},
      {"the first character always fits", "ab", 0, {1, 1}},
      {"a space in first place is not a break", " aaaa", 12, {2, 2}},
      {"each f alone rounds up to 6, so four need 24", "ffff", 22, {3, 3}},
      {"a line feed ends the line", "ab\ncd", 100, {2, 3}},
      {"a CR before the line feed is left out", "ab\r\ncd", 100, {2, 4}},
      {"an empty line", "\nx", 100, {0, 1}},
      {"nothing left", "", 100, {0, 0}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(select::next_line_break(m, c.text, 0, c.text.size(), c.width), c.want);
  }
  EXPECT_EQ(m.width("ffff"), 22);  // the same text measured whole is narrower
}

TEST(Select, LongWordBreaksIntoLinesOfAtLeastOneCharacter) {
  select::Measure const m = select::Measure::of(test_font(), 4, select::PLAIN_STYLE);
  std::string_view const word = "aaaaaaaaaa";
  std::size_t const widths[] = {0, 7, 24};
  for (std::size_t width : widths) {
    SCOPED_TRACE(width);
    std::size_t start = 0;
    std::size_t lines = 0;
    while (start < word.size()) {
      auto lb = select::next_line_break(m, word, start, word.size(), static_cast<int32_t>(width));
      ASSERT_GT(lb.next_start, start);
      EXPECT_EQ(lb.line_end, lb.next_start);  // no character is dropped at a forced break
      start = lb.next_start;
      ++lines;
    }
    EXPECT_EQ(lines, width == 24 ? 4u : 10u);
  }
}

TEST(Select, IndexAtTakesTheNearerEdge) {
  std::string_view const text = "ab\nff\ncode";
  TextRun const lines[] = {run(0, 2, 100, 50), run(3, 5, 100, 70), run(6, 10, 100, 90, 1)};
  struct Case {
    char const* why;
    int32_t x, y;
    std::size_t want;
  } const cases[] = {
      {"left half of a", 103, 55, 0},
      {"the middle of a goes right", 104, 55, 1},
      {"left half of b", 111, 55, 1},
      {"the middle of b", 112, 55, 2},
      {"far right: the line's end", 400, 55, 2},
      {"left of the line: its start", 0, 55, 0},
      {"above every line: the first line's start", 104, 10, 0},
      {"just above the first line's bottom", 104, 69, 1},
      {"the next line from its top", 100, 70, 3},
      {"ff measured together: 6 then 11, middle at 3", 103, 75, 4},
      {"second f from (6 + 11) / 2", 108, 75, 5},
      {"a code line is 24 high and 9 per character", 112, 113, 7},
      {"the middle of its second character", 113, 113, 8},
      {"below every line: the last line's end", 104, 200, 10},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(copy::index_at(test_font(), lines, 4, text, c.x, c.y), c.want);
  }
  EXPECT_EQ(copy::index_at(test_font(), {}, 4, text, 10, 10), 0u);
}

TEST(Select, IndexAtMeasuresAtTheMappedScale) {
  std::string_view const text = "aaaa";
  TextRun const lines[] = {run(0, 4, 0, 0)};
  // Scales 6 and 7 both measure with the scale-6 face: 10 units a character.
  EXPECT_EQ(copy::index_at(test_font(), lines, 7, text, 16, 5), 2u);
  EXPECT_EQ(copy::index_at(test_font(), lines, 6, text, 14, 5), 1u);
  // At scale 4: 8 units a character.
  EXPECT_EQ(copy::index_at(test_font(), lines, 4, text, 16, 5), 2u);
  EXPECT_EQ(copy::index_at(test_font(), lines, 4, text, 11, 5), 1u);
}

TEST(Select, DrawRunHighlightsAndRecords) {
  auto ui = main_window();
  Surface s;
  std::string_view const text = "abcd\nef";
  constexpr uint32_t WHITE = 0xFFFFFF;
  uint32_t const lit = raster::blend(Surface::BACKGROUND, WHITE, select::SELECTION_ALPHA);
  ui->sel_start = 6;  // from inside the second line back into the first
  ui->sel_end = 2;
  select::draw_run(*ui, s.canvas, WHITE, WHITE, text, 0, 4, 10, 10, false);
  select::draw_run(*ui, s.canvas, WHITE, WHITE, text, 5, 7, 10, 30, false);
  // First line: lit from "ab" (x 26) to its end (x 42) and 6 past it, since the selection goes on.
  EXPECT_EQ(s.at(25, 15), Surface::BACKGROUND);
  EXPECT_EQ(s.at(26, 15), lit);
  EXPECT_EQ(s.at(47, 15), lit);
  EXPECT_EQ(s.at(48, 15), Surface::BACKGROUND);
  // Second line: from its start to after "e", nothing past it.
  EXPECT_EQ(s.at(10, 35), lit);
  EXPECT_EQ(s.at(17, 35), lit);
  EXPECT_EQ(s.at(18, 35), Surface::BACKGROUND);
  ASSERT_EQ(ui->text_run_count, 2u);
  EXPECT_EQ(ui->text_runs[1].start, 5u);
  EXPECT_EQ(ui->text_runs[1].y, 30);

  ui->text_run_count = MAX_TEXT_RUNS;
  select::draw_run(*ui, s.canvas, WHITE, WHITE, text, 0, 4, 10, 10, true);
  EXPECT_EQ(ui->text_run_count, MAX_TEXT_RUNS);  // the 401st line is not recorded
}

}  // namespace
}  // namespace kelvane::ui
