// Hit regions and the item list as input sees them: recording a clickable region or a
// context-menu target while drawing, finding the region under a point, and the positions of
// items among those the list shows (the keyboard moves the selection among them only).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::ui {

// The region's rectangle as it would be recorded: cut to hit_clip while hit_clip_on is 1.
Rect clipped_region(Ui const& ui, Rect r);

// Records a clickable region for this frame. Dropped when 320 are recorded already or when
// nothing of it is left after the clip; true when recorded.
bool record_hit(Ui& ui, Rect r, Action action);
// The same for a context-menu target (at most 64).
bool record_menu_target(Ui& ui, Rect r, Action action);

// The action of the topmost region among hits[from, to) that holds the point, looking from the
// last recorded back. Regions of kind NoAction never answer and never hide what lies below;
// when nothing answers the result is NoAction.
Action hit_test(std::span<HitRegion const> hits, std::size_t from, std::size_t to, int32_t x, int32_t y);
// Over every region recorded this frame.
Action hit_test(Ui const& ui, int32_t x, int32_t y);

bool contains(Rect r, int32_t x, int32_t y);

// ---- presses on the controls only a person may answer ----

// A press on a control only the owner may press is checked against what the owner reads to make
// it: the parts of the window below, each of which the screen must show whole and as drawn.
inline constexpr std::size_t MAX_CARD_PARTS = 3;
// The most parts the desktop watches on the screen at once.
inline constexpr std::size_t MAX_GUARD_CARDS = 8;

// A control a press must be the person's own to answer, and the parts of the window the owner
// reads it by: for a control on an overlay card, the card alone (never the page behind it); for an
// item's Copy or Show, the item's title and the row of that control (not the other rows, not the
// whole pane); elsewhere the control with the page around it. The part a control stands in
// holds it.
struct PersonControl {
  Rect control;
  std::array<Rect, MAX_CARD_PARTS> parts{};
  uint8_t part_count = 0;
};

// The control under the point when a press there must be the person's own in every respect (their
// device, their pointer, nothing over it, the screen showing what Kelvane drew around it), for the
// desktop to ask the window system. None elsewhere.
std::optional<PersonControl> person_control_at(Ui const& ui, host::ItemSource const& items, int32_t x, int32_t y);
// Why a press or click on the action at the event's point does nothing, as the toast says it;
// none when the press may go on.
std::optional<std::string_view> press_refusal(Ui const& ui, host::ItemSource const& items, Action action,
                                              InputEvent const& event);
// A number that stands for what the controls that need the owner's own press act on (the screen,
// page and mode, the item shown, the request or pairing on the card); another item or request
// gives another number.
uint64_t guard_context(Ui const& ui);
// Every part the owner reads a control of the last pass that needs the owner's own press by (an
// overlay card, the item's title and the rows of its Copy and Show, the page around a control),
// for the desktop to watch on the screen; a part that lies inside one kept already is left out.
// Only controls a press can reach count: those of the page under an overlay card do not. At
// most out.size(), the last holding any more. Returns how many.
std::size_t guard_cards(Ui const& ui, host::ItemSource const& items, std::span<Rect> out);
// The rules a press on such a control must pass, in the order they are checked: the first it
// fails refuses it (press_rules.cpp). A press on a card or page of the main window and one on the
// sign-in bar's Fill are checked alike, each saying the refusal in its own words.
enum class PressRule : uint8_t {
  ByProgram,          // a program made it
  PressesUnverified,  // Kelvane cannot tell the owner's presses from a program's on the display now
  Unchecked,          // Kelvane could not check who made it, or the pointer's way to it
  Covered,            // another window lies over the control
  SeenNow,            // the screen does not show the card as Kelvane drew it (`seen`)
  PointerMoved,       // a program moved the pointer there after the owner's hand last moved
  PointerWayUnseen,   // the owner's hand moved it last, but its way onto the control went unseen
  NotArmed,           // the control has not stood where it is, on the same thing, for ARMING_MS (`why`)
  ShownLately,        // the screen has not shown the card as drawn for ARMING_MS (`seen`: what it showed)
};
struct PressRefused {
  PressRule rule = PressRule::ByProgram;
  CardSeen seen = CardSeen::AsDrawn;
  Rearmed why = Rearmed::Appeared;
};
// Who made a press or keys, as the first rule says it: none for the person's own.
std::optional<PressRefused> origin_refused(InputOrigin origin, bool presses_unverified);
// The first rule the press fails; none when it passes them all. `presses_unverified`: Kelvane
// cannot tell presses apart on the display now; `not_armed`: why the control is not armed at the
// press, none when it is.
std::optional<PressRefused> press_refused(InputEvent const& press, bool presses_unverified,
                                          std::optional<Rearmed> not_armed);
// Where a refusal is said: on the card or page pressed, for keys acting on it, on the sign-in
// bar's Fill.
enum class SaidOn : uint8_t { Press, Keys, Fill };
// A rule's sentence there; empty where it is not said there (a program's press on a card is told
// by the control's own sentence, actions::person_only).
std::string_view refusal_sentence(PressRefused refused, SaidOn on);
// Why a press on the sign-in bar's Fill fills nothing, as the bar's second line says it; none when
// it may fill. `armed`: the bar has shown the same sign-in in the same place for ARMING_MS.
std::optional<std::string_view> fill_refusal(InputEvent const& press, bool presses_unverified, bool armed);
// What a refused press or key says when the screen did not show its card as Kelvane drew it: at
// the press, or (`lately`) a moment before it; `keys` for the keys.
std::string_view card_refusal(CardSeen seen, bool lately, bool keys);
// The same sentence said of a page, where what was pressed stands on one rather than on a card;
// a sentence that speaks of no card as it is.
std::string_view on_a_page(std::string_view card_text);
// After a drawing pass: the table of those controls the pass drew, each keeping the time it was
// first drawn where it stands, acting on what it acts on (frame_ms, else now_ms, for one drawn
// anew).
void arm_controls(Ui& ui);
// Whether arm_controls would change the table.
bool arming_changes(Ui const& ui);

// The source index of the first item at or after `from` that the list shows; none past the end.
std::optional<std::size_t> next_match(Ui const& ui, host::ItemSource const& items, std::size_t from);
// The source index of the n-th item (from 0) that the list shows.
std::optional<std::size_t> nth_match(Ui const& ui, host::ItemSource const& items, std::size_t n);

}  // namespace kelvane::ui
