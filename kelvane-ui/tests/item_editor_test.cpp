// The item editor drawn over the main window and clicked as the owner clicks: the bottom buttons
// by kind and state, the revealed secret, suggestions, the agent settings, extra fields in their
// shapes, the measured height with its second pass, scrolling with its clips, Tab keeping the
// focused field in view, the date field and the calendar.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvane/support/random.hpp"
#include "kelvane/ui/view/editor.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_fixtures.hpp"
#include "screen_kit/pass_fixture.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using item::FieldValueType;
using item::ItemKind;
using ui::FieldId;

// The sheet in a 1120 x 740 window.
constexpr int32_t SHEET_X = 260, X0 = 288, C = 544;

void open(ui::Ui& ui, item::Item const& item, bool is_new) {
  ui.editor_item = item;
  ui.editor_is_new = is_new;
  ui.mode = ui::Mode::Editor;
}

void add_field(item::Item& item, std::string_view label, FieldValueType type, bool concealed = false,
               std::string_view value = "") {
  support::DeterministicRandom random(static_cast<uint8_t>(90 + item.extra_count));
  auto const index = item::add_extra_field(item, random.source(), label, type, concealed);
  ASSERT_TRUE(index.has_value());
  item.extra_fields[*index].value.set(value);
}

// The sheet's card: the first surface fill of radius 16 after the veil.
Rect sheet_of(DrawRecord const& record) {
  for (auto const* fill : record.fills(LIGHT_PALETTE.surface))
    if (fill->radius == 16) return fill->rect;
  return Rect{};
}

// The scroll area of a sheet without an error line.
Rect scroll_area(Rect sheet) { return Rect{sheet.x + 1, sheet.y + 72, sheet.w - 2, sheet.h - 80 - 72}; }

TEST(ItemEditor, PrimaryButtonReadsNextOnlyBeforeTheTwoStepQuestion) {
  struct Case {
    char const* why;
    ItemKind kind;
    bool is_new;
    std::string_view website;
    bool with_code;
    std::string_view primary;
  } const cases[] = {
      {"new sign-in with a website", ItemKind::SignIn, true, "https://forum.example.net", false, "Next"},
      {"new sign-in, website of spaces", ItemKind::SignIn, true, "  \t ", false, "Save"},
      {"new sign-in without a website", ItemKind::SignIn, true, "", false, "Save"},
      {"new sign-in that already has a code", ItemKind::SignIn, true, "https://forum.example.net", true, "Save"},
      {"a sign-in being edited", ItemKind::SignIn, false, "https://forum.example.net", false, "Save"},
      {"new API key with a website", ItemKind::ApiKey, true, "https://api.example.net", false, "Save"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Screen h(1120, 740);
    item::Item item = make_item(c.kind, "Forum", 30);
    item.website.set(c.website);
    if (c.with_code) item.otp = h.items[MAIL].otp;
    open(*h.ui, item, c.is_new);
    h.draw();
    Rect const save = h.region(ActionKind::SaveItem);
    int32_t const pw = h.label(c.primary) + 48;
    Rect const sheet = sheet_of(h.record);
    EXPECT_EQ(save, (Rect{X0 + C - pw, sheet.y + sheet.h - 64, pw, 36}));
    auto const* label = h.record.text(c.primary);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->colour, LIGHT_PALETTE.on_accent);
    Rect const cancel = h.region(ActionKind::CloseMode);
    EXPECT_EQ(cancel.x + cancel.w, save.x - 12);
  }
}

