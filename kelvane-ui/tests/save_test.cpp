// Saving the item editor: every message with the field it focuses, the tidying that stays when
// a check fails, the two-step question, the clean-up and titles of a ready item, and the setup
// text's working copy wiped on every path.
#include <gtest/gtest.h>

#include <string>

#include "../src/save.hpp"
#include "ui_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using item::ItemKind;

constexpr std::string_view ACTIVATION =
    "That's a Microsoft Authenticator activation code. It only works in Microsoft's app. On Microsoft's page, choose "
    "\xE2\x80\x9CI want to use a different authenticator app\xE2\x80\x9D to get a setup key.";
constexpr std::string_view NOT_A_KEY_SIGN_IN =
    "That isn't a two-step setup key. A setup key has the letters A to Z and the digits 2 to 7. Check it and try again.";
constexpr std::string_view NOT_A_KEY_TWO_STEP =
    "That isn't a two-step setup key. A setup key has the letters A to Z and the digits 2 to 7. If this is a token or "
    "API key, save it as one.";

// An existing item in the editor, ready to save unless a row spoils it.
std::unique_ptr<Ui> editing(ItemKind kind) {
  auto ui = main_window();
  ui->editor_item = make_item(kind, "Title");
  ui->editor_is_new = false;
  ui->mode = Mode::Editor;
  item::Item& item = *ui->editor_item;
  if (kind == ItemKind::SignIn) item.username.set("ana");
  if (kind == ItemKind::ApiKey) item.password.set("sk-123");
  if (kind == ItemKind::TwoStepCode) give_otp(item);
  return ui;
}

item::ExtraField& add_field(Ui& ui, std::string_view label, std::string_view value,
                            item::FieldValueType type = item::FieldValueType::Text) {
  support::DeterministicRandom random(3);
  auto index = item::add_extra_field(*ui.editor_item, random.source(), label, type, false);
  EXPECT_TRUE(index.has_value());
  ui.editor_item->extra_fields[*index].value.set(value);
  return ui.editor_item->extra_fields[*index];
}

void agents_on(Ui& ui, std::string_view hosts, item::AgentAuth auth = item::AgentAuth::Bearer) {
  ui.editor_item->agent_policy.allow = true;
  ui.editor_item->agent_policy.hosts.set(hosts);
  ui.editor_item->agent_policy.auth = auth;
}

struct MessageCase {
  char const* why;
  ItemKind kind;
  void (*spoil)(Ui&);
  bool confirmed;
  std::string_view message;
  FieldId focus;
  uint8_t index;
  SetupError setup_error;
};

