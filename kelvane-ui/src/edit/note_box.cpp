// Drawing the note box: its visual lines, the selection, the blinking caret, scrolling to the
// caret, and what it records for the pointer.
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::edit {

namespace {

using raster::Rect;
using select::clamp_pos;

// Calls visit(index, start, end) for every visual line of the note, in order: at least one
// (an empty note is one empty line), and one more, empty, after a trailing line feed.
template <class Visit>
void for_each_line(select::Measure const& measure, std::string_view note, int32_t width, Visit&& visit) {
  std::size_t index = 0;
  std::size_t start = 0;
  do {
    select::LineBreak const lb = select::next_line_break(measure, note, start, note.size(), width);
    visit(index++, start, lb.line_end);
    if (lb.next_start <= start) break;
    start = lb.next_start;
  } while (start < note.size());
  if (!note.empty() && note.back() == '\n') visit(index, note.size(), note.size());
}

bool same_id(Id const& a, Id const& b) { return std::equal(a.begin(), a.end(), b.begin()); }

// Step 2 of every frame: another item (or none) starts the box over.
void adopt_owner(Ui& ui) {
  Id const owner = ui.editor_item ? ui.editor_item->item_id : Id{};
  if (same_id(owner, ui.note_scroll_owner)) return;
  ui.note_scroll_owner = owner;
  ui.note_scroll = 0;
  ui.note_dragging = false;
  if (ui.focus_field != ui::FieldId::Note) {
    uint64_t const end = ui.editor_item ? ui.editor_item->note.size() : 0;
    ui.note_sel_anchor = end;
    ui.note_caret = end;
  }
}

struct Layout {
  std::size_t lines = 0;
  std::size_t caret_line = 0;
};

void draw_line(Ui const& ui, raster::Canvas& canvas, NoteBoxColours const& colours, std::string_view note,
               std::size_t start, std::size_t end, int32_t x, int32_t top, bool caret_here) {
  auto width_to = [&](std::size_t pos) {
    return canvas.text_width(select::PLAIN_STYLE, note.substr(start, std::clamp(pos, start, end) - start));
  };
  std::size_t const anchor = ui.note_sel_anchor;
  std::size_t const caret = ui.note_caret;
  std::size_t const lo = std::min(anchor, caret);
  std::size_t const hi = std::max(anchor, caret);
  if (lo != hi && hi > start && lo <= end) {
    int32_t const x0 = x + width_to(std::max(lo, start));
    int32_t x1 = x + width_to(std::min(hi, end));
    if (hi > end) x1 += select::RUN_ON_HIGHLIGHT;
    if (x0 < x1)
      canvas.fill_round_rect_alpha({x0, top, x1 - x0, NOTE_LINE_HEIGHT}, 0, colours.accent, select::SELECTION_ALPHA);
  }
  canvas.text(x, top, select::PLAIN_STYLE, colours.text, note.substr(start, end - start));
  bool const focused = ui.focus_field == ui::FieldId::Note;
  bool const blink_on = (ui.now_ms / NOTE_CARET_PERIOD_MS) % 2 == 0;
  if (focused && lo == hi && caret_here && blink_on)
    canvas.fill_round_rect({x + width_to(caret), top + 2, 2, 16}, 0, colours.focus);
}

}  // namespace

void draw_note_box(Ui& ui, raster::Canvas& canvas, NoteBoxColours const& colours, Rect rect) {
  bool const focused = ui.focus_field == ui::FieldId::Note;
  canvas.fill_round_rect(rect, 6, colours.surface);
  canvas.stroke_round_rect(rect, 6, focused ? 2 : 1, focused ? colours.focus : colours.border);

  adopt_owner(ui);
  std::string_view const note = ui.editor_item ? ui.editor_item->note.as_str() : std::string_view{};
  ui.note_sel_anchor = clamp_pos(note, ui.note_sel_anchor);
  ui.note_caret = clamp_pos(note, ui.note_caret);
  ui.text_font = canvas.font();

  int32_t const wrap = rect.w - 2 * NOTE_INSET_X;
  select::Measure const measure = select::Measure::of(canvas, select::PLAIN_STYLE);
  Layout layout;
  for_each_line(measure, note, wrap, [&](std::size_t j, std::size_t start, std::size_t) {
    layout.lines = j + 1;
    if (start <= ui.note_caret) layout.caret_line = j;
  });

  uint64_t const visible = static_cast<uint64_t>(std::max(1, (rect.h - 16) / NOTE_LINE_HEIGHT));
  uint64_t first = ui.note_scroll;
  if (focused) {
    if (layout.caret_line < first) first = layout.caret_line;
    if (layout.caret_line >= first + visible) first = layout.caret_line - visible + 1;
  }
  first = std::min<uint64_t>(first, layout.lines > visible ? layout.lines - visible : 0);
  ui.note_scroll = first;

  ui.note_line_count = 0;
  canvas.push_clip(Rect::inset(rect, 2));
  int32_t const x = rect.x + NOTE_INSET_X;
  for_each_line(measure, note, wrap, [&](std::size_t j, std::size_t start, std::size_t end) {
    int64_t const row = static_cast<int64_t>(j) - static_cast<int64_t>(first);
    int32_t const top = static_cast<int32_t>(rect.y + NOTE_FIRST_LINE_Y + row * NOTE_LINE_HEIGHT - 2);
    if (j + 1 >= first && ui.note_line_count < ui::MAX_NOTE_LINES)
      ui.note_lines[ui.note_line_count++] =
          ui::TextRun{static_cast<uint32_t>(start), static_cast<uint32_t>(end), x, top, 0};
    if (j >= first && j <= first + visible)
      draw_line(ui, canvas, colours, note, start, end, x, top, j == layout.caret_line);
  });
  canvas.pop_clip();

  Rect const region = ui::clipped_region(ui, rect);
  if (region.w <= 0 || region.h <= 0) return;
  ui::record_hit(ui, region, ui::Action::with_field(ui::ActionKind::Focus, ui::FieldId::Note));
  ui::record_menu_target(ui, region, ui::Action::with_field(ui::ActionKind::MenuTextField, ui::FieldId::Note));
  ui.note_area = region;
}

}  // namespace kelvane::edit
