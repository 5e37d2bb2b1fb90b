// Actions of the item editor, the date picker, the generator, the settings and the window, and
// the agent activity page: for each group of kinds, a table of (state before, action) to
// (effect with its parameter, state after).
#include <gtest/gtest.h>

#include <string>

#include "action_rows.hpp"
#include "kelvane/core/date.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;

void new_editor(Ui& ui, ItemKind kind) {
  ui.editor_item = make_item(kind, "", 7);
  ui.editor_is_new = true;
  ui.mode = Mode::Editor;
}

void with_extra(Ui& ui, item::FieldValueType type, bool concealed, std::string_view value) {
  edit(ui, SIGN_IN);
  support::DeterministicRandom random(5);
  auto index = item::add_extra_field(*ui.editor_item, random.source(), "Field", item::FieldValueType::Text, false);
  ASSERT_TRUE(index.has_value());
  // Set by hand so that a type no field should have, as read from a newer record, can be tried.
  ui.editor_item->extra_fields[*index].value_type = type;
  ui.editor_item->extra_fields[*index].concealed = concealed;
  ui.editor_item->extra_fields[*index].value.set(value);
}

item::ExtraField const& extra0(Ui const& ui) { return ui.editor_item->extra_fields[0]; }

TEST(Actions, Editor) {
  static Row const rows[] = {
      {"NewItem drops the editor's item", [](Ui& ui) { edit(ui, SIGN_IN); ui.setup_text.set(SECRET); },
       act(ActionKind::NewItem), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_FALSE(ui.editor_item.has_value());
         EXPECT_EQ(ui.mode, Mode::ChooseKind);
         EXPECT_FALSE(holds(ui, SECRET));
       }},
      {"CreateItem of an API key", [](Ui& ui) { ui.mode = Mode::ChooseKind; }, Action::with_u16(ActionKind::CreateItem, 5),
       NO_EFFECT,
       [](Ui const& ui) {
         ASSERT_TRUE(ui.editor_item.has_value());
         EXPECT_EQ(ui.editor_item->kind, ItemKind::ApiKey);
         EXPECT_EQ(ui.editor_item->vault_id, VAULT);
         EXPECT_EQ(ui.editor_item->created, static_cast<int64_t>(NOW_MS / 1000));
         EXPECT_TRUE(ui.editor_is_new);
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"CreateItem of a kind the interface does not make", [](Ui& ui) { ui.mode = Mode::ChooseKind; },
       Action::with_u16(ActionKind::CreateItem, 3), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item.has_value()); EXPECT_EQ(ui.mode, Mode::ChooseKind); }},
      {"EditItem copies the selected item", [](Ui& ui) { select(ui, API_KEY); ui.setup_error = SetupError::NotASetupKey; },
       act(ActionKind::EditItem), NO_EFFECT,
       [](Ui const& ui) {
         ASSERT_TRUE(ui.editor_item.has_value());
         EXPECT_EQ(ui.editor_item->item_id, vault()[API_KEY].item_id);
         EXPECT_FALSE(ui.editor_is_new || ui.editor_reveal);
         EXPECT_EQ(ui.setup_error, SetupError::None);
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"EditItem without selection", none, act(ActionKind::EditItem), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item.has_value()); }},
      {"CloseMode", [](Ui& ui) { edit(ui, SIGN_IN); ui.password.set(SECRET); ui.focus_field = FieldId::Title; },
       act(ActionKind::CloseMode), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.mode, Mode::None);
         EXPECT_FALSE(ui.editor_item.has_value());
         EXPECT_TRUE(all_zero(ui.password));
         EXPECT_FALSE(holds(ui, SECRET));
       }},
      {"Back from the two-step question",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.mode = Mode::TwoStepQuestion; ui.setup_open = true; ui.setup_text.set(SECRET); ui.setup_error = SetupError::ActivationCode; },
       act(ActionKind::Back), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_FALSE(ui.setup_open);
         EXPECT_TRUE(all_zero(ui.setup_text));
         EXPECT_EQ(ui.setup_error, SetupError::None);
         EXPECT_TRUE(ui.editor_item.has_value());
       }},
      {"Back elsewhere is a new item", [](Ui& ui) { edit(ui, SIGN_IN); }, act(ActionKind::Back), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::ChooseKind); EXPECT_FALSE(ui.editor_item.has_value()); }},
      {"ShowSetup", [](Ui& ui) { edit(ui, SIGN_IN); ui.mode = Mode::TwoStepQuestion; }, act(ActionKind::ShowSetup), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.setup_open); EXPECT_EQ(ui.focus_field, FieldId::SetupText); }},
      {"ShowSetup without an editor", none, act(ActionKind::ShowSetup), NO_EFFECT, [](Ui const& ui) { EXPECT_FALSE(ui.setup_open); }},
      {"UseSetupAsKey", [](Ui& ui) { edit(ui, CODE); ui.setup_text.set("  sk-live-123  "); ui.mode = Mode::TwoStepQuestion; },
       act(ActionKind::UseSetupAsKey), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->kind, ItemKind::ApiKey);
         EXPECT_FALSE(ui.editor_item->otp.has_value());
         EXPECT_EQ(ui.editor_item->password.as_str(), "sk-live-123");
         EXPECT_TRUE(all_zero(ui.setup_text));
         EXPECT_EQ(ui.mode, Mode::Editor);
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"ToggleEditorReveal of a saved item", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::ToggleEditorReveal),
       fx(EffectCode::WriteRevealAudit),
       [](Ui const& ui) { EXPECT_TRUE(ui.editor_reveal); EXPECT_EQ(ui.pending_audit->field_kind, AuditFieldKind::Key); }},
      {"ToggleEditorReveal of a new item", [](Ui& ui) { new_editor(ui, ItemKind::SignIn); ui.editor_item->password.set("x"); },
       act(ActionKind::ToggleEditorReveal), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.editor_reveal); EXPECT_FALSE(ui.pending_audit.has_value()); }},
      {"CopyEditorPassword of a saved item", [](Ui& ui) { edit(ui, SIGN_IN); }, act(ActionKind::CopyEditorPassword),
       fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.clipboard_text.as_str(), SECRET); EXPECT_TRUE(ui.pending_audit.has_value()); }},
      {"CopyEditorPassword of a new item is secret without audit",
       [](Ui& ui) { new_editor(ui, ItemKind::ApiKey); ui.editor_item->password.set("k"); },
       act(ActionKind::CopyEditorPassword), fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) { EXPECT_FALSE(ui.pending_audit.has_value()); EXPECT_EQ(ui.toast.as_str(), "Key copied. Clears in 30 seconds."); }},
      {"GenerateIntoEditor", [](Ui& ui) { edit(ui, SIGN_IN); ui.gen_length = 30; }, act(ActionKind::GenerateIntoEditor), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.editor_item->password.size(), 30u); EXPECT_TRUE(ui.editor_reveal); }},
      {"RemoveCode", [](Ui& ui) { edit(ui, CODE); }, act(ActionKind::RemoveCode), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item->otp.has_value()); }},
      {"AddField", [](Ui& ui) { edit(ui, FIELDS); ui.message.set("x"); }, act(ActionKind::AddField), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->extra_count, 3u);
         EXPECT_EQ(ui.focus_field, FieldId::ExtraName);
         EXPECT_EQ(ui.focus_index, 2);
         EXPECT_TRUE(ui.scroll_to_focus);
         EXPECT_TRUE(ui.message.empty());
       }},
      {"AddField with eight already",
       [](Ui& ui) {
         edit(ui, SIGN_IN);
         support::DeterministicRandom random;
         for (int i = 0; i < 8; ++i) (void)item::add_extra_field(*ui.editor_item, random.source(), "f", item::FieldValueType::Text, false);
         ui.focus_field = FieldId::Title;
       },
       act(ActionKind::AddField), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.message.as_str(), "An item holds up to 8 extra fields.");
         EXPECT_EQ(ui.focus_field, FieldId::Title);
       }},
      {"AddPresetField PIN of a sign-in", [](Ui& ui) { edit(ui, SIGN_IN); }, act(ActionKind::AddPresetField, 0), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(extra0(ui).label.as_str(), "PIN");
         EXPECT_EQ(extra0(ui).value_type, item::FieldValueType::SecretText);
         EXPECT_TRUE(extra0(ui).concealed);
         EXPECT_EQ(ui.focus_field, FieldId::ExtraValue);
       }},
      {"AddPresetField backup codes of a two-step item", [](Ui& ui) { edit(ui, CODE); }, act(ActionKind::AddPresetField, 0),
       NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(extra0(ui).label.as_str(), "Backup codes");
         EXPECT_EQ(extra0(ui).value_type, item::FieldValueType::MultiLineText);
         EXPECT_TRUE(extra0(ui).concealed);
       }},
      {"AddPresetField Used by of an API key", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::AddPresetField, 2), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(extra0(ui).label.as_str(), "Used by"); EXPECT_FALSE(extra0(ui).concealed); }},
      {"AddPresetField beyond the presets", [](Ui& ui) { edit(ui, CODE); }, act(ActionKind::AddPresetField, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.editor_item->extra_count, 0u); }},
      {"AddPresetField of a note", [](Ui& ui) { new_editor(ui, ItemKind::PrivateNote); }, act(ActionKind::AddPresetField, 0),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.editor_item->extra_count, 0u); }},
      {"RemoveField", [](Ui& ui) { edit(ui, FIELDS); ui.focus_field = FieldId::ExtraName; }, act(ActionKind::RemoveField, 0),
       NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->extra_count, 1u);
         EXPECT_EQ(extra0(ui).label.as_str(), "Plan");
         EXPECT_EQ(ui.focus_field, FieldId::None);
       }},
      {"ToggleAgentAccess on a sign-in takes the host and Basic",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->website.set("https://MAIL.Example.com/login"); },
       act(ActionKind::ToggleAgentAccess), NO_EFFECT,
       [](Ui const& ui) {
         auto const& policy = ui.editor_item->agent_policy;
         EXPECT_TRUE(policy.allow);
         EXPECT_EQ(policy.hosts.as_str(), "mail.example.com");
         EXPECT_EQ(policy.auth, item::AgentAuth::Basic);
         EXPECT_EQ(ui.focus_field, FieldId::AgentHosts);
         EXPECT_TRUE(ui.scroll_to_focus);
       }},
      {"ToggleAgentAccess keeps hosts already written and an API key's bearer form",
       [](Ui& ui) { edit(ui, API_KEY); ui.editor_item->website.set("https://a.example"); ui.editor_item->agent_policy.hosts.set("b.example"); },
       act(ActionKind::ToggleAgentAccess), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->agent_policy.hosts.as_str(), "b.example");
         EXPECT_EQ(ui.editor_item->agent_policy.auth, item::AgentAuth::Bearer);
       }},
      {"ToggleAgentAccess off", [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->agent_policy.allow = true; },
       act(ActionKind::ToggleAgentAccess), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.editor_item->agent_policy.allow); EXPECT_EQ(ui.focus_field, FieldId::None); }},
      {"SetAgentAuth Basic", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::SetAgentAuth, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.editor_item->agent_policy.auth, item::AgentAuth::Basic); }},
      {"SetAgentAuth above 2 is the named header", [](Ui& ui) { edit(ui, API_KEY); }, act(ActionKind::SetAgentAuth, 7),
       NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.editor_item->agent_policy.auth, item::AgentAuth::Header);
         EXPECT_EQ(ui.focus_field, FieldId::AgentHeader);
       }},
      {"an editor action without an editor", none, act(ActionKind::RemoveCode), NO_EFFECT, same},
  };
  run(rows);
}

