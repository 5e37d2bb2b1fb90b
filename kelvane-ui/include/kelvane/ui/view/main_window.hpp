// The parts of the main window (screen 3) below its frame: the All items page, which is the
// list of the items the search lets through and the detail of the selected item, and the note
// view inside that detail. The frame's dispatch calls draw_main_window (frame.hpp), which draws
// the sidebar and the top bar, pushes the content clip and calls the current page and then the
// dialog or editor of the current mode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view {

// The area right of the sidebar and below the top bar; every page is clipped to it.
Rect content_area(Pass const& pass);

// The list pane of the All items page, (220, 64, 320, H - 64).
Rect list_pane(Pass const& pass);

// What one walk over the vault finds for a frame (a large vault is walked once, not once per
// pane), or what an earlier frame found when nothing it depends on has changed since.
using VaultWalk = ui::VaultWalk;
VaultWalk walk_vault(Pass& pass);

// The left half of the All items page: the matching items, scrolled, or the empty and no-match
// texts. Clamps page_scroll and brings the selected row into view when asked to.
void item_list(Pass& pass, VaultWalk const& walk);

// The right half: the selected item read-only, with its copy buttons, reveals, two-step code
// and note. Pops the content clip before it returns; pulls detail_scroll back to its limit and
// asks for a second pass when it was past it.
void item_detail(Pass& pass, VaultWalk const& walk);

// A note laid out at the detail's text column (x 588), its first line's top at y: plain lines
// and code blocks with their Copy buttons. Measures only with draw false; with draw true it
// records the lines selection works on and draws the caret. Returns the height used.
int32_t note_view(Pass& pass, int32_t y, int32_t width, std::string_view note, bool draw);

}  // namespace kelvane::view
