// Input: hit regions and the hit test, the prompt and close-question gates, the busy gate and
// the idle lock, typing and pasting, clicks and presses, the wheel, the close request, the
// window's keys and moving the selection through the list.
#include <gtest/gtest.h>

#include "input_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;

// ---- hit regions ---------------------------------------------------------------------------

TEST(HitRegions, RecordingRules) {
  auto ui = main_window();
  for (int i = 0; i < 320; ++i) ASSERT_TRUE(record_hit(*ui, {i, 0, 1, 1}, Action::of(ActionKind::Lock)));
  EXPECT_FALSE(record_hit(*ui, {0, 0, 10, 10}, Action::of(ActionKind::Lock)));  // the 321st
  EXPECT_EQ(ui->hit_count, 320u);

  ui->hit_count = 0;
  struct Case {
    char const* why;
    Rect rect;
    bool clip;
    bool recorded;
    Rect stored;
  } const cases[] = {
      {"an ordinary region", {5, 5, 10, 10}, false, true, {5, 5, 10, 10}},
      {"width 0", {5, 5, 0, 10}, false, false, {}},
      {"height 0", {5, 5, 10, 0}, false, false, {}},
      {"negative width", {5, 5, -3, 10}, false, false, {}},
      {"cut to the clip", {0, 0, 100, 100}, true, true, {50, 50, 50, 50}},
      {"wholly outside the clip", {0, 0, 40, 40}, true, false, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    ui->hit_count = 0;
    ui->hit_clip_on = c.clip ? 1 : 0;
    ui->hit_clip = {50, 50, 200, 200};
    EXPECT_EQ(record_hit(*ui, c.rect, Action::of(ActionKind::Lock)), c.recorded);
    EXPECT_EQ(ui->hit_count, c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(ui->hits[0].rect, c.stored);
    }
  }

  ui->menu_target_count = 64;
  EXPECT_FALSE(record_menu_target(*ui, {0, 0, 10, 10}, Action::of(ActionKind::MenuItemDetail)));
}

TEST(HitRegions, TopmostWinsAndNoActionIsTransparent) {
  auto ui = main_window();
  record_hit(*ui, {0, 0, 100, 100}, Action::of(ActionKind::Nothing));
  record_hit(*ui, {10, 10, 20, 20}, Action::of(ActionKind::Lock));
  record_hit(*ui, {15, 15, 20, 20}, Action::of(ActionKind::NewItem));    // drawn over the first button
  record_hit(*ui, {0, 0, 100, 100}, Action::of(ActionKind::NoAction));   // selectable text on top
  struct Case {
    int32_t x, y;
    ActionKind want;
  } const cases[] = {
      {12, 12, ActionKind::Lock},
      {20, 20, ActionKind::NewItem},     // where both buttons overlap, the later one
      {29, 29, ActionKind::NewItem},
      {34, 34, ActionKind::NewItem},     // the right and bottom edges are outside
      {35, 35, ActionKind::Nothing},
      {99, 99, ActionKind::Nothing},
      {100, 50, ActionKind::NoAction},   // on nothing at all
      {-1, 5, ActionKind::NoAction},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.x) + "," + ::testing::PrintToString(c.y));
    EXPECT_EQ(hit_test(*ui, c.x, c.y).kind, c.want);
  }
  EXPECT_EQ(hit_test(ui->hits, 0, 2, 20, 20).kind, ActionKind::Lock);  // only the first two
}

// ---- gates ---------------------------------------------------------------------------------

TEST(Gates, ApprovalPromptTakesTheKeyboard) {
  Desk d;
  d.ui->show_approval(ApprovalPrompt{});
  d.ui->focus_field = FieldId::Search;
  d.ui->menu_action = Action::of(ActionKind::MenuItemDetail);
  d.type("abc");
  EXPECT_EQ(d.key(KeyCode::Tab), NO_EFFECT);
  EXPECT_EQ(d.send(InputEvent::wheel_by(100)), NO_EFFECT);
  EXPECT_EQ(d.send(InputEvent::pasted("xyz")), NO_EFFECT);
  EXPECT_TRUE(d.ui->search.empty());
  EXPECT_EQ(d.ui->focus_field, FieldId::Search);
  EXPECT_EQ(d.ui->page_scroll, 0);
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoMenu);  // the gate closes the menu

  // Escape denies once; the second Escape finds no prompt and is an ordinary key.
  EXPECT_EQ(d.key(KeyCode::Escape), effect(EffectCode::DenyApproval));
  EXPECT_FALSE(d.ui->approval.has_value());
  EXPECT_EQ(d.key(KeyCode::Escape), NO_EFFECT);
}

