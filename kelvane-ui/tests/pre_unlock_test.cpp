// The cards before the vault is open, drawn through the frame and clicked as the owner clicks:
// where every button and field lies and what it records, the full and compact layouts, the busy
// texts, the Ovix steps with their banners, the Windows Hello branch, and the first-run path
// from the create card to the sign-in card.
#include <gtest/gtest.h>

#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::AccountStep;
using ui::EffectCode;
using ui::FieldId;
using ui::Screen;

constexpr std::string_view CREATE_INTRO =
    "Your vault is encrypted on this device with your account password and a Secret Key. Nobody else has either, "
    "not even us.";
constexpr std::string_view SIGN_IN_INTRO =
    "Use the account you already have. Your vault opens only with your account password and Secret Key, on this "
    "device.";

struct CardHarness : Harness {
  CardHarness(Screen screen, int32_t width, int32_t height, int32_t scale = 4) : Harness(width, height, scale) {
    ui->screen = screen;
    ui->email.clear();
    ui->server_label.set("sync.example.com");
  }
  int32_t wrapped(int32_t width, std::string_view text) {
    Pen pen{window.canvas, nullptr};
    return wrapped_text(pen, 0, 0, width, 1, 0, text, false);
  }
  int32_t label(std::string_view text) const { return window.canvas.text_width(2, text); }
  Rect field(FieldId id) const {
    auto found = region_for(*ui, ui::Action::with_field(ActionKind::Focus, id));
    return found ? found->rect : Rect{};
  }
  Rect region(ActionKind kind) const {
    auto found = region_for(*ui, kind);
    return found ? found->rect : Rect{};
  }
  // The fill of a button's rectangle: accent for a primary button, subtle for a secondary one.
  uint32_t button_fill(Rect r) const {
    auto const* fill = record.fill_at(r);
    return fill != nullptr ? fill->colour : 0;
  }
};

// ---- create vault ----------------------------------------------------------------------------

TEST(CreateVault, FullLayoutRegions) {
  CardHarness h(Screen::CreateVault, 900, 740);
  h.draw();
  int32_t const hi = h.wrapped(396, CREATE_INTRO);
  int32_t const card_y = (740 - (hi + 556)) / 2;
  int32_t const y = card_y + 96 + hi;
  EXPECT_EQ(h.field(FieldId::Email), (Rect{252, y + 88, 396, 40}));
  EXPECT_EQ(h.field(FieldId::Password), (Rect{252, y + 164, 396, 40}));
  EXPECT_EQ(h.field(FieldId::PasswordConfirm), (Rect{252, y + 264, 396, 40}));
  EXPECT_EQ(h.region(ActionKind::CreateVault), (Rect{252, y + 348, 396, 44}));
  int32_t const lw = h.label("I already have an account") + 32;
  EXPECT_EQ(h.region(ActionKind::ShowSignIn), (Rect{252 + (396 - lw) / 2, y + 404, lw, 32}));
  auto const* title = h.record.text("Create your vault");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->y, card_y + 96);
  EXPECT_TRUE(h.record.has_text("Kelvane"));
  // No password yet: the hint in place of the meter.
  auto const* hint = h.record.text("At least 12 characters. A few unrelated words work well.");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->y, y + 212);
}

TEST(CreateVault, CompactBelowTheThreshold) {
  // The full card needs H - 32 >= its height; one unit less and the mark goes, the title moves up.
  Harness probe(900, 740);
  Pen pen{probe.window.canvas, nullptr};
  int32_t const hi = wrapped_text(pen, 0, 0, 396, 1, 0, CREATE_INTRO, false);
  struct Case {
    int32_t height;
    bool full;
  } const cases[] = {{hi + 588, true}, {hi + 587, false}, {400, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.height);
    CardHarness h(Screen::CreateVault, 900, c.height);
    h.draw();
    int32_t const card_h = c.full ? hi + 556 : hi + 492;
    int32_t const card_y = std::max((c.height - card_h) / 2, 16);
    auto const* title = h.record.text("Create your vault");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->y, card_y + (c.full ? 96 : 32));
    EXPECT_EQ(h.record.has_text("Kelvane"), c.full);
    EXPECT_EQ(h.region(ActionKind::CreateVault).y, title->y + hi + 348);
  }
}