TEST(Actions, ValueTypeCycle) {
  using item::FieldValueType;
  struct Case {
    char const* why;
    FieldValueType type;
    bool concealed;
    std::string_view value;
    FieldValueType next_type;
    bool next_concealed;
    std::string_view next_value;
  } const cases[] = {
      {"text to hidden", FieldValueType::Text, false, "a b", FieldValueType::SecretText, true, "a b"},
      {"hidden to date, a date kept and rewritten", FieldValueType::SecretText, true, "2027-03-04", FieldValueType::Date, false,
       "03/04/2027"},
      {"hidden to date, not a date emptied", FieldValueType::SecretText, true, "soon", FieldValueType::Date, false, ""},
      {"date to lines", FieldValueType::Date, false, "03/04/2027", FieldValueType::MultiLineText, false, "03/04/2027"},
      {"lines to hidden lines keep their line feeds", FieldValueType::MultiLineText, false, "a\nb", FieldValueType::MultiLineText,
       true, "a\nb"},
      {"hidden lines to text joins the lines", FieldValueType::MultiLineText, true, "one\ntwo\n\nthree", FieldValueType::Text,
       false, "one two  three"},
      {"hidden text shown as plain counts as hidden", FieldValueType::SecretText, false, "x", FieldValueType::Date, false, ""},
      {"a date marked concealed counts as a date", FieldValueType::Date, true, "x", FieldValueType::MultiLineText, false, "x"},
      {"an unknown type counts as text", FieldValueType::OtpParams, false, "x", FieldValueType::SecretText, true, "x"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = main_window();
    with_extra(*ui, c.type, c.concealed, c.value);
    support::DeterministicRandom random;
    EXPECT_EQ(ui->apply_action(vault().items.source(), act(ActionKind::CycleFieldType, 0), random.source()), NO_EFFECT);
    EXPECT_EQ(extra0(*ui).value_type, c.next_type);
    EXPECT_EQ(extra0(*ui).concealed, c.next_concealed);
    EXPECT_EQ(extra0(*ui).value.as_str(), c.next_value);
  }
}

int64_t day(int64_t y, int64_t m, int64_t d) { return *date::from_civil(y, m, d); }
uint64_t noon_ms(int64_t y, int64_t m, int64_t d) { return static_cast<uint64_t>(day(y, m, d) + 43200) * 1000; }

void picker_on_expiry(Ui& ui) {
  edit(ui, SIGN_IN);
  ui.date_picker_field = FieldId::Expiry;
  ui.message.set("x");
}

void calendar(Ui& ui, uint64_t year, uint64_t month) {
  ui.cal_year = year;
  ui.cal_month = month;
}

std::string_view expiry(Ui const& ui) { return ui.editor_item->expires.as_str(); }

TEST(Actions, DatePicker) {
  static Row const rows[] = {
      {"OpenDatePicker on a date shows its month", [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->expires.set("11/30/2031"); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::Expiry), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.date_picker_field, FieldId::Expiry);
         EXPECT_EQ(ui.focus_field, FieldId::Expiry);
         EXPECT_EQ(ui.cal_year, 2031u);
         EXPECT_EQ(ui.cal_month, 11u);
       }},
      {"OpenDatePicker on an empty field shows today's month",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.now_ms = noon_ms(2030, 7, 9); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::Expiry), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 2030u); EXPECT_EQ(ui.cal_month, 7u); }},
      {"OpenDatePicker on a field that is no date", [](Ui& ui) { edit(ui, SIGN_IN); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::Title), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.date_picker_field, FieldId::None); }},
      {"OpenDatePicker on a date extra field",
       [](Ui& ui) { with_extra(ui, item::FieldValueType::Date, false, "02/01/2029"); },
       Action::with_field(ActionKind::OpenDatePicker, FieldId::ExtraValue, 0), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.date_picker_field, FieldId::ExtraValue);
         EXPECT_EQ(ui.focus_index, 0);
         EXPECT_EQ(ui.cal_month, 2u);
       }},
      {"StepMonth back from January 1970 holds the year", [](Ui& ui) { calendar(ui, 1970, 1); },
       Action::with_signed(ActionKind::StepMonth, -1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 1970u); EXPECT_EQ(ui.cal_month, 12u); }},
      {"StepMonth on from December 9999 holds the year", [](Ui& ui) { calendar(ui, 9999, 12); },
       Action::with_signed(ActionKind::StepMonth, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 9999u); EXPECT_EQ(ui.cal_month, 1u); }},
      {"StepMonth across a year", [](Ui& ui) { calendar(ui, 2026, 11); }, Action::with_signed(ActionKind::StepMonth, 3),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 2027u); EXPECT_EQ(ui.cal_month, 2u); }},
      {"StepMonth back across a year", [](Ui& ui) { calendar(ui, 2026, 2); }, Action::with_signed(ActionKind::StepMonth, -14),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.cal_year, 2024u); EXPECT_EQ(ui.cal_month, 12u); }},
      {"PickDay", [](Ui& ui) { picker_on_expiry(ui); calendar(ui, 2027, 2); }, act(ActionKind::PickDay, 28), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(expiry(ui), "02/28/2027");
         EXPECT_EQ(ui.date_picker_field, FieldId::None);
         EXPECT_TRUE(ui.message.empty());
       }},
      {"PickDay that does not exist", [](Ui& ui) { picker_on_expiry(ui); calendar(ui, 2027, 2); }, act(ActionKind::PickDay, 29),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), ""); EXPECT_EQ(ui.date_picker_field, FieldId::Expiry); }},
      {"PickQuickDate 365 from 29 February", [](Ui& ui) { picker_on_expiry(ui); ui.now_ms = noon_ms(2028, 2, 29); },
       Action::with_u16(ActionKind::PickQuickDate, 365), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(expiry(ui), "02/28/2029"); EXPECT_EQ(ui.date_picker_field, FieldId::None); }},
      {"PickQuickDate 365 is the same day next year", [](Ui& ui) { picker_on_expiry(ui); ui.now_ms = noon_ms(2027, 2, 28); },
       Action::with_u16(ActionKind::PickQuickDate, 365), NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), "02/28/2028"); }},
      {"PickQuickDate 30 days", [](Ui& ui) { picker_on_expiry(ui); ui.now_ms = noon_ms(2028, 2, 15); },
       Action::with_u16(ActionKind::PickQuickDate, 30), NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), "03/16/2028"); }},
      {"PickQuickDate into an extra field",
       [](Ui& ui) {
         with_extra(ui, item::FieldValueType::Date, false, "01/01/2020");
         ui.date_picker_field = FieldId::ExtraValue;
         ui.now_ms = noon_ms(2028, 1, 1);
       },
       Action::with_u16(ActionKind::PickQuickDate, 7), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(extra0(ui).value.as_str(), "01/08/2028"); }},
      {"ClearDate", [](Ui& ui) { picker_on_expiry(ui); ui.editor_item->expires.set("01/02/2030"); }, act(ActionKind::ClearDate),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(expiry(ui), ""); EXPECT_EQ(ui.date_picker_field, FieldId::None); }},
      {"CloseDatePicker", picker_on_expiry, act(ActionKind::CloseDatePicker), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.date_picker_field, FieldId::None); EXPECT_EQ(ui.message.as_str(), "x"); }},
  };
  run(rows);
}