TEST(Gates, EscapeWhileTheAnswerIsUnderWayDoesNothing) {
  Desk d;
  d.ui->show_approval(ApprovalPrompt{});
  d.region({0, 0, 50, 50}, Action::of(ActionKind::Approve));
  EXPECT_EQ(d.person(InputEvent::click_at(10, 10)), effect(EffectCode::ApproveApproval));  // clicks pass
  EXPECT_TRUE(d.ui->approval_busy);
  EXPECT_EQ(d.key(KeyCode::Escape), NO_EFFECT);
  EXPECT_TRUE(d.ui->approval.has_value());
}

TEST(Gates, PairingAndCloseQuestion) {
  Desk d;
  d.ui->set_agent_notice(AgentNotice{});
  d.ui->show_approval(ApprovalPrompt{});
  EXPECT_EQ(d.key(KeyCode::Escape), effect(EffectCode::AnswerPairing, 0));  // the pairing first
  EXPECT_EQ(d.ui->agent_notice_open, 0u);
  d.ui->clear_approval();

  d.ui->close_dialog = true;
  d.ui->focus_field = FieldId::Search;
  d.type("q");
  EXPECT_TRUE(d.ui->search.empty());
  EXPECT_EQ(d.key(KeyCode::Escape), NO_EFFECT);
  EXPECT_FALSE(d.ui->close_dialog);  // cancelled
  d.ui->close_dialog = true;
  EXPECT_EQ(d.key(KeyCode::Enter), effect(EffectCode::HideToTray));  // keep running
}

TEST(Gates, TicksReachTheIdleLockBehindPrompts) {
  Desk d;
  d.ui->show_approval(ApprovalPrompt{});
  EXPECT_EQ(d.send(InputEvent::tick_at(NOW_MS + IDLE_LOCK_MS)), effect(EffectCode::LockNow));
}

// ---- idle lock and busy --------------------------------------------------------------------

TEST(IdleLock, OnlyFromATickOnTheMainWindow) {
  struct Case {
    char const* why;
    Screen screen;
    bool idle_lock;
    uint64_t idle_ms;
    Effect want;
  } const cases[] = {
      {"one millisecond short", Screen::Main, true, IDLE_LOCK_MS - 1, NO_EFFECT},
      {"exactly fifteen minutes", Screen::Main, true, IDLE_LOCK_MS, effect(EffectCode::LockNow)},
      {"the preference off", Screen::Main, false, IDLE_LOCK_MS * 4, NO_EFFECT},
      {"the unlock screen", Screen::Unlock, true, IDLE_LOCK_MS * 4, NO_EFFECT},
      {"the first-run screen", Screen::CreateVault, true, IDLE_LOCK_MS * 4, NO_EFFECT},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    d.ui->screen = c.screen;
    d.ui->prefs.idle_lock = c.idle_lock;
    EXPECT_EQ(d.send(InputEvent::tick_at(NOW_MS + c.idle_ms)), c.want);
    EXPECT_EQ(d.ui->now_ms, NOW_MS + c.idle_ms);
  }
}

// Only the owner's own input keeps the vault open: a program that turned the wheel or pressed a
// key now and then would otherwise hold the idle lock off for good.
TEST(IdleLock, WhichEventsRestartTheTimerEvenWhenBusy) {
  struct Case {
    InputEvent event;
    InputOrigin by;
    bool restarts;
  } const cases[] = {
      {InputEvent::typed(U'a'), InputOrigin::Person, true},
      {InputEvent::key_down(KeyCode::Tab), InputOrigin::Person, true},
      {InputEvent::pasted("x"), InputOrigin::Person, true},
      {InputEvent::click_at(5, 5), InputOrigin::Person, true},
      {InputEvent::press_at(5, 5), InputOrigin::Person, true},
      {InputEvent::context_at(5, 5), InputOrigin::Person, true},
      {InputEvent::wheel_by(10), InputOrigin::Person, true},
      {InputEvent::move_to(5, 5), InputOrigin::Person, false},
      {InputEvent::left_window(), InputOrigin::Person, false},
      {InputEvent::pointer_at(5, 5), InputOrigin::Person, false},
      {InputEvent::typed(U'a'), InputOrigin::Program, false},
      {InputEvent::key_down(KeyCode::Tab), InputOrigin::Program, false},
      {InputEvent::pasted("x"), InputOrigin::Program, false},
      {InputEvent::press_at(5, 5), InputOrigin::Program, false},
      {InputEvent::context_at(5, 5), InputOrigin::Program, false},
      {InputEvent::wheel_by(10), InputOrigin::Program, false},
      // What the desktop could not check is not the owner's either.
      {InputEvent::key_down(KeyCode::Tab), InputOrigin::Unchecked, false},
      {InputEvent::press_at(5, 5), InputOrigin::Unchecked, false},
      {InputEvent::wheel_by(10), InputOrigin::Unchecked, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.event.kind)) + " by origin " + std::to_string(static_cast<int>(c.by)));
    Desk d;
    d.ui->busy = true;
    d.ui->now_ms = NOW_MS + 5000;
    (void)d.send(c.event.made_by(c.by));
    EXPECT_EQ(d.ui->last_activity_ms, c.restarts ? NOW_MS + 5000 : NOW_MS);
  }
}

