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

// The toast for a program's press on a control that only a person's press may answer, in the
// state the interface is in: one that gives an agent access (Approve, the grant choices, Pair),
// one that puts a concealed value on the clipboard or on the screen (the copies of passwords,
// keys, concealed fields, two-step codes and the Secret Key; Show; and the editor's Generate and
// field types, which can show a concealed field too), and the switch that turns the idle lock
// off. None for every other action, which a program may press (assistive tools do).
std::optional<std::string_view> person_only(Ui const& ui, host::ItemSource const& items, Action a);
// The kinds person_only may name, whatever the state: the controls the frame arms.
bool may_need_person(ActionKind kind);
// What a press (or, with `keys`, a key) that was not the person's says on such a control, whose
// refusal for a program's press is `program_refusal`: that a program tried, only where the desktop
// saw a program make it; that Kelvane could not check it, where it could not.
std::string_view not_the_persons(Ui const& ui, InputOrigin origin, std::string_view program_refusal, bool keys);
// The input being handled is a program's and the action is one person_only names: its toast is
// shown and the answer is true (the caller does nothing more); false otherwise.
bool refuse_if_program(Ui& ui, host::ItemSource const& items, Action a);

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