TEST(Actions, Generator) {
  static Row const rows[] = {
      {"StepLength below 8 stays 8", [](Ui& ui) { ui.gen_length = 8; }, Action::with_signed(ActionKind::StepLength, -1),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.gen_length, 8u); EXPECT_EQ(ui.generated.size(), 8u); }},
      {"StepLength above 64 stays 64", [](Ui& ui) { ui.gen_length = 64; }, Action::with_signed(ActionKind::StepLength, 1),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.gen_length, 64u); EXPECT_EQ(ui.generated.size(), 64u); }},
      {"StepLength by four", none, Action::with_signed(ActionKind::StepLength, 4), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.gen_length, 28u); }},
      {"ToggleGenOption upper", none, act(ActionKind::ToggleGenOption, 1), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.gen_upper); EXPECT_TRUE(ui.gen_lower); EXPECT_EQ(ui.generated.size(), 24u); }},
      {"ToggleGenOption 9 is look-alikes", none, act(ActionKind::ToggleGenOption, 9), NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.gen_avoid_lookalikes); }},
      {"ToggleGenOption off the last class leaves lower case",
       [](Ui& ui) { ui.gen_upper = ui.gen_digits = ui.gen_symbols = false; }, act(ActionKind::ToggleGenOption, 0), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_TRUE(ui.gen_lower);
         for (uint8_t b : ui.generated.raw()) EXPECT_TRUE(b >= 'a' && b <= 'z');
       }},
      {"Regenerate", [](Ui& ui) { ui.generated.set("old"); }, act(ActionKind::Regenerate), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.generated.size(), 24u); }},
      {"CopyGenerated", [](Ui& ui) { ui.generated.set("g3n"); }, act(ActionKind::CopyGenerated), fx(EffectCode::CopyToClipboard, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.clipboard_text.as_str(), "g3n"); EXPECT_EQ(ui.toast.as_str(), "Password copied. Clears in 30 seconds."); }},
      {"CopyGenerated of nothing", none, act(ActionKind::CopyGenerated), NO_EFFECT, same},
  };
  run(rows);
}