// A program pressing a key or turning the wheel every few minutes, from the last input of the
// owner on: the idle lock still comes at fifteen minutes.
TEST(IdleLock, AProgramsInputDoesNotHoldItOff) {
  Desk d;
  for (uint64_t minute = 4; minute < 15; minute += 4) {
    EXPECT_EQ(d.send(InputEvent::tick_at(NOW_MS + minute * 60'000)), NO_EFFECT);
    (void)d.send(InputEvent::wheel_by(40));
    (void)d.send(InputEvent::key_down(KeyCode::Down));
    (void)d.send(InputEvent::typed(U'x'));
  }
  EXPECT_EQ(d.send(InputEvent::tick_at(NOW_MS + IDLE_LOCK_MS - 1)), NO_EFFECT);
  EXPECT_EQ(d.send(InputEvent::tick_at(NOW_MS + IDLE_LOCK_MS)), effect(EffectCode::LockNow));
}

TEST(Busy, OnlyTheWayOutOfTheSyncWaitGetsThrough) {
  Desk d;
  d.ui->mode = Mode::SyncPassword;
  d.ui->busy = true;
  d.ui->account_step = AccountStep::WaitingForOvix;
  d.ui->focus_field = FieldId::Password;
  d.region({0, 0, 100, 40}, Action::of(ActionKind::Nothing));      // "Waiting for Ovix…"
  d.region({110, 0, 60, 40}, Action::of(ActionKind::CancelOvix));  // its Cancel
  d.region({0, 50, 60, 40}, Action::of(ActionKind::Lock));

  EXPECT_EQ(d.send(InputEvent::click_at(120, 10)), effect(EffectCode::StopOvixSignIn));
  EXPECT_EQ(d.send(InputEvent::press_at(120, 10)), effect(EffectCode::StopOvixSignIn));
  EXPECT_EQ(d.send(InputEvent::click_at(10, 60)), NO_EFFECT);  // anything else is refused
  d.type("pw");
  EXPECT_TRUE(d.ui->password.empty());
  EXPECT_EQ(d.key(KeyCode::Enter), NO_EFFECT);
  // Escape in the dialog is its Cancel: the wait stops and the dialog stays until the answer.
  EXPECT_EQ(d.key(KeyCode::Escape), effect(EffectCode::StopOvixSignIn));
  EXPECT_EQ(d.ui->mode, Mode::SyncPassword);
  // Elsewhere Escape waits like every other key.
  d.ui->mode = Mode::None;
  d.ui->focus_field = FieldId::Search;
  d.ui->search.set("x");
  EXPECT_EQ(d.key(KeyCode::Escape), NO_EFFECT);
  EXPECT_EQ(d.ui->search.as_str(), "x");
  // Not busy, Escape simply closes the dialog.
  d.ui->busy = false;
  d.ui->mode = Mode::SyncPassword;
  EXPECT_EQ(d.key(KeyCode::Escape), NO_EFFECT);
  EXPECT_EQ(d.ui->mode, Mode::None);
}

TEST(StaleDeleteConfirmation, ClosesOnTheNextInput) {
  Desk d;
  select(*d.ui, SIGN_IN);
  d.ui->mode = Mode::ConfirmDelete;
  (void)d.send(InputEvent::tick_at(NOW_MS + 1));
  EXPECT_EQ(d.ui->mode, Mode::ConfirmDelete);  // the item is still there

  d.items.list.erase(d.items.list.begin());  // deleted elsewhere (a sync)
  (void)d.send(InputEvent::pointer_at(3, 3));
  EXPECT_EQ(d.ui->mode, Mode::None);
  // Selecting another item and pressing Enter must not delete it.
  select(*d.ui, API_KEY);
  EXPECT_EQ(d.key(KeyCode::Enter), NO_EFFECT);
}

// ---- typing and pasting --------------------------------------------------------------------

TEST(Typing, SlashAndControlCharacters) {
  Desk d;
  d.ui->focus_field = FieldId::None;
  (void)d.send(InputEvent::typed(U'/'));
  EXPECT_EQ(d.ui->focus_field, FieldId::Search);
  EXPECT_TRUE(d.ui->search.empty());  // the slash focuses, it is not typed
  (void)d.send(InputEvent::typed(U'/'));
  EXPECT_EQ(d.ui->search.as_str(), "/");

  for (char32_t c : {U'\x1F', U'\t', U'\n', U'\x7F', U'\x85', U'\x9F'}) (void)d.send(InputEvent::typed(c));
  (void)d.send(InputEvent::typed(0xA0));
  (void)d.send(InputEvent::typed(0xD800));  // a surrogate is no character
  EXPECT_EQ(d.ui->search.as_str(), "/\xC2\xA0");

  d.ui->mode = Mode::Editor;  // the slash is a search key only on the bare main window
  d.ui->focus_field = FieldId::None;
  (void)d.send(InputEvent::typed(U'/'));
  EXPECT_EQ(d.ui->focus_field, FieldId::None);
}

TEST(Typing, FieldRules) {
  Desk d;
  d.ui->focus_field = FieldId::Search;
  d.ui->page = Page::Settings;
  d.ui->page_scroll = 300;
  d.type("ma");
  EXPECT_EQ(d.ui->page, Page::AllItems);
  EXPECT_EQ(d.ui->page_scroll, 0);

  // A whole-text selection is replaced by the typed character.
  d.ui->select_all_field = FieldId::Search;
  d.type("x");
  EXPECT_EQ(d.ui->search.as_str(), "x");
  EXPECT_EQ(d.ui->select_all_field, FieldId::None);

  // Typing the password answers the message about it.
  d.ui->focus_field = FieldId::Password;
  d.ui->message.set("Enter your account password.");
  d.ui->setup_error = SetupError::NotASetupKey;
  d.type("p");
  EXPECT_TRUE(d.ui->message.empty());
  EXPECT_EQ(d.ui->setup_error, SetupError::None);

  // A character that does not fit whole is dropped.
  d.ui->focus_field = FieldId::Search;
  d.ui->search.set(std::string(127, 'a'));
  (void)d.send(InputEvent::typed(0xE9));
  EXPECT_EQ(d.ui->search.size(), 127u);
}

TEST(Paste, FilteringAndDates) {
  struct Case {
    char const* why;
    FieldId field;
    item::FieldValueType type;
    std::string_view text;
    std::string_view want;
  } const cases[] = {
      {"tabs and line feeds leave a single-line field", FieldId::ExtraValue, item::FieldValueType::Text, "a\tb\nc\r", "abc"},
      {"a field of several lines keeps line feeds", FieldId::ExtraValue, item::FieldValueType::MultiLineText,
       "a\tb\r\nc", "ab\nc"},
      {"C1 controls and broken bytes are dropped", FieldId::ExtraValue, item::FieldValueType::Text,
       "x\xC2\x85y\xFFz", "xyz"},
      {"a date is re-formatted", FieldId::ExtraValue, item::FieldValueType::Date, " 2030-01-02\n", "01/02/2030"},
      {"the expiry field takes dates too", FieldId::Expiry, item::FieldValueType::Text, "31.12.2027", "12/31/2027"},
      {"what does not read as a date is typed as it is", FieldId::ExtraValue, item::FieldValueType::Date,
       "next spring", "next spring"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    edit(*d.ui, FIELDS);
    d.ui->editor_item->extra_fields[1].value_type = c.type;
    d.ui->editor_item->extra_fields[1].value.clear();
    d.ui->focus_field = c.field;
    d.ui->focus_index = 1;
    d.ui->message.set("Can't read this date.");
    (void)d.send(InputEvent::pasted(c.text));
    EXPECT_EQ(d.ui->field_text(c.field, 1), c.want);
  }
}

TEST(Paste, ReplacesAWholeTextSelection) {
  Desk d;
  d.ui->focus_field = FieldId::Search;
  d.ui->search.set("old");
  d.ui->select_all_field = FieldId::Search;
  d.ui->menu_action = Action::of(ActionKind::MenuItemDetail);
  (void)d.send(InputEvent::pasted("new"));
  EXPECT_EQ(d.ui->search.as_str(), "new");
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoMenu);
  // Without a whole-text selection the text is added at the end.
  (void)d.send(InputEvent::pasted("er"));
  EXPECT_EQ(d.ui->search.as_str(), "newer");
}

// ---- clicks, presses, wheel, close ---------------------------------------------------------

TEST(Clicks, FocusAfterAClick) {
  struct Case {
    char const* why;
    Action action;
    bool keeps_focus;
    bool keeps_select_all;
  } const cases[] = {
      {"a card background keeps the focus", Action::of(ActionKind::Nothing), true, false},
      {"a field takes the focus", Action::with_field(ActionKind::Focus, FieldId::Search), true, false},
      {"Copy works on the focused field", Action::of(ActionKind::Copy), true, true},
      {"Select all too", Action::of(ActionKind::SelectAll), true, true},
      {"any other button takes the focus away", Action::of(ActionKind::OpenSettings), false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    d.ui->focus_field = FieldId::Search;
    d.ui->search.set("mail");
    d.ui->select_all_field = FieldId::Search;
    d.region({0, 0, 50, 50}, c.action);
    (void)d.send(InputEvent::click_at(10, 10));
    EXPECT_EQ(d.ui->focus_field == FieldId::Search, c.keeps_focus);
    EXPECT_EQ(d.ui->select_all_field == FieldId::Search, c.keeps_select_all);
  }
  Desk d;
  d.ui->focus_field = FieldId::Search;
  EXPECT_EQ(d.send(InputEvent::click_at(10, 10)), NO_EFFECT);  // on no region at all
  EXPECT_EQ(d.ui->focus_field, FieldId::None);
}

TEST(Clicks, MenuAndTextSelection) {
  Desk d;
  d.region({0, 0, 400, 400}, Action::of(ActionKind::Nothing));
  d.region({100, 100, 80, 30}, Action::of(ActionKind::Lock));  // a menu entry
  d.ui->menu_action = Action::of(ActionKind::MenuItemDetail);
  d.ui->menu_rect = {100, 100, 80, 60};
  d.ui->text_selected = true;
  d.ui->sel_start = 2;
  d.ui->sel_end = 9;
  d.ui->sel_area = {0, 0, 50, 50};

  EXPECT_EQ(d.send(InputEvent::click_at(300, 300)), NO_EFFECT);  // outside the menu: only closes it
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoMenu);
  EXPECT_TRUE(d.ui->text_selected);  // a click that closed a menu leaves the text selection

  d.ui->menu_action = Action::of(ActionKind::MenuItemDetail);
  EXPECT_EQ(d.send(InputEvent::click_at(110, 110)), effect(EffectCode::LockNow));  // on an entry

  EXPECT_EQ(d.send(InputEvent::click_at(20, 20)), NO_EFFECT);  // inside the selectable text
  EXPECT_TRUE(d.ui->text_selected);
  (void)d.send(InputEvent::click_at(300, 300));  // outside it: the selection collapses
  EXPECT_FALSE(d.ui->text_selected);
  EXPECT_EQ(d.ui->sel_start, 9u);
}

TEST(Clicks, APressNotTakenByTextIsAClick) {
  Desk d;
  d.region({0, 0, 50, 50}, Action::of(ActionKind::NewItem));
  EXPECT_EQ(d.send(InputEvent::press_at(10, 20, 1)), NO_EFFECT);
  EXPECT_EQ(d.ui->mode, Mode::ChooseKind);
  EXPECT_EQ(d.ui->pointer_x, 10);
  EXPECT_EQ(d.ui->pointer_y, 20);
}

TEST(Wheel, WhichOffsetScrolls) {
  struct Case {
    char const* why;
    Mode mode;
    Page page;
    int32_t pointer_x;
    int32_t delta;
    int32_t page_scroll, detail_scroll, editor_scroll;
  } const cases[] = {
      {"the list", Mode::None, Page::AllItems, 539, 60, 160, 100, 100},
      {"the detail pane", Mode::None, Page::AllItems, 540, 60, 100, 160, 100},
      {"the same place on another page", Mode::None, Page::Settings, 700, 60, 160, 100, 100},
      {"the editor", Mode::Editor, Page::AllItems, 700, -40, 100, 100, 60},
      {"never below 0", Mode::None, Page::Settings, 10, -500, 0, 100, 100},
      {"other sheets do not scroll", Mode::ChooseKind, Page::AllItems, 10, 60, 100, 100, 100},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    d.ui->mode = c.mode;
    d.ui->page = c.page;
    d.ui->pointer_x = c.pointer_x;
    d.ui->page_scroll = d.ui->detail_scroll = d.ui->editor_scroll = 100;
    EXPECT_EQ(d.send(InputEvent::wheel_by(c.delta)), NO_EFFECT);
    EXPECT_EQ(d.ui->page_scroll, c.page_scroll);
    EXPECT_EQ(d.ui->detail_scroll, c.detail_scroll);
    EXPECT_EQ(d.ui->editor_scroll, c.editor_scroll);
  }
}

TEST(CloseRequest, ByPreference) {
  struct Case {
    OnClose on_close;
    Effect want;
    bool dialog;
  } const cases[] = {
      {OnClose::Ask, NO_EFFECT, true},
      {OnClose::KeepRunning, effect(EffectCode::HideToTray), false},
      {OnClose::Quit, effect(EffectCode::QuitNow), false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.on_close));
    Desk d;
    d.ui->prefs.on_close = c.on_close;
    d.ui->close_dont_ask = true;
    EXPECT_EQ(d.send(InputEvent::close_request()), c.want);
    EXPECT_EQ(d.ui->close_dialog, c.dialog);
    EXPECT_FALSE(d.ui->close_dont_ask && c.dialog);  // the dialog always opens with "Don't ask again" off
  }
}

// ---- keys ----------------------------------------------------------------------------------

TEST(Keys, Enter) {
  struct Case {
    char const* why;
    void (*before)(Ui&);
    uint16_t modifiers;
    Effect want;
    void (*after)(Ui const&);
  } const cases[] = {
      {"first run: create", [](Ui& ui) { ui.screen = Screen::CreateVault; }, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), "Enter your email address."); }},
      {"unlock screen: unlock", [](Ui& ui) { ui.screen = Screen::Unlock; ui.password.set("pw"); }, 0,
       effect(EffectCode::StartUnlock), same},
      {"account sign-in", [](Ui& ui) { ui.screen = Screen::AccountSignIn; ui.server_label.set("sync.example.com"); }, 0,
       NO_EFFECT, [](Ui const& ui) { EXPECT_FALSE(ui.message.empty()); }},
      {"account sign-in without a sync server: nothing to sign in to", [](Ui& ui) { ui.screen = Screen::AccountSignIn; },
       0, NO_EFFECT, [](Ui const& ui) { EXPECT_TRUE(ui.message.empty()); }},
      {"agent request: confirm with the password", [](Ui& ui) { ui.agent_request_open = 1; ui.password.set("pw"); }, 0,
       effect(EffectCode::StartPasswordConfirm), same},
      {"search: the first match is selected", [](Ui& ui) { ui.focus_field = FieldId::Search; ui.search.set("ga"); }, 0,
       NO_EFFECT,
       [](Ui const& ui) {
         EXPECT_EQ(ui.selected_id, vault()[API_KEY].item_id);
         EXPECT_TRUE(ui.scroll_to_selected);
         EXPECT_EQ(ui.focus_field, FieldId::None);
       }},
      {"Windows Hello prompt", [](Ui& ui) { ui.mode = Mode::HelloPassword; ui.password.set("pw"); }, 0,
       effect(EffectCode::StartHelloSetup), same},
      {"editor: save", [](Ui& ui) { edit(ui, SIGN_IN); ui.focus_field = FieldId::Title; }, 0,
       effect(EffectCode::SaveEditorItem), same},
      {"editor, in a field of several lines: a line feed",
       [](Ui& ui) { edit(ui, FIELDS); ui.editor_item->extra_fields[1].value_type = item::FieldValueType::MultiLineText;
                    ui.focus_field = FieldId::ExtraValue; ui.focus_index = 1; }, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.field_text(FieldId::ExtraValue, 1), "gold\n"); }},
      {"editor, Ctrl+Enter in a field of several lines: save",
       [](Ui& ui) { edit(ui, FIELDS); ui.editor_item->username.set("ana");
                    ui.editor_item->extra_fields[1].value_type = item::FieldValueType::MultiLineText;
                    ui.focus_field = FieldId::ExtraValue; ui.focus_index = 1; }, MOD_CTRL,
       effect(EffectCode::SaveEditorItem), [](Ui const& ui) { EXPECT_EQ(ui.message.as_str(), ""); }},
      {"two-step question without the setup field: nothing", [](Ui& ui) { edit(ui, SIGN_IN); ui.mode = Mode::TwoStepQuestion; }, 0,
       NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::TwoStepQuestion); }},
      {"delete confirmation: delete", [](Ui& ui) { select(ui, SIGN_IN); ui.mode = Mode::ConfirmDelete; }, 0,
       effect(EffectCode::DeleteSelected), same},
      {"sync prompt with Ovix", [](Ui& ui) { ui.mode = Mode::SyncPassword; ui.ovix_available = true; ui.password.set("pw"); }, 0,
       effect(EffectCode::StartTurnOnSync, 1), same},
      {"sync prompt without Ovix", [](Ui& ui) { ui.mode = Mode::SyncPassword; ui.password.set("pw"); }, 0,
       effect(EffectCode::StartTurnOnSync, 0), same},
      {"kind chooser: nothing", [](Ui& ui) { ui.mode = Mode::ChooseKind; }, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::ChooseKind); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    c.before(*d.ui);
    EXPECT_EQ(d.key(KeyCode::Enter, c.modifiers), c.want);
    c.after(*d.ui);
  }
}

