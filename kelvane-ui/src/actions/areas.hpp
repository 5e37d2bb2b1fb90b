// The actions by area. Each area answers the kinds it owns and none for the others; dispatch.cpp
// asks them in turn.
#pragma once
#include <optional>

#include "kelvane/core/gen.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::ui::actions {

struct Context {
  Ui& ui;
  host::ItemSource const& items;
  platform::RandomSource const& random;
  item::Item const* selected;  // the selected item when one is selected and found
};

std::optional<Effect> account(Context& c, Action a);    // first run, sign-in, unlock
std::optional<Effect> agents(Context& c, Action a);     // requests, pairings, approvals
std::optional<Effect> items(Context& c, Action a);      // the list and the item detail
std::optional<Effect> editor(Context& c, Action a);     // the item editor
std::optional<Effect> picker(Context& c, Action a);     // the date picker
std::optional<Effect> settings(Context& c, Action a);   // generator, settings, window, activity

// The toast for a program's press on a control that gives an agent access (Approve, the grant
// choices, Pair), which only a person's press may answer; none for every other action.
std::optional<std::string_view> person_only(Action a);

// "Enter your account password." with the focus on it when the password is empty.
bool password_given(Ui& ui);
// An action that starts a long operation: the message goes, the interface is busy.
Effect start(Ui& ui, EffectCode code, uint8_t param = 0);
// message := text, focus on the field at fault; no effect.
Effect refuse(Ui& ui, std::string_view text, FieldId focus);
// What a copy or reveal writes to the item audit log.
AuditNote audit_note(AuditAction action, AuditFieldKind kind, item::Item const& item, Id field_id = {});
// Selects another item: nothing revealed, the detail at its top, no text selection. Selecting
// the item already selected changes nothing.
void select_item(Ui& ui, IdView id);
// The password's audit kind: the key of an API-key item, else the password.
AuditFieldKind secret_kind(item::Item const& item);

// The generator settings of the generator page, which the editor's generator uses too.
inline gen::GeneratorOptions generator_options(Ui const& ui) {
  return gen::GeneratorOptions{ui.gen_length, ui.gen_lower,   ui.gen_upper,
                               ui.gen_digits, ui.gen_symbols, ui.gen_avoid_lookalikes};
}

}  // namespace kelvane::ui::actions
