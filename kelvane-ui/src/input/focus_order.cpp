// The Tab order of every screen, mode and item kind, and moving the focus along it.
#include "kelvane/ui/hooks.hpp"
#include "parts.hpp"

namespace kelvane::ui {

namespace {

using item::ItemKind;

// The editor's order: the title, the fields of the item's kind, its extra fields, the agent
// settings of sign-ins and API keys, and the note.
void editor_order(Ui const& ui, FocusOrder& order) {
  if (!ui.editor_item) return;
  item::Item const& item = *ui.editor_item;
  bool const sign_in = item.kind == ItemKind::SignIn;
  bool const api_key = item.kind == ItemKind::ApiKey;
  // The setup-key field is offered while the item has no two-step data, except on a new sign-in
  // (whose two-step question comes after saving).
  bool const setup_shown = !item.otp && (!sign_in || !ui.editor_is_new);

  order.add(FieldId::Title);
  if (api_key) {
    order.add(FieldId::ItemPassword);
    order.add(FieldId::Website);
    order.add(FieldId::Expiry);
  } else if (sign_in) {
    order.add(FieldId::Username);
    order.add(FieldId::ItemPassword);
    order.add(FieldId::Website);
    order.add(FieldId::Domain);
    if (setup_shown) order.add(FieldId::SetupText);
  } else if (item.kind == ItemKind::TwoStepCode) {
    if (setup_shown) order.add(FieldId::SetupText);
  } else {
    order.add(FieldId::Note);
  }
  uint64_t const extras = std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS);
  for (uint8_t i = 0; i < extras; ++i) {
    order.add(FieldId::ExtraName, i);
    order.add(FieldId::ExtraValue, i);
  }
  if (sign_in || api_key) {
    if (item.agent_policy.allow) {
      order.add(FieldId::AgentHosts);
      if (item.agent_policy.auth == item::AgentAuth::Header) order.add(FieldId::AgentHeader);
    }
    order.add(FieldId::Note);
  }
}

void main_window_order(Ui const& ui, FocusOrder& order) {
  switch (ui.mode) {
    case Mode::None: order.add(ui.agent_request_open != 0 ? FieldId::Password : FieldId::Search); return;
    case Mode::HelloPassword:
    case Mode::SyncPassword: order.add(FieldId::Password); return;
    case Mode::TwoStepQuestion:
      if (ui.setup_open) order.add(FieldId::SetupText);
      return;
    case Mode::Editor: editor_order(ui, order); return;
    default: return;  // the kind chooser and the delete confirmation have no fields
  }
}

bool at_entry(Ui const& ui, FocusEntry entry) {
  return entry.field == ui.focus_field && (!is_extra_field(entry.field) || entry.index == ui.focus_index);
}

}  // namespace

FocusOrder Ui::focus_order() const {
  FocusOrder order;
  switch (screen) {
    case Screen::CreateVault:
      order.add(FieldId::Email);
      order.add(FieldId::Password);
      order.add(FieldId::PasswordConfirm);
      break;
    case Screen::Unlock: order.add(FieldId::Password); break;
    case Screen::AccountSignIn:
      if (!sync_server_set_up()) break;  // the card has no fields without a server
      if (account_step != AccountStep::OvixKnown) order.add(FieldId::Email);
      order.add(FieldId::Password);
      order.add(FieldId::SecretKeyInput);
      break;
    case Screen::Main: main_window_order(*this, order); break;
    default: break;  // the Secret Key screen has no fields
  }
  return order;
}

namespace input {

void move_focus(Ui& ui, bool backwards) {
  ui.select_all_field = FieldId::None;
  FocusOrder const order = ui.focus_order();
  if (order.count == 0) return;
  std::size_t next = backwards ? order.count - 1 : 0;
  for (std::size_t i = 0; i < order.count; ++i) {
    if (!at_entry(ui, order.entries[i])) continue;
    next = backwards ? (i + order.count - 1) % order.count : (i + 1) % order.count;
    break;
  }
  FieldId const previous = ui.focus_field;
  ui.focus_field = order.entries[next].field;
  ui.focus_index = order.entries[next].index;
  ui.scroll_to_focus = true;
  focus_note(ui, previous);
}

}  // namespace input

}  // namespace kelvane::ui
