// The controls only a person's press may answer. An agent runs as the owner on the owner's
// desktop and can press anywhere through the window system, as xdotool does; if these took its
// press it could approve its own requests, pair itself, or copy a password and read the
// clipboard. Everything else (moving around, search, typing, editing, Deny, Don't pair, Lock)
// keeps taking a program's input, which on-screen keyboards and voice control rely on.
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/input.hpp"
#include "areas.hpp"

namespace kelvane::ui::actions {

namespace {

constexpr std::string_view APPROVE_REFUSED =
    "A program tried to approve this request. Only your own mouse or keyboard can approve it.";
constexpr std::string_view CHOICE_REFUSED =
    "A program tried to change this choice. Only your own mouse or keyboard can change it.";
constexpr std::string_view PAIR_REFUSED =
    "A program tried to pair this AI client. Only your own mouse or keyboard can pair it.";
constexpr std::string_view COPY_REFUSED =
    "A program tried to copy a secret. Only your own mouse or keyboard can copy it.";
constexpr std::string_view SHOW_REFUSED = "A program tried to show a secret. Only your own mouse or keyboard can show it.";
constexpr std::string_view IDLE_LOCK_REFUSED =
    "A program tried to turn off the idle lock. Only your own mouse or keyboard can do that.";

// The owner's keys, with a window that took the keyboard only a moment ago or a modifier that went
// down while another window had it: a program may have handed this window the focus in the
// middle of the owner's Ctrl+C elsewhere.
constexpr std::string_view KEYS_NOT_ARMED =
    "Kelvane had only just got the keyboard, so these keys did nothing. Press them again.";

// The switch of TogglePref that turns the idle lock on and off (payloads above 6 read as it).
constexpr uint8_t IDLE_LOCK_PREF = 2;

// The editor's item holds a concealed extra field with a value, which the editor's Show would
// show (Generate shows the new password, and with it every concealed field).
bool editor_conceals_a_field(Ui const& ui) {
  if (!ui.editor_item || ui.editor_reveal) return false;
  item::Item const& item = *ui.editor_item;
  for (std::size_t i = 0; i < std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS); ++i)
    if (item.extra_fields[i].concealed && !item.extra_fields[i].value.empty()) return true;
  return false;
}

// The editor's extra field [index] is concealed, hidden and not empty: a change of its type to
// one that is not concealed would show its value.
bool editor_field_hidden(Ui const& ui, uint8_t index) {
  if (!ui.editor_item || ui.editor_reveal) return false;
  item::Item const& item = *ui.editor_item;
  return index < std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS) && item.extra_fields[index].concealed &&
         !item.extra_fields[index].value.empty();
}

bool concealed_extra(Ui const& ui, host::ItemSource const& items, uint8_t index) {
  item::Item const* item = ui.selected_present ? find_item(items, ui.selected_id) : nullptr;
  return item != nullptr && index < std::min<uint64_t>(item->extra_count, item::MAX_EXTRA_FIELDS) &&
         item->extra_fields[index].concealed;
}

}  // namespace

bool may_need_person(ActionKind kind) {
  switch (kind) {
    case ActionKind::Approve:
    case ActionKind::SetGrantChoice:
    case ActionKind::ApprovePairing:
    case ActionKind::CopyPassword:
    case ActionKind::CopyCode:
    case ActionKind::CopyEditorPassword:
    case ActionKind::CopySecretKey:
    case ActionKind::CopyNewSecretKey:
    case ActionKind::CopyField:
    case ActionKind::ToggleReveal:
    case ActionKind::ToggleEditorReveal:
    case ActionKind::ToggleFieldReveal:
    case ActionKind::GenerateIntoEditor:
    case ActionKind::CycleFieldType:
    case ActionKind::Copy:
    case ActionKind::Cut:
    case ActionKind::TogglePref: return true;
    default: return false;
  }
}

