// The actions that belong to the copy, editing and selection code. Until that code is here the
// copy actions do nothing; the note's focus rule is small enough to live here already.
#include "kelvane/ui/hooks.hpp"

namespace kelvane::ui {

Effect apply_copy_action(Ui&, host::ItemSource const&, Action) { return NO_EFFECT; }

void focus_note(Ui& ui, FieldId previous_field) {
  if (previous_field == FieldId::Note || ui.focus_field != FieldId::Note) return;
  uint64_t end = ui.editor_item ? ui.editor_item->note.size() : 0;
  ui.note_sel_anchor = end;
  ui.note_caret = end;
  ui.note_dragging = false;
}

}  // namespace kelvane::ui
