// The account sign-in card (screen 4): signing in on this device to an account that already
// exists, with the e-mail, the account password and the Secret Key, or first through the Ovix
// sign-in in the browser when the sync server offers it. The card follows the Ovix steps: the
// start, waiting for the browser, a known account (only the password and the Secret Key are
// left to type), and an Ovix identity that no account uses. A window too short for the full
// card gets the compact one: no mark, tighter spacing. Without a sync server there is no account
// to reach: the card says so and offers only to create a vault here.
#include "pre_unlock.hpp"

#include <algorithm>

#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

using pre_unlock::Card;
using ui::AccountStep;

// The numbers the full and the compact card differ in.
struct Spacing {
  int32_t top;       // from the card's top to the title (the mark block included)
  int32_t gap;       // after the intro
  int32_t ovix;      // s, around the Ovix block's divider
  int32_t row_step;  // r, from one field's label to the next
};
constexpr Spacing FULL{96, 24, 16, 76};
constexpr Spacing COMPACT{24, 16, 12, 70};

struct Texts {
  std::string_view intro;
  FixedText<400> banner;  // empty for the steps without one
  bool ovix_block;
  int32_t rows;
};

constexpr std::string_view NO_SERVER_INTRO =
    "Signing in to an account you already have needs a sync server. You can create a new account on this device "
    "instead.";
constexpr std::string_view NO_SERVER_LINE = "No sync server is set up for this app.";

Texts texts_of(ui::Ui const& ui) {
  if (!ui.sync_server_set_up()) return Texts{NO_SERVER_INTRO, {}, false, 0};
  bool const known = ui.account_step == AccountStep::OvixKnown;
  Texts t{known ? "Now your account password and Secret Key open the vault."
                : "Use the account you already have. Your vault opens only with your account password and Secret "
                  "Key, on this device.",
          {}, ui.ovix_available && !known, known ? 2 : 3};
  if (known) {
    t.banner.set("Ovix signed you in as ");
    t.banner.push_str(ui.identity.as_str());
    t.banner.push_str(".");
  } else if (ui.account_step == AccountStep::OvixNoAccount) {
    t.banner.set("No Kelvane account uses ");
    t.banner.push_str(ui.identity.as_str());
    t.banner.push_str(" yet. Turn on sync on the device that has your vault, or create an account.");
  }
  return t;
}

// The Ovix button (or, while the browser is open, the waiting button and Cancel) and the
// divider under it; returns the height it took.
int32_t draw_ovix_block(Pass& pass, Card const& card, int32_t f, Spacing const& sp) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  int32_t const x0 = card.x0, c = card.c;
  if (ui.account_step == AccountStep::WaitingForOvix) {
    int32_t const cancel_w = pass.pen.text_width(2, "Cancel");
    button(pass, Rect{x0, f, card.rect.w - cancel_w - 108, 44}, "Waiting for Ovix\u2026", ButtonStyle::Primary,
           Action::of(ActionKind::Nothing));
    button(pass, Rect{x0 + c - (cancel_w + 32), f, cancel_w + 32, 44}, "Cancel", ButtonStyle::Secondary,
           Action::of(ActionKind::CancelOvix));
  } else {
    button(pass, Rect{x0, f, c, 44}, "Sign in with Ovix", ButtonStyle::Primary, Action::of(ActionKind::SignInWithOvix));
  }
  constexpr std::string_view DIVIDER = "or with your email";
  int32_t const tw = pass.pen.text_width(0, DIVIDER);
  pass.pen.text(x0 + (c - tw) / 2, f + sp.ovix + 44, 0, p.text_secondary, DIVIDER);
  int32_t const line_w = (c - tw) / 2 - 12;
  pass.pen.fill(Rect{x0, f + sp.ovix + 52, line_w, 1}, 0, p.border);
  pass.pen.fill(Rect{x0 + c - line_w, f + sp.ovix + 52, line_w, 1}, 0, p.border);
  return 2 * sp.ovix + 64;
}

std::string_view main_button_label(ui::Ui const& ui) {
  if (ui.busy) return "Signing in\u2026";
  return ui.account_step == AccountStep::OvixKnown ? "Open vault" : "Sign in";
}

}  // namespace