TEST(Keys, EscapeAndBackspace) {
  struct Case {
    char const* why;
    void (*before)(Ui&);
    KeyCode key;
    uint16_t modifiers;
    Effect want;
    void (*after)(Ui const&);
  } const cases[] = {
      {"agent request: dismissed", [](Ui& ui) { ui.agent_request_open = 1; }, KeyCode::Escape, 0,
       effect(EffectCode::CancelAgentRequest), same},
      {"date picker: closed, editor stays",
       [](Ui& ui) { edit(ui, API_KEY); ui.date_picker_field = FieldId::Expiry; }, KeyCode::Escape, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.date_picker_field, FieldId::None); EXPECT_EQ(ui.mode, Mode::Editor); }},
      {"search with text: emptied, focus kept", [](Ui& ui) { ui.focus_field = FieldId::Search; ui.search.set("x"); },
       KeyCode::Escape, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.search.empty()); EXPECT_EQ(ui.focus_field, FieldId::Search); }},
      {"empty search: focus cleared", [](Ui& ui) { ui.focus_field = FieldId::Search; }, KeyCode::Escape, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.focus_field, FieldId::None); }},
      {"editor: closed", [](Ui& ui) { edit(ui, SIGN_IN); }, KeyCode::Escape, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::None); EXPECT_FALSE(ui.editor_item); }},
      {"an open menu: only the menu closes", [](Ui& ui) { edit(ui, SIGN_IN); ui.menu_action = Action::of(ActionKind::MenuItemDetail); },
       KeyCode::Escape, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_EQ(ui.mode, Mode::Editor); EXPECT_EQ(ui.menu_action.kind, ActionKind::NoMenu); }},
      {"backspace: the last character", [](Ui& ui) { ui.focus_field = FieldId::Search; ui.search.set("ab\xC3\xA9"); },
       KeyCode::Backspace, 0, NO_EFFECT, [](Ui const& ui) { EXPECT_EQ(ui.search.as_str(), "ab"); }},
      {"ctrl+backspace: all of it", [](Ui& ui) { ui.focus_field = FieldId::Search; ui.search.set("abc"); },
       KeyCode::Backspace, MOD_CTRL, NO_EFFECT, [](Ui const& ui) { EXPECT_TRUE(ui.search.empty()); }},
      {"backspace on a whole-text selection: all of it",
       [](Ui& ui) { ui.focus_field = FieldId::Search; ui.search.set("abc"); ui.select_all_field = FieldId::Search; },
       KeyCode::Backspace, 0, NO_EFFECT,
       [](Ui const& ui) { EXPECT_TRUE(ui.search.empty()); EXPECT_EQ(ui.select_all_field, FieldId::None); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    c.before(*d.ui);
    EXPECT_EQ(d.key(c.key, c.modifiers), c.want);
    c.after(*d.ui);
  }
}

