// The frame: one or two passes per frame, what a pass resets and in which order it draws, the
// overlay frame every card overlay shares and the context menu (the toast: toast.cpp).
#include "kelvane/ui/view/frame.hpp"

#include <algorithm>
#include <tuple>

#include "kelvane/ui/input.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

void reset_registries(ui::Ui& ui, raster::Canvas const& canvas) {
  ui.hit_clip_on = 0;
  ui.hit_count = 0;
  ui.menu_target_count = 0;
  ui.overlay = false;
  ui.sel_area = Rect{};
  ui.note_area = Rect{};
  ui.scale = static_cast<uint8_t>(canvas.scale() & 0xFF);
}

void draw_screen(Pass& pass) {
  switch (pass.ui.screen) {
    case ui::Screen::CreateVault: draw_create_vault_screen(pass); break;
    case ui::Screen::SaveSecretKey: draw_save_secret_key_screen(pass); break;
    case ui::Screen::Unlock: draw_unlock_screen(pass); break;
    case ui::Screen::Main: draw_main_window(pass); break;
    case ui::Screen::AccountSignIn: draw_account_sign_in_screen(pass); break;
  }
}

// At most one agent prompt: a pairing first, then an approval, then a presence check.
void draw_agent_prompt(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  if (ui.agent_notice_open != 0) draw_pairing_prompt(pass);
  else if (ui.approval && ui.approval->is_code != 2) draw_approval_prompt(pass);
  else if (ui.agent_request_open != 0) draw_presence_check(pass);
}

}  // namespace

void apply_notes(ui::Ui& ui, Notes const& notes, bool overlay) {
  ui.overlay = overlay;
  if (notes.layout_changed) ui.layout_changed = true;
  if (notes.menu_placed) ui.menu_rect = notes.menu_rect;
  if (notes.close_menu) ui.menu_action = Action::of(ActionKind::NoMenu);
  if (notes.page_scroll) ui.page_scroll = *notes.page_scroll;
  if (notes.editor_scroll) ui.editor_scroll = *notes.editor_scroll;
  if (notes.editor_content_height) ui.editor_content_height = *notes.editor_content_height;
  if (notes.scroll_to_focus_done) ui.scroll_to_focus = false;
  if (notes.cal_rect) ui.cal_rect = *notes.cal_rect;
  if (notes.detail_scroll) ui.detail_scroll = *notes.detail_scroll;
  if (notes.scroll_to_selected_done) ui.scroll_to_selected = false;
  if (notes.walk_memo) ui.walk_memo = *notes.walk_memo;
  if (notes.first_row) std::tie(ui.walk_memo.first_row_match, ui.walk_memo.first_row_index) = *notes.first_row;
  if (notes.approval_scroll) ui.approval_scroll = *notes.approval_scroll;
  if (notes.overlay_card) ui.overlay_card = *notes.overlay_card;
  ui.item_parts = notes.item_parts.value_or(ui::ItemParts{});
  if (notes.toast_in_card) ui.toast_in_card = *notes.toast_in_card;
  // The pass recorded its regions into the state as it went; the controls among them that only a
  // person may press keep their arming time while they stay where they are. A pass whose layout
  // is out of date (a scroll past the end, pulled back) is drawn again at once: where it put
  // the controls for a moment does not move them, so a wheel step that leaves a control where it
  // was does not arm it anew.
  if (!notes.layout_changed) ui::arm_controls(ui);
}

LogicalSize logical_size(raster::Canvas const& canvas) {
  int32_t const scale = canvas.scale();
  if (!drawable_scale(scale)) return LogicalSize{0, 0};
  return LogicalSize{static_cast<int32_t>(int64_t{canvas.width()} * 4 / scale),
                     static_cast<int32_t>(int64_t{canvas.height()} * 4 / scale)};
}

