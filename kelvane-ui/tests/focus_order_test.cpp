// The Tab order of every screen, mode and item kind, and Tab moving along it.
#include <gtest/gtest.h>

#include <vector>

#include "input_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using item::ItemKind;
using F = FieldId;

std::vector<FocusEntry> order_of(Ui const& ui) {
  FocusOrder const order = ui.focus_order();
  return {order.entries.begin(), order.entries.begin() + order.count};
}

void editing(Ui& ui, ItemKind kind, bool is_new, int extras = 0) {
  ui.editor_item = make_item(kind, "T");
  ui.editor_is_new = is_new;
  ui.mode = Mode::Editor;
  support::DeterministicRandom random(9);
  for (int i = 0; i < extras; ++i)
    EXPECT_TRUE(item::add_extra_field(*ui.editor_item, random.source(), "x", item::FieldValueType::Text, false));
}

TEST(FocusOrder, EveryScreenModeAndKind) {
  struct Case {
    char const* why;
    void (*setup)(Ui&);
    std::vector<FocusEntry> want;
  } const cases[] = {
      {"first run", [](Ui& ui) { ui.screen = Screen::CreateVault; }, {{F::Email}, {F::Password}, {F::PasswordConfirm}}},
      {"the Secret Key screen", [](Ui& ui) { ui.screen = Screen::SaveSecretKey; }, {}},
      {"unlock", [](Ui& ui) { ui.screen = Screen::Unlock; }, {{F::Password}}},
      {"account sign-in",
       [](Ui& ui) { ui.screen = Screen::AccountSignIn; ui.server_label.set("sync.example.com"); },
       {{F::Email}, {F::Password}, {F::SecretKeyInput}}},
      {"account sign-in, Ovix knew the account",
       [](Ui& ui) {
         ui.screen = Screen::AccountSignIn;
         ui.server_label.set("sync.example.com");
         ui.account_step = AccountStep::OvixKnown;
       },
       {{F::Password}, {F::SecretKeyInput}}},
      {"account sign-in without a sync server: no fields", [](Ui& ui) { ui.screen = Screen::AccountSignIn; }, {}},
      {"main window", [](Ui&) {}, {{F::Search}}},
      {"main window with an agent request", [](Ui& ui) { ui.agent_request_open = 1; }, {{F::Password}}},
      {"Windows Hello prompt", [](Ui& ui) { ui.mode = Mode::HelloPassword; }, {{F::Password}}},
      {"sync prompt", [](Ui& ui) { ui.mode = Mode::SyncPassword; }, {{F::Password}}},
      {"kind chooser", [](Ui& ui) { ui.mode = Mode::ChooseKind; }, {}},
      {"delete confirmation", [](Ui& ui) { ui.mode = Mode::ConfirmDelete; }, {}},
      {"two-step question", [](Ui& ui) { ui.mode = Mode::TwoStepQuestion; }, {}},
      {"two-step question with the setup field",
       [](Ui& ui) { ui.mode = Mode::TwoStepQuestion; ui.setup_open = true; }, {{F::SetupText}}},
      {"API key", [](Ui& ui) { editing(ui, ItemKind::ApiKey, false); },
       {{F::Title}, {F::ItemPassword}, {F::Website}, {F::Expiry}, {F::Note}}},
      {"API key, agents with a bearer token",
       [](Ui& ui) { editing(ui, ItemKind::ApiKey, false); ui.editor_item->agent_policy.allow = true; },
       {{F::Title}, {F::ItemPassword}, {F::Website}, {F::Expiry}, {F::AgentHosts}, {F::Note}}},
      {"API key, agents with a named header",
       [](Ui& ui) {
         editing(ui, ItemKind::ApiKey, false);
         ui.editor_item->agent_policy.allow = true;
         ui.editor_item->agent_policy.auth = item::AgentAuth::Header;
       },
       {{F::Title}, {F::ItemPassword}, {F::Website}, {F::Expiry}, {F::AgentHosts}, {F::AgentHeader}, {F::Note}}},
      {"a named header without agent access is not offered",
       [](Ui& ui) { editing(ui, ItemKind::ApiKey, false); ui.editor_item->agent_policy.auth = item::AgentAuth::Header; },
       {{F::Title}, {F::ItemPassword}, {F::Website}, {F::Expiry}, {F::Note}}},
      {"saved sign-in without two-step data: the setup field",
       [](Ui& ui) { editing(ui, ItemKind::SignIn, false); },
       {{F::Title}, {F::Username}, {F::ItemPassword}, {F::Website}, {F::Domain}, {F::SetupText}, {F::Note}}},
      {"new sign-in: no setup field yet", [](Ui& ui) { editing(ui, ItemKind::SignIn, true); },
       {{F::Title}, {F::Username}, {F::ItemPassword}, {F::Website}, {F::Domain}, {F::Note}}},
      {"sign-in with two-step data: no setup field",
       [](Ui& ui) { editing(ui, ItemKind::SignIn, false); give_otp(*ui.editor_item); },
       {{F::Title}, {F::Username}, {F::ItemPassword}, {F::Website}, {F::Domain}, {F::Note}}},
      {"sign-in with two extra fields",
       [](Ui& ui) { editing(ui, ItemKind::SignIn, false, 2); },
       {{F::Title}, {F::Username}, {F::ItemPassword}, {F::Website}, {F::Domain}, {F::SetupText},
        {F::ExtraName, 0}, {F::ExtraValue, 0}, {F::ExtraName, 1}, {F::ExtraValue, 1}, {F::Note}}},
      {"new two-step item", [](Ui& ui) { editing(ui, ItemKind::TwoStepCode, true); }, {{F::Title}, {F::SetupText}}},
      {"two-step item with its code and a field",
       [](Ui& ui) { editing(ui, ItemKind::TwoStepCode, false, 1); give_otp(*ui.editor_item); },
       {{F::Title}, {F::ExtraName, 0}, {F::ExtraValue, 0}}},
      {"private note: the note before the fields", [](Ui& ui) { editing(ui, ItemKind::PrivateNote, true, 1); },
       {{F::Title}, {F::Note}, {F::ExtraName, 0}, {F::ExtraValue, 0}}},
      {"the editor without its item", [](Ui& ui) { ui.mode = Mode::Editor; }, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = main_window();
    c.setup(*ui);
    EXPECT_EQ(order_of(*ui), c.want);
  }
}

TEST(FocusOrder, TabMovesAlongAndWraps) {
  Desk d;
  editing(*d.ui, ItemKind::PrivateNote, false, 2);
  d.ui->editor_item->note.set("line one\nline two");
  d.ui->focus_field = F::Title;
  d.ui->select_all_field = F::Title;
  EXPECT_EQ(d.key(KeyCode::Tab), NO_EFFECT);
  EXPECT_EQ(d.ui->focus_field, F::Note);
  EXPECT_EQ(d.ui->note_caret, 17u);  // entering the note puts the caret at its end
  EXPECT_EQ(d.ui->note_sel_anchor, 17u);
  EXPECT_TRUE(d.ui->scroll_to_focus);
  EXPECT_EQ(d.ui->select_all_field, F::None);

  struct Step {
    uint16_t modifiers;
    FocusEntry want;
  } const steps[] = {
      {0, {F::ExtraName, 0}}, {0, {F::ExtraValue, 0}}, {0, {F::ExtraName, 1}},  // the index counts
      {0, {F::ExtraValue, 1}}, {0, {F::Title}},                                // wraps around
      {MOD_SHIFT, {F::ExtraValue, 1}},                                         // and back
  };
  for (auto const& s : steps) {
    (void)d.key(KeyCode::Tab, s.modifiers);
    EXPECT_EQ((FocusEntry{d.ui->focus_field, d.ui->focus_index}), s.want);
  }
}

TEST(FocusOrder, FocusOutsideTheOrder) {
  Desk d;
  d.ui->screen = Screen::CreateVault;
  d.ui->focus_field = F::Search;  // not on this screen
  (void)d.key(KeyCode::Tab);
  EXPECT_EQ(d.ui->focus_field, F::Email);
  d.ui->focus_field = F::None;
  (void)d.key(KeyCode::Tab, MOD_SHIFT);
  EXPECT_EQ(d.ui->focus_field, F::PasswordConfirm);

  d.ui->screen = Screen::SaveSecretKey;  // an empty order leaves the focus alone
  d.ui->select_all_field = F::Search;
  (void)d.key(KeyCode::Tab);
  EXPECT_EQ(d.ui->focus_field, F::PasswordConfirm);
  EXPECT_EQ(d.ui->select_all_field, F::None);
}

}  // namespace
}  // namespace kelvane::ui
