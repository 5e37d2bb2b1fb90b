// The parts of Ui::handle_input, one file each: typing and pasting, the keys after the note
// and copy handlers declined, and the Tab order.
#pragma once
#include "kelvane/ui/input.hpp"

namespace kelvane::ui::input {

// A pasted text into the focused field (the note through its editor; a date re-formatted).
void paste(Ui& ui, std::string_view text);

// A key the note editor and the copy handlers did not take.
[[nodiscard]] Effect own_key(Ui& ui, host::ItemSource const& items, InputEvent const& event,
                             platform::RandomSource const& random);

// Tab: the next entry of the Tab order, or the previous one.
void move_focus(Ui& ui, bool backwards);

}  // namespace kelvane::ui::input