TEST(SaveItem, EveryMessageWithItsField) {
  MessageCase const cases[] = {
      {"nine digits in groups", ItemKind::SignIn, [](Ui& ui) { ui.setup_text.set(" 123 456-789 "); }, false, ACTIVATION,
       FieldId::SetupText, 0, SetupError::ActivationCode},
      {"eight digits", ItemKind::SignIn, [](Ui& ui) { ui.setup_text.set("1234 5678"); }, false, NOT_A_KEY_SIGN_IN,
       FieldId::SetupText, 0, SetupError::NotASetupKey},
      {"unreadable setup text on a two-step item", ItemKind::TwoStepCode, [](Ui& ui) { ui.setup_text.set("sk-live-1"); },
       false, NOT_A_KEY_TWO_STEP, FieldId::SetupText, 0, SetupError::NotASetupKey},
      {"sign-in without user name and password", ItemKind::SignIn, [](Ui& ui) { ui.editor_item->username.set("  "); },
       false, "Enter a username or a password.", FieldId::Username, 0, SetupError::None},
      {"two-step item without two-step data", ItemKind::TwoStepCode, [](Ui& ui) { clear_otp(*ui.editor_item); }, false,
       "Paste the setup key from the site.", FieldId::SetupText, 0, SetupError::None},
      {"note without title", ItemKind::PrivateNote, [](Ui& ui) { ui.editor_item->title.set(" \t"); }, false,
       "Give the note a title.", FieldId::Title, 0, SetupError::None},
      {"API key without key", ItemKind::ApiKey, [](Ui& ui) { ui.editor_item->password.set("   "); }, false,
       "Paste the key.", FieldId::ItemPassword, 0, SetupError::None},
      {"expiry that is no date", ItemKind::SignIn, [](Ui& ui) { ui.editor_item->expires.set("someday"); }, false,
       "Enter the date as MM/DD/YYYY.", FieldId::Expiry, 0, SetupError::None},
      {"extra field without name", ItemKind::SignIn,
       [](Ui& ui) {
         add_field(ui, "Plan", "gold");
         add_field(ui, " ", "value");
       },
       false, "Give this field a name.", FieldId::ExtraName, 1, SetupError::None},
      {"date field that is no date", ItemKind::ApiKey,
       [](Ui& ui) { add_field(ui, "Renew", "the 40th", item::FieldValueType::Date); }, false,
       "Enter the date as MM/DD/YYYY.", FieldId::ExtraValue, 0, SetupError::None},
      {"agent access without hosts", ItemKind::ApiKey, [](Ui& ui) { agents_on(ui, " , /path"); }, false,
       "Add the host the key is for, or a website.", FieldId::AgentHosts, 0, SetupError::None},
      {"named header without a name", ItemKind::ApiKey,
       [](Ui& ui) { agents_on(ui, "api.example", item::AgentAuth::Header); ui.editor_item->agent_policy.header.set(" "); },
       false, "Enter the header name.", FieldId::AgentHeader, 0, SetupError::None},
      {"confirmed with the setup field open and no key", ItemKind::SignIn, [](Ui& ui) { ui.setup_open = true; }, true,
       "Paste the setup key from the site.", FieldId::SetupText, 0, SetupError::None},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = editing(c.kind);
    c.spoil(*ui);
    ui->focus_index = 7;
    EXPECT_EQ(ui->save_item(c.confirmed), NO_EFFECT);
    EXPECT_EQ(ui->message.as_str(), c.message);
    EXPECT_EQ(ui->focus_field, c.focus);
    EXPECT_EQ(ui->focus_index, is_extra_field(c.focus) ? c.index : 7);
    EXPECT_EQ(ui->setup_error, c.setup_error);
    EXPECT_TRUE(ui->editor_item.has_value());
  }
}

TEST(SaveItem, FirstFailureWins) {
  // Kind before dates, dates before fields, and all of them before the hosts.
  auto ui = editing(ItemKind::SignIn);
  ui->editor_item->username.clear();
  ui->editor_item->expires.set("nope");
  agents_on(*ui, "");
  EXPECT_EQ(ui->save_item(false), NO_EFFECT);
  EXPECT_EQ(ui->focus_field, FieldId::Username);

  ui->editor_item->username.set("ana");
  EXPECT_EQ(ui->save_item(false), NO_EFFECT);
  EXPECT_EQ(ui->focus_field, FieldId::Expiry);
  EXPECT_TRUE(ui->scroll_to_focus);

  ui->editor_item->expires.clear();
  EXPECT_EQ(ui->save_item(false), NO_EFFECT);
  EXPECT_EQ(ui->focus_field, FieldId::AgentHosts);
}

TEST(SaveItem, UnreadableSetupTextChangesNothingElse) {
  auto ui = editing(ItemKind::SignIn);
  add_field(*ui, "Empty", "");
  ui->editor_item->username.set("CORP\\ana");
  ui->setup_text.set("no key here!");
  EXPECT_EQ(ui->save_item(false), NO_EFFECT);
  EXPECT_EQ(ui->editor_item->extra_count, 1u);
  EXPECT_EQ(ui->editor_item->username.as_str(), "CORP\\ana");
  EXPECT_FALSE(ui->scroll_to_focus);
  EXPECT_EQ(ui->setup_text.as_str(), "no key here!");  // left for the owner to correct
}