TEST(Keys, CtrlLetters) {
  struct Case {
    char const* why;
    Screen screen;
    Mode mode;
    char letter;
    uint16_t modifiers;
    uint8_t alt;
    Effect want;
  } const cases[] = {
      {"ctrl+c: the password", Screen::Main, Mode::None, 'c', 0, 0, effect(EffectCode::CopyToClipboard, 1)},
      {"ctrl+shift+c: the user name", Screen::Main, Mode::None, 'c', MOD_SHIFT, 0, effect(EffectCode::CopyToClipboard, 0)},
      {"ctrl+alt+c: the code", Screen::Main, Mode::None, 'c', 0, ALT_DOWN, NO_EFFECT},  // the sign-in has no code
      {"ctrl+c under a sheet: nothing", Screen::Main, Mode::ChooseKind, 'c', 0, 0, NO_EFFECT},
      {"ctrl+l in any mode", Screen::Main, Mode::Editor, 'l', 0, 0, effect(EffectCode::LockNow)},
      {"ctrl+l before unlocking: nothing", Screen::Unlock, Mode::None, 'l', 0, 0, NO_EFFECT},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    select(*d.ui, SIGN_IN);
    d.ui->screen = c.screen;
    d.ui->mode = c.mode;
    EXPECT_EQ(d.ctrl(c.letter, c.modifiers, c.alt), c.want);
  }
  Desk d;
  select(*d.ui, CODE);
  EXPECT_EQ(d.ctrl('c', 0, ALT_DOWN), effect(EffectCode::CopyToClipboard, 1));
  EXPECT_EQ(d.ui->toast.as_str().substr(0, 12), "Code copied.");
  EXPECT_EQ(d.ctrl('k'), NO_EFFECT);
  EXPECT_EQ(d.ui->focus_field, FieldId::Search);
  d.ui->focus_field = FieldId::None;
  EXPECT_EQ(d.ctrl('n'), NO_EFFECT);
  EXPECT_EQ(d.ui->mode, Mode::ChooseKind);
}