TEST(CreateVault, MeterWordMessageAndBusyText) {
  CardHarness h(Screen::CreateVault, 900, 740);
  h.ui->password.set("a");
  h.ui->message.set("The two passwords don't match.");
  h.draw();
  EXPECT_FALSE(h.record.has_text("At least 12 characters. A few unrelated words work well."));
  auto const* word = h.record.text("Too weak");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(word->x + word->width, 252 + 396);  // right-aligned to the content's edge
  auto const* message = h.record.text("The two passwords don't match.");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->colour, LIGHT_PALETTE.danger);
  EXPECT_TRUE(h.record.has_text("Create vault"));
  h.ui->busy = true;
  h.draw();
  EXPECT_TRUE(h.record.has_text("Creating your vault\u2026"));
  EXPECT_FALSE(h.record.has_text("Create vault"));
}

TEST(CreateVault, FirstRunClicks) {
  // "I already have an account" leads to the sign-in card, whose "Create account" leads back.
  Harness h(900, 740);
  h.ui = ui::Ui::make(Screen::CreateVault, ui::Prefs{}, NOW_MS);
  EXPECT_EQ(h.click(ActionKind::ShowSignIn), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->screen, Screen::AccountSignIn);
  EXPECT_EQ(h.click(ActionKind::ShowCreate), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->screen, Screen::CreateVault);

  // Valid input: the create effect, and the button says what is under way.
  h.ui->email.set("ana@example.com");
  h.ui->password.set("correct horse battery staple");
  h.ui->password_confirm.set("correct horse battery staple");
  auto const effect = h.click(ActionKind::CreateVault);
  ASSERT_TRUE(effect.has_value());
  EXPECT_EQ(effect->code, EffectCode::StartCreateVault);
  h.draw();
  EXPECT_TRUE(h.record.has_text("Creating your vault\u2026"));
}

// ---- the new Secret Key ----------------------------------------------------------------------

TEST(SaveSecretKey, LayoutAndAWideKeyCutInsideTheBox) {
  struct Case {
    int32_t width;
    int32_t scale;
  } const cases[] = {{900, 4}, {900, 8}, {360, 4}, {360, 5}, {360, 6}, {360, 8}};
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " wide at scale " << c.scale);
    CardHarness h(Screen::SaveSecretKey, c.width, 600, c.scale);
    h.ui->secret_key_text.set("C1-7QKD2-M4XRT-9BWPA-3HNZE-F6JV8C-2K");
    h.draw();
    int32_t const w = std::min(c.width - 32, 560);
    int32_t const cx = (c.width - w) / 2, x0 = cx + 32, cw = w - 64;
    int32_t const hk = h.wrapped(cw, "You need it, together with your account password, to sign in on a new device. "
                                     "Write it down or store it somewhere safe. We can't recover it for you.");
    int32_t const copy_w = h.label("Copy Secret Key") + 32;
    int32_t const saved_w = h.label("I saved it, continue") + 32;
    // Side by side when both fit with 12 between them; otherwise the second on a row of its own.
    bool const stacked = copy_w + 12 + saved_w > cw;
    EXPECT_EQ(stacked, c.width == 360);
    int32_t const second_row = stacked ? 56 : 0;
    int32_t const y = std::max((600 - (hk + 368 + second_row)) / 2, 16);
    int32_t const b = y + 164 + hk;
    ASSERT_NE(h.record.fill_at(Rect{x0, b, cw, 72}), nullptr);
    Rect const copy = h.region(ActionKind::CopyNewSecretKey), saved = h.region(ActionKind::SecretKeySaved);
    EXPECT_EQ(copy, (Rect{x0, b + 128, copy_w, 44}));
    EXPECT_EQ(saved, (Rect{x0 + cw - saved_w, b + 128 + second_row, saved_w, 44}));
    EXPECT_EQ(Rect::intersect(copy, saved).w * Rect::intersect(copy, saved).h, 0);
    EXPECT_LE(saved.y + saved.h + 32, y + hk + 368 + second_row);  // inside the card
    auto const key = h.record.texts_containing("C1-7QKD2");
    ASSERT_EQ(key.size(), 1U);
    int32_t const natural = h.window.canvas.text_width(8, "C1-7QKD2-M4XRT-9BWPA-3HNZE-F6JV8C-2K");
    EXPECT_EQ(key[0]->x, x0 + std::max((cw - natural) / 2, 12));
    EXPECT_EQ(key[0]->max_width, w - 88);
    if (natural > cw - 24) {
      // Cut 12 inside the box's right edge.
      EXPECT_EQ(key[0]->x, x0 + 12);
      EXPECT_LE(key[0]->x + key[0]->width, x0 + cw - 12);
    }
  }
}

