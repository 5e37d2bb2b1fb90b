// Where the actions hand over to the copy, editing and selection code of the interface.
#pragma once
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::ui {

// Kinds CopyTitle to SelectAll (38..47): copying from the item detail and its note, and cut,
// copy, paste and select-all in the text fields (copy::apply_copy_action).
[[nodiscard]] Effect apply_copy_action(Ui& ui, host::ItemSource const& items, Action action);

// Called after focus_field changed (Tab, the Focus action, a context click on a field): when the
// note has just gained the focus, its caret and anchor go to its end and a drag in it ends.
// The note box knows it as edit::focus_note.
void focus_note(Ui& ui, FieldId previous_field);

}  // namespace kelvane::ui
