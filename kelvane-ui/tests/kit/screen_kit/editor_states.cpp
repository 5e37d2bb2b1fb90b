// Named states of the item editor: every kind new and being edited, revealed and scrolled, the
// extra fields in their four value shapes, the agent settings, the two-step section with its
// preview, a failed save, the date field's readings and the calendar below and above its field.
#include <array>

#include "kelvane/support/random.hpp"
#include "screen_kit/stand_in.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using item::FieldValueType;
using item::ItemKind;
using ui::FieldId;
using ui::Ui;

void open_new(Ui& ui, ItemKind kind) {
  ui.editor_item = make_item(kind, "", 40);
  ui.editor_is_new = true;
  ui.mode = ui::Mode::Editor;
  ui.focus_field = FieldId::Title;
}

void open_edit(Ui& ui, item::Item const& item) {
  ui.editor_item = item;
  ui.editor_is_new = false;
  ui.mode = ui::Mode::Editor;
  ui.focus_field = FieldId::None;
}

void add_field(item::Item& item, uint8_t seed, std::string_view label, FieldValueType type, bool concealed,
               std::string_view value) {
  support::DeterministicRandom random(seed);
  if (auto const index = item::add_extra_field(item, random.source(), label, type, concealed))
    item.extra_fields[*index].value.set(value);
}

void new_sign_in(Ui& ui, FakeItems const&) { open_new(ui, ItemKind::SignIn); }

void new_sign_in_next(Ui& ui, FakeItems const&) {
  open_new(ui, ItemKind::SignIn);
  ui.editor_item->title.set("Forum");
  ui.editor_item->username.set("ana");
  ui.editor_item->password.set("made-up-pass-7");
  ui.editor_item->website.set("https://forum.example.net");
  ui.focus_field = FieldId::Website;
}

void edit_sign_in(Ui& ui, FakeItems const& items) { open_edit(ui, items[MAIL]); }

void edit_sign_in_revealed(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[MAIL]);
  ui.editor_reveal = true;
  ui.focus_field = FieldId::ItemPassword;
}

void edit_sign_in_scrolled(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[MAIL]);
  ui.editor_scroll = 420;
}

// A sign-in without two-step data being edited: the setup-key field, the agent settings, and
// suggestions without the PIN its extra field already is.
void sign_in_agents(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[PORTAL]);
  ui.editor_item->agent_policy.allow = true;
  ui.editor_item->agent_policy.auth = item::AgentAuth::Basic;
  ui.editor_item->agent_policy.hosts.set("portal.example.org");
  ui.editor_scroll = 600;
}

void new_api_key(Ui& ui, FakeItems const&) { open_new(ui, ItemKind::ApiKey); }

void edit_api_key(Ui& ui, FakeItems const& items) { open_edit(ui, items[GATEWAY]); }

void api_key_revealed(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[GATEWAY]);
  ui.editor_reveal = true;
}

void api_key_header(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[GATEWAY]);
  ui.editor_item->agent_policy.auth = item::AgentAuth::Header;
  ui.editor_item->expires.set("12/31/2026");
  ui.editor_scroll = 300;
  ui.pointer_x = 300;
  ui.pointer_y = 400;
}

void api_key_scrolled(Ui& ui, FakeItems const& items) {
  api_key_header(ui, items);
  ui.editor_scroll = 5000;  // clamped to the content's end
  ui.focus_field = FieldId::Note;
}

void new_two_step(Ui& ui, FakeItems const&) {
  open_new(ui, ItemKind::TwoStepCode);
  ui.focus_field = FieldId::SetupText;
}

void two_step_preview(Ui& ui, FakeItems const&) {
  open_new(ui, ItemKind::TwoStepCode);
  ui.editor_item->title.set("Forum");
  ui.setup_text.set("JBSWY3DPEHPK3PXP");
  ui.focus_field = FieldId::SetupText;
}

void two_step_not_a_key(Ui& ui, FakeItems const&) {
  open_new(ui, ItemKind::TwoStepCode);
  ui.editor_item->title.set("Build server");
  ui.setup_text.set("ghp_made-up-token-0000");
  ui.setup_error = ui::SetupError::NotASetupKey;
  ui.set_message(
      "That isn't a two-step setup key. A setup key has the letters A to Z and the digits 2 to 7. If this is a token "
      "or API key, save it as one.");
}

void edit_two_step(Ui& ui, FakeItems const& items) { open_edit(ui, items[BANK]); }

void new_note(Ui& ui, FakeItems const&) { open_new(ui, ItemKind::PrivateNote); }

void edit_note(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[ROUTER]);
  ui.focus_field = FieldId::Note;
}

void note_scrolled(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[ROUTER]);
  add_field(*ui.editor_item, 50, "Wi-Fi password", FieldValueType::SecretText, true, "made-up-wifi");
  add_field(*ui.editor_item, 51, "Installed", FieldValueType::Date, false, "03/14/2024");
  ui.editor_scroll = 300;
}

