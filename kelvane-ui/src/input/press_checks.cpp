// A press on a control only a person may answer takes effect only when it is the person's in
// every respect. Their own device made it (the desktop says so); the pointer got there by their
// own hand, not put there by a program moments before the owner clicked "anywhere"; no other
// window lay over the control (a click-through window could show a harmless "OK" where Approve
// is); the screen showed, around the control, what Kelvane drew there (a program can paint a
// decoy over the whole screen without a window over ours, or cut our window down to the button
// and draw its own dialog around it); and the control had stood where it is for ARMING_MS, so a
// card or menu that a program makes appear, or moves, under a click already on its way cannot
// catch that click.
#include "../actions/areas.hpp"
#include "kelvane/ui/input.hpp"

namespace kelvane::ui {

namespace {

constexpr std::string_view COVERED =
    "Another window lies over this button, so Kelvane did nothing. Move that window away first.";
constexpr std::string_view POINTER_MOVED =
    "A program moved the pointer here, so Kelvane did nothing. Move the pointer yourself.";
constexpr std::string_view DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane did nothing.";
constexpr std::string_view NOT_ARMED = "This button has only just appeared. Wait a moment, then select it again.";

// The topmost region under the point, as hit_test finds it.
HitRegion const* region_at(Ui const& ui, int32_t x, int32_t y) {
  for (std::size_t i = std::min<uint64_t>(ui.hit_count, MAX_HITS); i > 0; --i) {
    HitRegion const& region = ui.hits[i - 1];
    if (region.action.kind != ActionKind::NoAction && contains(region.rect, x, y)) return &region;
  }
  return nullptr;
}

// Around a control not on an overlay card, this much of the page is read with it: the field's
// label and value beside a Copy or Show, the line above and below.
constexpr int32_t CARD_MARGIN_X = 240;
constexpr int32_t CARD_MARGIN_Y = 96;

Rect bounding(Rect a, Rect b) {
  int32_t const x0 = std::min(a.x, b.x);
  int32_t const y0 = std::min(a.y, b.y);
  int32_t const x1 = std::max(a.x + a.w, b.x + b.w);
  int32_t const y1 = std::max(a.y + a.h, b.y + b.h);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

uint64_t frame_time(Ui const& ui) { return ui.frame_ms != 0 ? ui.frame_ms : ui.now_ms; }

bool armed(Ui const& ui, Action const& action, int32_t x, int32_t y, uint64_t pressed_ms) {
  for (std::size_t i = 0; i < std::min<uint64_t>(ui.armed_count, MAX_ARMED_CONTROLS); ++i) {
    ArmedControl const& control = ui.armed[i];
    if (!Action::same(control.action, action) || !contains(control.rect, x, y)) continue;
    return pressed_ms >= control.since_ms && pressed_ms - control.since_ms >= ARMING_MS;
  }
  return false;  // never drawn, or more of them than the table holds: not the person's to press yet
}

// Calls `each` with every region of the pass that a control only a person may answer can be.
template <class Each>
void for_each_guarded(Ui const& ui, Each&& each) {
  for (std::size_t i = 0; i < std::min<uint64_t>(ui.hit_count, MAX_HITS); ++i)
    if (actions::may_need_person(ui.hits[i].action.kind)) each(ui.hits[i]);
}

}  // namespace

std::optional<PersonControl> person_control_at(Ui const& ui, host::ItemSource const& items, int32_t x, int32_t y) {
  HitRegion const* region = region_at(ui, x, y);
  if (region == nullptr || !actions::person_only(ui, items, region->action)) return std::nullopt;
  Rect const& r = region->rect;
  Rect card{r.x - CARD_MARGIN_X, r.y - CARD_MARGIN_Y, r.w + 2 * CARD_MARGIN_X, r.h + 2 * CARD_MARGIN_Y};
  if (ui.overlay) card = ui.overlay_card;
  return PersonControl{r, bounding(card, r)};
}

std::optional<std::string_view> press_refusal(Ui const& ui, host::ItemSource const& items, Action action,
                                              InputEvent const& event) {
  std::optional<std::string_view> const refusal = actions::person_only(ui, items, action);
  if (!refusal) return std::nullopt;
  if (!event.by_person()) return actions::not_the_persons(ui, event.origin, *refusal, false);
  if (!event.control_uncovered) return COVERED;
  if (!event.frame_on_screen) return DRAWN_OVER;
  if (!event.pointer_by_person) return POINTER_MOVED;
  uint64_t const pressed_ms = event.now_ms != 0 ? event.now_ms : ui.now_ms;
  if (!armed(ui, action, event.x, event.y, pressed_ms)) return NOT_ARMED;
  return std::nullopt;
}

void arm_controls(Ui& ui) {
  std::array<ArmedControl, MAX_ARMED_CONTROLS> next{};
  std::size_t count = 0;
  uint64_t const now = frame_time(ui);
  std::size_t const kept = std::min<uint64_t>(ui.armed_count, MAX_ARMED_CONTROLS);
  for_each_guarded(ui, [&](HitRegion const& region) {
    if (count == next.size()) return;
    uint64_t since = now;
    for (std::size_t i = 0; i < kept; ++i)
      if (Action::same(ui.armed[i].action, region.action) && ui.armed[i].rect == region.rect)
        since = ui.armed[i].since_ms;
    next[count++] = ArmedControl{region.rect, region.action, since};
  });
  ui.armed = next;
  ui.armed_count = count;
}

bool arming_changes(Ui const& ui) {
  std::size_t const kept = std::min<uint64_t>(ui.armed_count, MAX_ARMED_CONTROLS);
  std::size_t seen = 0;
  bool changed = false;
  for_each_guarded(ui, [&](HitRegion const& region) {
    if (seen >= MAX_ARMED_CONTROLS) return;
    ArmedControl const* control = seen < kept ? &ui.armed[seen] : nullptr;
    if (control == nullptr || !Action::same(control->action, region.action) || !(control->rect == region.rect))
      changed = true;
    ++seen;
  });
  return changed || seen != kept;
}

}  // namespace kelvane::ui
