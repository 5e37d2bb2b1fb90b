// Pointer selection in the note view and the note box: the position under a point, a press
// that starts a selection (a caret, a word or a line) and the drag that extends it.
#include "kelvane/raster/text.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane {

namespace {

using ui::Ui;

// The desktop's zoom steps to the scales the font table has faces for.
int32_t measuring_scale(uint8_t scale) {
  if (scale <= 5) return scale < 4 ? 4 : scale;
  return scale < 8 ? 6 : 8;
}

bool menu_open(Ui const& ui) { return ui.menu_action.kind != ui::ActionKind::NoMenu; }

bool nothing_over_main_window(Ui const& ui) {
  return ui.agent_request_open == 0 && ui.agent_notice_open == 0 && !ui.close_dialog && !ui.approval &&
         !menu_open(ui);
}

// The note whose text the view's selection belongs to, while the view can be selected in.
std::optional<std::string_view> view_note(Ui const& ui, host::ItemSource const& items) {
  if (ui.screen != ui::Screen::Main || ui.mode != ui::Mode::None || !nothing_over_main_window(ui)) return std::nullopt;
  if (!ui.selected_present || !std::equal(ui.selected_id.begin(), ui.selected_id.end(), ui.sel_item_id.begin()))
    return std::nullopt;
  item::Item const* item = ui::find_item(items, ui.selected_id);
  if (!item || item->note.empty()) return std::nullopt;
  return item->note.as_str();
}

std::optional<std::string_view> box_note(Ui const& ui) {
  if (ui.mode != ui::Mode::Editor || !ui.editor_item || !nothing_over_main_window(ui)) return std::nullopt;
  return ui.editor_item->note.as_str();
}

// One selection's state, in the view's fields or the box's.
struct Ends {
  uint64_t& anchor;
  uint64_t& moving;
};

void start_selection(Ui& ui, Ends ends, std::string_view text, std::size_t pos, uint8_t clicks) {
  select::Selection const s = select::select_at(text, pos, clicks);
  ends.anchor = s.anchor;
  ends.moving = s.moving;
  ui.note_sel_unit = s.unit;
  ui.note_anchor_start = std::min(s.anchor, s.moving);
  ui.note_anchor_end = std::max(s.anchor, s.moving);
}

// While dragging: a character selection follows the pointer; a word or line selection grows by
// whole units and keeps the unit it started on selected in either direction.
void extend_selection(Ui const& ui, Ends ends, std::string_view text, std::size_t pos) {
  if (ui.note_sel_unit == ui::SelectUnit::Character) {
    ends.anchor = ui.note_anchor_start;
    ends.moving = pos;
    return;
  }
  select::Range const unit =
      ui.note_sel_unit == ui::SelectUnit::Word ? select::word_range(text, pos) : select::line_range(text, pos);
  if (unit.start >= ui.note_anchor_start) {
    ends.anchor = ui.note_anchor_start;
    ends.moving = std::max<uint64_t>(unit.end, ui.note_anchor_end);
  } else {
    ends.anchor = ui.note_anchor_end;
    ends.moving = unit.start;
  }
}

std::span<ui::TextRun const> note_lines(Ui const& ui) {
  return {ui.note_lines.data(), static_cast<std::size_t>(std::min<uint64_t>(ui.note_line_count, ui::MAX_NOTE_LINES))};
}

bool on_note_box(Ui const& ui, int32_t x, int32_t y) {
  ui::Action const top = ui::hit_test(ui, x, y);
  return top.kind == ui::ActionKind::Focus && top.field() == ui::FieldId::Note;
}

}  // namespace

// ---- positions ---------------------------------------------------------------------------

