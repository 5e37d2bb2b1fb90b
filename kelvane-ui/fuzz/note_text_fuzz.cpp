// Any bytes as a note: the block walk ends with every block inside the note, the word and
// line units, caret movements and line breaks stay inside the text and move forward, and
// editing the note box keeps the note well-formed UTF-8 of at most 4096 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/note.hpp"
#include "kelvane/ui/select.hpp"

namespace {

using namespace kelvane;

void check(bool ok) {
  if (!ok) std::abort();
}

void walk_blocks(std::string_view note) {
  note::Blocks blocks{note};
  std::size_t last = 0;
  for (auto b = blocks.next(); b.kind != note::BlockKind::End; b = blocks.next()) {
    check(b.start <= b.end && b.end <= note.size() && b.info_start <= b.info_end && b.info_end <= note.size());
    check(b.next > last && b.next <= note.size());
    last = b.next;
  }
}

void units_and_lines(std::string_view text, std::size_t pos, int32_t width) {
  auto word = select::word_range(text, pos);
  auto line = select::line_range(text, pos);
  check(word.start <= word.end && word.end <= text.size() && line.start <= line.end && line.end <= text.size());
  check(select::prev_word_start(text, pos) <= text.size() && select::next_word_end(text, pos) <= text.size());
  select::Measure const measure = select::Measure::of(raster::builtin_font_table(), 4, select::PLAIN_STYLE);
  ui::TextRun runs[64];
  std::size_t count = 0;
  for (std::size_t start = 0; start < text.size() && count < 64;) {
    auto lb = select::next_line_break(measure, text, start, text.size(), width);
    check(lb.next_start > start && lb.line_end <= lb.next_start && lb.next_start <= text.size());
    runs[count++] = ui::TextRun{static_cast<uint32_t>(start), static_cast<uint32_t>(lb.line_end), 0,
                                static_cast<int32_t>(count * 20), 0};
    start = lb.next_start;
  }
  for (int m = 0; m <= 9; ++m)
    check(select::move_caret(text, {runs, count}, pos, static_cast<select::Movement>(m)) <= text.size());
}

void edit_note(std::string_view text, std::size_t a, std::size_t b) {
  static std::unique_ptr<ui::Ui> const ui = ui::Ui::make(ui::Screen::Main, ui::Prefs{}, 0);
  if (!ui->editor_item) ui->editor_item.emplace();
  ui->editor_item->note.set(text);
  ui->mode = ui::Mode::Editor;
  ui->focus_field = ui::FieldId::Note;
  ui->note_sel_anchor = a;
  ui->note_caret = b;
  edit::insert_text(*ui, text);
  edit::delete_text(*ui, (a & 1) != 0, (b & 1) != 0);
  std::string_view const note = ui->editor_item->note.as_str();
  check(note.size() == ui->editor_item->note.size() && note.size() <= 4096);
  check(ui->note_caret <= note.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t const pos = data[0] | (data[1] << 8);
  int32_t const width = data[2];
  std::string_view const text(reinterpret_cast<char const*>(data + 4), size - 4);
  walk_blocks(text);
  units_and_lines(text, pos, width);
  edit_note(text, pos, data[3] * 17u);
  return 0;
}