TEST(Actions, GeneratorFailureKeepsThePassword) {
  auto ui = main_window();
  ui->generated.set("kept");
  support::FailingRandom dead;
  EXPECT_EQ(ui->apply_action(vault().items.source(), act(ActionKind::Regenerate), dead.source()), NO_EFFECT);
  EXPECT_EQ(ui->generated.as_str(), "kept");
}

TEST(Actions, SettingsAndWindow) {
  static Row const rows[] = {
      {"OpenSettings", [](Ui& ui) { ui.page_scroll = 10; }, act(ActionKind::OpenSettings), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.page, Page::Settings); EXPECT_EQ(ui.page_scroll, 0); }},
      {"TogglePref clear clipboard", none, act(ActionKind::TogglePref, 1), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_FALSE(ui.prefs.clear_clipboard); EXPECT_TRUE(ui.prefs.idle_lock); }},
      {"TogglePref hello on open", none, act(ActionKind::TogglePref, 6), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_FALSE(ui.prefs.hello_on_open); }},
      {"TogglePref above 6 is the idle lock", none, act(ActionKind::TogglePref, 40), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_FALSE(ui.prefs.idle_lock); }},
      {"SetAppearance", none, act(ActionKind::SetAppearance, 2), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_EQ(ui.prefs.appearance, Appearance::Dark); }},
      {"SetOnClose above 2 reads as 2", none, act(ActionKind::SetOnClose, 9), fx(EffectCode::SavePrefs),
       [](Ui const& ui) { EXPECT_EQ(ui.prefs.on_close, OnClose::Quit); }},
      {"ToggleHelloUnlock off", [](Ui& ui) { ui.quick_unlock_on = true; }, act(ActionKind::ToggleHelloUnlock),
       fx(EffectCode::TurnOffHelloUnlock), same},
      {"ToggleHelloUnlock asks for the password", [](Ui& ui) { ui.hello_available = true; ui.password.set(SECRET); },
       act(ActionKind::ToggleHelloUnlock), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::HelloPassword); EXPECT_EQ(ui.focus_field, FieldId::Password); EXPECT_TRUE(all_zero(ui.password)); }},
      {"ToggleHelloUnlock without Hello", none, act(ActionKind::ToggleHelloUnlock), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::None); }},
      {"TurnOnHello", [](Ui& ui) { ui.mode = Mode::HelloPassword; ui.password.set("pw"); }, act(ActionKind::TurnOnHello),
       fx(EffectCode::StartHelloSetup), [](Ui const& ui) { EXPECT_TRUE(ui.busy); }},
      {"TurnOnHello without password", [](Ui& ui) { ui.mode = Mode::HelloPassword; }, act(ActionKind::TurnOnHello), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your account password."); }},
      {"ToggleVetora", none, act(ActionKind::ToggleVetora), fx(EffectCode::ApplyVetoraSwitch),
       [](Ui const& ui) { EXPECT_TRUE(ui.vetora_on); }},
      {"UseVetoraItem", [](Ui& ui) { ui.vetora_item_count = 2; }, act(ActionKind::UseVetoraItem, 1), fx(EffectCode::SetVetoraItem, 1),
       same},
      {"UseVetoraItem beyond the list", [](Ui& ui) { ui.vetora_item_count = 2; }, act(ActionKind::UseVetoraItem, 2), NO_EFFECT, same},
      {"AskSyncPassword", [](Ui& ui) { ui.password.set(SECRET); ui.message.set("x"); }, act(ActionKind::AskSyncPassword), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::SyncPassword); EXPECT_TRUE(all_zero(ui.password) && ui.message.empty()); }},
      {"TurnOnSyncOvix with Ovix", [](Ui& ui) { ui.password.set("pw"); ui.ovix_available = true; }, act(ActionKind::TurnOnSyncOvix),
       fx(EffectCode::StartTurnOnSync, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::WaitingForOvix); EXPECT_TRUE(ui.busy); }},
      {"TurnOnSyncOvix without Ovix", [](Ui& ui) { ui.password.set("pw"); }, act(ActionKind::TurnOnSyncOvix),
       fx(EffectCode::StartTurnOnSync, 0), [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::Start); }},
      {"TurnOnSync", [](Ui& ui) { ui.password.set("pw"); ui.ovix_available = true; }, act(ActionKind::TurnOnSync),
       fx(EffectCode::StartTurnOnSync, 0), [](Ui const& ui) { EXPECT_EQ(ui.account_step, AccountStep::Start); }},
      {"TurnOnSync while busy", [](Ui& ui) { ui.password.set("pw"); ui.busy = true; }, act(ActionKind::TurnOnSync), NO_EFFECT, same},
      {"TurnOnSync without password", none, act(ActionKind::TurnOnSync), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.focus_field, FieldId::Password); EXPECT_FALSE(ui.busy); }},
      {"SyncNow", [](Ui& ui) { ui.sync_on = true; ui.sync_status.set("Synced."); }, act(ActionKind::SyncNow),
       fx(EffectCode::StartSyncNow), [](Ui const& ui) { EXPECT_TRUE(ui.sync_running); EXPECT_TRUE(ui.sync_status.empty()); }},
      {"SyncNow while one runs", [](Ui& ui) { ui.sync_on = true; ui.sync_running = true; }, act(ActionKind::SyncNow), NO_EFFECT, same},
      {"SyncNow with sync off", none, act(ActionKind::SyncNow), NO_EFFECT, [](Ui const& ui) { EXPECT_FALSE(ui.sync_running); }},
      {"KeepRunning remembered", [](Ui& ui) { ui.close_dialog = true; ui.close_dont_ask = true; }, act(ActionKind::KeepRunning),
       fx(EffectCode::HideToTray),
       [](Ui const& ui) { EXPECT_FALSE(ui.close_dialog); EXPECT_EQ(ui.prefs.on_close, OnClose::KeepRunning); }},
      {"QuitApp asked again next time", [](Ui& ui) { ui.close_dialog = true; }, act(ActionKind::QuitApp), fx(EffectCode::QuitNow),
       [](Ui const& ui) { EXPECT_FALSE(ui.close_dialog); EXPECT_EQ(ui.prefs.on_close, OnClose::Ask); }},
      {"QuitApp remembered", [](Ui& ui) { ui.close_dialog = true; ui.close_dont_ask = true; }, act(ActionKind::QuitApp),
       fx(EffectCode::QuitNow), [](Ui const& ui) { EXPECT_EQ(ui.prefs.on_close, OnClose::Quit); }},
      {"CancelClose", [](Ui& ui) { ui.close_dialog = true; }, act(ActionKind::CancelClose), NO_EFFECT,
       [](Ui const& ui) { EXPECT_FALSE(ui.close_dialog); }},
      {"ToggleDontAsk", none, act(ActionKind::ToggleDontAsk), NO_EFFECT, [](Ui const& ui) { EXPECT_TRUE(ui.close_dont_ask); }},
  };
  run(rows);
}

