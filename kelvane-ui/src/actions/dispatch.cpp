// Ui::apply_action: looks up the selected item once, then lets each area answer.
#include "kelvane/ui/hooks.hpp"
#include "areas.hpp"

namespace kelvane::ui {

namespace actions {

bool password_given(Ui& ui) {
  if (!ui.password.empty()) return true;
  refuse(ui, "Enter your account password.", FieldId::Password);
  return false;
}

Effect start(Ui& ui, EffectCode code, uint8_t param) {
  ui.message.clear();
  ui.busy = true;
  return effect(code, param);
}

Effect refuse(Ui& ui, std::string_view text, FieldId focus) {
  ui.message.set(text);
  ui.focus_field = focus;
  return NO_EFFECT;
}

AuditNote audit_note(AuditAction action, AuditFieldKind kind, item::Item const& item, Id field_id) {
  return AuditNote{action, kind, field_id, item.item_id, item.vault_id};
}

AuditFieldKind secret_kind(item::Item const& item) {
  return item.kind == item::ItemKind::ApiKey ? AuditFieldKind::Key : AuditFieldKind::Password;
}

}  // namespace actions

Effect Ui::apply_action(host::ItemSource const& items, Action action, platform::RandomSource const& random) {
  // Every road to an action (a click, a key, a menu entry) comes here: a program's input on a
  // control only a person may answer stops here, whichever road it took.
  if (actions::refuse_if_program(*this, items, action)) return NO_EFFECT;
  item::Item const* selected = selected_present ? find_item(items, selected_id) : nullptr;
  actions::Context context{*this, items, random, selected};
  for (auto area : {actions::account, actions::agents, actions::items, actions::editor, actions::picker,
                    actions::settings})
    if (auto done = area(context, action)) return *done;
  auto kind = static_cast<uint8_t>(action.kind);
  if (kind >= static_cast<uint8_t>(ActionKind::CopyTitle) && kind <= static_cast<uint8_t>(ActionKind::SelectAll))
    return apply_copy_action(*this, items, action);
  return NO_EFFECT;  // Nothing, NoAction, the menu-only kinds and anything unknown
}

}  // namespace kelvane::ui
