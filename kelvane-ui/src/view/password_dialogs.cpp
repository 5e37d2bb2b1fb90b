// The two dialogs that ask for the account password before turning something on: Windows Hello
// unlock and sync. While the desktop works on it the primary button shows what is awaited; the
// sync dialog's Cancel stays, since the browser sign-in can be stopped.
#include <algorithm>

#include "dialog_parts.hpp"
#include "kelvane/ui/view/dialogs.hpp"
#include "kelvane/ui/view/frame.hpp"

namespace kelvane::view {

namespace {

constexpr std::string_view HELLO_TEXT =
    "Enter your account password once. Windows Hello then asks twice to check that it works here. Your password "
    "stays a way in.";
constexpr std::string_view HELLO_WAITING = "Waiting for Windows Hello\u2026";
constexpr std::string_view SYNC_TEXT_OVIX =
    "Ovix tells the server who you are. Your account password and Secret Key never leave this device, and the server "
    "gets only encrypted data.";
constexpr std::string_view SYNC_TEXT =
    "Your account password and Secret Key never leave this device, and the server gets only encrypted data.";
constexpr std::string_view OVIX_WAITING = "Waiting for Ovix\u2026";
constexpr std::string_view TURNING_ON = "Turning on\u2026";

// The card with its title, explanation, the password field and the error line; the card.
Rect password_card(Pass& pass, int32_t cap, std::string_view title, std::string_view body) {
  Palette const& p = pass.palette;
  int32_t const c = std::min(pass.width - 32, cap) - 56;
  int32_t const hb = wrapped_text(pass.pen, 0, 0, c, 1, p.text_secondary, body, false);
  int32_t const message_h = dialog::message_height(pass, c);
  int32_t const hm = message_h == 0 ? 0 : message_h + 12;
  Rect const card = card_rect(pass, cap, hb + hm + 240, 16);
  overlay_frame(pass, card);
  int32_t const x = card.x + 28, y = card.y;
  pass.pen.text(x, y + 28, 5, p.text, title, c);
  wrapped_text(pass.pen, x, y + 72, c, 1, p.text_secondary, body, true);
  pass.pen.text(x, y + hb + 92, 0, p.text_secondary, "Account password");
  text_field(pass, Rect{x, y + hb + 112, c, 40}, ui::FieldId::Password, 0, "", true, false);
  dialog::draw_message(pass, x, y + hb + 164, c);
  return card;
}

}  // namespace

void hello_dialog(Pass& pass) {
  Rect const card = password_card(pass, 480, "Turn on Windows Hello", HELLO_TEXT);
  int32_t const right = card.x + card.w - 28;
  int32_t const by = card.y + card.h - 64;
  bool const busy = pass.ui.busy;
  // One width for both labels, so the button does not jump when the wait starts.
  int32_t const bw = std::max(pass.pen.text_width(2, "Turn on"), pass.pen.text_width(2, HELLO_WAITING)) + 40;
  button(pass, Rect{right - bw, by, bw, 36}, busy ? HELLO_WAITING : "Turn on", ButtonStyle::Primary,
         Action::of(ActionKind::TurnOnHello));
  if (!busy)
    dialog::button_ending_at(pass, right - bw - 12, by, "Cancel", ButtonStyle::Secondary,
                             Action::of(ActionKind::CloseMode));
}

void sync_dialog(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Rect const card = password_card(pass, 520, "Turn on sync", ui.ovix_available ? SYNC_TEXT_OVIX : SYNC_TEXT);
  int32_t right = card.x + card.w - 28;
  int32_t const by = card.y + card.h - 64;
  if (ui.busy) {
    int32_t const bw = pass.pen.text_width(2, OVIX_WAITING) + 32;
    std::string_view const waiting = ui.account_step == ui::AccountStep::WaitingForOvix ? OVIX_WAITING : TURNING_ON;
    button(pass, Rect{right - bw, by, bw, 36}, waiting, ButtonStyle::Primary, Action::of(ActionKind::Nothing));
    dialog::button_ending_at(pass, right - bw - 12, by, "Cancel", ButtonStyle::Secondary,
                             Action::of(ActionKind::CancelOvix));
    return;
  }
  if (ui.ovix_available) {
    right = dialog::button_ending_at(pass, right, by, "Continue with Ovix", ButtonStyle::Primary,
                                     Action::of(ActionKind::TurnOnSyncOvix)) - 12;
    right = dialog::button_ending_at(pass, right, by, "Without Ovix", ButtonStyle::Secondary,
                                     Action::of(ActionKind::TurnOnSync)) - 12;
  } else {
    right = dialog::button_ending_at(pass, right, by, "Turn on", ButtonStyle::Primary,
                                     Action::of(ActionKind::TurnOnSync)) - 12;
  }
  dialog::button_ending_at(pass, right, by, "Cancel", ButtonStyle::Secondary, Action::of(ActionKind::CloseMode));
}

}  // namespace kelvane::view