void open_entry(Ui& ui, std::string_view link) {
  ui.activity_row_count = 3;
  ui.activity_open = 1;
  ui.link_text.set(link);
  ui.focus_field = FieldId::Link;
}

constexpr std::string_view TICKET_MESSAGE = "Give a ticket key like OTH-2151, or an address that starts with https://.";

TEST(Actions, Activity) {
  static Row const rows[] = {
      {"OpenActivity", [](Ui& ui) { ui.activity_open = 2; ui.page_scroll = 5; }, act(ActionKind::OpenActivity),
       fx(EffectCode::LoadActivity),
       [](Ui const& ui) { EXPECT_EQ(ui.page, Page::Activity); EXPECT_EQ(ui.activity_open, 255); EXPECT_EQ(ui.page_scroll, 0); }},
      {"SetSeverityFilter 7 sets 3", none, act(ActionKind::SetSeverityFilter, 7), fx(EffectCode::LoadActivity),
       [](Ui const& ui) { EXPECT_EQ(ui.activity_severity, 3); }},
      {"SetAgentFilter 9 with three names sets 3", [](Ui& ui) { ui.activity_agent_count = 3; ui.activity_open = 0; },
       act(ActionKind::SetAgentFilter, 9), fx(EffectCode::LoadActivity),
       [](Ui const& ui) { EXPECT_EQ(ui.activity_agent, 3); EXPECT_EQ(ui.activity_open, 255); }},
      {"ToggleActivityEntry opens", [](Ui& ui) { ui.concern_text.set("c"); ui.link_text.set("l"); ui.concern_error.set("e"); },
       act(ActionKind::ToggleActivityEntry, 4), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.activity_open, 4);
         EXPECT_TRUE(all_zero(ui.concern_text) && all_zero(ui.link_text) && all_zero(ui.concern_error));
       }},
      {"ToggleActivityEntry closes the open one", [](Ui& ui) { ui.activity_open = 4; }, act(ActionKind::ToggleActivityEntry, 4),
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.activity_open, 255); }},
      {"AddConcern", [](Ui& ui) { open_entry(ui, ""); ui.concern_text.set("odd"); }, act(ActionKind::AddConcern),
       fx(EffectCode::AddConcernNote, 1),
       [](Ui const& ui) { EXPECT_EQ(ui.toast.as_str(), "Concern added."); EXPECT_EQ(ui.focus_field, FieldId::None); }},
      {"AddConcern with no entry open", [](Ui& ui) { ui.activity_row_count = 3; }, act(ActionKind::AddConcern), NO_EFFECT, same},
      {"AddLink with a ticket key", [](Ui& ui) { open_entry(ui, " OTH-2151 "); ui.concern_error.set("old"); },
       act(ActionKind::AddLink), fx(EffectCode::AddLinkNote, 1),
       [](Ui const& ui) { EXPECT_TRUE(ui.concern_error.empty()); EXPECT_EQ(ui.toast.as_str(), "Link added."); }},
      {"AddLink ticket of eleven letters", [](Ui& ui) { open_entry(ui, "ABCDEFGHIJK-12"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE);
         EXPECT_EQ(ui.focus_field, FieldId::Link);
         EXPECT_TRUE(ui.toast.empty());
       }},
      {"AddLink ticket without digits", [](Ui& ui) { open_entry(ui, "OTH-"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE); }},
      {"AddLink ticket of eight digits", [](Ui& ui) { open_entry(ui, "OTH-12345678"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE); }},
      {"AddLink link of 10 bytes", [](Ui& ui) { open_entry(ui, "http://a.b"); }, act(ActionKind::AddLink), NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.concern_error.as_str(), TICKET_MESSAGE); }},
      {"AddLink link of 11 bytes", [](Ui& ui) { open_entry(ui, "http://a.bc"); }, act(ActionKind::AddLink),
       fx(EffectCode::AddLinkNote, 1), same},
      {"AddLink with the open row beyond the rows", [](Ui& ui) { open_entry(ui, "OTH-1"); ui.activity_open = 3; },
       act(ActionKind::AddLink), NO_EFFECT, [](Ui const& ui) { EXPECT_TRUE(ui.concern_error.empty()); }},
  };
  run(rows);
}

// Kinds 38..47 reach the copy code through apply_action; the menu-only kinds stay inert.
TEST(Actions, CopyKindsReachTheCopyCode) {
  auto ui = main_window();
  select(*ui, SIGN_IN);
  support::DeterministicRandom random;
  EXPECT_EQ(ui->apply_action(vault().items.source(), act(ActionKind::CopyTitle), random.source()),
            fx(EffectCode::CopyToClipboard, 0));
  EXPECT_EQ(ui->clipboard_text.as_str(), "Mail");
  EXPECT_EQ(ui->toast.as_str(), "Title copied.");
  for (auto kind : {ActionKind::CopyNote, ActionKind::SelectAll, ActionKind::MenuTextField})
    EXPECT_EQ(ui->apply_action(vault().items.source(), act(kind), random.source()), NO_EFFECT);
}

}  // namespace
}  // namespace kelvane::ui
