// The note box of the item editor: the one text with a caret and a selection (the editor
// item's note, at most 4096 bytes). It draws itself with its visual lines and scrolls to the
// caret; typing, pasting and deleting replace the selection in place, and an edit that would
// not fit is refused whole. Keys reach it only while the note has the focus in the editor.
//
// Index: drawing · changing the text · keys · copy · focus and pointer · helpers
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/hooks.hpp"
#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::edit {

using ui::Effect;
using ui::Ui;

inline constexpr std::size_t NOTE_CAPACITY = 4096;

// Box geometry inside its rectangle.
inline constexpr int32_t NOTE_INSET_X = 12;
inline constexpr int32_t NOTE_FIRST_LINE_Y = 10;
inline constexpr int32_t NOTE_LINE_HEIGHT = 20;
inline constexpr int32_t NOTE_CARET_PERIOD_MS = 500;

// The colours the box is drawn with (the palette's roles of the same names).
struct NoteBoxColours {
  uint32_t surface;
  uint32_t border;
  uint32_t focus;
  uint32_t accent;
  uint32_t text;
};

// ---- drawing -----------------------------------------------------------------------------

// Draws the box and its lines, records them (at most 64, from the line above the first
// visible one), the box's hit region (Focus on the note), its context-menu target and
// note_area. Nothing in the box outlives the frame but the selection, the scroll line and its
// owner.
void draw_note_box(Ui& ui, raster::Canvas& canvas, NoteBoxColours const& colours, raster::Rect rect);

// ---- changing the text -------------------------------------------------------------------

// Typed characters and pasted text: control characters other than TAB and LF are dropped, the
// rest replace the selection as far as 4096 bytes of them reach.
void insert_text(Ui& ui, std::string_view text);
// The selection becomes the text; nothing changes when the note would grow past 4096 bytes.
void replace_selection(Ui& ui, std::string_view text);
// Deletes the selection, else one character or, by word, up to a word boundary.
void delete_text(Ui& ui, bool forward, bool by_word);

// ---- keys --------------------------------------------------------------------------------

// A key while the note has the focus in the editor; none when the key is not the box's.
// Modifiers as KEY_CTRL, KEY_SHIFT, KEY_ALT.
std::optional<Effect> handle_key(Ui& ui, ui::KeyCode key, uint8_t character, uint32_t modifiers);

// ---- copy --------------------------------------------------------------------------------

// The selection into the clipboard text (cut: and out of the note); NoEffect without one.
[[nodiscard]] Effect copy_selection(Ui& ui, bool cut);

// ---- focus and pointer -------------------------------------------------------------------

// When the note has just gained the focus its caret and anchor go to its end.
using ui::focus_note;

// A press in the box puts the caret (or the word or line of a double or triple press) under
// the pointer; false when the press is not the box's.
bool press(Ui& ui, int32_t x, int32_t y, uint8_t clicks);
// The held button follows the pointer, growing a word or line selection by whole units.
void drag(Ui& ui, int32_t x, int32_t y);

// True while the note box takes keys and text: the note has the focus in the editor and the
// editor holds an item.
bool note_box_active(Ui const& ui);

// ---- helpers -----------------------------------------------------------------------------

// The text without its leading white space.
std::string_view trim_start(std::string_view text);

}  // namespace kelvane::edit
