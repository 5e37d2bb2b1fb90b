// The cards before the vault is open: create a vault (first run), save your Secret Key (once,
// right after the account is made) and unlock; the account sign-in card is in
// account_sign_in.cpp. Each card is laid out from fixed numbers, shows the error line, draws its
// fields with the editable field and records a region for every button. While an operation runs
// the buttons that started it say so.
#include "pre_unlock.hpp"

#include <algorithm>
#include <array>

#include "kelvane/core/health.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace pre_unlock {

Card measure(Pass const& pass, int32_t cap) {
  int32_t const w = std::min(pass.width - 32, cap);
  return Card{Rect{(pass.width - w) / 2, 0, w, 0}, (pass.width - w) / 2 + 32, w - 64};
}

Card draw(Pass& pass, int32_t cap, int32_t height) {
  Rect const rect = card_rect(pass, cap, height, 16);
  pass.pen.fill(rect, 16, pass.palette.surface);
  pass.pen.outline(rect, 16, 1, pass.palette.border);
  return Card{rect, rect.x + 32, rect.w - 64};
}

void draw_mark_and_name(Pass& pass, Card const& card) {
  draw_mark(pass, card.rect.x + 32, card.rect.y + 32);
  pass.pen.text(card.rect.x + 80, card.rect.y + 36, 5, pass.palette.text, "Kelvane");
}

void labelled_field(Pass& pass, Card const& card, int32_t field_y, std::string_view label, ui::FieldId id,
                    bool concealed) {
  pass.pen.text(card.x0, field_y - 20, 0, pass.palette.text_secondary, label);
  text_field(pass, Rect{card.x0, field_y, card.c, 40}, id, 0, {}, concealed, false);
}

void centred_note(Pass& pass, Card const& card, int32_t y, std::string_view text) {
  int32_t const x = card.x0 + std::max((card.c - pass.pen.text_width(0, text)) / 2, 16);
  pass.pen.text(x, y, 0, pass.palette.text_secondary, text, card.rect.w - 96);
}

}  // namespace pre_unlock

namespace {

using pre_unlock::Card;

constexpr std::string_view CREATE_INTRO =
    "Your vault is encrypted on this device with your account password and a Secret Key. Nobody else has either, "
    "not even us.";
constexpr int32_t SECRET_KEY_BUTTON_GAP = 12;  // between the Secret Key card's two buttons
constexpr std::string_view SECRET_KEY_TEXT =
    "You need it, together with your account password, to sign in on a new device. Write it down or store it "
    "somewhere safe. We can't recover it for you.";

// The strength meter and its word for a typed password, or the length hint before any is typed.
void password_strength_line(Pass& pass, Card const& card, int32_t y) {
  Palette const& p = pass.palette;
  std::string_view const password = pass.ui.password.as_str();
  if (password.empty()) {
    pass.pen.text(card.x0, y + 212, 0, p.text_secondary, "At least 12 characters. A few unrelated words work well.",
                  card.c);
    return;
  }
  uint8_t const level = std::min<uint8_t>(health::password_strength(password), 4);
  strength_meter(pass.pen, p, card.x0, y + 218, card.rect.w - 144, level);
  std::string_view const word = strength_word(level);
  pass.pen.text(card.x0 + card.c - pass.pen.text_width(0, word), y + 212, 0, p.text_secondary, word);
}

// A button whose width is its label's (style 2) plus 32.
int32_t label_width(Pass& pass, std::string_view label) { return pass.pen.text_width(2, label) + 32; }

}  // namespace

// Full: the mark on top, the title 96 below the card's top. A window too short for that drops
// the mark and moves everything up by 64.
void draw_create_vault_screen(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Card const column = pre_unlock::measure(pass, 460);
  int32_t const hi = wrapped_text(pass.pen, 0, 0, column.c, 1, p.text_secondary, CREATE_INTRO, false);
  bool const full = pass.height - 32 >= hi + 556;
  Card const card = pre_unlock::draw(pass, 460, full ? hi + 556 : hi + 492);
  int32_t const x0 = card.x0;
  if (full) pre_unlock::draw_mark_and_name(pass, card);
  int32_t const t = card.rect.y + (full ? 96 : 32);
  int32_t const y = t + hi;

  pass.pen.text(x0, t, 6, p.text, "Create your vault");
  wrapped_text(pass.pen, x0, t + 44, card.c, 1, p.text_secondary, CREATE_INTRO, true);
  pre_unlock::labelled_field(pass, card, y + 88, "Email address", ui::FieldId::Email, false);
  pre_unlock::labelled_field(pass, card, y + 164, "Account password", ui::FieldId::Password, true);
  password_strength_line(pass, card, y);
  pre_unlock::labelled_field(pass, card, y + 264, "Confirm account password", ui::FieldId::PasswordConfirm, true);
  if (!ui.message.empty()) pass.pen.text(x0, y + 320, 1, p.danger, ui.message.as_str(), card.c);
  button(pass, Rect{x0, y + 348, card.c, 44}, ui.busy ? "Creating your vault\u2026" : "Create vault",
         ButtonStyle::Primary, Action::of(ActionKind::CreateVault));
  constexpr std::string_view HAVE_ACCOUNT = "I already have an account";
  int32_t const lw = label_width(pass, HAVE_ACCOUNT);
  button(pass, Rect{x0 + (card.c - lw) / 2, y + 404, lw, 32}, HAVE_ACCOUNT, ButtonStyle::Link,
         Action::of(ActionKind::ShowSignIn));
}