TEST(ItemEditor, BackOrSaveAsApiKeyAtTheLeft) {
  struct Case {
    char const* why;
    ItemKind kind;
    bool is_new;
    bool setup_error;
    ActionKind left;  // Nothing: no button there
  } const cases[] = {
      {"new two-step item", ItemKind::TwoStepCode, true, false, ActionKind::Back},
      {"new two-step item, not a setup key", ItemKind::TwoStepCode, true, true, ActionKind::UseSetupAsKey},
      {"new sign-in after the same error", ItemKind::SignIn, true, true, ActionKind::Back},
      {"an item being edited", ItemKind::TwoStepCode, false, true, ActionKind::Nothing},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Screen h(1120, 740);
    open(*h.ui, make_item(c.kind, "Build server", 31), c.is_new);
    if (c.setup_error) h.ui->setup_error = ui::SetupError::NotASetupKey;
    h.draw();
    Rect const sheet = sheet_of(h.record);
    bool const back = region_for(*h.ui, ActionKind::Back).has_value();
    bool const as_key = region_for(*h.ui, ActionKind::UseSetupAsKey).has_value();
    EXPECT_EQ(back, c.left == ActionKind::Back);
    EXPECT_EQ(as_key, c.left == ActionKind::UseSetupAsKey);
    if (c.left == ActionKind::UseSetupAsKey) {
      EXPECT_EQ(h.region(ActionKind::UseSetupAsKey),
                (Rect{X0, sheet.y + sheet.h - 64, h.label("Save as API key") + 32, 36}));
    }
  }
  // Taking it up: the text becomes the key of a new API key.
  Screen h("editor-two-step-not-a-key");
  ASSERT_TRUE(h.click(ActionKind::UseSetupAsKey).has_value());
  EXPECT_EQ(h.ui->editor_item->kind, ItemKind::ApiKey);
  EXPECT_EQ(h.ui->editor_item->password.as_str(), "ghp_made-up-token-0000");
  h.draw();
  EXPECT_NE(h.record.text("New API key or token"), nullptr);
  EXPECT_TRUE(region_for(*h.ui, ActionKind::Back).has_value());
}

TEST(ItemEditor, RevealedSecretIsMonospacedOnlyForSignIns) {
  struct Case {
    std::size_t item;
    bool reveal;
    std::string_view button;
    bool shown;      // the secret drawn as it is
    bool monospace;  // in the monospaced face, character by character
  } const cases[] = {
      {MAIL, false, "Show", false, false},
      {MAIL, true, "Hide", true, true},
      {GATEWAY, false, "Show", false, false},
      {GATEWAY, true, "Hide", true, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + (c.reveal ? " revealed" : ""));
    Screen h(1120, 740);
    open(*h.ui, h.items[c.item], false);
    h.ui->editor_reveal = c.reveal;
    h.draw();
    EXPECT_NE(h.record.text(c.button), nullptr);
    auto const* secret = h.record.text(h.items[c.item].password.as_str());
    EXPECT_EQ(secret != nullptr, c.shown);
    if (secret != nullptr) {
      EXPECT_EQ(secret->per_character, c.monospace);
    }
    Rect const field = h.focus_region(FieldId::ItemPassword);
    int32_t const show_w = h.label(c.button), copy_w = h.label("Copy");
    int32_t const buttons = c.item == MAIL ? show_w + copy_w + h.label("Generate") + 176 : show_w + copy_w + 136;
    EXPECT_EQ(field.w, 600 - buttons);
    EXPECT_EQ(region_for(*h.ui, ActionKind::GenerateIntoEditor).has_value(), c.item == MAIL);
  }
}

