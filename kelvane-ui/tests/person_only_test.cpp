// The controls only a person may press, each pressed by the owner's own hand and by a program's
// (through the window system, as xdotool presses): the owner's press does what the control
// says; a program's does nothing but say so, and leaves no secret on the clipboard or the screen.
// Every other control, Deny, Don't pair, Lock and moving around among them, takes either. Then the
// keyboard's routes to the same secrets, the checks a person's press must still pass (the
// pointer, a window over the control, the arming time), and where the toast those refusals show
// goes.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "kelvane/ui/input.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::ActionKind;
using ui::EffectCode;
using ui::InputEvent;
using ui::CardSeen;
using ui::InputOrigin;

constexpr std::string_view COPY_REFUSED = "A program tried to copy a secret. Only your own mouse or keyboard can copy it.";
constexpr std::string_view SHOW_REFUSED = "A program tried to show a secret. Only your own mouse or keyboard can show it.";
constexpr std::string_view APPROVE_REFUSED =
    "A program tried to approve this request. Only your own mouse or keyboard can approve it.";
constexpr std::string_view CHOICE_REFUSED =
    "A program tried to change this choice. Only your own mouse or keyboard can change it.";
constexpr std::string_view PAIR_REFUSED =
    "A program tried to pair this AI client. Only your own mouse or keyboard can pair it.";
constexpr std::string_view IDLE_REFUSED =
    "A program tried to turn off the idle lock. Only your own mouse or keyboard can do that.";
constexpr std::string_view COVERED =
    "Another window lies over this button, so Kelvane did nothing. Move that window away first.";
constexpr std::string_view POINTER_MOVED =
    "A program moved the pointer here, so Kelvane did nothing. Move it off and back on yourself.";
constexpr std::string_view NOT_ARMED = "This button has only just appeared. Wait a moment, then select it again.";
constexpr std::string_view DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane did nothing.";
constexpr std::string_view CARD_COVERED =
    "Another window covers part of this card, so Kelvane did nothing. Move it away first.";
constexpr std::string_view FADED =
    "This card is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly.";
constexpr std::string_view OFF_SCREEN =
    "Part of this card is off the screen, so Kelvane did nothing. Bring the window into view.";
constexpr std::string_view UNCHECKED =
    "Kelvane could not read the screen back here, so it did nothing. Wait, then try again.";
constexpr std::string_view DREW_OVER_LATELY =
    "Another program drew over this card just now, so Kelvane did nothing. Try again.";
constexpr std::string_view POINTER_CHANGED =
    "Another program is changing the mouse pointer over this card, so Kelvane did nothing.";
constexpr std::string_view PAGE_POINTER_CHANGED_LATELY =
    "Another program changed the pointer over this page just now, so Kelvane did nothing. Try again.";
constexpr std::string_view FADED_LATELY =
    "This card was shown faded or dimmed until just now, so Kelvane did nothing. Try again.";
// The same on an item's page, where no card is.
constexpr std::string_view PAGE_DREW_OVER_LATELY =
    "Another program drew over this page just now, so Kelvane did nothing. Try again.";
constexpr std::string_view PAGE_OFF_SCREEN =
    "Part of this page is off the screen, so Kelvane did nothing. Bring the window into view.";
constexpr std::string_view PAGE_COVERED =
    "Another window covers part of this page, so Kelvane did nothing. Move it away first.";
constexpr std::string_view UNVERIFIED =
    "Kelvane can't tell your presses from a program's on this display, so this does nothing.";
constexpr std::string_view PRESS_UNCHECKED =
    "Kelvane could not check this press was yours. Move the pointer off and back on, then select it.";
constexpr std::string_view KEYS_UNCHECKED =
    "Kelvane could not check these keys were yours. Let go of them, then press them again.";

using StateSetup = void (*)(ui::Ui&, FakeItems const&);

void detail_of(ui::Ui& ui, FakeItems const& items, std::size_t which) {
  ui.selected_present = true;
  ui.selected_id = items[which].item_id;
}
void mail(ui::Ui& ui, FakeItems const& items) { detail_of(ui, items, MAIL); }
void mail_shown(ui::Ui& ui, FakeItems const& items) {
  detail_of(ui, items, MAIL);
  ui.reveal = true;
}
void portal(ui::Ui& ui, FakeItems const& items) { detail_of(ui, items, PORTAL); }
void mail_menu(ui::Ui& ui, FakeItems const& items) {
  detail_of(ui, items, MAIL);
  ui.menu_action = ui::Action::with_id(ActionKind::MenuItemDetail, items[MAIL].item_id);
  ui.menu_x = 700;
  ui.menu_y = 300;
}
void mail_editor(ui::Ui& ui, FakeItems const& items) {
  detail_of(ui, items, MAIL);
  ui.mode = ui::Mode::Editor;
  ui.editor_item = items[MAIL];
}
void portal_editor(ui::Ui& ui, FakeItems const& items) {
  detail_of(ui, items, PORTAL);
  ui.mode = ui::Mode::Editor;
  ui.editor_item = items[PORTAL];
}
void codes_page(ui::Ui& ui, FakeItems const&) { ui.page = ui::Page::TwoStepCodes; }
void settings_page(ui::Ui& ui, FakeItems const&) { ui.page = ui::Page::Settings; }
void new_secret_key(ui::Ui& ui, FakeItems const&) { ui.ask_secret_key("C1-7QKD2-M4XRT-9BWPA-3HNZE-F6JV8C-2K", VAULT_ID); }
void approval(ui::Ui& ui, FakeItems const& items) { find_state("approval")->setup(ui, items); }
void pairing(ui::Ui& ui, FakeItems const& items) { find_state("pairing")->setup(ui, items); }

// What a refused press must leave as it was.
auto observed(ui::Ui const& ui) {
  return std::tuple{std::string(ui.clipboard_text.as_str()), ui.reveal, ui.reveal_extra, ui.editor_reveal,
                    ui.grant_choice, ui.approval_busy, ui.agent_notice_open, ui.prefs.idle_lock, ui.page};
}

// The region a press on the action finds: an item id in the payload names whichever item the
// region is for.
std::optional<ui::HitRegion> find_region(ui::Ui const& ui, ui::Action const& action) {
  if (ui::payload_shape(action.kind) == ui::PayloadShape::ItemId) return region_for(ui, action.kind);
  return region_for(ui, action);
}

