// Where the actions hand over to the copy, editing and selection code of the interface. These
// are the seams between the actions and that code: it fills them in.
#pragma once
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::ui {

// Kinds CopyTitle to SelectAll (38..47): copying from the item detail and its note, and cut,
// copy, paste and select-all in the text fields. For now they do nothing (NoEffect).
[[nodiscard]] Effect apply_copy_action(Ui& ui, host::ItemSource const& items, Action action);

// Called after focus_field changed: when the note has just gained the focus, its caret and
// anchor go to its end and a drag in it ends.
void focus_note(Ui& ui, FieldId previous_field);

}  // namespace kelvane::ui
