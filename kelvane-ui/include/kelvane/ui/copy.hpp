// Copying: text fields (their whole selected text), the item detail's values and its note
// (whole, selected, or one code block), the keyboard shortcuts for fields and for the note
// view's selection, and the context menu with its entries. Every copy puts its text into
// clipboard_text and ends in Ui::copied, which says whether the desktop program treats the
// copy as a secret; copies of secrets from a saved item also prepare their audit record.
//
// The account password, its confirmation and the Secret Key input can be selected but are
// never copied.
//
// Index: fields · the copy actions · keys · context menu · positions and pointer selection
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/raster/font_table.hpp"
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::copy {

using ui::Action;
using ui::Effect;
using ui::Ui;

// ---- fields ------------------------------------------------------------------------------

// Copy or cut the focused field's text when all of it is selected.
[[nodiscard]] Effect copy_field(Ui& ui, bool cut);
// The focused field's whole text is selected and not empty.
bool field_has_selection(Ui const& ui);
// Empties the focused field when its whole text is selected; the whole-text selection ends.
void clear_selected_field(Ui& ui);
// Copy or cut would put a concealed value on the clipboard: the focused field is the editor's
// password or key, or a concealed extra field's value, and its whole text is selected.
bool copies_concealed_field(Ui const& ui);

// ---- the copy actions --------------------------------------------------------------------

// Kinds CopyTitle to SelectAll (38..47), from a click, a menu entry or a key.
[[nodiscard]] Effect apply_copy_action(Ui& ui, host::ItemSource const& items, Action action);

// ---- keys --------------------------------------------------------------------------------

// Ctrl+A, Ctrl+C and Ctrl+X in a focused field; without a focus, the note view's keyboard
// selection. None when the key is not handled here. Modifiers as KEY_CTRL, KEY_SHIFT, KEY_ALT.
std::optional<Effect> handle_key(Ui& ui, host::ItemSource const& items, ui::KeyCode key, uint8_t character,
                                 uint32_t modifiers);

// ---- context menu ------------------------------------------------------------------------

struct MenuEntry {
  std::string_view label;  // a fixed text of the program
  Action action;
};

inline constexpr std::size_t MAX_MENU_ENTRIES = 4;

struct ContextMenu {
  std::array<MenuEntry, MAX_MENU_ENTRIES> entries{};
  uint8_t count = 0;

  void add(std::string_view label, Action action) {
    if (count < MAX_MENU_ENTRIES) entries[count++] = MenuEntry{label, action};
  }
};

// The entries for a target, in the order they are shown; empty when there is nothing to offer.
ContextMenu context_menu(Ui const& ui, host::ItemSource const& items, Action target);
// A context click: closes any open menu, acts on the target under the point (focus a field,
// select an item) and opens the menu there when it has entries. Always NoEffect.
[[nodiscard]] Effect open_context_menu(Ui& ui, host::ItemSource const& items, int32_t x, int32_t y);

// ---- positions and pointer selection -----------------------------------------------------

// The text position under (x, y) in recorded lines: the line whose bottom is below y (the last
// line's end past them all, the first line's start above them), then the nearer edge of the
// character under x. Measured with the font the lines were drawn with, at the scale mapped to
// one the font has (4, 5, 6 or 8).
std::size_t index_at(raster::FontTable const& font, std::span<ui::TextRun const> lines, uint8_t scale,
                     std::string_view text, int32_t x, int32_t y);
// The same over the note view's recorded lines.
std::size_t run_index_at(Ui const& ui, std::string_view text, int32_t x, int32_t y);

// A press on the note view's text starts a selection there; false when the press is not the
// text's.
bool press_text(Ui& ui, host::ItemSource const& items, int32_t x, int32_t y, uint8_t clicks);
// The held button follows the pointer; dragging stops when the press's conditions are gone.
void drag_text(Ui& ui, host::ItemSource const& items, int32_t x, int32_t y);

}  // namespace kelvane::copy
