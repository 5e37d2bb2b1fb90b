// The seams between the actions and the copy, editing and selection code.
#include "kelvane/ui/hooks.hpp"

#include "kelvane/ui/copy.hpp"

namespace kelvane::ui {

Effect apply_copy_action(Ui& ui, host::ItemSource const& items, Action action) {
  return copy::apply_copy_action(ui, items, action);
}

void focus_note(Ui& ui, FieldId previous_field) {
  if (previous_field == FieldId::Note || ui.focus_field != FieldId::Note) return;
  uint64_t end = ui.editor_item ? ui.editor_item->note.size() : 0;
  ui.note_sel_anchor = end;
  ui.note_caret = end;
  ui.note_dragging = false;
}

}  // namespace kelvane::ui
