// The rules a press on a control only the owner may press must pass, and what each refusal says.
// A press on a card or page of the main window (Approve, Pair, an item's Copy or Show) and a press
// on the sign-in bar's Fill go through the same rules in the same order, and the first one the
// press fails is the one it is refused by: who made it; whether another window lies over the
// control; what the screen shows of the card at the press; whether the owner's hand brought the
// pointer onto the control; whether the control has stood where it is for ARMING_MS; and whether
// the screen has shown the card as drawn all along for ARMING_MS. Each rule's sentences stand in
// one row below: on the card pressed, for keys that act on it, and on Fill, whose sentences name
// the bar and Fill.
#include <algorithm>

#include "kelvane/ui/bar.hpp"
#include "kelvane/ui/input.hpp"

namespace kelvane::ui {

namespace {

constexpr PressRefused rule(PressRule r) { return PressRefused{r}; }
constexpr PressRefused seen_now(CardSeen seen) { return PressRefused{PressRule::SeenNow, seen}; }
constexpr PressRefused seen_lately(CardSeen seen) { return PressRefused{PressRule::ShownLately, seen}; }
constexpr PressRefused rearmed(Rearmed why) { return PressRefused{PressRule::NotArmed, CardSeen::AsDrawn, why}; }

// Whether a row stands for the refusal: the rules of the screen by what it showed, the arming by
// why the control waits again, the others by the rule alone.
constexpr bool same_row(PressRefused row, PressRefused refused) {
  if (row.rule != refused.rule) return false;
  switch (refused.rule) {
    case PressRule::SeenNow:
    case PressRule::ShownLately: return row.seen == refused.seen;
    case PressRule::NotArmed: return row.why == refused.why;
    default: return true;
  }
}

// Said more than once below.
constexpr std::string_view JUST_APPEARED = "This button has only just appeared. Wait a moment, then select it again.";
constexpr std::string_view FILL_COVERED = "Another window lies over the bar, so Kelvane filled nothing.";
constexpr std::string_view FILL_WINDOW_CHANGED =
    "Another program changed Kelvane's window just now, so Kelvane filled nothing. Select Fill again.";
constexpr std::string_view FILL_NOT_ARMED = "The bar has only just changed. Wait a moment, then select Fill again.";
// The bar showed something else a moment before, whatever it was.
constexpr std::string_view FILL_SHOWN_LATELY =
    "The bar did not show as Kelvane drew it a moment ago, so Kelvane filled nothing. Wait a moment, then select "
    "Fill again.";

struct Sentences {
  PressRefused refused;
  std::string_view press;  // on the card or page pressed (on a page: on_a_page)
  std::string_view keys;   // for keys acting on it; empty where keys are not checked by the rule
  std::string_view fill;   // on the sign-in bar's Fill
};

constexpr Sentences SENTENCES[] = {
    // A program's press on a card says the control's own sentence (actions::person_only).
    {rule(PressRule::ByProgram), "", "", "A program tried to fill this sign-in. Only your own mouse can fill it."},
    {rule(PressRule::PressesUnverified),
     "Kelvane can't tell your presses from a program's on this display, so this does nothing.",
     "Kelvane can't tell your presses from a program's on this display, so this does nothing.",
     "Kelvane can't tell your clicks from a program's on this display, so it fills nothing."},
    // A press or keys the desktop could not check (the recording of programs' input could not be
    // shown whole at that moment, or had to be started anew), or a pointer's way there it could
    // not check: most likely the owner's own. Each sentence says what counts next: a recording
    // started anew saw nothing of the pointer's way before it, so only the owner's hand bringing
    // the pointer onto the control again, and no key held since before it.
    {rule(PressRule::Unchecked),
     "Kelvane could not check this press was yours. Move the pointer off and back on, then select it.",
     "Kelvane could not check these keys were yours. Let go of them, then press them again.",
     "Kelvane could not check your click, so it filled nothing. Move the pointer off Fill and back on, then select "
     "Fill."},
    {rule(PressRule::Covered),
     "Another window lies over this button, so Kelvane did nothing. Move that window away first.", "", FILL_COVERED},

    // What the screen showed of the card, at the press and a moment before it.
    {seen_now(CardSeen::WindowOver),
     "Another window covers part of this card, so Kelvane did nothing. Move it away first.",
     "Another window covers part of what these keys act on, so Kelvane did nothing.", FILL_COVERED},
    {seen_lately(CardSeen::WindowOver),
     "Another window covered part of this card just now, so Kelvane did nothing. Try again.",
     "Another window covered what these keys act on just now, so they did nothing. Try again.", FILL_SHOWN_LATELY},
    {seen_now(CardSeen::Faded),
     "This card is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly.",
     "Kelvane is shown faded or dimmed, so these keys did nothing. Press them once it shows plainly.",
     "The desktop shows the bar faded or dimmed, so Kelvane filled nothing. Select Fill again once it shows "
     "plainly."},
    {seen_lately(CardSeen::Faded),
     "This card was shown faded or dimmed until just now, so Kelvane did nothing. Try again.",
     "Kelvane was shown faded or dimmed until just now, so these keys did nothing. Try again.", FILL_SHOWN_LATELY},
    {seen_now(CardSeen::OffScreen),
     "Part of this card is off the screen, so Kelvane did nothing. Bring the window into view.",
     "Part of what these keys act on is off the screen, so Kelvane did nothing.",
     "Part of the bar lies off the screen, so Kelvane filled nothing. Bring it into view first."},
    {seen_lately(CardSeen::OffScreen),
     "Part of this card was off the screen until just now, so Kelvane did nothing. Try again.",
     "What these keys act on was off the screen until just now, so they did nothing. Try again.", FILL_SHOWN_LATELY},
    {seen_now(CardSeen::DrawnOver), "Another program is drawing over Kelvane, so Kelvane did nothing.",
     "Another program is drawing over Kelvane, so these keys did nothing.",
     "Another program is drawing over Kelvane, so Kelvane filled nothing."},
    {seen_lately(CardSeen::DrawnOver),
     "Another program drew over this card just now, so Kelvane did nothing. Try again.",
     "Another program drew over Kelvane just now, so these keys did nothing. Try again.", FILL_SHOWN_LATELY},
    {seen_now(CardSeen::Unchecked),
     "Kelvane could not read the screen back here, so it did nothing. Wait, then try again.",
     "Kelvane could not read the screen back, so these keys did nothing. Press them again.",
     "Kelvane could not read back what the screen shows here, so it filled nothing. Select Fill again."},
    // Looks that did not cover the time before the press: Kelvane was stopped or busy, another
    // program held the display, or a change over the card went unread.
    {seen_lately(CardSeen::Unchecked), "Kelvane could not check the screen just now, so it did nothing. Press again.",
     "Kelvane could not check the screen just now, so these keys did nothing. Press them again.",
     "Kelvane could not check the screen just now, so it filled nothing. Select Fill again."},
    // Another program's cursor is a picture the screen shows over the card and no reading sees.
    {seen_now(CardSeen::PointerChanged),
     "Another program is changing the mouse pointer over this card, so Kelvane did nothing.",
     "Another program is changing the mouse pointer over Kelvane, so these keys did nothing.",
     "Another program changed the mouse pointer over the bar, so Kelvane filled nothing. Select Fill again."},
    {seen_lately(CardSeen::PointerChanged),
     "Another program changed the pointer over this card just now, so Kelvane did nothing. Try again.",
     "A program changed the pointer over Kelvane just now, so these keys did nothing. Try again.", FILL_SHOWN_LATELY},
    // A press on a card that still shows what lay over it says what changed over the window
    // instead, where the window system told of it (press_refusal).
    {seen_now(CardSeen::Uncovered),
     "Another window covered part of this card just now, so Kelvane did nothing. Try again.",
     "Another window covered what these keys act on just now, so they did nothing. Try again.", FILL_SHOWN_LATELY},
    {seen_lately(CardSeen::Uncovered),
     "Another window covered part of this card just now, so Kelvane did nothing. Try again.",
     "Another window covered what these keys act on just now, so they did nothing. Try again.", FILL_SHOWN_LATELY},
    // Another program wrote the window's opacity to a value a running compositing manager shows
    // the card through by.
    {seen_now(CardSeen::SeeThrough), "Another program made this card see-through, so Kelvane did nothing. Try again.",
     "Another program made Kelvane see-through, so these keys did nothing. Press them again.", FILL_SHOWN_LATELY},
    {seen_lately(CardSeen::SeeThrough),
     "Another program made this card see-through just now, so Kelvane did nothing. Try again.",
     "Another program made Kelvane see-through just now, so these keys did nothing. Try again.", FILL_SHOWN_LATELY},
    // A program wrote the window's opacity where that showed nothing through it: the window
    // changed, and nothing more is said.
    {seen_now(CardSeen::OpacityChanged),
     "Another program changed Kelvane's window just now, so Kelvane did nothing. Try again.",
     "Another program changed Kelvane's window just now, so these keys did nothing. Try again.", FILL_WINDOW_CHANGED},
    {seen_lately(CardSeen::OpacityChanged),
     "Another program changed Kelvane's window just now, so Kelvane did nothing. Try again.",
     "Another program changed Kelvane's window just now, so these keys did nothing. Try again.", FILL_SHOWN_LATELY},
    // A window another program made or put inside Kelvane's, where Kelvane could not tell where it
    // lies.
    {seen_now(CardSeen::WindowInside), "A program put a window into Kelvane's window, so Kelvane did nothing. Try again.",
     "A program put a window into Kelvane's window, so these keys did nothing. Try again.",
     "A program put a window into Kelvane's window just now, so Kelvane filled nothing. Select Fill again."},
    {seen_lately(CardSeen::WindowInside),
     "A program put a window into Kelvane's window just now, so Kelvane did nothing. Try again.",
     "A program put a window into Kelvane's window just now, so these keys did nothing.", FILL_SHOWN_LATELY},
    // A border or a window of another program's around Kelvane's: its picture and its title are
    // the program's.
    {seen_now(CardSeen::WindowChanged), "Another program changed Kelvane's window, so Kelvane did nothing. Try again.",
     "Another program changed Kelvane's window, so these keys did nothing. Try again.", FILL_WINDOW_CHANGED},
    {seen_lately(CardSeen::WindowChanged),
     "Another program changed Kelvane's window just now, so Kelvane did nothing. Try again.",
     "Another program changed Kelvane's window just now, so these keys did nothing. Try again.", FILL_SHOWN_LATELY},
    // Shown as drawn, but not yet for ARMING_MS, with nothing else seen before: it has only just
    // appeared.
    {seen_lately(CardSeen::AsDrawn), JUST_APPEARED,
     "What these keys act on has only just appeared, so they did nothing. Try again.", FILL_SHOWN_LATELY},

    // A program's move came after the owner's hand last moved: after it only the hand's own way
    // onto the control from off it counts, not a nudge where the pointer is.
    {rule(PressRule::PointerMoved),
     "A program moved the pointer here, so Kelvane did nothing. Move it off and back on yourself.", "",
     "A program moved the pointer here, so Kelvane filled nothing. Move it off Fill and back on yourself."},
    // No program's move came after the owner's hand last moved (or none was seen at all), but the
    // hand's way to where the press was went unseen: a program is not blamed.
    {rule(PressRule::PointerWayUnseen),
     "Kelvane did not see your hand bring the pointer here. Move it off and back on, then select it.", "",
     "Kelvane did not see your hand bring the pointer here, so it filled nothing. Move it off Fill and back on, "
     "then select Fill."},

    // Why the control waits its arming time again. The bar waits again as a whole, whatever moved it.
    {rearmed(Rearmed::Appeared), JUST_APPEARED, "", FILL_NOT_ARMED},
    {rearmed(Rearmed::WindowChanged),
     "A window over Kelvane changed just now, so Kelvane did nothing. Wait until it stays still.", "", FILL_NOT_ARMED},
    {rearmed(Rearmed::BroughtToFront),
     "Kelvane's window came to the front only just now, so Kelvane did nothing. Try again.", "", FILL_NOT_ARMED},
    {rearmed(Rearmed::Shaped), "A program changed the shape of Kelvane's window just now, so Kelvane did nothing.", "",
     FILL_NOT_ARMED},
};

static_assert(std::ranges::all_of(SENTENCES,
                                  [](Sentences const& s) {
                                    return s.press.size() <= decltype(Ui::toast)::capacity() &&
                                           s.keys.size() <= decltype(Ui::toast)::capacity();
                                  }),
              "a toast holds 96 bytes");
static_assert(std::ranges::all_of(SENTENCES,
                                  [](Sentences const& s) {
                                    return s.fill.size() <= decltype(bar::BarState::second_line)::capacity();
                                  }),
              "the bar's second line holds 200 bytes");

}  // namespace

std::optional<PressRefused> origin_refused(InputOrigin origin, bool presses_unverified) {
  if (origin == InputOrigin::Person) return std::nullopt;
  if (presses_unverified) return rule(PressRule::PressesUnverified);
  return rule(origin == InputOrigin::Program ? PressRule::ByProgram : PressRule::Unchecked);
}

std::optional<PressRefused> press_refused(InputEvent const& press, bool presses_unverified,
                                          std::optional<Rearmed> not_armed) {
  if (auto const refused = origin_refused(press.origin, presses_unverified)) return refused;
  if (!press.control_uncovered) return rule(PressRule::Covered);
  if (press.card_seen != CardSeen::AsDrawn) return seen_now(press.card_seen);
  if (!press.pointer_by_person) {
    // A way Kelvane could not check (the recording of programs' input started anew meanwhile) is
    // told as a press it could not check.
    if (press.pointer_way_unchecked)
      return rule(presses_unverified ? PressRule::PressesUnverified : PressRule::Unchecked);
    return rule(press.pointer_way_unseen ? PressRule::PointerWayUnseen : PressRule::PointerMoved);
  }
  if (not_armed) return rearmed(*not_armed);
  if (press.card_shown_ms < ARMING_MS) return seen_lately(press.card_seen_before);
  return std::nullopt;
}

std::string_view refusal_sentence(PressRefused refused, SaidOn on) {
  for (Sentences const& s : SENTENCES) {
    if (!same_row(s.refused, refused)) continue;
    switch (on) {
      case SaidOn::Press: return s.press;
      case SaidOn::Keys: return s.keys;
      case SaidOn::Fill: return s.fill;
    }
  }
  return {};
}

std::string_view card_refusal(CardSeen seen, bool lately, bool keys) {
  // Shown as drawn is refused only for not having been shown long enough.
  PressRefused const refused = lately || seen == CardSeen::AsDrawn ? seen_lately(seen) : seen_now(seen);
  return refusal_sentence(refused, keys ? SaidOn::Keys : SaidOn::Press);
}

std::optional<std::string_view> fill_refusal(InputEvent const& press, bool presses_unverified, bool armed) {
  std::optional<PressRefused> const refused =
      press_refused(press, presses_unverified, armed ? std::nullopt : std::optional(Rearmed::Appeared));
  if (!refused) return std::nullopt;
  return refusal_sentence(*refused, SaidOn::Fill);
}

}  // namespace kelvane::ui
