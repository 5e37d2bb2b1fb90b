// The note of the selected item as the detail shows it: plain lines as selectable text and
// fenced code blocks as boxes with their own Copy button, numbered in note order. Measuring and
// drawing walk the note the same way, so the box around the note is exactly as tall as what is
// drawn in it. Drawing records every line for the pointer and the keyboard, then the caret.
#include <algorithm>

#include "kelvane/ui/note.hpp"
#include "kelvane/ui/select.hpp"
#include "kelvane/ui/view/main_window.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr int32_t TEXT_X = 588;
constexpr int32_t CODE_X = 600;
constexpr int32_t BLOCK_GAP = 8;
constexpr uint8_t LAST_BLOCK_NUMBER = 255;  // the 256th code block and every later one

// Calls line(start, end) for each visual line of text[start, end) within the width; returns how
// many there were. An empty range is one empty line.
template <class Line>
int32_t each_line(select::Measure const& measure, std::string_view note, std::size_t start, std::size_t end,
                  int32_t width, Line&& line) {
  int32_t count = 0;
  std::size_t pos = start;
  while (true) {
    select::LineBreak const next = select::next_line_break(measure, note, pos, end, width);
    line(pos, next.line_end, count);
    ++count;
    if (next.next_start >= end || next.next_start <= pos) break;
    pos = next.next_start;
  }
  return count;
}

int32_t plain_block(Pass& pass, std::string_view note, note::NoteBlock const& block, int32_t y, int32_t width,
                    bool draw) {
  select::Measure const measure = select::Measure::of(pass.pen.canvas, select::PLAIN_STYLE);
  int32_t const lines = each_line(measure, note, block.start, block.end, width, [&](std::size_t from, std::size_t to, int32_t k) {
    if (draw) note_line(pass, pass.palette.text, note, from, to, TEXT_X, y + select::PLAIN_LINE_HEIGHT * k, false);
  });
  return select::PLAIN_LINE_HEIGHT * lines;
}

int32_t code_block(Pass& pass, std::string_view note, note::NoteBlock const& block, int32_t y, int32_t width,
                   uint8_t number, bool draw) {
  select::Measure const measure = select::Measure::of(pass.pen.canvas, select::CODE_STYLE);
  auto const no_line = [](std::size_t, std::size_t, int32_t) {};
  int32_t const lines = each_line(measure, note, block.start, block.end, width - 24, no_line);
  int32_t const height = select::CODE_LINE_HEIGHT * lines + 56;
  if (!draw) return height;

  Palette const& p = pass.palette;
  Rect const box{TEXT_X, y, width, height};
  pass.pen.fill(box, 6, p.subtle);
  pass.pen.outline(box, 6, 1, p.border);
  int32_t const cw = pass.pen.text_width(2, "Copy");
  std::string_view const info = note.substr(block.info_start, block.info_end - block.info_start);
  pass.pen.text(CODE_X, y + 14, 0, p.text_secondary, info, width - cw - 72);
  button(pass, Rect{552 + width - cw, y + 4, cw + 32, 36}, "Copy", ButtonStyle::Link,
         Action::with_byte(ActionKind::CopyCodeBlock, number));
  pass.regions.menu_target(box, Action::with_byte(ActionKind::MenuCodeBlock, number));
  each_line(measure, note, block.start, block.end, width - 24, [&](std::size_t from, std::size_t to, int32_t k) {
    note_line(pass, p.text, note, from, to, CODE_X, y + 44 + select::CODE_LINE_HEIGHT * k, true);
  });
  return height;
}

// With a caret (a selection of nothing) in the note, a 1-unit bar in the line that holds it.
void draw_caret(Pass& pass, std::string_view note) {
  ui::Ui const& ui = pass.ui;
  if (!ui.text_selected || ui.sel_start != ui.sel_end) return;
  std::size_t const runs = static_cast<std::size_t>(std::min<uint64_t>(ui.text_run_count, ui::MAX_TEXT_RUNS));
  if (runs == 0) return;
  std::size_t const caret = static_cast<std::size_t>(ui.sel_end);
  std::size_t found = 0;
  for (std::size_t i = 0; i < runs; ++i)
    if (ui.text_runs[i].start <= caret) found = i;
  ui::TextRun const& run = ui.text_runs[found];
  std::size_t const end = std::min<std::size_t>(run.end, note.size());
  std::size_t const start = std::min<std::size_t>(run.start, end);
  std::size_t const at = std::clamp(caret, start, end);
  bool const code = run.code != 0;
  int32_t const x = run.x + pass.pen.text_width(code ? select::CODE_STYLE : select::PLAIN_STYLE,
                                                note.substr(start, at - start));
  pass.pen.fill(Rect{x, run.y + 2, 1, code ? 20 : 16}, 0, pass.palette.text);
}

}  // namespace

int32_t note_view(Pass& pass, int32_t y, int32_t width, std::string_view note, bool draw) {
  if (draw) pass.regions.start_text_runs();
  int32_t const top = y;
  note::Blocks blocks{note};
  uint8_t number = 0;
  bool first = true;
  for (note::NoteBlock block = blocks.next(); block.kind != note::BlockKind::End; block = blocks.next()) {
    if (!first) y += BLOCK_GAP;
    first = false;
    if (block.kind == note::BlockKind::Plain) {
      y += plain_block(pass, note, block, y, width, draw);
    } else {
      y += code_block(pass, note, block, y, width, number, draw);
      if (number < LAST_BLOCK_NUMBER) ++number;
    }
  }
  if (draw) draw_caret(pass, note);
  return y - top;
}

}  // namespace kelvane::view