TEST(ItemEditor, SuggestionsLeaveOutFieldsTheItemHas) {
  struct Case {
    char const* why;
    ItemKind kind;
    std::string_view existing;
    std::vector<std::string_view> offered;
  } const cases[] = {
      {"a fresh sign-in", ItemKind::SignIn, "", {"PIN", "Security question", "Account number"}},
      {"a sign-in with a field named pin", ItemKind::SignIn, "pin", {"Security question", "Account number"}},
      {"a longer name is another field", ItemKind::SignIn, "pin code", {"PIN", "Security question", "Account number"}},
      {"an API key with scopes", ItemKind::ApiKey, "SCOPES", {"Organization", "Used by"}},
      {"a two-step item", ItemKind::TwoStepCode, "", {"Backup codes"}},
      {"a private note", ItemKind::PrivateNote, "", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Screen h(1120, 740);
    item::Item item = make_item(c.kind, "T", 32);
    if (!c.existing.empty()) add_field(item, c.existing, FieldValueType::Text);
    open(*h.ui, item, true);
    h.ui->editor_scroll = 10'000;
    h.draw();
    h.draw();
    std::vector<std::string_view> offered;
    for (auto const& region : regions_of(*h.ui, ActionKind::AddPresetField)) {
      static constexpr std::string_view SIGN_IN[] = {"PIN", "Security question", "Account number"};
      static constexpr std::string_view API_KEY[] = {"Scopes", "Organization", "Used by"};
      uint8_t const which = region.action.byte();
      offered.push_back(c.kind == ItemKind::SignIn ? SIGN_IN[which]
                        : c.kind == ItemKind::ApiKey ? API_KEY[which]
                                                     : std::string_view("Backup codes"));
      EXPECT_NE(h.record.text(offered.back()), nullptr);
    }
    EXPECT_EQ(offered, c.offered);
    EXPECT_TRUE(region_for(*h.ui, ActionKind::AddField).has_value());
  }
  // A suggestion adds its field with its type, focused on the value.
  Screen h(1120, 740);
  open(*h.ui, make_item(ItemKind::TwoStepCode, "T", 33), true);
  h.ui->editor_scroll = 10'000;
  h.draw();
  ASSERT_TRUE(h.click(ui::Action::with_byte(ActionKind::AddPresetField, 0)).has_value());
  ASSERT_EQ(h.ui->editor_item->extra_count, 1u);
  EXPECT_EQ(h.ui->editor_item->extra_fields[0].value_type, FieldValueType::MultiLineText);
  EXPECT_TRUE(h.ui->editor_item->extra_fields[0].concealed);
  h.draw();
  EXPECT_NE(h.record.text("Hidden multi-line"), nullptr);
}

TEST(ItemEditor, AgentSettingsAndTheHeaderName) {
  Screen h(1120, 740);
  item::Item item = h.items[GATEWAY];
  item.agent_policy.allow = true;
  item.agent_policy.auth = item::AgentAuth::Header;
  open(*h.ui, item, false);
  h.draw();
  int32_t const with_header = h.ui->editor_content_height;
  h.ui->editor_scroll = 10'000;
  h.draw();
  EXPECT_TRUE(region_for(*h.ui, ActionKind::ToggleAgentAccess).has_value());
  EXPECT_NE(h.record.text("X-Api-Key"), nullptr);  // the empty header field's placeholder
  EXPECT_NE(h.focus_region(FieldId::AgentHeader), Rect{});
  auto const segments = regions_of(*h.ui, ActionKind::SetAgentAuth);
  ASSERT_EQ(segments.size(), 3u);
  for (uint8_t k = 0; k < 3; ++k) EXPECT_EQ(segments[k].action.byte(), k);
  EXPECT_EQ(segments[1].rect.x - segments[0].rect.x, segments[0].rect.w);
  // The chosen segment is raised on the surface and its label bold.
  auto const* chosen = h.record.text("A header");
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ((std::tuple{chosen->style, chosen->colour}), (std::tuple{uint8_t{2}, LIGHT_PALETTE.text}));
  EXPECT_EQ(h.record.text("Bearer token")->colour, LIGHT_PALETTE.text_secondary);

  ASSERT_TRUE(h.click(ui::Action::with_byte(ActionKind::SetAgentAuth, 0)).has_value());
  h.draw();
  EXPECT_EQ(h.ui->editor_content_height, with_header - 76);
  EXPECT_EQ(h.record.text("X-Api-Key"), nullptr);
  EXPECT_EQ(h.focus_region(FieldId::AgentHeader), Rect{});
  // Turning agents off leaves the row alone.
  ASSERT_TRUE(h.click(ActionKind::ToggleAgentAccess).has_value());
  h.draw();
  EXPECT_TRUE(regions_of(*h.ui, ActionKind::SetAgentAuth).empty());
  EXPECT_EQ(h.focus_region(FieldId::AgentHosts), Rect{});
}

TEST(ItemEditor, ExtraFieldsInTheirShapes) {
  Screen h("editor-extra-fields");
  auto const types = regions_of(*h.ui, ActionKind::CycleFieldType);
  std::vector<std::string_view> labels = {"Text", "Hidden", "Date", "Multi-line", "Hidden multi-line"};
  for (std::string_view label : labels) EXPECT_NE(h.record.text(label), nullptr) << label;
  // The lines box shows the last three lines of four, its whole text highlighted.
  EXPECT_EQ(h.record.text("Open the console"), nullptr);
  for (std::string_view line : {"Choose Keys", "Select Rotate", "Copy the new key"}) {
    auto const* t = h.record.text(line);
    ASSERT_NE(t, nullptr) << line;
    EXPECT_EQ(t->x, X0 + 12);
  }
  Rect const box = h.focus_region(FieldId::ExtraValue, 3);
  EXPECT_EQ((std::tuple{box.x, box.w}), (std::tuple{X0, C}));
  int highlights = 0;
  for (auto const* fill : h.record.fills(LIGHT_PALETTE.accent))
    if (fill->alpha == 70) ++highlights;
  EXPECT_EQ(highlights, 3);
  // Concealed values show bullets; the date value its long form.
  EXPECT_EQ(h.record.text("2468"), nullptr);
  EXPECT_NE(h.record.text("\u2022\u2022\u2022\u2022"), nullptr);
  EXPECT_NE(h.record.text("Monday, January 5, 2026"), nullptr);
  EXPECT_TRUE(region_for(*h.ui, ui::Action::with_field(ActionKind::OpenDatePicker, FieldId::ExtraValue, 2)).has_value());

  // Revealed, the hidden value and the hidden lines show as typed.
  Screen shown("editor-extra-fields-revealed");
  shown.ui->editor_scroll = 10'000;
  shown.draw();
  EXPECT_NE(shown.record.text("3333-4444"), nullptr);

  // The type button cycles the value type; Remove drops the field.
  ASSERT_TRUE(h.click(ui::Action::with_byte(ActionKind::CycleFieldType, 0)).has_value());
  EXPECT_NE(h.ui->editor_item->extra_fields[0].value_type, FieldValueType::Text);
  ASSERT_TRUE(h.click(ui::Action::with_byte(ActionKind::RemoveField, 0)).has_value());
  EXPECT_EQ(h.ui->editor_item->extra_count, 4u);
  EXPECT_EQ(h.ui->editor_item->extra_fields[0].label.as_str(), "Recovery PIN");
}

TEST(ItemEditor, AClickOnTheLinesBoxFocusesIt) {
  Screen h("editor-extra-fields");
  h.ui->focus_field = FieldId::Title;
  ASSERT_TRUE(h.click(ui::Action::with_field(ActionKind::Focus, FieldId::ExtraValue, 3)).has_value());
  EXPECT_EQ((std::tuple{h.ui->focus_field, h.ui->focus_index}), (std::tuple{FieldId::ExtraValue, uint8_t{3}}));
  // A context menu target sits over it too.
  bool target = false;
  for (std::size_t i = 0; i < h.ui->menu_target_count; ++i)
    target |= h.ui->menu_targets[i].action.kind == ActionKind::MenuTextField &&
              h.ui->menu_targets[i].action.field() == FieldId::ExtraValue && h.ui->menu_targets[i].action.index() == 3;
  EXPECT_TRUE(target);
}

TEST(ItemEditor, MeasuredHeightTakesASecondPassOnce) {
  Screen h(1120, 740);
  open(*h.ui, h.items[MAIL], false);
  h.draw();
  EXPECT_EQ(h.record.passes, 2);
  int32_t const measured = h.ui->editor_content_height;
  EXPECT_GT(measured, 160);
  h.draw();
  EXPECT_EQ(h.record.passes, 1);
  EXPECT_EQ(h.ui->editor_content_height, measured);
  // A new field changes the height: one more second pass.
  h.ui->editor_scroll = 10'000;
  h.draw();
  ASSERT_TRUE(h.click(ActionKind::AddField).has_value());
  h.draw();
  EXPECT_EQ(h.record.passes, 2);
  EXPECT_GT(h.ui->editor_content_height, measured);
}

TEST(ItemEditor, SheetSizeFromTheMeasuredHeight) {
  struct Case {
    int32_t content;
    int32_t window_h;
    int32_t sheet_h;
  } const cases[] = {
      {100, 600, 80 + 160 + 72},  // never less than 160 of content
      {300, 600, 80 + 300 + 72},
      {2000, 600, 600 - 32},      // capped by the window
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.content);
    PassFixture f(800, c.window_h);
    open(*f.ui, make_item(ItemKind::PrivateNote, "T", 34), true);
    f.ui->editor_content_height = c.content;
    item_editor(f.pass);
    EXPECT_NE(f.record.fill_at(Rect{100, std::max((c.window_h - c.sheet_h) / 2, 16), 600, c.sheet_h}), nullptr)
        << f.record.dump();
    ASSERT_TRUE(f.notes.editor_content_height.has_value());
    EXPECT_TRUE(f.notes.layout_changed);
  }
}

