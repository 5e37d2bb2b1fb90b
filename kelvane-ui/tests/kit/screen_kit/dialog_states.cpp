// Named states of the main window's dialogs: Windows Hello with its wait and an error, the kind
// chooser (hovered, and capped in a short window), the two-step question closed, open with a
// code preview and with an error, the delete confirmation (with a title too long for it) and the
// sync prompt with and without Ovix and in both of its waits.
#include <array>

#include "screen_kit/stand_in.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using ui::Mode;
using ui::Ui;

void hello(Ui& ui, FakeItems const&) {
  ui.mode = Mode::HelloPassword;
  ui.focus_field = ui::FieldId::Password;
}

void hello_busy(Ui& ui, FakeItems const& items) {
  hello(ui, items);
  ui.password.set("made-up-password");
  ui.busy = true;
}

void hello_error(Ui& ui, FakeItems const& items) {
  hello(ui, items);
  ui.set_message("Enter your account password.");
}

void chooser(Ui& ui, FakeItems const&) { ui.mode = Mode::ChooseKind; }

void chooser_hovered(Ui& ui, FakeItems const& items) {
  chooser(ui, items);
  ui.pointer_x = 560;
  ui.pointer_y = 330;
}

// A new sign-in waiting for the answer to the two-step question.
void question(Ui& ui, FakeItems const&) {
  ui.editor_item = make_item(item::ItemKind::SignIn, "Forum", 41);
  ui.editor_item->website.set("https://forum.example.net");
  ui.editor_item->password.set("made-up-pass-7");
  ui.editor_is_new = true;
  ui.mode = Mode::TwoStepQuestion;
}

void question_open(Ui& ui, FakeItems const& items) {
  question(ui, items);
  ui.setup_open = true;
  ui.focus_field = ui::FieldId::SetupText;
}

void question_preview(Ui& ui, FakeItems const& items) {
  question_open(ui, items);
  ui.setup_text.set("otpauth://totp/Forum:ana?secret=JBSWY3DPEHPK3PXP&issuer=Forum&period=60");
}

void question_error(Ui& ui, FakeItems const& items) {
  question_open(ui, items);
  ui.setup_text.set("not a key");
  ui.set_message(
      "That isn't a two-step setup key. A setup key has the letters A to Z and the digits 2 to 7. Check it and try "
      "again.");
}

void confirm_delete(Ui& ui, FakeItems const& items) {
  ui.selected_present = true;
  ui.selected_id = items[ROUTER].item_id;
  ui.mode = Mode::ConfirmDelete;
}

void confirm_delete_long(Ui& ui, FakeItems const& items) {
  confirm_delete(ui, items);
  ui.selected_id = items[PORTAL].item_id;
}

void sync(Ui& ui, FakeItems const&) {
  ui.mode = Mode::SyncPassword;
  ui.ovix_available = true;
  ui.focus_field = ui::FieldId::Password;
}

void sync_plain(Ui& ui, FakeItems const& items) {
  sync(ui, items);
  ui.ovix_available = false;
}

void sync_waiting_for_ovix(Ui& ui, FakeItems const& items) {
  sync(ui, items);
  ui.password.set("made-up-password");
  ui.busy = true;
  ui.account_step = ui::AccountStep::WaitingForOvix;
}

void sync_turning_on(Ui& ui, FakeItems const& items) {
  sync_plain(ui, items);
  ui.password.set("made-up-password");
  ui.busy = true;
}

void sync_error(Ui& ui, FakeItems const& items) {
  sync(ui, items);
  ui.set_message("That password isn't right. Check it and try again.");
}

constexpr std::array<NamedState, 18> STATES = {{
    {"dialog-hello", 900, 600, hello, nullptr, pages_and_dialogs},
    {"dialog-hello-busy", 900, 600, hello_busy, nullptr, pages_and_dialogs},
    {"dialog-hello-error", 900, 600, hello_error, nullptr, pages_and_dialogs},
    {"dialog-kind-chooser", 1120, 740, chooser, nullptr, pages_and_dialogs},
    {"dialog-kind-chooser-hovered", 1120, 740, chooser_hovered, nullptr, pages_and_dialogs},
    {"dialog-kind-chooser-capped", 900, 500, chooser, nullptr, pages_and_dialogs},
    {"dialog-kind-chooser-narrow", 420, 700, chooser, nullptr, pages_and_dialogs},
    {"dialog-setup-question", 900, 600, question, nullptr, pages_and_dialogs},
    {"dialog-setup-question-open", 900, 600, question_open, nullptr, pages_and_dialogs},
    {"dialog-setup-question-preview", 900, 600, question_preview, nullptr, pages_and_dialogs},
    {"dialog-setup-question-error", 900, 600, question_error, nullptr, pages_and_dialogs},
    {"dialog-delete", 900, 600, confirm_delete, nullptr, pages_and_dialogs},
    {"dialog-delete-long-title", 900, 600, confirm_delete_long, nullptr, pages_and_dialogs},
    {"dialog-sync", 900, 600, sync, nullptr, pages_and_dialogs},
    {"dialog-sync-without-ovix", 900, 600, sync_plain, nullptr, pages_and_dialogs},
    {"dialog-sync-waiting-for-ovix", 900, 600, sync_waiting_for_ovix, nullptr, pages_and_dialogs},
    {"dialog-sync-turning-on", 900, 600, sync_turning_on, nullptr, pages_and_dialogs},
    {"dialog-sync-error", 900, 600, sync_error, nullptr, pages_and_dialogs},
}};

}  // namespace

std::span<NamedState const> dialog_states() { return STATES; }

}  // namespace kelvane::view::testing