TEST(SaveItem, TidyingStaysWhenACheckFails) {
  auto ui = editing(ItemKind::SignIn);
  add_field(*ui, "A", "");
  add_field(*ui, "B", "kept");
  add_field(*ui, "C", "");
  add_field(*ui, "", "no name");
  ui->editor_item->expires.set("   ");
  ui->editor_item->username.set(" CORP\\ana ");
  agents_on(*ui, " https://API.Example.com/v1/x, ,Host.example:8443 , HTTPS://Upper.example");

  EXPECT_EQ(ui->save_item(false), NO_EFFECT);
  item::Item const& item = *ui->editor_item;
  EXPECT_EQ(ui->focus_field, FieldId::ExtraName);
  EXPECT_EQ(ui->focus_index, 1);
  ASSERT_EQ(item.extra_count, 2u);
  EXPECT_EQ(item.extra_fields[0].label.as_str(), "B");
  EXPECT_EQ(item.extra_fields[1].value.as_str(), "no name");
  EXPECT_TRUE(item.expires.empty());
  EXPECT_EQ(item.domain.as_str(), "CORP");
  EXPECT_EQ(item.username.as_str(), "ana");
  // The scheme goes only when written in lower case; the port stays.
  EXPECT_EQ(item.agent_policy.hosts.as_str(), "api.example.com,host.example:8443,https:");
}

TEST(SaveItem, DomainSplit) {
  struct Case {
    std::string_view username;
    std::string_view domain;
    std::string_view domain_after;
    std::string_view username_after;
  } const cases[] = {
      {"CORP\\ana", "", "CORP", "ana"},
      {"\\ana", "", "", "\\ana"},          // nothing before the backslash
      {"CORP\\", "", "", "CORP\\"},         // nothing after it
      {"A\\b\\c", "", "A", "b\\c"},         // split at the first one
      {"CORP\\ana", "HOME", "HOME", "CORP\\ana"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.username);
    auto ui = editing(ItemKind::SignIn);
    ui->editor_item->username.set(c.username);
    ui->editor_item->domain.set(c.domain);
    EXPECT_EQ(ui->save_item(false), effect(EffectCode::SaveEditorItem));
    EXPECT_EQ(ui->editor_item->domain.as_str(), c.domain_after);
    EXPECT_EQ(ui->editor_item->username.as_str(), c.username_after);
  }
}

TEST(SaveItem, HostsRewrittenOnlyForSignInsAndApiKeys) {
  auto ui = editing(ItemKind::PrivateNote);
  agents_on(*ui, "HTTPS://x");
  EXPECT_EQ(ui->save_item(false), effect(EffectCode::SaveEditorItem));
  EXPECT_EQ(ui->editor_item->agent_policy.hosts.as_str(), "HTTPS://x");
}