struct Bench : Harness {
  Bench(StateSetup setup, int32_t height) : Harness(1120, height) {
    setup(*ui, items);
    draw();
  }
  // A press at the middle of the action's region, by the hand given, once the control has stood
  // there for its arming time.
  ui::Effect press(ui::Action const& action, InputOrigin by) {
    auto const region = find_region(*ui, action);
    EXPECT_TRUE(region.has_value()) << describe(action);
    if (!region) return ui::NO_EFFECT;
    Point const at = centre(region->rect);
    InputEvent const event = InputEvent::press_at(at.x, at.y).made_by(by).made_at(ui->now_ms + ui::ARMING_MS);
    return ui->handle_input(items.source(), event, random.source());
  }
};

TEST(PersonOnly, EachControlTakesOnlyThePersonsPressWhereItMust) {
  struct Case {
    char const* what;
    StateSetup setup;
    ui::Action button;
    ui::Effect by_person;
    std::string_view program_refused;  // empty: a program's press does the same as the person's
    int32_t height = 740;
  } const cases[] = {
      {"copy a password", mail, ui::Action::of(ActionKind::CopyPassword), ui::effect(EffectCode::CopyToClipboard, 1),
       COPY_REFUSED},
      {"copy a two-step code", mail, ui::Action::of(ActionKind::CopyCode), ui::effect(EffectCode::CopyToClipboard, 1),
       COPY_REFUSED},
      {"show a password", mail, ui::Action::of(ActionKind::ToggleReveal), ui::effect(EffectCode::WriteRevealAudit),
       SHOW_REFUSED},
      {"copy a concealed field", portal, ui::Action::with_byte(ActionKind::CopyField, 0),
       ui::effect(EffectCode::CopyToClipboard, 1), COPY_REFUSED},
      {"show a concealed field", portal, ui::Action::with_byte(ActionKind::ToggleFieldReveal, 0),
       ui::effect(EffectCode::WriteRevealAudit), SHOW_REFUSED},
      {"the context menu's Copy password", mail_menu, ui::Action::of(ActionKind::CopyPassword),
       ui::effect(EffectCode::CopyToClipboard, 1), COPY_REFUSED},
      {"the editor's Copy", mail_editor, ui::Action::of(ActionKind::CopyEditorPassword),
       ui::effect(EffectCode::CopyToClipboard, 1), COPY_REFUSED},
      {"the editor's Show", mail_editor, ui::Action::of(ActionKind::ToggleEditorReveal),
       ui::effect(EffectCode::WriteRevealAudit), SHOW_REFUSED},
      {"Generate over a concealed field", portal_editor, ui::Action::of(ActionKind::GenerateIntoEditor), ui::NO_EFFECT,
       SHOW_REFUSED},
      {"a concealed field made plain", portal_editor, ui::Action::with_byte(ActionKind::CycleFieldType, 0),
       ui::NO_EFFECT, SHOW_REFUSED, 1600},
      {"a card of the codes page", codes_page, ui::Action::of(ActionKind::CopyCode),
       ui::effect(EffectCode::CopyToClipboard, 1), COPY_REFUSED},
      {"the Secret Key in Settings", settings_page, ui::Action::of(ActionKind::CopySecretKey),
       ui::effect(EffectCode::CopyAccountSecretKey), COPY_REFUSED, 2600},
      {"the new account's Secret Key", new_secret_key, ui::Action::of(ActionKind::CopyNewSecretKey),
       ui::effect(EffectCode::CopyToClipboard, 1), COPY_REFUSED},
      {"the idle lock switched off", settings_page, ui::Action::with_byte(ActionKind::TogglePref, 2),
       ui::effect(EffectCode::SavePrefs), IDLE_REFUSED, 2600},
      {"Approve", approval, ui::Action::of(ActionKind::Approve), ui::effect(EffectCode::ApproveApproval, 0),
       APPROVE_REFUSED},
      {"a grant choice", approval, ui::Action::with_byte(ActionKind::SetGrantChoice, 4), ui::NO_EFFECT, CHOICE_REFUSED},
      {"Pair", pairing, ui::Action::of(ActionKind::ApprovePairing), ui::effect(EffectCode::AnswerPairing, 1),
       PAIR_REFUSED},
      // What shows or gives nothing secret stays open to a program (assistive tools press too).
      {"copy a user name", mail, ui::Action::of(ActionKind::CopyUsername), ui::effect(EffectCode::CopyToClipboard, 0),
       ""},
      {"copy a plain field", portal, ui::Action::with_byte(ActionKind::CopyField, 1),
       ui::effect(EffectCode::CopyToClipboard, 0), ""},
      {"hide a shown password", mail_shown, ui::Action::of(ActionKind::ToggleReveal), ui::NO_EFFECT, ""},
      {"Generate with nothing concealed", mail_editor, ui::Action::of(ActionKind::GenerateIntoEditor), ui::NO_EFFECT,
       ""},
      {"a plain field's type", portal_editor, ui::Action::with_byte(ActionKind::CycleFieldType, 1), ui::NO_EFFECT, "",
       1600},
      {"another switch of Settings", settings_page, ui::Action::with_byte(ActionKind::TogglePref, 1),
       ui::effect(EffectCode::SavePrefs), "", 2600},
      {"Lock", settings_page, ui::Action::of(ActionKind::Lock), ui::effect(EffectCode::LockNow), "", 2600},
      {"another page", mail, ui::Action::with_byte(ActionKind::OpenPage, 3), ui::NO_EFFECT, ""},
      {"Deny", approval, ui::Action::of(ActionKind::Deny), ui::effect(EffectCode::DenyApproval, 0), ""},
      {"Don't pair", pairing, ui::Action::of(ActionKind::DenyPairing), ui::effect(EffectCode::AnswerPairing, 0), ""},
  };
  for (auto const& c : cases) {
    for (InputOrigin by : {InputOrigin::Person, InputOrigin::Program}) {
      SCOPED_TRACE(std::string(c.what) + (by == InputOrigin::Person ? " by a person" : " by a program"));
      Bench h(c.setup, c.height);
      auto const before = observed(*h.ui);
      ui::Effect const effect = h.press(c.button, by);
      bool const refused = by == InputOrigin::Program && !c.program_refused.empty();
      if (refused) {
        EXPECT_EQ(effect, ui::NO_EFFECT);
        EXPECT_EQ(h.ui->toast.as_str(), c.program_refused);
        EXPECT_TRUE(observed(*h.ui) == before) << "a refused press changed the state";
      } else {
        EXPECT_EQ(effect, c.by_person);
        EXPECT_FALSE(h.ui->toast.as_str().starts_with("A program")) << h.ui->toast.as_str();
      }
    }
  }
}