TEST(Keys, PageScrollOnOtherPages) {
  Desk d;
  d.ui->page = Page::PasswordHealth;
  (void)d.key(KeyCode::PageDown);
  (void)d.key(KeyCode::Down);
  EXPECT_EQ(d.ui->page_scroll, 440);
  (void)d.key(KeyCode::PageUp);
  (void)d.key(KeyCode::PageUp);
  EXPECT_EQ(d.ui->page_scroll, 0);
}

// ---- list movement -------------------------------------------------------------------------

struct List {
  Desk d;
  List() {
    d.items.list.clear();
    // Ten items; the search "it" shows eight of them (the ones not titled "other").
    char const* titles[] = {"it 1", "other", "it 2", "it 3", "it 4", "it 5", "other", "it 6", "it 7", "it 8"};
    uint8_t seed = 1;
    for (char const* title : titles) d.items.list.push_back(make_item(item::ItemKind::SignIn, title, seed++));
    d.ui->search.set("it");
    d.ui->focus_field = FieldId::None;
  }
  void select_title(std::string_view title) {
    for (auto const& item : d.items.list)
      if (item.title.as_str() == title) {
        d.ui->selected_present = true;
        d.ui->selected_id = item.item_id;
      }
  }
  std::string_view selected() const { return find_item(d.items.source(), d.ui->selected_id)->title.as_str(); }
};