TEST(ItemEditor, MessageSitsAboveTheButtonsAndShrinksTheScrollArea) {
  Screen h("editor-sign-in-failed");
  auto const* message = h.record.text("Enter a username or a password.");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->colour, LIGHT_PALETTE.danger);
  Rect const sheet = sheet_of(h.record);
  int32_t const mh = h.wrapped(C, 1, "Enter a username or a password.");
  EXPECT_EQ(message->y, sheet.y + sheet.h - mh - 76);
  // The scroll area's clip: from 72 below the top, the message's room and the buttons' below it.
  bool found = false;
  for (auto const& s : h.record.shapes)
    found |= s.kind == ShapeKind::PushClip && s.rect == Rect{sheet.x + 1, sheet.y + 72, 598, sheet.h - (mh + 92) - 72};
  EXPECT_TRUE(found) << h.record.dump();
}

TEST(ItemEditor, ScrolledContentIsClippedAndTakesNoClicksOutside) {
  Screen h("editor-edit-sign-in-scrolled");
  Rect const sheet = sheet_of(h.record);
  Rect const area = scroll_area(sheet);
  EXPECT_GT(h.ui->editor_scroll, 0);
  EXPECT_EQ(h.focus_region(FieldId::Title), Rect{});  // scrolled away above
  for (ui::HitRegion const& hit : regions_after_card(*h.ui, true)) {
    if (hit.action.kind == ActionKind::SaveItem || hit.action.kind == ActionKind::CloseMode) continue;
    SCOPED_TRACE(describe(hit.action));
    EXPECT_GE(hit.rect.y, area.y);
    EXPECT_LE(hit.rect.y + hit.rect.h, area.y + area.h);
  }
  // A press just above the scroll area, over where a field was, focuses nothing.
  h.ui->focus_field = FieldId::None;
  (void)h.press(Point{X0 + 20, area.y - 4});
  EXPECT_EQ(h.ui->focus_field, FieldId::None);
  // Past the content's end the scroll is held at the end.
  h.ui->editor_scroll = 100'000;
  h.draw();
  EXPECT_EQ(h.ui->editor_scroll, h.ui->editor_content_height - area.h);
}