// ---- unlock ----------------------------------------------------------------------------------

TEST(Unlock, LayoutWithAndWithoutHelloAndANotice) {
  struct Case {
    bool hello;
    bool waiting;
    int32_t card_h;
  } const cases[] = {{false, false, 388}, {true, false, 468}, {false, true, 418}, {true, true, 498}};
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hello << c.waiting);
    CardHarness h(Screen::Unlock, 900, 600);
    h.ui->email.set("ana@example.com");
    h.ui->quick_unlock_on = c.hello;
    if (c.waiting) h.ui->waiting_notice.set("Desk assistant is waiting for you.");
    h.draw();
    int32_t const y = (600 - c.card_h) / 2;
    int32_t const a = y + (c.waiting ? 186 : 156);
    int32_t const l = a + (c.hello ? 100 : 20);
    EXPECT_EQ(h.field(FieldId::Password), (Rect{272, l + 20, 356, 40}));
    EXPECT_EQ(h.region(ActionKind::Unlock), (Rect{272, l + 100, 356, 44}));
    EXPECT_EQ(h.region(ActionKind::QuickUnlock), c.hello ? (Rect{272, a + 20, 356, 44}) : Rect{});
    EXPECT_EQ(h.record.has_text("or use your password"), c.hello);
    auto const* notice = h.record.text("Desk assistant is waiting for you.");
    EXPECT_EQ(notice != nullptr, c.waiting);
    if (notice != nullptr) {
      EXPECT_EQ(notice->colour, LIGHT_PALETTE.accent);
    }
  }
  // Windows Hello off and no notice: the label at card top + 176, the button at card top + 276.
  CardHarness h(Screen::Unlock, 900, 600);
  h.draw();
  auto const* label = h.record.text("Account password");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->y, 106 + 176);
  EXPECT_EQ(h.region(ActionKind::Unlock).y, 106 + 276);
}

TEST(Unlock, BusyTextsAndAWrappedMessage) {
  CardHarness h(Screen::Unlock, 900, 600);
  h.ui->quick_unlock_on = true;
  h.ui->busy = true;
  h.draw();
  EXPECT_TRUE(h.record.has_text("Waiting for Windows Hello\u2026"));
  EXPECT_TRUE(h.record.has_text("Unlocking\u2026"));
  EXPECT_FALSE(h.record.has_text("Unlock"));

  // A message moves the button row down by its height (at least 28).
  h.ui->busy = false;
  h.ui->message.set("Wrong password.");
  h.draw();
  int32_t const l = (600 - 468) / 2 + 156 + 100;
  EXPECT_EQ(h.region(ActionKind::Unlock).y, l + 72 + 28);
  h.ui->message.set("That password didn't open the vault. Check Caps Lock and try again; after five more tries "
                    "Kelvane waits a minute before the next one.");
  h.draw();
  int32_t const hm = h.wrapped(356, h.ui->message.as_str());
  ASSERT_GT(hm, 28);
  EXPECT_EQ(h.region(ActionKind::Unlock).y, l + 72 + hm);
}

TEST(Unlock, TheButtonStartsTheUnlock) {
  Harness h(900, 600);
  h.ui = ui::Ui::make(Screen::Unlock, ui::Prefs{}, NOW_MS);
  h.ui->password.set("correct horse battery staple");
  auto const effect = h.click(ActionKind::Unlock);
  ASSERT_TRUE(effect.has_value());
  EXPECT_EQ(effect->code, EffectCode::StartUnlock);
  h.draw();
  EXPECT_TRUE(h.record.has_text("Unlocking\u2026"));
}

// ---- account sign-in -------------------------------------------------------------------------