namespace {

// One pass with a pen of this log, digest and dryness; the notes it found are left to the
// caller. Returns whether it drew an overlay.
bool run_pass(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, Pen pen, int pass_number,
              Notes& notes) {
  Palette const& pal = palette(dark_appearance(ui.prefs.appearance, ui.system_dark ? 1 : 0));
  reset_registries(ui, canvas);
  if (pen.log != nullptr) pen.log->pass(pen.log->context, pass_number);
  if (pen.digest != nullptr) pen.digest->begin(canvas.width(), canvas.height(), canvas.scale());
  LogicalSize const size = logical_size(canvas);
  Pass pass{ui, items, pen, pal, size.width, size.height, Recorder(ui), notes};
  pass.pen.clear(pal.background);
  draw_screen(pass);
  if (ui.close_dialog) draw_close_question(pass);
  draw_agent_prompt(pass);
  if (ui.menu_action.kind != ActionKind::NoMenu)
    draw_context_menu(pass, context_menu_entries(ui, items, ui.menu_action));
  draw_toast(pass);
  return pass.overlay;
}

void drawn_pass(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, Pen pen, int pass_number) {
  Notes notes;
  bool const overlay = run_pass(ui, items, canvas, pen, pass_number, notes);
  apply_notes(ui, notes, overlay);
}

void drawn_frame(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, Pen pen) {
  ui.layout_changed = false;
  drawn_pass(ui, items, canvas, pen, 1);
  if (!ui.layout_changed) return;
  ui.layout_changed = false;
  drawn_pass(ui, items, canvas, pen, 2);
  // A second pass that still finds its layout out of date waits for the next frame; what it
  // shows now is what the controls arm from.
  if (ui.layout_changed) ui::arm_controls(ui);
  ui.layout_changed = false;
}

template <class Note, class Now>
bool differs(std::optional<Note> const& note, Now const& now) {
  return note.has_value() && !(*note == now);
}

// Whether apply_notes would change the state: a pass that would is not a repeat of the last one,
// even when it draws the same.
bool notes_change(ui::Ui const& ui, Notes const& notes, bool overlay) {
  return overlay != ui.overlay || notes.layout_changed || (notes.menu_placed && !(notes.menu_rect == ui.menu_rect)) ||
         (notes.close_menu && ui.menu_action.kind != ActionKind::NoMenu) ||
         differs(notes.page_scroll, ui.page_scroll) || differs(notes.editor_scroll, ui.editor_scroll) ||
         differs(notes.editor_content_height, ui.editor_content_height) ||
         (notes.scroll_to_focus_done && ui.scroll_to_focus) || differs(notes.cal_rect, ui.cal_rect) ||
         differs(notes.detail_scroll, ui.detail_scroll) || (notes.scroll_to_selected_done && ui.scroll_to_selected) ||
         notes.walk_memo.has_value() ||
         differs(notes.first_row, std::pair(ui.walk_memo.first_row_match, ui.walk_memo.first_row_index)) ||
         differs(notes.approval_scroll, ui.approval_scroll) || differs(notes.overlay_card, ui.overlay_card) ||
         !(notes.item_parts.value_or(ui::ItemParts{}) == ui.item_parts) ||
         differs(notes.toast_in_card, ui.toast_in_card) || ui::arming_changes(ui);
}

}  // namespace

void draw_frame(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, DrawLog const* log,
                int pass_number) {
  if (!drawable_scale(canvas.scale())) return;
  drawn_pass(ui, items, canvas, Pen{canvas, log}, pass_number);
}

void draw(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, DrawLog const* log) {
  if (!drawable_scale(canvas.scale())) return;
  drawn_frame(ui, items, canvas, Pen{canvas, log});
}

void draw(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, KeptFrame& kept) {
  kept = KeptFrame{};
  if (!drawable_scale(canvas.scale())) return;
  FrameDigest digest;
  drawn_frame(ui, items, canvas, Pen{canvas, nullptr, &digest});
  kept.digest = digest.finish();
}

bool frame_unchanged(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, KeptFrame const& kept) {
  if (!kept.digest || !drawable_scale(canvas.scale())) return false;
  bool const overlay_before = ui.overlay;
  FrameDigest digest;
  Notes notes;
  bool const overlay = run_pass(ui, items, canvas, Pen{canvas, nullptr, &digest, true}, 1, notes);
  // The pass reset the overlay flag with the other registries; it is the pass's own again.
  ui.overlay = overlay_before;
  bool const same_state = !notes_change(ui, notes, overlay);
  ui.overlay = overlay;
  std::optional<FrameDigestBytes> const drawn = digest.finish();
  return same_state && drawn && *drawn == *kept.digest;
}