std::optional<std::string_view> person_only(Ui const& ui, host::ItemSource const& items, Action a) {
  switch (a.kind) {
    case ActionKind::Approve: return APPROVE_REFUSED;
    case ActionKind::SetGrantChoice: return CHOICE_REFUSED;
    case ActionKind::ApprovePairing: return PAIR_REFUSED;
    case ActionKind::CopyPassword:
    case ActionKind::CopyCode:
    case ActionKind::CopyEditorPassword:
    case ActionKind::CopySecretKey:
    case ActionKind::CopyNewSecretKey: return COPY_REFUSED;
    case ActionKind::CopyField:
      return concealed_extra(ui, items, a.byte()) ? std::optional(COPY_REFUSED) : std::nullopt;
    case ActionKind::Copy:
    case ActionKind::Cut: return copy::copies_concealed_field(ui) ? std::optional(COPY_REFUSED) : std::nullopt;
    // Hiding again shows nothing: only showing is the person's.
    case ActionKind::ToggleReveal: return ui.reveal ? std::nullopt : std::optional(SHOW_REFUSED);
    case ActionKind::ToggleEditorReveal: return ui.editor_reveal ? std::nullopt : std::optional(SHOW_REFUSED);
    case ActionKind::ToggleFieldReveal: {
      bool const shown = (ui.reveal_extra & (1u << (a.byte() % 16))) != 0;
      return !shown && concealed_extra(ui, items, a.byte()) ? std::optional(SHOW_REFUSED) : std::nullopt;
    }
    // Two ways around Show in the editor: Generate shows every concealed field with the new
    // password, and a concealed field's type changed to a plain one shows its value.
    case ActionKind::GenerateIntoEditor:
      return editor_conceals_a_field(ui) ? std::optional(SHOW_REFUSED) : std::nullopt;
    case ActionKind::CycleFieldType:
      return editor_field_hidden(ui, a.byte()) ? std::optional(SHOW_REFUSED) : std::nullopt;
    // A program that could switch the idle lock off would keep the vault open for good; turning
    // it on, and every other switch, is anyone's.
    case ActionKind::TogglePref: {
      bool const idle_switch = a.byte() == IDLE_LOCK_PREF || a.byte() > 6;
      return idle_switch && ui.prefs.idle_lock ? std::optional(IDLE_LOCK_REFUSED) : std::nullopt;
    }
    default: return std::nullopt;
  }
}

std::string_view not_the_persons(Ui const& ui, InputOrigin origin, std::string_view program_refusal, bool keys) {
  PressRefused const refused =
      origin_refused(origin, ui.presses_unverified).value_or(PressRefused{PressRule::Unchecked});
  if (refused.rule == PressRule::ByProgram) return program_refusal;
  return refusal_sentence(refused, keys ? SaidOn::Keys : SaidOn::Press);
}

// Presses and clicks were answered at the press (press_refusal), before any action: what comes
// here refused is keys.
bool refuse_if_program(Ui& ui, host::ItemSource const& items, Action a) {
  bool const card_shown = ui.input_card_seen == CardSeen::AsDrawn && ui.input_card_shown_ms >= ARMING_MS;
  if (ui.input_origin == InputOrigin::Person && ui.input_keys_armed && card_shown) return false;
  std::optional<std::string_view> const refusal = person_only(ui, items, a);
  if (!refusal) return false;
  if (ui.input_origin != InputOrigin::Person)
    ui.show_toast(not_the_persons(ui, ui.input_origin, *refusal, true));
  else if (!ui.input_keys_armed)
    ui.show_toast(KEYS_NOT_ARMED);
  else if (ui.input_card_seen != CardSeen::AsDrawn)
    ui.show_toast(card_refusal(ui.input_card_seen, false, true));
  else
    ui.show_toast(card_refusal(ui.input_card_seen_before, ui.input_card_seen_before != CardSeen::AsDrawn, true));
  return true;
}

}  // namespace kelvane::ui::actions