void draw_save_secret_key_screen(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  constexpr std::string_view COPY = "Copy Secret Key";
  constexpr std::string_view SAVED = "I saved it, continue";
  Card const column = pre_unlock::measure(pass, 560);
  int32_t const hk = wrapped_text(pass.pen, 0, 0, column.c, 1, p.text_secondary, SECRET_KEY_TEXT, false);
  int32_t const cw = label_width(pass, COPY), sw = label_width(pass, SAVED);
  // In a narrow window the two buttons would overlap on one row: the second goes on a row of
  // its own below the first, and the card grows by that row.
  bool const stacked = cw + SECRET_KEY_BUTTON_GAP + sw > column.c;
  int32_t const second_row = stacked ? 44 + SECRET_KEY_BUTTON_GAP : 0;
  Card const card = pre_unlock::draw(pass, 560, hk + 368 + second_row);
  int32_t const x0 = card.x0, y = card.rect.y, c = card.c;
  int32_t const b = y + 164 + hk;
  pre_unlock::draw_mark_and_name(pass, card);
  pass.pen.text(x0, y + 96, 6, p.text, "Save your Secret Key");
  wrapped_text(pass.pen, x0, y + 140, c, 1, p.text_secondary, SECRET_KEY_TEXT, true);

  Rect const box{x0, b, c, 72};
  pass.pen.fill(box, 10, p.subtle);
  pass.pen.outline(box, 10, 1, p.border);
  std::string_view const key = ui.secret_key_text.as_str();
  int32_t const kx = x0 + std::max((c - pass.pen.text_width(8, key)) / 2, 12);
  pass.pen.text(kx, b + 22, 8, p.text, key, card.rect.w - 88);
  pass.pen.text(x0, b + 84, 0, p.text_secondary, "A copied key clears from the clipboard after 30 seconds.", c);

  button(pass, Rect{x0, b + 128, cw, 44}, COPY, ButtonStyle::Secondary, Action::of(ActionKind::CopyNewSecretKey));
  button(pass, Rect{x0 + c - sw, b + 128 + second_row, sw, 44}, SAVED, ButtonStyle::Primary,
         Action::of(ActionKind::SecretKeySaved));
}

// With quick unlock on, Windows Hello comes first and the password below "or use your
// password"; a waiting agent's notice pushes everything down by 30.
void draw_unlock_screen(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  bool const hello = ui.quick_unlock_on;
  bool const waiting = !ui.waiting_notice.empty();
  Card const card = pre_unlock::draw(pass, 420, 388 + (hello ? 80 : 0) + (waiting ? 30 : 0));
  int32_t const x0 = card.x0, y = card.rect.y, c = card.c;
  pre_unlock::draw_mark_and_name(pass, card);
  pass.pen.text(x0, y + 96, 6, p.text, "Unlock Kelvane");
  pass.pen.text(x0, y + 132, 1, p.text_secondary, ui.email.as_str(), c);
  if (waiting) pass.pen.text(x0, y + 156, 2, p.accent, ui.waiting_notice.as_str(), c);
  int32_t const a = y + (waiting ? 186 : 156);
  if (hello) {
    button(pass, Rect{x0, a + 20, c, 44}, ui.busy ? "Waiting for Windows Hello\u2026" : "Unlock with Windows Hello",
           ButtonStyle::Primary, Action::of(ActionKind::QuickUnlock));
    pre_unlock::centred_note(pass, card, a + 78, "or use your password");
  }
  int32_t const l = a + (hello ? 100 : 20);
  pre_unlock::labelled_field(pass, card, l + 20, "Account password", ui::FieldId::Password, true);
  int32_t row = l + 100;
  if (!ui.message.empty()) {
    int32_t const hm = wrapped_text(pass.pen, x0, l + 72, c, 1, p.danger, ui.message.as_str(), true);
    row = l + 72 + std::max(hm, 28);
  }
  button(pass, Rect{x0, row, c, 44}, ui.busy ? "Unlocking\u2026" : "Unlock", ButtonStyle::Primary,
         Action::of(ActionKind::Unlock));
  pre_unlock::centred_note(pass, card, row + 64, "Your Secret Key stays on this device.");
}

}  // namespace kelvane::view