TEST(ItemEditor, TabKeepsTheFocusedFieldInView) {
  Screen h(1120, 740);
  item::Item item = h.items[MAIL];
  FieldValueType const types[] = {FieldValueType::Text, FieldValueType::SecretText, FieldValueType::Date,
                                  FieldValueType::MultiLineText};
  for (int i = 0; i < 8; ++i) add_field(item, "Field " + std::to_string(i), types[i % 4], i % 4 == 1, "value");
  open(*h.ui, item, false);
  h.ui->focus_field = FieldId::Title;
  h.draw();
  Rect const area = scroll_area(sheet_of(h.record));
  int visited = 0;
  for (int step = 0; step < 26; ++step) {
    (void)h.send(ui::InputEvent::key_down(ui::KeyCode::Tab));
    h.draw();
    FieldId const id = h.ui->focus_field;
    uint8_t const index = ui::is_extra_field(id) ? h.ui->focus_index : 0;
    SCOPED_TRACE(std::string(field_name(id)) + " " + std::to_string(index));
    Rect const r = h.focus_region(id, index);
    EXPECT_GE(r.y, area.y);
    EXPECT_LE(r.y + r.h, area.y + area.h);
    // Whole, not cut by the hit clip.
    EXPECT_GE(r.h, 40);
    EXPECT_FALSE(h.ui->scroll_to_focus);
    if (id == FieldId::ExtraValue && index == 7) ++visited;
  }
  EXPECT_GE(visited, 1);
}