TEST(ListMovement, AmongTheMatchingItemsOnly) {
  struct Case {
    char const* why;
    char const* from;  // null: no selection
    KeyCode key;
    std::string_view want;
  } const cases[] = {
      {"page down from the fifth of eight: the eighth", "it 5", KeyCode::PageDown, "it 8"},
      {"down skips the hidden items", "it 1", KeyCode::Down, "it 2"},
      {"down at the last stays", "it 8", KeyCode::Down, "it 8"},
      {"up at the first stays", "it 1", KeyCode::Up, "it 1"},
      {"page up from the fifth: the first", "it 5", KeyCode::PageUp, "it 1"},
      {"no selection: the first match", nullptr, KeyCode::Up, "it 1"},
      {"a selection the search hides: the first match", "other", KeyCode::PageDown, "it 1"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    List l;
    if (c.from) l.select_title(c.from);
    l.d.ui->reveal = true;
    EXPECT_EQ(l.d.key(c.key), NO_EFFECT);
    EXPECT_EQ(l.selected(), c.want);
    EXPECT_FALSE(l.d.ui->reveal);
    EXPECT_TRUE(l.d.ui->scroll_to_selected);
  }
}

TEST(ListMovement, NothingWithoutMatchesOrUnderASheet) {
  List l;
  l.d.ui->search.set("nothing like it");
  l.d.ui->selected_present = false;
  (void)l.d.key(KeyCode::Down);
  EXPECT_FALSE(l.d.ui->selected_present);
  l.d.ui->search.set("it");
  l.d.ui->mode = Mode::ChooseKind;
  (void)l.d.key(KeyCode::Down);
  EXPECT_FALSE(l.d.ui->selected_present);
}

TEST(ListMovement, AnotherItemShowsNothingRevealed) {
  List l;
  l.select_title("it 1");
  l.d.ui->reveal_extra = 0b11;
  l.d.ui->text_selected = true;
  (void)l.d.key(KeyCode::Down);
  EXPECT_EQ(l.d.ui->reveal_extra, 0);
  EXPECT_FALSE(l.d.ui->text_selected);
}

}  // namespace
}  // namespace kelvane::ui