TEST(SaveItem, ReadyItemIsCleanedAndStamped) {
  auto ui = editing(ItemKind::PrivateNote);
  item::Item& note = *ui->editor_item;
  note.username.set("u");
  note.password.set("p");
  note.website.set("w");
  note.expires.set("2030-01-02");
  give_otp(note);
  ui->now_ms = 1'900'000'000'123;
  ui->message.set("old");
  EXPECT_EQ(ui->save_item(false), effect(EffectCode::SaveEditorItem));
  EXPECT_TRUE(note.username.empty() && note.password.empty() && note.website.empty() && note.expires.empty());
  EXPECT_FALSE(note.otp.has_value());
  EXPECT_EQ(note.updated, 1'900'000'000);
  EXPECT_TRUE(ui->message.empty());
  EXPECT_EQ(ui->focus_field, FieldId::None);

  ui = editing(ItemKind::ApiKey);
  ui->editor_item->username.set("u");
  give_otp(*ui->editor_item);
  ui->editor_item->expires.set("2030-12-31");
  add_field(*ui, "Renew", " 2031-06-07 ", item::FieldValueType::Date);
  EXPECT_EQ(ui->save_item(false), effect(EffectCode::SaveEditorItem));
  EXPECT_TRUE(ui->editor_item->username.empty());
  EXPECT_FALSE(ui->editor_item->otp.has_value());
  EXPECT_EQ(ui->editor_item->expires.as_str(), "12/31/2030");
  EXPECT_EQ(ui->editor_item->extra_fields[0].value.as_str(), "06/07/2031");
}

TEST(SaveItem, TitlesByKind) {
  struct Case {
    char const* why;
    ItemKind kind;
    void (*fill)(item::Item&);
    std::string_view title;
  } const cases[] = {
      {"sign-in with a website", ItemKind::SignIn, [](item::Item& i) { i.website.set("https://shop.example.com/x"); },
       "shop.example.com"},
      {"sign-in with a domain", ItemKind::SignIn, [](item::Item& i) { i.domain.set("CORP"); }, "CORP\\ana"},
      {"sign-in with a user name only", ItemKind::SignIn, [](item::Item&) {}, "ana"},
      {"sign-in with only a password", ItemKind::SignIn,
       [](item::Item& i) { i.username.clear(); i.password.set("pw"); }, "Sign-in"},
      {"API key with a website", ItemKind::ApiKey, [](item::Item& i) { i.website.set("api.vendor.example"); },
       "api.vendor.example"},
      {"API key without", ItemKind::ApiKey, [](item::Item&) {}, "API key or token"},
      {"two-step item by its issuer", ItemKind::TwoStepCode, [](item::Item& i) { i.otp->issuer.set("Bank"); }, "Bank"},
      {"two-step item by its account", ItemKind::TwoStepCode, [](item::Item& i) { i.otp->issuer.clear(); },
       "owner@example.com"},
      {"an unknown kind without two-step data is not filled", static_cast<ItemKind>(3), [](item::Item&) {}, "   "},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = editing(c.kind);
    ui->editor_item->title.set("   ");
    c.fill(*ui->editor_item);
    EXPECT_EQ(ui->save_item(false), effect(EffectCode::SaveEditorItem));
    EXPECT_EQ(ui->editor_item->title.as_str(), c.title);
  }
}

TEST(SaveItem, TwoStepQuestionForANewSignIn) {
  auto ui = editing(ItemKind::SignIn);
  ui->editor_is_new = true;
  ui->editor_item->website.set("https://shop.example");
  ui->message.set("old");
  host::ItemSource none = host::empty_item_source();
  support::DeterministicRandom random;

  // SaveItem asks first.
  EXPECT_EQ(ui->apply_action(none, Action::of(ActionKind::SaveItem), random.source()), NO_EFFECT);
  EXPECT_EQ(ui->mode, Mode::TwoStepQuestion);
  EXPECT_FALSE(ui->setup_open);
  EXPECT_TRUE(ui->message.empty());
  EXPECT_EQ(ui->focus_field, FieldId::None);

  // ShowSetup and SaveItem with no key: the setup key is asked for.
  EXPECT_EQ(ui->apply_action(none, Action::of(ActionKind::ShowSetup), random.source()), NO_EFFECT);
  EXPECT_EQ(ui->apply_action(none, Action::of(ActionKind::SaveItem), random.source()), NO_EFFECT);
  EXPECT_EQ(ui->message.as_str(), "Paste the setup key from the site.");
  EXPECT_EQ(ui->focus_field, FieldId::SetupText);

  // With a key it saves, the key's account taken from the title.
  ui->setup_text.set(SETUP_KEY);
  EXPECT_EQ(ui->apply_action(none, Action::of(ActionKind::SaveItem), random.source()),
            effect(EffectCode::SaveEditorItem));
  ASSERT_TRUE(ui->editor_item->otp.has_value());
  EXPECT_EQ(ui->editor_item->otp->account.as_str(), "Title");
}

TEST(SaveItem, SaveWithoutSetupDoesNotAskAgain) {
  auto ui = editing(ItemKind::SignIn);
  ui->editor_is_new = true;
  ui->editor_item->website.set("https://shop.example");
  host::ItemSource none = host::empty_item_source();
  support::DeterministicRandom random;
  EXPECT_EQ(ui->apply_action(none, Action::of(ActionKind::SaveItem), random.source()), NO_EFFECT);
  ASSERT_EQ(ui->mode, Mode::TwoStepQuestion);
  ui->setup_text.set("left over");
  EXPECT_EQ(ui->apply_action(none, Action::of(ActionKind::SaveWithoutSetup), random.source()),
            effect(EffectCode::SaveEditorItem));
  EXPECT_FALSE(ui->editor_item->otp.has_value());
  EXPECT_TRUE(all_zero(ui->setup_text));
}

TEST(SaveItem, WhoIsAsked) {
  struct Case {
    char const* why;
    bool is_new;
    std::string_view website;
    bool has_otp;
    std::string_view setup;
    Mode mode;
  } const cases[] = {
      {"new sign-in for a site", true, "https://a.example", false, "", Mode::TwoStepQuestion},
      {"an existing item", false, "https://a.example", false, "", Mode::Editor},
      {"no website", true, " ", false, "", Mode::Editor},
      {"already has a code", true, "https://a.example", true, "", Mode::Editor},
      {"a setup key typed already", true, "https://a.example", false, SETUP_KEY, Mode::Editor},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = editing(ItemKind::SignIn);
    ui->editor_is_new = c.is_new;
    ui->editor_item->website.set(c.website);
    if (c.has_otp) give_otp(*ui->editor_item);
    ui->setup_text.set(c.setup);
    Effect got = ui->save_item(false);
    EXPECT_EQ(ui->mode, c.mode);
    EXPECT_EQ(got.code, c.mode == Mode::Editor ? EffectCode::SaveEditorItem : EffectCode::NoEffect);
  }
}

TEST(SaveItem, SetupReplacesTwoStepData) {
  auto ui = editing(ItemKind::TwoStepCode);
  ui->editor_item->otp->issuer.set("Old");
  ui->setup_text.set("otpauth://totp/Bank:ana?secret=GEZDGNBVGY3TQOJQ&issuer=Bank");
  EXPECT_EQ(ui->save_item(false), effect(EffectCode::SaveEditorItem));
  EXPECT_EQ(ui->editor_item->otp->issuer.as_str(), "Bank");
  EXPECT_EQ(ui->editor_item->otp->account.as_str(), "ana");
}

TEST(SaveItem, SetupTextIgnoredByOtherKinds) {
  auto ui = editing(ItemKind::ApiKey);
  ui->setup_text.set("no key here!");
  EXPECT_EQ(ui->save_item(false), effect(EffectCode::SaveEditorItem));
  EXPECT_EQ(ui->setup_error, SetupError::None);
}

TEST(SaveItem, NoEditorNoSave) {
  auto ui = main_window();
  ui->setup_text.set(SETUP_KEY);
  EXPECT_EQ(ui->save_item(true), NO_EFFECT);
  EXPECT_TRUE(ui->message.empty());
}

// Every way out of the save leaves the working copies wiped.
TEST(SaveItem, SetupWorkingCopyWipedOnEveryPath) {
  struct Case {
    char const* why;
    std::unique_ptr<Ui> (*prepare)();
    bool confirmed;
    EffectCode code;
  } const cases[] = {
      {"no editor", [] { auto ui = main_window(); ui->setup_text.set(SETUP_KEY); return ui; }, false, EffectCode::NoEffect},
      {"setup text unreadable",
       [] { auto ui = editing(ItemKind::SignIn); ui->setup_text.set("123456789"); return ui; }, false, EffectCode::NoEffect},
      {"a later check fails",
       [] { auto ui = editing(ItemKind::SignIn); ui->setup_text.set(SETUP_KEY); ui->editor_item->expires.set("x"); return ui; },
       false, EffectCode::NoEffect},
      {"the two-step question",
       [] {
         auto ui = editing(ItemKind::SignIn);
         ui->editor_is_new = true;
         ui->editor_item->website.set("https://a.example");
         ui->setup_text.set("   ");
         return ui;
       },
       false, EffectCode::NoEffect},
      {"saved with the key",
       [] { auto ui = editing(ItemKind::SignIn); ui->setup_text.set(SETUP_KEY); return ui; }, true, EffectCode::SaveEditorItem},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = c.prepare();
    save::Scratch scratch;
    scratch.setup.set("stale");  // whatever the scratch held before is gone too
    EXPECT_EQ(save::save_item(*ui, c.confirmed, scratch).code, c.code);
    EXPECT_TRUE(all_zero(scratch.setup));
    EXPECT_FALSE(scratch.read.has_value());
  }
}

TEST(SaveItem, ReadSetupSecretLeavesNoCopyBehind) {
  // The parsed secret is wiped where it was read: only the item holds it afterwards.
  auto ui = editing(ItemKind::SignIn);
  ui->setup_text.set(SETUP_KEY);
  save::Scratch scratch;
  EXPECT_EQ(save::save_item(*ui, false, scratch), effect(EffectCode::SaveEditorItem));
  ASSERT_TRUE(ui->editor_item->otp.has_value());
  auto secret = ui->editor_item->otp->secret_bytes();
  ASSERT_FALSE(secret.empty());
  std::string_view secret_text(reinterpret_cast<char const*>(secret.data()), secret.size());
  EXPECT_FALSE(holds(scratch, secret_text));
}

}  // namespace
}  // namespace kelvane::ui