TEST(AccountSignIn, EveryOvixStep) {
  struct Case {
    AccountStep step;
    bool ovix;
    std::string_view banner;  // the banner's start; empty for none
    bool banner_success;
    bool email_field;
    std::vector<ActionKind> ovix_kinds;
    std::string_view main_label;
    bool main_primary;
  } const cases[] = {
      {AccountStep::Start, false, "", false, true, {}, "Sign in", true},
      {AccountStep::Start, true, "", false, true, {ActionKind::SignInWithOvix}, "Sign in", false},
      {AccountStep::WaitingForOvix, true, "", false, true, {ActionKind::Nothing, ActionKind::CancelOvix}, "Sign in",
       false},
      {AccountStep::OvixKnown, true, "Ovix signed you in as ana@example.com.", true, false, {}, "Open vault", true},
      {AccountStep::OvixNoAccount, true, "No Kelvane account uses ana@example.com", false, true,
       {ActionKind::SignInWithOvix}, "Sign in", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.step) << c.ovix);
    CardHarness h(Screen::AccountSignIn, 900, 900);
    h.ui->account_step = c.step;
    h.ui->ovix_available = c.ovix;
    h.ui->identity.set("ana@example.com");
    h.ui->server_label.set("sync.example.com");
    h.draw();
    // The intro is wrapped; its first words tell which one it is.
    EXPECT_EQ(h.record.texts_containing("Now your account password").size(), c.step == AccountStep::OvixKnown ? 1U : 0U);
    EXPECT_EQ(h.record.texts_containing("Use the account you already").size(), c.step == AccountStep::OvixKnown ? 0U : 1U);
    auto const banner = h.record.texts_containing(c.banner.empty() ? "Ovix signed you in" : c.banner);
    if (c.banner.empty()) {
      EXPECT_TRUE(banner.empty());
      EXPECT_TRUE(h.record.texts_containing("No Kelvane account").empty());
    } else {
      ASSERT_FALSE(banner.empty());
      EXPECT_EQ(banner[0]->colour, c.banner_success ? LIGHT_PALETTE.success : LIGHT_PALETTE.warning);
    }
    EXPECT_EQ(h.field(FieldId::Email) != Rect{}, c.email_field);
    EXPECT_NE(h.field(FieldId::Password), Rect{});
    EXPECT_NE(h.field(FieldId::SecretKeyInput), Rect{});
    for (ActionKind kind : {ActionKind::SignInWithOvix, ActionKind::CancelOvix}) {
      bool const expected = std::find(c.ovix_kinds.begin(), c.ovix_kinds.end(), kind) != c.ovix_kinds.end();
      EXPECT_EQ(region_for(*h.ui, kind).has_value(), expected) << action_name(kind);
    }
    EXPECT_EQ(h.record.has_text("Waiting for Ovix\u2026"), c.step == AccountStep::WaitingForOvix && c.ovix);
    EXPECT_EQ(h.record.has_text("or with your email"), !c.ovix_kinds.empty());
    Rect const main = h.region(ActionKind::SignIn);
    EXPECT_TRUE(h.record.has_text(c.main_label));
    EXPECT_EQ(h.button_fill(main), c.main_primary ? LIGHT_PALETTE.accent : LIGHT_PALETTE.subtle);
    EXPECT_TRUE(h.record.has_text("Server sync.example.com"));
  }
}

