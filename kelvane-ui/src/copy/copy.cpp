// Copying fields and the item detail's values, and the copy keys of fields and the note view.
#include "../actions/areas.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/note.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::copy {

namespace {

using ui::ActionKind;
using ui::AuditAction;
using ui::AuditFieldKind;
using ui::FieldId;
using ui::NO_EFFECT;

bool never_copied(FieldId field) {
  return field == FieldId::None || field == FieldId::Password || field == FieldId::PasswordConfirm ||
         field == FieldId::SecretKeyInput;
}

// How a copy of the focused field is treated: secret or not, and what the audit log gets.
struct Secrecy {
  bool secret = false;
  std::optional<ui::AuditNote> audit;
};

Secrecy field_secrecy(Ui const& ui) {
  FieldId const field = ui.focus_field;
  if (!ui.editor_item) {
    bool const secret = field >= FieldId::ItemPassword && field <= FieldId::Note;
    return Secrecy{secret, std::nullopt};
  }
  item::Item const& item = *ui.editor_item;
  Secrecy s;
  std::optional<AuditFieldKind> kind;
  Id field_id{};
  switch (field) {
    case FieldId::ItemPassword:
      s.secret = true;
      kind = ui::actions::secret_kind(item);
      break;
    case FieldId::SetupText: s.secret = true; break;
    case FieldId::Note:
      s.secret = true;
      kind = AuditFieldKind::Note;
      break;
    case FieldId::ExtraValue:
      if (ui.focus_index < std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS) &&
          item.extra_fields[ui.focus_index].concealed) {
        s.secret = true;
        kind = AuditFieldKind::ExtraField;
        field_id = item.extra_fields[ui.focus_index].field_id;
      }
      break;
    default: break;
  }
  if (kind && !ui.editor_is_new) s.audit = ui::actions::audit_note(AuditAction::Copy, *kind, item, field_id);
  return s;
}

bool selected_in(Ui const& ui, FieldId field, uint8_t index) {
  return ui.select_all_field == field && (!ui::is_extra_field(field) || ui.select_all_index == index) &&
         !ui.field_text(field, index).empty();
}

Effect copy_secret(Ui& ui, std::string_view text, item::Item const& item, std::string_view toast) {
  ui.clipboard_text.clear();
  ui.clipboard_text.set(text);
  ui.pending_audit = ui::actions::audit_note(AuditAction::Copy, AuditFieldKind::Note, item);
  return ui.copied(toast, true);
}

Effect copy_plain(Ui& ui, std::string_view text, std::string_view toast) {
  ui.clipboard_text.clear();
  ui.clipboard_text.set(text);
  return ui.copied(toast, false);
}

Effect select_note(Ui& ui, item::Item const& item) {
  if (item.note.empty()) return NO_EFFECT;
  ui.sel_item_id = item.item_id;
  ui.sel_start = 0;
  ui.sel_end = item.note.size();
  ui.text_selected = true;
  ui.focus_field = FieldId::None;
  return NO_EFFECT;
}

// Kinds 38 to 43: the selected item's title, date, note, note selection and code blocks.
Effect copy_from_item(Ui& ui, item::Item const& item, Action action) {
  std::string_view const note = item.note.as_str();
  switch (action.kind) {
    case ActionKind::CopyTitle:
      return item.title.empty() ? NO_EFFECT : copy_plain(ui, item.title.as_str(), "Title copied.");
    case ActionKind::CopyDate:
      return item.expires.empty() ? NO_EFFECT : copy_plain(ui, item.expires.as_str(), "Date copied.");
    case ActionKind::CopyNote: return note.empty() ? NO_EFFECT : copy_secret(ui, note, item, "Note copied.");
    case ActionKind::CopySelection: {
      if (!std::equal(item.item_id.begin(), item.item_id.end(), ui.sel_item_id.begin())) return NO_EFFECT;
      std::string_view const part = select::selected_text(note, ui.sel_start, ui.sel_end);
      return part.empty() ? NO_EFFECT : copy_secret(ui, part, item, "Selection copied.");
    }
    case ActionKind::CopyCodeBlock: {
      auto block = note::code_block(note, action.byte());
      return !block || block->empty() ? NO_EFFECT : copy_secret(ui, *block, item, "Code block copied.");
    }
    case ActionKind::SelectNote: return select_note(ui, item);
    default: return NO_EFFECT;
  }
}

void select_all(Ui& ui) {
  if (edit::note_box_active(ui)) {
    ui.note_sel_anchor = 0;
    ui.note_caret = ui.editor_item->note.size();
    return;
  }
  if (ui.field_text(ui.focus_field, ui.focus_index).empty()) return;
  ui.select_all_field = ui.focus_field;
  ui.select_all_index = ui.focus_index;
}

}  // namespace

// ---- fields ------------------------------------------------------------------------------

bool field_has_selection(Ui const& ui) { return selected_in(ui, ui.focus_field, ui.focus_index); }

bool copies_concealed_field(Ui const& ui) {
  if (edit::note_box_active(ui) || !field_has_selection(ui)) return false;
  if (ui.focus_field == FieldId::ItemPassword) return true;
  if (ui.focus_field != FieldId::ExtraValue || !ui.editor_item) return false;
  item::Item const& item = *ui.editor_item;
  return ui.focus_index < std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS) &&
         item.extra_fields[ui.focus_index].concealed;
}

void clear_selected_field(Ui& ui) {
  if (field_has_selection(ui)) {
    if (auto edit = ui.field_edit(ui.focus_field, ui.focus_index)) edit->clear(edit->text);
  }
  ui.select_all_field = FieldId::None;
}