// An API key with an extra field of every value shape; the lines field focused with its whole
// text selected.
void extra_fields(Ui& ui, FakeItems const&) {
  open_new(ui, ItemKind::ApiKey);
  item::Item& item = *ui.editor_item;
  item.title.set("Billing");
  item.password.set("sk-made-up-billing");
  add_field(item, 60, "Scopes", FieldValueType::Text, false, "read,write");
  add_field(item, 61, "Recovery PIN", FieldValueType::SecretText, true, "2468");
  add_field(item, 62, "Renewed", FieldValueType::Date, false, "01/05/2026");
  add_field(item, 63, "Steps", FieldValueType::MultiLineText, false,
            "Open the console\nChoose Keys\nSelect Rotate\nCopy the new key");
  add_field(item, 64, "Backup codes", FieldValueType::MultiLineText, true, "1111-2222\n3333-4444");
  ui.editor_scroll = 380;
  ui.focus_field = FieldId::ExtraValue;
  ui.focus_index = 3;
  ui.select_all_field = FieldId::ExtraValue;
  ui.select_all_index = 3;
}

void extra_fields_revealed(Ui& ui, FakeItems const& items) {
  extra_fields(ui, items);
  ui.editor_reveal = true;
  ui.select_all_field = FieldId::None;
}

void unreadable_date(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[GATEWAY]);
  ui.editor_item->expires.set("02/30/2026");
  ui.focus_field = FieldId::Expiry;
  ui.editor_scroll = 200;
}

void calendar(Ui& ui, FakeItems const& items) {
  open_edit(ui, items[GATEWAY]);
  ui.editor_item->expires.set("06/15/2026");
  ui.date_picker_field = FieldId::Expiry;
  ui.focus_field = FieldId::Expiry;
  ui.cal_year = 2026;
  ui.cal_month = 6;
  ui.pointer_x = 520;
  ui.pointer_y = 600;
}

void save_failed(Ui& ui, FakeItems const&) {
  open_new(ui, ItemKind::SignIn);
  ui.editor_item->title.set("Router admin");
  ui.set_message("Enter a username or a password.");
  ui.focus_field = FieldId::Username;
}

constexpr std::array<NamedState, 24> STATES = {{
    {"editor-new-sign-in", 1120, 740, new_sign_in, nullptr, pages_and_dialogs},
    {"editor-new-sign-in-next", 1120, 740, new_sign_in_next, nullptr, pages_and_dialogs},
    {"editor-edit-sign-in", 1120, 740, edit_sign_in, nullptr, pages_and_dialogs},
    {"editor-edit-sign-in-revealed", 1120, 740, edit_sign_in_revealed, nullptr, pages_and_dialogs},
    {"editor-edit-sign-in-scrolled", 1120, 740, edit_sign_in_scrolled, nullptr, pages_and_dialogs},
    {"editor-sign-in-agents", 1120, 740, sign_in_agents, nullptr, pages_and_dialogs},
    {"editor-sign-in-failed", 900, 600, save_failed, nullptr, pages_and_dialogs},
    {"editor-new-api-key", 1120, 740, new_api_key, nullptr, pages_and_dialogs},
    {"editor-edit-api-key", 1120, 740, edit_api_key, nullptr, pages_and_dialogs},
    {"editor-api-key-revealed", 1120, 740, api_key_revealed, nullptr, pages_and_dialogs},
    {"editor-api-key-header", 1120, 740, api_key_header, nullptr, pages_and_dialogs},
    {"editor-api-key-scrolled", 1120, 740, api_key_scrolled, nullptr, pages_and_dialogs},
    {"editor-new-two-step", 1120, 740, new_two_step, nullptr, pages_and_dialogs},
    {"editor-two-step-preview", 1120, 740, two_step_preview, nullptr, pages_and_dialogs},
    {"editor-two-step-not-a-key", 1120, 740, two_step_not_a_key, nullptr, pages_and_dialogs},
    {"editor-edit-two-step", 1120, 740, edit_two_step, nullptr, pages_and_dialogs},
    {"editor-new-note", 1120, 740, new_note, nullptr, pages_and_dialogs},
    {"editor-edit-note", 1120, 740, edit_note, nullptr, pages_and_dialogs},
    {"editor-note-scrolled", 900, 600, note_scrolled, nullptr, pages_and_dialogs},
    {"editor-extra-fields", 1120, 740, extra_fields, nullptr, pages_and_dialogs},
    {"editor-extra-fields-revealed", 1120, 740, extra_fields_revealed, nullptr, pages_and_dialogs},
    {"editor-unreadable-date", 1120, 740, unreadable_date, nullptr, pages_and_dialogs},
    {"editor-calendar", 1120, 900, calendar, nullptr, pages_and_dialogs},
    {"editor-calendar-upward", 1120, 740, calendar, nullptr, pages_and_dialogs},
}};

}  // namespace

std::span<NamedState const> editor_states() { return STATES; }

}  // namespace kelvane::view::testing