// Ctrl+C and its kin reach the same secrets without a click; a program's key is refused the same.
TEST(PersonOnly, KeysThatCopyASecretAreThePersonsToo) {
  struct Case {
    char const* what;
    StateSetup setup;
    std::function<void(Bench&, InputOrigin)> before;  // keys pressed first, by the same hand
    InputEvent key;
    ui::Effect by_person;
    bool program_refused;
  } const cases[] = {
      {"Ctrl+C: the password", mail, nullptr, InputEvent::ctrl_letter('c'), ui::effect(EffectCode::CopyToClipboard, 1),
       true},
      {"Ctrl+Alt+C: the code", mail, nullptr, InputEvent::ctrl_letter('c', 0, ui::ALT_DOWN),
       ui::effect(EffectCode::CopyToClipboard, 1), true},
      {"Ctrl+Shift+C: the user name", mail, nullptr, InputEvent::ctrl_letter('c', ui::MOD_SHIFT),
       ui::effect(EffectCode::CopyToClipboard, 0), false},
      {"Ctrl+A, Ctrl+C in the editor's password", mail_editor,
       [](Bench& h, InputOrigin by) {
         h.ui->focus_field = ui::FieldId::ItemPassword;
         (void)h.ui->handle_input(h.items.source(), InputEvent::ctrl_letter('a').made_by(by), h.random.source());
       },
       InputEvent::ctrl_letter('c'), ui::effect(EffectCode::CopyToClipboard, 1), true},
      {"Ctrl+A, Ctrl+X in the editor's password", mail_editor,
       [](Bench& h, InputOrigin by) {
         h.ui->focus_field = ui::FieldId::ItemPassword;
         (void)h.ui->handle_input(h.items.source(), InputEvent::ctrl_letter('a').made_by(by), h.random.source());
       },
       InputEvent::ctrl_letter('x'), ui::effect(EffectCode::CopyToClipboard, 1), true},
      {"Ctrl+A, Ctrl+C in the title", mail_editor,
       [](Bench& h, InputOrigin by) {
         h.ui->focus_field = ui::FieldId::Title;
         (void)h.ui->handle_input(h.items.source(), InputEvent::ctrl_letter('a').made_by(by), h.random.source());
       },
       InputEvent::ctrl_letter('c'), ui::effect(EffectCode::CopyToClipboard, 0), false},
      {"Ctrl+L locks", mail, nullptr, InputEvent::ctrl_letter('l'), ui::effect(EffectCode::LockNow), false},
  };
  for (auto const& c : cases) {
    for (InputOrigin by : {InputOrigin::Person, InputOrigin::Program}) {
      SCOPED_TRACE(std::string(c.what) + (by == InputOrigin::Person ? " by a person" : " by a program"));
      Bench h(c.setup, 740);
      if (c.before) c.before(h, by);
      std::string const field_before(h.ui->field_text(h.ui->focus_field, 0));
      ui::Effect const effect = h.ui->handle_input(h.items.source(), c.key.made_by(by), h.random.source());
      if (by == InputOrigin::Program && c.program_refused) {
        EXPECT_EQ(effect, ui::NO_EFFECT);
        EXPECT_EQ(h.ui->toast.as_str(), COPY_REFUSED);
        EXPECT_TRUE(h.ui->clipboard_text.empty());
        EXPECT_EQ(h.ui->field_text(h.ui->focus_field, 0), field_before) << "a refused cut emptied the field";
      } else {
        EXPECT_EQ(effect, c.by_person);
      }
    }
  }
}