TEST(DateField, ReadingsOfTheTypedDate) {
  struct Case {
    std::string_view typed;
    std::string_view shown;
    uint32_t colour;
  } const cases[] = {
      {"12/31/2026", "Thursday, December 31, 2026", LIGHT_PALETTE.success},
      {"  12/31/2026 ", "Thursday, December 31, 2026", LIGHT_PALETTE.success},
      // The date reader takes a day first when it cannot be a month (31/12/2026); these it cannot read.
      {"31/12/2026", "Thursday, December 31, 2026", LIGHT_PALETTE.success},
      {"02/30/2026", "Can't read this date. Try MM/DD/YYYY, or choose Calendar.", LIGHT_PALETTE.warning},
      {"next week", "Can't read this date. Try MM/DD/YYYY, or choose Calendar.", LIGHT_PALETTE.warning},
      {"", "Optional. We'll remind you before it stops working.", LIGHT_PALETTE.text_secondary},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.typed);
    PassFixture f(800, 600);
    f.ui->editor_item = f.items[GATEWAY];
    f.ui->editor_item->expires.set(c.typed);
    int32_t y = 100;
    Rect const field = date_field(f.pass, 40, y, 700, FieldId::Expiry, 0, "Expires",
                                  "Optional. We'll remind you before it stops working.");
    EXPECT_EQ(field, (Rect{40, 120, 180, 40}));
    auto const* t = f.record.text(c.shown);
    ASSERT_NE(t, nullptr) << f.record.dump();
    EXPECT_EQ(t->colour, c.colour);
    bool const hint_kept = c.colour != LIGHT_PALETTE.warning;
    EXPECT_EQ(f.record.text("Optional. We'll remind you before it stops working.") != nullptr, hint_kept);
    auto const calendar = region_for(*f.ui, ui::Action::with_field(ActionKind::OpenDatePicker, FieldId::Expiry, 0));
    ASSERT_TRUE(calendar.has_value());
    EXPECT_EQ(calendar->rect, (Rect{228, 122, f.window.canvas.text_width(2, "Calendar") + 32, 36}));
  }
  // Without label and hint the field takes 56 below its top.
  PassFixture f(800, 600);
  add_field(*(f.ui->editor_item = make_item(ItemKind::ApiKey, "T", 35)), "Renewed", FieldValueType::Date);
  int32_t y = 100;
  (void)date_field(f.pass, 40, y, 500, FieldId::ExtraValue, 0, "", "");
  EXPECT_EQ(y, 156);
}