void draw_account_sign_in_screen(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Texts const texts = texts_of(ui);
  Card const column = pre_unlock::measure(pass, 460);
  int32_t const c = column.c;
  auto const measure = [&](std::string_view text) { return wrapped_text(pass.pen, 0, 0, c, 1, p.text, text, false); };
  int32_t const hi = measure(texts.intro);
  int32_t const hb = texts.banner.empty() ? 0 : measure(texts.banner.as_str()) + 16;
  int32_t const hm = ui.message.empty() ? 0 : measure(ui.message.as_str()) + 12;
  int32_t const full_height = hi + hb + 76 * texts.rows + (texts.ovix_block ? 96 : 0) + hm + 296;
  bool const full = full_height <= pass.height - 32;
  Spacing const& sp = full ? FULL : COMPACT;
  int32_t const height =
      full ? full_height : hi + hb + 70 * texts.rows + (texts.ovix_block ? 88 : 0) + hm + 204;
  Card const card = pre_unlock::draw(pass, 460, height);
  int32_t const x0 = card.x0;
  if (full) pre_unlock::draw_mark_and_name(pass, card);

  int32_t const t = card.rect.y + sp.top;
  pass.pen.text(x0, t, 6, p.text, "Sign in");
  wrapped_text(pass.pen, x0, t + 44, c, 1, p.text_secondary, texts.intro, true);
  int32_t f = t + 44 + hi + sp.gap;
  if (texts.ovix_block) f += draw_ovix_block(pass, card, f, sp);
  if (hb != 0) {
    uint32_t const colour = ui.account_step == AccountStep::OvixKnown ? p.success : p.warning;
    wrapped_text(pass.pen, x0, f, c, 1, colour, texts.banner.as_str(), true);
    f += hb;
  }

  constexpr std::string_view CREATE = "Create account";
  if (texts.rows == 0) {
    // No server: no fields to fill and no sign-in that could only fail; the one way on is a
    // vault of its own, and the line that names the server says there is none.
    int32_t const row = f + 8 + hm;
    if (hm != 0) wrapped_text(pass.pen, x0, f + 8, c, 1, p.danger, ui.message.as_str(), true);
    button(pass, Rect{x0, row, c, 44}, CREATE, ButtonStyle::Primary, Action::of(ActionKind::ShowCreate));
    pass.pen.text(x0, row + 72, 0, p.text_secondary, NO_SERVER_LINE, c);
    return;
  }
  if (texts.rows == 3) {
    pre_unlock::labelled_field(pass, card, f + 20, "Email address", ui::FieldId::Email, false);
    f += sp.row_step;
  }
  pre_unlock::labelled_field(pass, card, f + 20, "Account password", ui::FieldId::Password, true);
  f += sp.row_step;
  pre_unlock::labelled_field(pass, card, f + 20, "Secret Key", ui::FieldId::SecretKeyInput, false);

  // f is the last label's y; the message and the button row follow one row step below it.
  int32_t const a = f + sp.row_step + 8;
  if (hm != 0) wrapped_text(pass.pen, x0, a, c, 1, p.danger, ui.message.as_str(), true);
  int32_t const row = a + hm;
  bool const secondary = texts.ovix_block && !ui.busy && ui.account_step != AccountStep::OvixKnown;
  button(pass, Rect{x0, row, c, 44}, main_button_label(ui), secondary ? ButtonStyle::Secondary : ButtonStyle::Primary,
         Action::of(ActionKind::SignIn));

  int32_t const create_w = pass.pen.text_width(2, CREATE);
  FixedText<96> server("Server ");
  server.push_str(ui.server_label.as_str());
  pass.pen.text(x0, row + 72, 0, p.text_secondary, server.as_str(), card.rect.w - create_w - 108);
  button(pass, Rect{x0 + c - (create_w + 32), row + 64, create_w + 32, 32}, CREATE, ButtonStyle::Link,
         Action::of(ActionKind::ShowCreate));
}

}  // namespace kelvane::view