// A press or keys the desktop could not check (the recording of programs' input could not be
// shown whole at that moment, say) do nothing either, and say that Kelvane could not check them
// and what to do, never that a program pressed; where presses cannot be told apart at all, that
// reason is given instead.
TEST(PersonOnly, WhatKelvaneCouldNotCheckDoesNothingAndSaysSo) {
  struct Case {
    char const* what;
    StateSetup setup;
    std::function<ui::Effect(Bench&)> make;
    std::string_view toast;
    bool unverified = false;
  } const cases[] = {
      {"Approve", approval, [](Bench& h) { return h.press(ui::Action::of(ActionKind::Approve), InputOrigin::Unchecked); },
       PRESS_UNCHECKED},
      {"a grant choice", approval,
       [](Bench& h) { return h.press(ui::Action::with_byte(ActionKind::SetGrantChoice, 4), InputOrigin::Unchecked); },
       PRESS_UNCHECKED},
      {"Pair", pairing,
       [](Bench& h) { return h.press(ui::Action::of(ActionKind::ApprovePairing), InputOrigin::Unchecked); },
       PRESS_UNCHECKED},
      {"Copy", mail, [](Bench& h) { return h.press(ui::Action::of(ActionKind::CopyPassword), InputOrigin::Unchecked); },
       PRESS_UNCHECKED},
      {"Show", mail, [](Bench& h) { return h.press(ui::Action::of(ActionKind::ToggleReveal), InputOrigin::Unchecked); },
       PRESS_UNCHECKED},
      {"the idle lock switched off", settings_page,
       [](Bench& h) { return h.press(ui::Action::with_byte(ActionKind::TogglePref, 2), InputOrigin::Unchecked); },
       PRESS_UNCHECKED},
      {"Ctrl+C", mail,
       [](Bench& h) {
         return h.ui->handle_input(h.items.source(), InputEvent::ctrl_letter('c').made_by(InputOrigin::Unchecked),
                                   h.random.source());
       },
       KEYS_UNCHECKED},
      {"Ctrl+Alt+C", mail,
       [](Bench& h) {
         return h.ui->handle_input(h.items.source(),
                                   InputEvent::ctrl_letter('c', 0, ui::ALT_DOWN).made_by(InputOrigin::Unchecked),
                                   h.random.source());
       },
       KEYS_UNCHECKED},
      {"Approve, where presses cannot be told apart", approval,
       [](Bench& h) { return h.press(ui::Action::of(ActionKind::Approve), InputOrigin::Unchecked); }, UNVERIFIED, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Bench h(c.setup, 2600);
    h.ui->presses_unverified = c.unverified;
    auto const before = observed(*h.ui);
    EXPECT_EQ(c.make(h), ui::NO_EFFECT);
    EXPECT_EQ(h.ui->toast.as_str(), c.toast);
    EXPECT_TRUE(observed(*h.ui) == before) << "an unchecked press changed the state";
  }
}

// A press whose card the screen shows as something else, now or a moment before.
std::function<InputEvent(InputEvent)> seen_now(CardSeen seen) {
  return [seen](InputEvent e) {
    e.card_seen = seen;
    return e;
  };
}
std::function<InputEvent(InputEvent)> seen_lately(CardSeen seen) {
  return [seen](InputEvent e) {
    e.card_shown_ms = ui::ARMING_MS / 2;
    e.card_seen_before = seen;
    return e;
  };
}

// A person's own press still takes effect only when the pointer got there by their hand, no
// window lies over the control, the screen shows what was drawn around it and has shown it all
// along, and the control has stood where it is for its arming time.
TEST(PersonOnly, APersonsPressMustFindTheControlClearAndSettled) {
  struct Case {
    char const* what;
    StateSetup setup;
    ui::Action button;
    std::function<InputEvent(InputEvent)> press;  // the person's press, changed
    std::string_view toast;                       // empty: it takes effect
  } const cases[] = {
      {"all is well", approval, ui::Action::of(ActionKind::Approve), [](InputEvent e) { return e; }, ""},
      // A program's move came after the hand's last motion: only the hand's own way in counts now.
      {"a program put the pointer there", approval, ui::Action::of(ActionKind::Approve),
       [](InputEvent e) {
         e.pointer_by_person = false;
         return e;
       },
       POINTER_MOVED},
      // Not the person's, and no program's move came after the hand's last motion: the refusal
      // blames no program, and says what counts.
      {"the person's way to the control went unseen", approval, ui::Action::of(ActionKind::Approve),
       [](InputEvent e) {
         e.pointer_by_person = false;
         e.pointer_way_unseen = true;
         return e;
       },
       "Kelvane did not see your hand bring the pointer here. Move it off and back on, then select it."},
      {"the person's way to an item's Copy went unseen", mail, ui::Action::of(ActionKind::CopyPassword),
       [](InputEvent e) {
         e.pointer_by_person = false;
         e.pointer_way_unseen = true;
         return e;
       },
       "Kelvane did not see your hand bring the pointer here. Move it off and back on, then select it."},
      // The recording of programs' input started anew since the person last moved the pointer:
      // nobody was seen to move it, and Kelvane could not check its way there.
      {"the person's way to the control could not be checked", approval, ui::Action::of(ActionKind::Approve),
       [](InputEvent e) {
         e.pointer_by_person = false;
         e.pointer_way_unchecked = true;
         return e;
       },
       PRESS_UNCHECKED},
      {"a window lies over the card", approval, ui::Action::of(ActionKind::Approve),
       [](InputEvent e) {
         e.control_uncovered = false;
         return e;
       },
       COVERED},
      {"the screen shows a program's picture around the control", approval, ui::Action::of(ActionKind::Approve),
       seen_now(CardSeen::DrawnOver), DRAWN_OVER},
      {"another window covers the card's corner", approval, ui::Action::of(ActionKind::Approve),
       seen_now(CardSeen::WindowOver), CARD_COVERED},
      {"the desktop shows the window faded", approval, ui::Action::of(ActionKind::Approve), seen_now(CardSeen::Faded),
       FADED},
      {"the card's top lies off the screen", approval, ui::Action::of(ActionKind::Approve),
       seen_now(CardSeen::OffScreen), OFF_SCREEN},
      {"the screen could not be read back", approval, ui::Action::of(ActionKind::Approve),
       seen_now(CardSeen::Unchecked), UNCHECKED},
      // The screen shows the card as drawn at the press, but did not all along: a decoy taken
      // away at the moment of the press.
      {"a picture over the card a moment ago", approval, ui::Action::of(ActionKind::Approve),
       seen_lately(CardSeen::DrawnOver), DREW_OVER_LATELY},
      {"the window faded until a moment ago", approval, ui::Action::of(ActionKind::Approve),
       seen_lately(CardSeen::Faded), FADED_LATELY},
      // The same of an item's Copy: said of the page the owner pressed on, not of a card.
      {"a picture over the item's page a moment ago", mail, ui::Action::of(ActionKind::CopyPassword),
       seen_lately(CardSeen::DrawnOver), PAGE_DREW_OVER_LATELY},
      {"the item's page partly off the screen", mail, ui::Action::of(ActionKind::CopyPassword),
       seen_now(CardSeen::OffScreen), PAGE_OFF_SCREEN},
      {"another window covers the page's corner", mail, ui::Action::of(ActionKind::ToggleReveal),
       seen_now(CardSeen::WindowOver), PAGE_COVERED},
      // Another program's cursor over the card, which no reading of the screen shows.
      {"a program's pointer over the card", approval, ui::Action::of(ActionKind::Approve),
       seen_now(CardSeen::PointerChanged), POINTER_CHANGED},
      {"a program's pointer over the field names a moment ago", mail, ui::Action::of(ActionKind::CopyPassword),
       seen_lately(CardSeen::PointerChanged), PAGE_POINTER_CHANGED_LATELY},
      // Another program wrote the window's opacity: see-through only where a compositing manager
      // showed the card through it; any other write is told as a change of the window.
      {"a program made the card see-through a moment ago", approval, ui::Action::of(ActionKind::Approve),
       seen_lately(CardSeen::SeeThrough),
       "Another program made this card see-through just now, so Kelvane did nothing. Try again."},
      {"a program made the window see-through over the item's page", mail, ui::Action::of(ActionKind::CopyPassword),
       seen_now(CardSeen::SeeThrough),
       "Another program made this page see-through, so Kelvane did nothing. Try again."},
      {"a program wrote the window's opacity where nothing showed through", mail,
       ui::Action::of(ActionKind::CopyPassword), seen_lately(CardSeen::OpacityChanged),
       "Another program changed Kelvane's window just now, so Kelvane did nothing. Try again."},
      // A window put into Kelvane's where it could lie over the card: said as that, not as a window
      // over the card.
      {"a program put a window into Kelvane's a moment ago", approval, ui::Action::of(ActionKind::Approve),
       seen_lately(CardSeen::WindowInside),
       "A program put a window into Kelvane's window just now, so Kelvane did nothing. Try again."},
      // A border of another program's on Kelvane's window, or its window around Kelvane's.
      {"a program changed Kelvane's window itself", approval, ui::Action::of(ActionKind::Approve),
       seen_now(CardSeen::WindowChanged),
       "Another program changed Kelvane's window, so Kelvane did nothing. Try again."},
      {"the screen shown as drawn, 1 ms short of the arming time", mail, ui::Action::of(ActionKind::CopyPassword),
       [](InputEvent e) {
         e.card_shown_ms = ui::ARMING_MS - 1;
         return e;
       },
       NOT_ARMED},
      {"1 ms before the arming time", approval, ui::Action::of(ActionKind::Approve),
       [](InputEvent e) { return e.made_at(e.now_ms - 1); }, NOT_ARMED},
      {"at once", mail, ui::Action::of(ActionKind::CopyPassword), [](InputEvent e) { return e.made_at(e.now_ms - ui::ARMING_MS); },
       NOT_ARMED},
      {"the copy of a user name needs none of it", mail, ui::Action::of(ActionKind::CopyUsername),
       [](InputEvent e) {
         e.pointer_by_person = e.control_uncovered = false;
         return e.made_at(e.now_ms - ui::ARMING_MS);
       },
       ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Bench h(c.setup, 740);
    auto const region = find_region(*h.ui, c.button);
    ASSERT_TRUE(region.has_value());
    Point const at = centre(region->rect);
    InputEvent const event = c.press(person_press(*h.ui, at));
    ui::Effect const effect = h.ui->handle_input(h.items.source(), event, h.random.source());
    if (c.toast.empty()) {
      EXPECT_NE(effect, ui::NO_EFFECT);
    } else {
      EXPECT_EQ(effect, ui::NO_EFFECT);
      EXPECT_EQ(h.ui->toast.as_str(), c.toast);
    }
  }
}

// The sign-in bar's Fill and a card's Approve are checked by the same rules in the same order: a
// press that fails several is refused on both by the first of them, each in its own words.
TEST(PersonOnly, FillAndACardRefuseAPressByTheSameRule) {
  constexpr std::string_view FILL_POINTER_MOVED =
      "A program moved the pointer here, so Kelvane filled nothing. Move it off Fill and back on yourself.";
  struct Case {
    char const* what;
    std::function<InputEvent(InputEvent)> press;  // the person's press, changed
    std::string_view card, fill;  // empty: it takes effect, and Fill fills
    bool armed = true;            // the control has stood where it is for its arming time
    bool unverified = false;  // presses cannot be told apart on the display
  } const cases[] = {
      {"all is well", [](InputEvent e) { return e; }, "", ""},
      // A program put the pointer on the control, and a window lies over it: the window is told.
      {"a window over the control the pointer was put on",
       [](InputEvent e) {
         e.pointer_by_person = false;
         e.control_uncovered = false;
         return e;
       },
       COVERED, "Another window lies over the bar, so Kelvane filled nothing."},
      {"a picture over the card the pointer was put on",
       [](InputEvent e) {
         e.pointer_by_person = false;
         return seen_now(CardSeen::DrawnOver)(e);
       },
       DRAWN_OVER, "Another program is drawing over Kelvane, so Kelvane filled nothing."},
      // The pointer's way is told before what the screen showed only a moment ago, and before the
      // arming time.
      {"the pointer put on a control that has only just appeared",
       [](InputEvent e) {
         e.pointer_by_person = false;
         return seen_lately(CardSeen::DrawnOver)(e);
       },
       POINTER_MOVED, FILL_POINTER_MOVED, false},
      {"the hand's way in unseen",
       [](InputEvent e) {
         e.pointer_by_person = false;
         e.pointer_way_unseen = true;
         return e;
       },
       "Kelvane did not see your hand bring the pointer here. Move it off and back on, then select it.",
       "Kelvane did not see your hand bring the pointer here, so it filled nothing. Move it off Fill and back on, "
       "then select Fill."},
      {"the pointer's way could not be checked",
       [](InputEvent e) {
         e.pointer_by_person = false;
         e.pointer_way_unchecked = true;
         return e;
       },
       PRESS_UNCHECKED,
       "Kelvane could not check your click, so it filled nothing. Move the pointer off Fill and back on, then "
       "select Fill."},
      {"the pointer's way could not be checked, nor presses told apart",
       [](InputEvent e) {
         e.pointer_by_person = false;
         e.pointer_way_unchecked = true;
         return e;
       },
       UNVERIFIED, "Kelvane can't tell your clicks from a program's on this display, so it fills nothing.", true,
       true},
      // Who made it is told before all else.
      {"a program's press on a covered control", [](InputEvent e) {
         e = e.made_by(InputOrigin::Program);
         e.control_uncovered = false;
         return e;
       },
       APPROVE_REFUSED, "A program tried to fill this sign-in. Only your own mouse can fill it."},
      {"a press where presses cannot be told apart", [](InputEvent e) { return e.made_by(InputOrigin::Unchecked); },
       UNVERIFIED, "Kelvane can't tell your clicks from a program's on this display, so it fills nothing.", true,
       true},
      {"the screen not read back at the press", seen_now(CardSeen::Unchecked), UNCHECKED,
       "Kelvane could not read back what the screen shows here, so it filled nothing. Select Fill again."},
      {"the screen not checked before the press", seen_lately(CardSeen::Unchecked),
       "Kelvane could not check the screen just now, so it did nothing. Press again.",
       "Kelvane could not check the screen just now, so it filled nothing. Select Fill again."},
      {"a program's opacity over the card a moment ago", seen_lately(CardSeen::SeeThrough),
       "Another program made this card see-through just now, so Kelvane did nothing. Try again.",
       "The bar did not show as Kelvane drew it a moment ago, so Kelvane filled nothing. Wait a moment, then select "
       "Fill again."},
      {"the control not armed yet, shown only lately", seen_lately(CardSeen::Faded), NOT_ARMED,
       "The bar has only just changed. Wait a moment, then select Fill again.", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Bench h(approval, 740);
    h.ui->presses_unverified = c.unverified;
    auto const region = find_region(*h.ui, ui::Action::of(ActionKind::Approve));
    ASSERT_TRUE(region.has_value());
    InputEvent press = c.press(person_press(*h.ui, centre(region->rect)));
    if (!c.armed) press = press.made_at(press.now_ms - 1);
    ui::Effect const effect = h.ui->handle_input(h.items.source(), press, h.random.source());
    std::optional<std::string_view> const fill = ui::fill_refusal(press, c.unverified, c.armed);
    if (c.card.empty()) {
      EXPECT_NE(effect, ui::NO_EFFECT);
      EXPECT_EQ(fill, std::nullopt);
    } else {
      EXPECT_EQ(effect, ui::NO_EFFECT);
      EXPECT_EQ(h.ui->toast.as_str(), c.card);
      EXPECT_EQ(fill, std::optional(c.fill));
    }
  }
}

// Every sentence of what the screen showed, said of a page, names the page and no card.
TEST(PersonOnly, WhatTheScreenShowedIsSaidOfAPageToo) {
  for (uint8_t seen = 1; seen <= static_cast<uint8_t>(CardSeen::WindowChanged); ++seen) {
    for (bool const lately : {false, true}) {
      std::string_view const card = ui::card_refusal(static_cast<CardSeen>(seen), lately, false);
      std::string_view const page = ui::on_a_page(card);
      SCOPED_TRACE(card);
      EXPECT_EQ(page.find("card"), std::string_view::npos) << page;
      if (card.find("card") == std::string_view::npos) continue;
      std::string expected(card);
      expected.replace(expected.find("card"), 4, "page");
      EXPECT_EQ(page, expected);
    }
  }
}

// The arming time runs from when the control was drawn where it stands: a card that grows under
// the pointer, a window shown again, and the desktop's own frame time all start it anew.
TEST(PersonOnly, TheArmingTimeStartsWhereTheControlLastMoved) {
  Bench h(approval, 740);
  auto press_approve_at = [&](uint64_t ms) {
    Point const at = centre(region_for(*h.ui, ui::Action::of(ActionKind::Approve))->rect);
    return h.ui->handle_input(h.items.source(), person_press(*h.ui, at).made_at(ms), h.random.source());
  };
  // Drawn again at later ticks in the same place: it keeps its first time.
  (void)h.ui->handle_input(h.items.source(), InputEvent::tick_at(NOW_MS + 500), h.random.source());
  h.draw();
  EXPECT_EQ(press_approve_at(NOW_MS + ui::ARMING_MS - 1), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->toast.as_str(), NOT_ARMED);

  // The request grows: the card and its buttons move, and wait again.
  ui::ApprovalPrompt longer = *h.ui->approval;
  longer.why.set("A much longer reason, so that the card grows taller and its buttons move further down the window.");
  h.ui->show_approval(longer);
  h.draw();
  EXPECT_EQ(press_approve_at(NOW_MS + ui::ARMING_MS + 100), ui::NO_EFFECT);
  EXPECT_EQ(press_approve_at(NOW_MS + 500 + ui::ARMING_MS), ui::effect(EffectCode::ApproveApproval, 0));

  // The window shown again: everything waits again, from the frame the desktop shows it in.
  Bench shown(approval, 740);
  shown.ui->rearm_controls();
  shown.ui->frame_ms = NOW_MS + 2000;
  shown.draw();
  Point const at = centre(region_for(*shown.ui, ui::Action::of(ActionKind::Approve))->rect);
  auto press = [&](uint64_t ms) {
    return shown.ui->handle_input(shown.items.source(), person_press(*shown.ui, at).made_at(ms), shown.random.source());
  };
  EXPECT_EQ(press(NOW_MS + 2000 + ui::ARMING_MS - 1), ui::NO_EFFECT);
  EXPECT_EQ(press(NOW_MS + 2000 + ui::ARMING_MS), ui::effect(EffectCode::ApproveApproval, 0));
}

// A wheel step over an item's detail that fits the window moves nothing: Copy keeps its arming
// time and takes the owner's press.
TEST(PersonOnly, AWheelStepThatMovesNothingKeepsTheArmingTime) {
  Bench h(mail, 1000);
  auto const copy = region_for(*h.ui, ui::Action::of(ActionKind::CopyPassword));
  ASSERT_TRUE(copy.has_value());
  h.ui->pointer_x = copy->rect.x;
  h.ui->pointer_y = copy->rect.y;
  (void)h.ui->handle_input(h.items.source(), InputEvent::tick_at(NOW_MS + 500), h.random.source());
  (void)h.ui->handle_input(h.items.source(), InputEvent::wheel_by(40).made_by(InputOrigin::Person), h.random.source());
  h.draw();
  ASSERT_EQ(region_for(*h.ui, ui::Action::of(ActionKind::CopyPassword))->rect, copy->rect);
  Point const at = centre(copy->rect);
  EXPECT_EQ(h.ui->handle_input(h.items.source(), person_press(*h.ui, at).made_at(NOW_MS + ui::ARMING_MS), h.random.source()),
            ui::effect(EffectCode::CopyToClipboard, 1))
      << h.ui->toast.as_str();
}

// The owner's own Ctrl+C, in a window that had the keyboard only a moment, or with Control
// pressed while another window had it, copies nothing and says to press the keys again.
// The same holds for what the screen showed of the item the keys copy from, now and all along.
TEST(PersonOnly, KeysPressedWhereTheyDoNotCountCopyNothing) {
  struct Case {
    char const* what;
    std::function<void(InputEvent&)> change;
    std::string_view toast;  // empty: it copies
  } const cases[] = {
      {"all is well", [](InputEvent&) {}, ""},
      {"the window had the keyboard only a moment", [](InputEvent& e) { e.keys_armed = false; },
       "Kelvane had only just got the keyboard, so these keys did nothing. Press them again."},
      {"a full-screen window over Kelvane", [](InputEvent& e) { e.card_seen = CardSeen::WindowOver; },
       "Another window covers part of what these keys act on, so Kelvane did nothing."},
      {"a picture over the item a moment ago",
       [](InputEvent& e) {
         e.card_shown_ms = 100;
         e.card_seen_before = CardSeen::DrawnOver;
       },
       "Another program drew over Kelvane just now, so these keys did nothing. Try again."},
      {"the item only just shown", [](InputEvent& e) { e.card_shown_ms = 100; },
       "What these keys act on has only just appeared, so they did nothing. Try again."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Bench h(mail, 740);
    InputEvent key = InputEvent::ctrl_letter('c').made_by(InputOrigin::Person);
    c.change(key);
    ui::Effect const effect = h.ui->handle_input(h.items.source(), key, h.random.source());
    if (c.toast.empty()) {
      EXPECT_EQ(effect, ui::effect(EffectCode::CopyToClipboard, 1));
    } else {
      EXPECT_EQ(effect, ui::NO_EFFECT);
      EXPECT_EQ(h.ui->toast.as_str(), c.toast);
      EXPECT_TRUE(h.ui->clipboard_text.empty());
    }
  }
}

// A refused press says why its control waits again: another window over Kelvane changed, Kelvane
// came to the front over one, a program reshaped its window; or the control acts on something
// else than a moment ago (another item under the same Copy, another request under Approve).
TEST(PersonOnly, AControlWaitsAgainAndSaysWhy) {
  struct Case {
    char const* what;
    StateSetup setup;
    ActionKind button;
    std::function<void(Bench&)> change;
    std::string_view toast;
  } const cases[] = {
      {"a window over Kelvane changed", approval, ActionKind::Approve,
       [](Bench& h) { h.ui->rearm_controls(ui::Rearmed::WindowChanged); },
       "A window over Kelvane changed just now, so Kelvane did nothing. Wait until it stays still."},
      {"Kelvane came to the front", approval, ActionKind::Approve,
       [](Bench& h) { h.ui->rearm_controls(ui::Rearmed::BroughtToFront); },
       "Kelvane's window came to the front only just now, so Kelvane did nothing. Try again."},
      {"a program reshaped the window", mail, ActionKind::CopyPassword,
       [](Bench& h) { h.ui->rearm_controls(ui::Rearmed::Shaped); },
       "A program changed the shape of Kelvane's window just now, so Kelvane did nothing."},
      {"another request in place of the one read", approval, ActionKind::Approve,
       [](Bench& h) {
         ui::ApprovalPrompt other = *h.ui->approval;
         other.action.set("Run: deploy-tool push --env testing --service payments --tag 2026.05.28-1");
         h.ui->show_approval(other);
       },
       NOT_ARMED},
      {"another item under the same Copy", mail, ActionKind::CopyPassword,
       [](Bench& h) {
         item::Item twin = h.items[MAIL];
         twin.item_id[0] ^= 0xFF;
         twin.password.set("An0ther-made-up");
         h.items.list.push_back(twin);
         detail_of(*h.ui, h.items, h.items.list.size() - 1);
       },
       NOT_ARMED},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Bench h(c.setup, 740);
    auto const before = find_region(*h.ui, ui::Action::of(c.button));
    ASSERT_TRUE(before.has_value());
    h.ui->now_ms = NOW_MS + 2000;
    c.change(h);
    h.draw();
    auto const after = find_region(*h.ui, ui::Action::of(c.button));
    ASSERT_TRUE(after.has_value());
    // The control stands where it stood: only what it acts on tells it apart.
    EXPECT_TRUE(after->rect == before->rect);
    Point const at = centre(after->rect);
    InputEvent const press = person_press(*h.ui, at).made_at(NOW_MS + 2000 + ui::ARMING_MS - 1);
    EXPECT_EQ(h.ui->handle_input(h.items.source(), press, h.random.source()), ui::NO_EFFECT);
    EXPECT_EQ(h.ui->toast.as_str(), c.toast);
    EXPECT_NE(h.ui->handle_input(h.items.source(), press.made_at(NOW_MS + 2000 + ui::ARMING_MS), h.random.source()),
              ui::NO_EFFECT);
  }
}

// A press that comes with what armed the controls anew, before a frame is drawn after it, says
// the same why.
TEST(PersonOnly, APressBeforeTheNextFrameSaysWhyItWaits) {
  Bench h(approval, 740);
  auto const approve = find_region(*h.ui, ui::Action::of(ActionKind::Approve));
  ASSERT_TRUE(approve.has_value());
  h.ui->now_ms = NOW_MS + 2000;
  h.ui->rearm_controls(ui::Rearmed::WindowChanged);
  InputEvent const press = person_press(*h.ui, centre(approve->rect)).made_at(NOW_MS + 2000);
  EXPECT_EQ(h.ui->handle_input(h.items.source(), press, h.random.source()), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->toast.as_str(),
            "A window over Kelvane changed just now, so Kelvane did nothing. Wait until it stays still.");
}

// A desktop that runs late takes a press seconds after its last tick: the refusal, by a program's
// hand or the owner's keys, lasts its time from the input, so the tick then due does not take it
// away before a frame shows it.
TEST(PersonOnly, ARefusalLastsItsTimeFromTheInputItAnswers) {
  Bench h(mail, 740);
  auto const copy = find_region(*h.ui, ui::Action::of(ActionKind::CopyPassword));
  ASSERT_TRUE(copy.has_value());
  uint64_t const late = h.ui->now_ms + 5000;
  struct Case {
    char const* what;
    InputEvent input;
  } const cases[] = {
      {"a program's press", InputEvent::press_at(centre(copy->rect).x, centre(copy->rect).y).made_at(late)},
      {"Ctrl+C before the keys count", InputEvent::ctrl_letter('c').made_by(InputOrigin::Person).made_at(late)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    h.ui->toast.clear();
    InputEvent input = c.input;
    input.keys_armed = false;
    EXPECT_EQ(h.ui->handle_input(h.items.source(), input, h.random.source()), ui::NO_EFFECT);
    ASSERT_FALSE(h.ui->toast.empty());
    EXPECT_EQ(h.ui->toast_until_ms, late + ui::TOAST_MS);
  }
}

// Where the desktop cannot tell whose presses are whose, nothing takes a press there, the toast
// says why rather than blaming a program, and the cards say it before anyone presses.
TEST(PersonOnly, WithoutAWayToTellPressesApartNothingGuardedTakesOne) {
  for (StateSetup setup : {approval, pairing, mail}) {
    Bench h(setup, 740);
    h.ui->presses_unverified = true;
    h.draw();
    ui::Action const button = setup == mail       ? ui::Action::of(ActionKind::CopyPassword)
                              : setup == approval ? ui::Action::of(ActionKind::Approve)
                                                  : ui::Action::of(ActionKind::ApprovePairing);
    EXPECT_EQ(h.press(button, InputOrigin::Program), ui::NO_EFFECT);
    EXPECT_EQ(h.ui->toast.as_str(), UNVERIFIED);
  }
  Bench approval_card(approval, 740);
  approval_card.ui->presses_unverified = true;
  approval_card.draw();
  EXPECT_FALSE(approval_card.record.texts_containing("Kelvane can't tell your presses").empty());
  Bench pairing_card(pairing, 600);
  pairing_card.ui->presses_unverified = true;
  pairing_card.draw();
  EXPECT_FALSE(pairing_card.record.texts_containing("Kelvane can't tell your presses").empty());
  // The warning moves the buttons down with it; they stay on the card.
  EXPECT_TRUE(region_for(*pairing_card.ui, ui::Action::of(ActionKind::ApprovePairing)).has_value());
}

// Where presses cannot be told apart, Approve and Pair are drawn unavailable while Deny and
// Don't pair look as always, and the reason with what the owner can do stays in view in a
// window of 900 x 600 at every zoom.
TEST(PersonOnly, WithoutAWayToTellPressesApartTheCardsShowTheControlsOffAndWhy) {
  struct Size {
    int32_t width;
    int32_t height;
  } const sizes[] = {{900, 600}, {600, 400}, {450, 300}};
  struct Card {
    StateSetup setup;
    std::string_view off;
    std::string_view live;
  } const cards[] = {{approval, "Approve", "Deny"}, {pairing, "Pair", "Don't pair"}};
  for (Card const& card : cards) {
    for (Size const size : sizes) {
      SCOPED_TRACE(::testing::Message() << card.off << " at " << size.width << " x " << size.height);
      Harness told(size.width, size.height);
      card.setup(*told.ui, told.items);
      told.draw();
      Harness untold(size.width, size.height);
      card.setup(*untold.ui, untold.items);
      untold.ui->presses_unverified = true;
      untold.draw();
      ASSERT_TRUE(told.record.has_text(card.off) && untold.record.has_text(card.off));
      EXPECT_NE(untold.record.text(card.off)->colour, told.record.text(card.off)->colour);
      EXPECT_EQ(untold.record.text(card.live)->colour, told.record.text(card.live)->colour);
      // Every line of the reason, known by the colour of its first.
      auto const first = untold.record.texts_containing("is off:");
      ASSERT_EQ(first.size(), 1U);
      std::string reason;
      for (RecordedText const& line : untold.record.texts) {
        if (line.colour != first.front()->colour) continue;
        reason += line.text + " ";
        EXPECT_GE(line.y, 0) << line.text;
        EXPECT_LE(line.y + 20, size.height - 8) << line.text;
      }
      EXPECT_NE(reason.find("still works."), std::string::npos) << reason;
      EXPECT_NE(reason.find("RECORD extension"), std::string::npos) << reason;
      EXPECT_NE(reason.find("Kelvane again."), std::string::npos) << reason;
    }
  }
}

// A program pressing Approve or Pair again and again, in a window of 900 x 600 pixels at 100, 150
// and 200 %: its toast comes each time, near the press it answers and never over a button of the
// card. Where the card keeps room for it, nothing the owner may press moves, so the owner's own
// press, once the control has stood its arming time, still counts; a pairing keeps its code in
// view; and once the toast is gone the card is as it was.
TEST(PersonOnly, TheRefusalToastNeverCoversACardsButtons) {
  struct Size {
    int32_t width, height;
  };
  for (std::string_view state : {"approval-900x600-long", "approval-900x600-long-end", "pairing", "approval-capped"}) {
    for (Size const size : {Size{900, 600}, Size{600, 400}, Size{450, 300}}) {
      SCOPED_TRACE(std::string(state) + " at " + std::to_string(size.width) + " x " + std::to_string(size.height));
      NamedState const& named = *find_state(state);
      Harness h(size.width, size.height);
      named.setup(*h.ui, h.items);
      h.draw();
      bool const pairing_card = h.ui->agent_notice_open != 0;
      ui::Action const button =
          pairing_card ? ui::Action::of(ActionKind::ApprovePairing) : ui::Action::of(ActionKind::Approve);
      auto const first = region_for(*h.ui, button);
      ASSERT_TRUE(first.has_value());
      std::string const regions_before = h.regions();
      bool const code_shown = h.record.has_text("482-913");
      for (int again = 0; again < 3; ++again) {
        auto const region = region_for(*h.ui, button);
        ASSERT_TRUE(region.has_value());
        EXPECT_TRUE(region->rect == first->rect) << "the toast moved the button";
        Point const at = centre(region->rect);
        EXPECT_EQ(h.ui->handle_input(h.items.source(), InputEvent::press_at(at.x, at.y), h.random.source()),
                  ui::NO_EFFECT);
        EXPECT_TRUE(h.ui->refused_at == (ui::Point{at.x, at.y}));
        h.draw();
        RecordedShape const* toast = nullptr;
        for (RecordedShape const* fill : h.record.fills(LIGHT_PALETTE.text))
          if (fill->radius == 20) toast = fill;
        ASSERT_NE(toast, nullptr) << h.record.dump();
        Rect const pill = toast->rect;
        EXPECT_GE(pill.y, 0);
        EXPECT_LE(pill.y + pill.h, size.height);
        for (std::size_t i = 0; i < h.ui->hit_count; ++i) {
          ui::HitRegion const& hit = h.ui->hits[i];
          if (hit.action.kind == ActionKind::Nothing || hit.action.kind == ActionKind::NoAction) continue;
          bool const card_control = hit.action.kind == ActionKind::Approve || hit.action.kind == ActionKind::Deny ||
                                    hit.action.kind == ActionKind::SetGrantChoice ||
                                    hit.action.kind == ActionKind::ApprovePairing ||
                                    hit.action.kind == ActionKind::DenyPairing;
          if (!card_control) continue;
          Rect const common = Rect::intersect(hit.rect, pill);
          EXPECT_TRUE(common.w <= 0 || common.h <= 0) << "the toast lies over " << describe(hit.action);
        }
        // Near the press: it touches the button's own half of the window.
        EXPECT_LT(std::abs((pill.y + pill.h / 2) - at.y), size.height / 2) << "the toast stands far from the press";
        if (pairing_card && code_shown) {
          EXPECT_TRUE(h.record.has_text("482-913")) << "the toast took the pairing's code away";
        }
      }
      (void)h.ui->handle_input(h.items.source(), InputEvent::tick_at(h.ui->now_ms + ui::TOAST_MS), h.random.source());
      h.draw();
      EXPECT_FALSE(h.ui->toast_in_card);
      EXPECT_EQ(h.regions(), regions_before) << "the card is not as it was once the toast is gone";
      auto const now = region_for(*h.ui, button);
      ASSERT_TRUE(now.has_value());
      Point const at = centre(now->rect);
      ui::Effect const answered = h.ui->handle_input(h.items.source(), person_press(*h.ui, at), h.random.source());
      EXPECT_EQ(answered, pairing_card ? ui::effect(EffectCode::AnswerPairing, 1)
                                       : ui::effect(EffectCode::ApproveApproval, h.ui->grant_choice))
          << h.ui->toast.as_str();
    }
  }
  // A toast that answers no press stands nowhere near the last refused one.
  Harness refused(900, 600);
  refused.ui->show_toast("A program tried to copy a secret. Only your own mouse or keyboard can copy it.");
  refused.ui->refused_at = ui::Point{800, 300};
  refused.ui->show_toast("Password copied.");
  EXPECT_FALSE(refused.ui->refused_at.has_value());
  // Without a card it stays at the window's foot.
  Harness plain(900, 600);
  plain.ui->show_toast("Password copied.");
  plain.draw();
  RecordedText const* toast = plain.record.text("Password copied.");
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->y, 600 - 62);
}

}  // namespace
}  // namespace kelvane::view