Rect card_rect(Pass const& pass, int32_t cap, int32_t height, int32_t top) {
  int32_t const w = std::min(pass.width - 32, cap);
  return Rect{(pass.width - w) / 2, std::max((pass.height - height) / 2, top), w, height};
}

void overlay_frame(Pass& pass, Rect card) {
  Rect const window{0, 0, pass.width, pass.height};
  // The veil covers the whole window whatever region clip a screen may have left on.
  pass.regions.unclip();
  if (pass.overlay_first_hit == SIZE_MAX) pass.overlay_first_hit = pass.ui.hit_count;
  pass.pen.veil_with_card(window, pass.palette.scrim, pass.palette.scrim_alpha, card, 16, pass.palette.surface);
  pass.regions.region(window, Action::of(ActionKind::Nothing));
  pass.regions.drop_menu_targets();
  pass.regions.drop_selectable_area();
  pass.overlay = true;
  pass.notes.overlay_card = card;
  pass.pen.outline(card, 16, 1, pass.palette.border);
  pass.regions.region(card, Action::of(ActionKind::Nothing));
  // What this card says is what the toast keeps clear of; a card under it says nothing now.
  pass.card_texts = TextBoxes{};
  pass.pen.texts = &pass.card_texts;
  pass.toast_card = Rect{};
  pass.toast_slot = Rect{};
}

void draw_mark(Pass& pass, int32_t mx, int32_t my) {
  pass.pen.fill(Rect{mx, my, 36, 36}, 9, pass.palette.accent);
  pass.pen.fill(Rect{mx + 12, my + 7, 13, 13}, 6, pass.palette.on_accent);
  pass.pen.fill(Rect{mx + 16, my + 13, 5, 14}, 2, pass.palette.on_accent);
}

void draw_context_menu(Pass& pass, MenuEntries const& entries) {
  if (entries.count == 0) {
    pass.notes.close_menu = true;
    return;
  }
  Palette const& p = pass.palette;
  std::size_t const count = std::min(entries.count, entries.entries.size());
  int32_t widest = 0;
  for (std::size_t i = 0; i < count; ++i) widest = std::max(widest, pass.pen.text_width(1, entries.entries[i].label));
  int32_t const mw = std::max(160, widest + 32);
  int32_t const mh = 32 * static_cast<int32_t>(count) + 8;
  int32_t const x = std::max(std::min(pass.ui.menu_x, pass.width - mw - 4), 4);
  int32_t const y = pass.ui.menu_y + mh <= pass.height - 4 ? pass.ui.menu_y : std::max(pass.ui.menu_y - mh, 4);
  Rect const menu{x, y, mw, mh};
  pass.notes.menu_placed = true;
  pass.notes.menu_rect = menu;

  pass.pen.fill(Rect{x + 1, y + 2, mw, mh}, 6, p.border);
  pass.pen.fill(menu, 6, p.surface);
  pass.pen.outline(menu, 6, 1, p.border);
  pass.regions.unclip();
  pass.regions.region(menu, Action::of(ActionKind::Nothing));
  for (std::size_t i = 0; i < count; ++i) {
    auto const row_y = y + 4 + 32 * static_cast<int32_t>(i);
    Rect const row{x + 4, row_y, mw - 8, 32};
    if (pass.pointer_in(row)) pass.pen.fill(row, 6, p.subtle);
    pass.pen.text(x + 16, row_y + 6, 1, p.text, entries.entries[i].label);
    pass.regions.region(row, entries.entries[i].action);
  }
}

}  // namespace kelvane::view

namespace kelvane::ui {

void Ui::draw(host::ItemSource const& items, raster::Canvas& canvas) { view::draw(*this, items, canvas); }

void Ui::draw_frame(host::ItemSource const& items, raster::Canvas& canvas) { view::draw_frame(*this, items, canvas); }

}  // namespace kelvane::ui