Effect copy_field(Ui& ui, bool cut) {
  if (never_copied(ui.focus_field) || !field_has_selection(ui)) return NO_EFFECT;
  // Ctrl+C and Ctrl+X in a field come here without an action; a program's copy of a concealed
  // value is refused here as everywhere else.
  if (ui::actions::refuse_if_program(ui, host::empty_item_source(), Action::of(cut ? ActionKind::Cut : ActionKind::Copy)))
    return NO_EFFECT;
  Secrecy const secrecy = field_secrecy(ui);
  ui.clipboard_text.clear();
  ui.clipboard_text.set(ui.field_text(ui.focus_field, ui.focus_index));
  if (secrecy.audit) ui.pending_audit = secrecy.audit;
  if (cut) {
    if (auto edit = ui.field_edit(ui.focus_field, ui.focus_index)) edit->clear(edit->text);
    ui.select_all_field = FieldId::None;
  }
  return ui.copied(cut ? "Cut." : "Copied.", secrecy.secret);
}

// ---- the copy actions --------------------------------------------------------------------

Effect apply_copy_action(Ui& ui, host::ItemSource const& items, Action action) {
  switch (action.kind) {
    case ActionKind::Cut:
    case ActionKind::Copy: {
      bool const cut = action.kind == ActionKind::Cut;
      return edit::note_box_active(ui) ? edit::copy_selection(ui, cut) : copy_field(ui, cut);
    }
    case ActionKind::Paste:
      return ui.focus_field != FieldId::None ? ui::effect(ui::EffectCode::PasteFromClipboard) : NO_EFFECT;
    case ActionKind::SelectAll: select_all(ui); return NO_EFFECT;
    default: break;
  }
  item::Item const* item = ui.selected_present ? ui::find_item(items, ui.selected_id) : nullptr;
  if (!item) return NO_EFFECT;
  return copy_from_item(ui, *item, action);
}

// ---- keys --------------------------------------------------------------------------------

namespace {

std::optional<Effect> field_key(Ui& ui, ui::KeyCode key, uint8_t character, uint32_t modifiers) {
  if (key != ui::KeyCode::CtrlLetter || (modifiers & ui::KEY_CTRL) == 0 || (modifiers & ui::KEY_ALT) != 0)
    return std::nullopt;
  if ((character == 'c' || character == 'x') && field_has_selection(ui)) return copy_field(ui, character == 'x');
  if (character == 'a' && !ui.field_text(ui.focus_field, ui.focus_index).empty()) {
    ui.select_all_field = ui.focus_field;
    ui.select_all_index = ui.focus_index;
    return NO_EFFECT;
  }
  return std::nullopt;
}

// The note view's keyboard selection: the keys act while a selection (or caret) is shown in
// the selected item's note and nothing has the focus.
std::optional<Effect> view_key(Ui& ui, host::ItemSource const& items, ui::KeyCode key, uint8_t character,
                               uint32_t modifiers) {
  if (ui.screen != ui::Screen::Main || ui.mode != ui::Mode::None || !ui.text_selected || !ui.selected_present)
    return std::nullopt;
  item::Item const* item = ui::find_item(items, ui.selected_id);
  if (!item || item->note.empty() || !std::equal(item->item_id.begin(), item->item_id.end(), ui.sel_item_id.begin()))
    return std::nullopt;
  std::string_view const note = item->note.as_str();
  bool const ctrl = (modifiers & ui::KEY_CTRL) != 0;
  bool const shift = (modifiers & ui::KEY_SHIFT) != 0;
  bool const alt = (modifiers & ui::KEY_ALT) != 0;
  if (key == ui::KeyCode::Escape) {
    ui.text_selected = false;
    ui.text_dragging = false;
    ui.text_run_count = 0;
    ui.sel_start = 0;
    ui.sel_end = 0;
    return NO_EFFECT;
  }
  if (key == ui::KeyCode::CtrlLetter && ctrl && character == 'a' && !alt) {
    ui.sel_start = 0;
    ui.sel_end = note.size();
    return NO_EFFECT;
  }
  std::size_t const a = select::clamp_pos(note, ui.sel_start);
  std::size_t const b = select::clamp_pos(note, ui.sel_end);
  if (key == ui::KeyCode::CtrlLetter && ctrl && character == 'c' && !alt && !shift && a != b)
    return copy::apply_copy_action(ui, items, Action::of(ActionKind::CopySelection));
  auto movement = select::movement_for(key, ctrl);
  if (!movement) return std::nullopt;
  std::span<ui::TextRun const> const runs(ui.text_runs.data(),
                                          static_cast<std::size_t>(std::min<uint64_t>(ui.text_run_count, ui::MAX_TEXT_RUNS)));
  if (shift) {
    ui.sel_start = a;
    ui.sel_end = select::move_caret(note, runs, b, *movement);
    return NO_EFFECT;
  }
  std::size_t to;
  using select::Movement;
  if (a != b && (*movement == Movement::PrevChar || *movement == Movement::PrevWord || *movement == Movement::LineUp))
    to = std::min(a, b);
  else if (a != b &&
           (*movement == Movement::NextChar || *movement == Movement::NextWord || *movement == Movement::LineDown))
    to = std::max(a, b);
  else
    to = select::move_caret(note, runs, b, *movement);
  ui.sel_start = to;
  ui.sel_end = to;
  return NO_EFFECT;
}

}  // namespace

std::optional<Effect> handle_key(Ui& ui, host::ItemSource const& items, ui::KeyCode key, uint8_t character,
                                 uint32_t modifiers) {
  if (ui.focus_field != FieldId::None) return field_key(ui, key, character, modifiers);
  return view_key(ui, items, key, character, modifiers);
}

}  // namespace kelvane::copy