TEST(AccountSignIn, FullAndCompactGeometry) {
  // Without Ovix, banner or message: three rows.
  Harness probe(900, 740);
  Pen pen{probe.window.canvas, nullptr};
  int32_t const hi = wrapped_text(pen, 0, 0, 396, 1, 0, SIGN_IN_INTRO, false);
  struct Case {
    int32_t height;
    bool full;
  } const cases[] = {{hi + 228 + 296 + 32, true}, {hi + 228 + 296 + 31, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.height);
    CardHarness h(Screen::AccountSignIn, 900, c.height);
    h.draw();
    int32_t const card_h = c.full ? hi + 228 + 296 : hi + 210 + 204;
    int32_t const y = std::max((c.height - card_h) / 2, 16);
    int32_t const t = y + (c.full ? 96 : 24);
    int32_t const r = c.full ? 76 : 70;
    int32_t const f = t + 44 + hi + (c.full ? 24 : 16);
    EXPECT_EQ(h.record.has_text("Kelvane"), c.full);
    EXPECT_EQ(h.field(FieldId::Email), (Rect{252, f + 20, 396, 40}));
    EXPECT_EQ(h.field(FieldId::Password), (Rect{252, f + r + 20, 396, 40}));
    EXPECT_EQ(h.field(FieldId::SecretKeyInput), (Rect{252, f + 2 * r + 20, 396, 40}));
    int32_t const row = f + 3 * r + 8;
    EXPECT_EQ(h.region(ActionKind::SignIn), (Rect{252, row, 396, 44}));
    int32_t const cw = h.label("Create account") + 32;
    EXPECT_EQ(h.region(ActionKind::ShowCreate), (Rect{252 + 396 - cw, row + 64, cw, 32}));
  }
}

TEST(AccountSignIn, OvixBlockAndMessageGeometry) {
  CardHarness h(Screen::AccountSignIn, 900, 900);
  h.ui->ovix_available = true;
  h.ui->account_step = AccountStep::WaitingForOvix;
  h.ui->message.set("That Secret Key is not complete.");
  h.draw();
  int32_t const hi = h.wrapped(396, SIGN_IN_INTRO);
  int32_t const hm = h.wrapped(396, "That Secret Key is not complete.") + 12;
  int32_t const y = (900 - (hi + 228 + 96 + hm + 296)) / 2;
  int32_t const f = y + 96 + 44 + hi + 24;
  int32_t const cancel = h.label("Cancel");
  EXPECT_EQ(h.region(ActionKind::CancelOvix), (Rect{252 + 396 - cancel - 32, f, cancel + 32, 44}));
  EXPECT_EQ(h.region(ActionKind::Nothing), (Rect{252, f, 460 - cancel - 108, 44}));
  int32_t const rows = f + 96;
  EXPECT_EQ(h.field(FieldId::Email).y, rows + 20);
  auto const* message = h.record.text("That Secret Key is not complete.");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->y, rows + 2 * 76 + 76 + 8);
  EXPECT_EQ(h.region(ActionKind::SignIn).y, rows + 3 * 76 + 8 + hm);
  // While signing in the main button turns primary with its busy text.
  h.ui->busy = true;
  h.draw();
  EXPECT_TRUE(h.record.has_text("Signing in\u2026"));
  EXPECT_EQ(h.button_fill(h.region(ActionKind::SignIn)), LIGHT_PALETTE.accent);
}

// Without a sync server there is no account to sign in to: the card says so where it would name
// the server and offers only to create an account here, in the full and the compact layout.
TEST(AccountSignIn, WithoutAServerOnlyCreatingIsOffered) {
  for (int32_t height : {600, 330}) {
    SCOPED_TRACE(height);
    CardHarness h(Screen::AccountSignIn, 900, height);
    h.ui->server_label.clear();
    h.ui->ovix_available = true;  // whatever it says, there is no server to offer it
    h.draw();
    EXPECT_TRUE(h.record.has_text("No sync server is set up for this app."));
    EXPECT_TRUE(h.record.texts_containing("Server ").empty());
    for (ActionKind kind : {ActionKind::SignIn, ActionKind::SignInWithOvix, ActionKind::Focus})
      EXPECT_FALSE(region_for(*h.ui, kind).has_value()) << testing::action_name(kind);
    Rect const create = h.region(ActionKind::ShowCreate);
    EXPECT_EQ((std::tuple{create.x, create.w, create.h}), (std::tuple{252, 396, 44}));
    EXPECT_EQ(h.button_fill(create), LIGHT_PALETTE.accent);
    // The card holds all of it.
    Rect const card = h.record.fills(LIGHT_PALETTE.surface).front()->rect;
    auto const* line = h.record.text("No sync server is set up for this app.");
    ASSERT_NE(line, nullptr);
    EXPECT_LT(line->y + 16, card.y + card.h);
    EXPECT_EQ(h.click(ActionKind::ShowCreate), ui::NO_EFFECT);
    EXPECT_EQ(h.ui->screen, Screen::CreateVault);
  }
}

}  // namespace
}  // namespace kelvane::view