std::size_t copy::index_at(raster::FontTable const& font, std::span<ui::TextRun const> lines, uint8_t scale,
                           std::string_view text, int32_t x, int32_t y) {
  if (lines.empty()) return 0;
  if (y < lines.front().y) return select::clamp_pos(text, lines.front().start);
  ui::TextRun const* line = nullptr;
  for (auto const& candidate : lines) {
    int32_t const height = candidate.code ? select::CODE_LINE_HEIGHT : select::PLAIN_LINE_HEIGHT;
    if (int64_t{candidate.y} + height > y) {
      line = &candidate;
      break;
    }
  }
  if (!line) return select::clamp_pos(text, lines.back().end);

  std::size_t const start = select::clamp_pos(text, line->start);
  std::size_t const end = std::max(start, select::clamp_pos(text, line->end));
  int32_t const at_scale = measuring_scale(scale);
  select::Measure const measure =
      select::Measure::of(font, at_scale, line->code ? select::CODE_STYLE : select::PLAIN_STYLE);
  int64_t advance = 0;
  int32_t before = 0;  // width of the text up to the character
  for (std::size_t k = start; k < end; k = select::next_char(text, k)) {
    advance += measure.advance(select::char_at(text, k));
    int32_t const through = raster::advance_to_logical(advance, at_scale);
    if (int64_t{x} < (int64_t{before} + through) / 2 + line->x) return k;
    before = through;
  }
  return end;
}

std::size_t copy::run_index_at(Ui const& ui, std::string_view text, int32_t x, int32_t y) {
  std::span<ui::TextRun const> const runs(ui.text_runs.data(),
                                          static_cast<std::size_t>(std::min<uint64_t>(ui.text_run_count, ui::MAX_TEXT_RUNS)));
  return index_at(ui.text_font, runs, ui.scale, text, x, y);
}

// ---- the note view -----------------------------------------------------------------------

bool copy::press_text(Ui& ui, host::ItemSource const& items, int32_t x, int32_t y, uint8_t clicks) {
  auto note = view_note(ui, items);
  if (!note || !ui::contains(ui.sel_area, x, y)) return false;
  ui::ActionKind const top = ui::hit_test(ui, x, y).kind;
  if (top != ui::ActionKind::Nothing && top != ui::ActionKind::NoAction) return false;
  start_selection(ui, Ends{ui.sel_start, ui.sel_end}, *note, run_index_at(ui, *note, x, y), clicks);
  ui.text_dragging = true;
  ui.text_selected = true;
  ui.focus_field = ui::FieldId::None;
  return true;
}

void copy::drag_text(Ui& ui, host::ItemSource const& items, int32_t x, int32_t y) {
  if (!ui.text_dragging) return;
  auto note = view_note(ui, items);
  if (!note) {
    ui.text_dragging = false;
    return;
  }
  extend_selection(ui, Ends{ui.sel_start, ui.sel_end}, *note, run_index_at(ui, *note, x, y));
}

// ---- the note box ------------------------------------------------------------------------

bool edit::press(Ui& ui, int32_t x, int32_t y, uint8_t clicks) {
  auto note = box_note(ui);
  if (!note || !ui::contains(ui.note_area, x, y) || !on_note_box(ui, x, y)) return false;
  std::size_t const pos = copy::index_at(ui.text_font, note_lines(ui), ui.scale, *note, x, y);
  start_selection(ui, Ends{ui.note_sel_anchor, ui.note_caret}, *note, pos, clicks);
  ui.note_dragging = true;
  ui.focus_field = ui::FieldId::Note;
  ui.select_all_field = ui::FieldId::None;
  return true;
}

void edit::drag(Ui& ui, int32_t x, int32_t y) {
  if (!ui.note_dragging) return;
  auto note = box_note(ui);
  if (!note || ui.focus_field != ui::FieldId::Note) {
    ui.note_dragging = false;
    return;
  }
  std::size_t const pos = copy::index_at(ui.text_font, note_lines(ui), ui.scale, *note, x, y);
  extend_selection(ui, Ends{ui.note_sel_anchor, ui.note_caret}, *note, pos);
}

}  // namespace kelvane
