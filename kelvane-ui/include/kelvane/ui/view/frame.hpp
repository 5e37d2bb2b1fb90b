// The top of drawing: a frame of the main window is one pass, or two when the first found its
// layout out of date. A pass picks the palette, resets the per-pass registries, clears the
// window, draws the current screen and then the overlays above every screen: the close
// question, one agent prompt (pairing, approval or presence check), the context menu and the
// toast. Ui::draw and Ui::draw_frame call these with no log.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/draw_log.hpp"
#include "kelvane/ui/view/frame_digest.hpp"
#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view {

// A whole frame: one pass, and a second when the first set layout_changed; never a third.
// A canvas at a scale the font table has no faces for is left untouched.
void draw(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, DrawLog const* log = nullptr);
// One pass.
void draw_frame(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, DrawLog const* log = nullptr,
                int pass_number = 1);

// What a canvas holds: the digest of the last frame drawn on it through the draw() below. Its
// owner forgets it (sets it to KeptFrame{}) whenever the pixels may have changed otherwise.
struct KeptFrame {
  std::optional<FrameDigestBytes> digest;
};
// A whole frame as draw() draws it, its digest kept in `kept`.
void draw(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, KeptFrame& kept);
// Whether a frame drawn now would draw exactly what `kept` says the canvas holds and leave the
// state as it is, so the canvas may be shown as it is. Draws nothing: a pass of a dry pen, which
// records the regions a drawn frame would. A frame that shows what the digest cannot follow (the
// note box, whose caret blinks) is never taken as unchanged.
bool frame_unchanged(ui::Ui& ui, host::ItemSource const& items, raster::Canvas& canvas, KeptFrame const& kept);

// What a pass found goes into the state after it; a layout change only ever asks for more
// passes. `overlay` is whether the pass drew an overlay.
void apply_notes(ui::Ui& ui, Notes const& notes, bool overlay);

// The window's size in logical units at the canvas scale; zero for a scale drawing refuses.
struct LogicalSize {
  int32_t width;
  int32_t height;
};
LogicalSize logical_size(raster::Canvas const& canvas);

// ---- the screens, by `screen` (each draws under the overlays) ------------------------------

void draw_create_vault_screen(Pass& pass);
void draw_save_secret_key_screen(Pass& pass);
void draw_unlock_screen(Pass& pass);
void draw_account_sign_in_screen(Pass& pass);
void draw_main_window(Pass& pass);

// ---- the overlays ------------------------------------------------------------------------

// A card of the overlays: width min(W - 32, cap), centred, at y = max((H - h) / 2, top).
Rect card_rect(Pass const& pass, int32_t cap, int32_t height, int32_t top);

// The veil over the whole window and the card, each with a region that takes clicks and does
// nothing, so nothing behind the overlay answers. Sets the pass's overlay flag.
void overlay_frame(Pass& pass, Rect card);

void draw_close_question(Pass& pass);
void draw_pairing_prompt(Pass& pass);
void draw_approval_prompt(Pass& pass);
void draw_presence_check(Pass& pass);

// The entries of the context menu the frame draws: up to four labels with their actions.
struct MenuEntry {
  std::string_view label;
  Action action;
};
struct MenuEntries {
  std::array<MenuEntry, 4> entries{};
  std::size_t count = 0;
};
// The entries for the open menu's target, from the copy and context-menu rules.
MenuEntries context_menu_entries(ui::Ui const& ui, host::ItemSource const& items, Action target);
// The open menu with these entries, placed at the pointer inside the window; an empty list draws
// nothing and asks the frame to close the menu.
void draw_context_menu(Pass& pass, MenuEntries const& entries);

// The toast, when one is live: in the part of the window the owner sees (not in ui.unseen), a
// refusal near the press it answers (ui.refused_at), clear of what the card on top says, of what
// the owner reads a refused Copy or Show by, and of the controls; see toast.cpp.
void draw_toast(Pass& pass);
// A card that can keep room for the toast asks this: the height of the pill in the room `room`
// (its left edge and width count; a part off the screen or under another window takes width
// away), or 0 when no toast is live or a place beside what the card says holds it
// (ui.toast_in_card, which the toast sets when it finds none). The card then sets pass.toast_slot
// to that room; it moves nothing the owner may press to make it.
int32_t toast_room(Pass& pass, Rect card, Rect room);

// The mark: the accent tile with its two inner shapes, at (mx, my).
void draw_mark(Pass& pass, int32_t mx, int32_t my);

}  // namespace kelvane::view