TEST(DateField, CalendarDaysOfTheMonth) {
  EXPECT_EQ(days_in_month(2100, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  struct Case {
    uint64_t year;
    uint64_t month;
    std::size_t days;
    int32_t first_column;  // the weekday of the 1st, Sunday 0
    std::string_view heading;
  } const cases[] = {
      {2100, 2, 28, 1, "February 2100"},
      {2000, 2, 29, 2, "February 2000"},
      {2024, 2, 29, 4, "February 2024"},
      {2026, 4, 30, 3, "April 2026"},
      {2026, 12, 31, 2, "December 2026"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.heading);
    Screen h("editor-calendar");
    h.ui->cal_year = c.year;
    h.ui->cal_month = c.month;
    h.draw();
    auto const days = regions_of(*h.ui, ActionKind::PickDay);
    ASSERT_EQ(days.size(), c.days);
    EXPECT_NE(h.record.text(c.heading), nullptr);
    Rect const panel = h.region(ActionKind::Nothing);
    EXPECT_EQ(days[0].rect, (Rect{panel.x + 14 + 38 * c.first_column, panel.y + 77, 34, 32}));
    EXPECT_EQ(days.back().action.byte(), c.days);
  }
}

TEST(DateField, PickingADayWritesIt) {
  struct Case {
    ui::Action action;
    std::string_view written;
  } const cases[] = {
      {ui::Action::with_byte(ActionKind::PickDay, 3), "06/03/2026"},
      {ui::Action::with_byte(ActionKind::PickDay, 30), "06/30/2026"},
      {ui::Action::with_u16(ActionKind::PickQuickDate, 30), "06/27/2026"},  // today is 28 May 2026
      {ui::Action::of(ActionKind::ClearDate), ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(describe(c.action));
    Screen h("editor-calendar");
    ASSERT_TRUE(h.click(c.action).has_value());
    EXPECT_EQ(h.ui->editor_item->expires.as_str(), c.written);
    EXPECT_EQ(h.ui->date_picker_field, FieldId::None);
  }
  // "<" and ">" step the month; a click outside the panel closes it; inside, nothing.
  Screen h("editor-calendar");
  ASSERT_TRUE(h.click(ui::Action::with_signed(ActionKind::StepMonth, 1)).has_value());
  EXPECT_EQ((std::tuple{h.ui->cal_year, h.ui->cal_month}), (std::tuple{uint64_t{2026}, uint64_t{7}}));
  h.draw();
  Rect const panel = h.region(ActionKind::Nothing);
  (void)h.press(Point{panel.x + 150, panel.y + 60});
  EXPECT_EQ(h.ui->date_picker_field, FieldId::Expiry);
  (void)h.press(Point{5, 700});
  EXPECT_EQ(h.ui->date_picker_field, FieldId::None);
}

TEST(DateField, CalendarOpensUpwardsNearTheBottom) {
  struct Case {
    char const* state;
    bool upward;
  } const cases[] = {{"editor-calendar", false}, {"editor-calendar-upward", true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    Screen h(c.state);
    Rect const field = h.ui->cal_rect;
    Rect const panel = h.region(ActionKind::Nothing);
    EXPECT_EQ(panel.w, 290);
    EXPECT_GE(panel.y, 8);
    if (c.upward) {
      // Above the field, as far as the window's top margin lets it go.
      EXPECT_EQ(panel.y, std::max(field.y - panel.h - 6, 8));
      EXPECT_LT(panel.y, field.y);
    } else {
      EXPECT_EQ(panel.y, field.y + field.h + 6);
    }
    EXPECT_EQ(panel.x, std::max(std::min(field.x, h.window.width - 298), 8));
    // The outside region covers the window and comes before the panel's.
    EXPECT_EQ(h.region(ActionKind::CloseDatePicker), (Rect{0, 0, h.window.width, h.window.height}));
  }
}

// The whole way of a new sign-in with a two-step code, pressed as the owner presses.
TEST(EditorFlow, NewSignInThroughTheTwoStepQuestion) {
  Screen h(1120, 740);
  ASSERT_TRUE(h.click(ActionKind::NewItem).has_value());
  EXPECT_EQ(h.ui->mode, ui::Mode::ChooseKind);
  ASSERT_TRUE(h.click(ui::Action::with_u16(ActionKind::CreateItem, 1)).has_value());
  EXPECT_EQ(h.ui->mode, ui::Mode::Editor);
  h.draw();
  EXPECT_NE(h.record.text("New sign-in"), nullptr);

  struct Typing {
    FieldId field;
    std::string_view text;
  } const typing[] = {{FieldId::Title, "Forum"},
                      {FieldId::Username, "ana"},
                      {FieldId::ItemPassword, "made-up-pass-7"},
                      {FieldId::Website, "https://forum.example.net"}};
  for (auto const& t : typing) {
    ASSERT_TRUE(h.click(ui::Action::with_field(ActionKind::Focus, t.field)).has_value()) << field_name(t.field);
    h.type(t.text);
  }
  h.draw();
  EXPECT_NE(h.record.text("Next"), nullptr);
  EXPECT_EQ(h.click(ActionKind::SaveItem), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->mode, ui::Mode::TwoStepQuestion);

  ASSERT_TRUE(h.click(ActionKind::ShowSetup).has_value());
  EXPECT_TRUE(h.ui->setup_open);
  EXPECT_EQ(h.ui->focus_field, FieldId::SetupText);
  h.type("JBSWY3DPEHPK3PXP");
  h.draw();
  EXPECT_NE(h.record.text("Code now:"), nullptr);

  auto const saved = h.click(ActionKind::SaveItem);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->code, ui::EffectCode::SaveEditorItem);
  auto const item = h.ui->take_editor_item();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->kind, ItemKind::SignIn);
  EXPECT_EQ(item->title.as_str(), "Forum");
  EXPECT_EQ(item->username.as_str(), "ana");
  EXPECT_EQ(item->password.as_str(), "made-up-pass-7");
  ASSERT_TRUE(item->otp.has_value());
  EXPECT_EQ(item->otp->kind, otp::OtpKind::Totp);
  EXPECT_EQ(item->otp->account.as_str(), "Forum");
}

}  // namespace
}  // namespace kelvane::view
