// A press on a control only a person may answer takes effect only when it is the person's in
// every respect. Their own device made it (the desktop says so); the pointer got there by their
// own hand, not put there by a program moments before the owner clicked "anywhere"; no other
// window lay over the control (a click-through window could show a harmless "OK" where Approve
// is); the screen showed, around the control, what Kelvane drew there (a program can paint a
// decoy over the whole screen without a window over ours, or cut our window down to the button
// and draw its own dialog around it), and had shown it all along for ARMING_MS (a decoy taken
// away at the moment of the press was seen while it stood); and the control had stood where it is,
// acting on the same item or request, for ARMING_MS, so a card or menu that a program makes
// appear, moves, or fills with something else under a click already on its way cannot catch that
// click. Every refusal says what Kelvane saw. The order of those rules and what each refusal says
// are press_rules.cpp's, which the sign-in bar's Fill is checked by too; here are what a control
// is read by and since when it stands where it is.
#include <type_traits>

#include "../actions/areas.hpp"
#include "kelvane/ui/input.hpp"

namespace kelvane::ui {

namespace {

// The topmost region under the point, as hit_test finds it.
HitRegion const* region_at(Ui const& ui, int32_t x, int32_t y) {
  for (std::size_t i = std::min<uint64_t>(ui.hit_count, MAX_HITS); i > 0; --i) {
    HitRegion const& region = ui.hits[i - 1];
    if (region.action.kind != ActionKind::NoAction && contains(region.rect, x, y)) return &region;
  }
  return nullptr;
}

// Around a control on no overlay card and in no row of the item shown (the editor's Show, the
// two-step codes page's Copy), this much of the page is read with it: the field's label and value
// beside it, the line above and below.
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

// Why the control at the point is not armed yet at `pressed_ms`; none when it is.
std::optional<Rearmed> not_armed(Ui const& ui, Action const& action, int32_t x, int32_t y, uint64_t pressed_ms) {
  for (std::size_t i = 0; i < std::min<uint64_t>(ui.armed_count, MAX_ARMED_CONTROLS); ++i) {
    ArmedControl const& control = ui.armed[i];
    if (!Action::same(control.action, action) || !contains(control.rect, x, y)) continue;
    if (pressed_ms >= control.since_ms && pressed_ms - control.since_ms >= ARMING_MS) return std::nullopt;
    return control.why;
  }
  // Armed anew and not drawn since (a press in the same moment as what armed it): the reason
  // stands. Otherwise never drawn, or more of them than the table holds: not the person's yet.
  return ui.armed_count == 0 ? ui.rearmed : Rearmed::Appeared;
}

// Calls `each` with every region of the pass that a control only a person may answer can be.
template <class Each>
void for_each_guarded(Ui const& ui, Each&& each) {
  for (std::size_t i = 0; i < std::min<uint64_t>(ui.hit_count, MAX_HITS); ++i)
    if (actions::may_need_person(ui.hits[i].action.kind)) each(ui.hits[i]);
}

// FNV-1a over what the guarded controls act on: the screen, page and mode, the item shown, and
// the request, verification or pairing on the card.
struct ContextDigest {
  uint64_t value = 14695981039346656037ull;
  void add(std::span<uint8_t const> bytes) {
    for (uint8_t b : bytes) value = (value ^ b) * 1099511628211ull;
    value = (value ^ 0xFF) * 1099511628211ull;  // ends each part, so parts cannot run together
  }
  void add(std::string_view text) { add(std::span(reinterpret_cast<uint8_t const*>(text.data()), text.size())); }
  template <class T>
    requires std::is_trivially_copyable_v<T>
  void add_value(T const& value_of) {
    add(std::span(reinterpret_cast<uint8_t const*>(&value_of), sizeof value_of));
  }
};

// The page around a control that stands on no card and in no row of an item.
Rect around(Rect control) {
  return bounding(Rect{control.x - CARD_MARGIN_X, control.y - CARD_MARGIN_Y, control.w + 2 * CARD_MARGIN_X,
                       control.h + 2 * CARD_MARGIN_Y},
                  control);
}

bool empty(Rect r) { return r.w <= 0 || r.h <= 0; }

// The parts a control is read by. On an overlay card, the card: the page behind it is under the
// veil, and a part of the page off the screen says nothing about the card. An item's Copy or Show
// is read by the item's title and the row it stands in: a decoy over the title, or rows drawn
// in each other's places, shows in one of those; the other rows do not tell the owner what this
// button copies, and a row of them below the screen's edge must not hold this one off.
PersonControl parts_of(Ui const& ui, Rect control) {
  PersonControl found{control, {}, 0};
  auto add = [&](Rect part) {
    if (found.part_count < MAX_CARD_PARTS) found.parts[found.part_count++] = part;
  };
  if (ui.overlay) {
    add(bounding(ui.overlay_card, control));
    return found;
  }
  int32_t const cx = control.x + control.w / 2;
  int32_t const cy = control.y + control.h / 2;
  ItemParts const& item = ui.item_parts;
  for (std::size_t i = 0; i < std::min<std::size_t>(item.row_count, MAX_ITEM_ROWS); ++i) {
    Rect const row = item.rows[i];
    if (empty(row) || !contains(row, cx, cy)) continue;
    if (!empty(item.title)) add(item.title);
    add(bounding(row, control));
    return found;
  }
  add(around(control));
  return found;
}

// Whether a press can reach the region: it is the topmost at its centre, not a control of the
// page under an overlay's veil or under an open menu.
bool reachable(Ui const& ui, HitRegion const& region) {
  return region_at(ui, region.rect.x + region.rect.w / 2, region.rect.y + region.rect.h / 2) == &region;
}

}  // namespace

uint64_t guard_context(Ui const& ui) {
  ContextDigest d;
  d.add_value(ui.screen), d.add_value(ui.page), d.add_value(ui.mode);
  d.add_value(ui.selected_present);
  if (ui.selected_present) d.add(ui.selected_id);
  if (ui.approval) {
    ApprovalPrompt const& a = *ui.approval;
    for (std::string_view text : {a.action.as_str(), a.agent.as_str(), a.user.as_str(), a.origin.as_str(),
                                  a.place.as_str(), a.item_title.as_str(), a.why.as_str()})
      d.add(text);
    d.add_value(a.is_code);
  }
  d.add_value(ui.agent_request_open);
  if (ui.agent_request_open != 0) d.add(ui.agent_request.name.as_str()), d.add(ui.agent_request.purpose.as_str());
  d.add_value(ui.agent_notice_open);
  if (ui.agent_notice_open != 0)
    d.add(ui.agent_notice.name.as_str()), d.add(ui.agent_notice.machine.as_str()), d.add(ui.agent_notice.code.as_str());
  return d.value;
}

std::string_view on_a_page(std::string_view card_text) {
  // The same sentences where what was pressed stands on a page (an item's Copy or Show) rather
  // than on a card: the owner is told of what they pressed, not of a card they never saw.
  struct Said {
    std::string_view card, page;
  };
  static constexpr Said PAGE_FORMS[] = {
      {"Another window covers part of this card, so Kelvane did nothing. Move it away first.",
       "Another window covers part of this page, so Kelvane did nothing. Move it away first."},
      {"Another window covered part of this card just now, so Kelvane did nothing. Try again.",
       "Another window covered part of this page just now, so Kelvane did nothing. Try again."},
      {"This card is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly.",
       "This page is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly."},
      {"This card was shown faded or dimmed until just now, so Kelvane did nothing. Try again.",
       "This page was shown faded or dimmed until just now, so Kelvane did nothing. Try again."},
      {"Part of this card is off the screen, so Kelvane did nothing. Bring the window into view.",
       "Part of this page is off the screen, so Kelvane did nothing. Bring the window into view."},
      {"Part of this card was off the screen until just now, so Kelvane did nothing. Try again.",
       "Part of this page was off the screen until just now, so Kelvane did nothing. Try again."},
      {"Another program drew over this card just now, so Kelvane did nothing. Try again.",
       "Another program drew over this page just now, so Kelvane did nothing. Try again."},
      {"Another program made this card see-through, so Kelvane did nothing. Try again.",
       "Another program made this page see-through, so Kelvane did nothing. Try again."},
      {"Another program made this card see-through just now, so Kelvane did nothing. Try again.",
       "Another program made this page see-through just now, so Kelvane did nothing. Try again."},
      {"Another program is changing the mouse pointer over this card, so Kelvane did nothing.",
       "Another program is changing the mouse pointer over this page, so Kelvane did nothing."},
      {"Another program changed the pointer over this card just now, so Kelvane did nothing. Try again.",
       "Another program changed the pointer over this page just now, so Kelvane did nothing. Try again."},
  };
  for (Said const& said : PAGE_FORMS)
    if (said.card == card_text) return said.page;
  return card_text;
}

std::optional<PersonControl> person_control_at(Ui const& ui, host::ItemSource const& items, int32_t x, int32_t y) {
  HitRegion const* region = region_at(ui, x, y);
  if (region == nullptr || !actions::person_only(ui, items, region->action)) return std::nullopt;
  return parts_of(ui, region->rect);
}

std::size_t guard_cards(Ui const& ui, host::ItemSource const& items, std::span<Rect> out) {
  std::size_t count = 0;
  auto keep = [&](Rect part) {
    for (std::size_t i = 0; i < count; ++i) {
      Rect const& kept = out[i];
      bool const inside = part.x >= kept.x && part.y >= kept.y && part.x + part.w <= kept.x + kept.w &&
                          part.y + part.h <= kept.y + kept.h;
      if (inside) return;
    }
    if (count < out.size()) {
      out[count++] = part;
    } else if (!out.empty()) {
      out[out.size() - 1] = bounding(out[out.size() - 1], part);  // more parts than room: one box holds the rest
    }
  };
  for_each_guarded(ui, [&](HitRegion const& region) {
    if (!reachable(ui, region) || !actions::person_only(ui, items, region.action)) return;
    PersonControl const found = parts_of(ui, region.rect);
    for (std::size_t i = 0; i < found.part_count; ++i) keep(found.parts[i]);
  });
  return count;
}

namespace {

// What the screen showed, said of the card on top, or of the page where no card is.
std::string_view seen_refusal(Ui const& ui, CardSeen seen, bool lately) {
  std::string_view const said = card_refusal(seen, lately, false);
  return ui.overlay ? said : on_a_page(said);
}

}  // namespace

std::optional<std::string_view> press_refusal(Ui const& ui, host::ItemSource const& items, Action action,
                                              InputEvent const& event) {
  std::optional<std::string_view> const program_refusal = actions::person_only(ui, items, action);
  if (!program_refusal) return std::nullopt;
  uint64_t const pressed_ms = event.now_ms != 0 ? event.now_ms : ui.now_ms;
  std::optional<Rearmed> const why = not_armed(ui, action, event.x, event.y, pressed_ms);
  std::optional<PressRefused> const refused = press_refused(event, ui.presses_unverified, why);
  if (!refused) return std::nullopt;
  switch (refused->rule) {
    case PressRule::ByProgram: return *program_refusal;
    case PressRule::SeenNow:
      // The screen still shows what lay over the card: said as what changed over the window (ours
      // brought to the front, or the window over it gone), where the window system told of it.
      if (refused->seen == CardSeen::Uncovered) {
        if (why && *why != Rearmed::Appeared)
          return refusal_sentence(PressRefused{PressRule::NotArmed, CardSeen::AsDrawn, *why}, SaidOn::Press);
        return seen_refusal(ui, CardSeen::DrawnOver, false);
      }
      return seen_refusal(ui, refused->seen, false);
    case PressRule::ShownLately: return seen_refusal(ui, refused->seen, true);
    default: return refusal_sentence(*refused, SaidOn::Press);
  }
}

void arm_controls(Ui& ui) {
  std::array<ArmedControl, MAX_ARMED_CONTROLS> next{};
  std::size_t count = 0;
  uint64_t const now = frame_time(ui);
  uint64_t const context = guard_context(ui);
  std::size_t const kept = std::min<uint64_t>(ui.armed_count, MAX_ARMED_CONTROLS);
  for_each_guarded(ui, [&](HitRegion const& region) {
    if (count == next.size()) return;
    ArmedControl control{region.rect, region.action, now, context, kept == 0 ? ui.rearmed : Rearmed::Appeared};
    for (std::size_t i = 0; i < kept; ++i)
      if (Action::same(ui.armed[i].action, region.action) && ui.armed[i].rect == region.rect &&
          ui.armed[i].context == context)
        control = ui.armed[i];
    next[count++] = control;
  });
  ui.armed = next;
  ui.armed_count = count;
  if (count != 0) ui.rearmed = Rearmed::Appeared;
}

bool arming_changes(Ui const& ui) {
  uint64_t const context = guard_context(ui);
  std::size_t const kept = std::min<uint64_t>(ui.armed_count, MAX_ARMED_CONTROLS);
  std::size_t seen = 0;
  bool changed = false;
  for_each_guarded(ui, [&](HitRegion const& region) {
    if (seen >= MAX_ARMED_CONTROLS) return;
    ArmedControl const* control = seen < kept ? &ui.armed[seen] : nullptr;
    if (control == nullptr || !Action::same(control->action, region.action) || !(control->rect == region.rect) ||
        control->context != context)
      changed = true;
    ++seen;
  });
  return changed || seen != kept;
}

}  // namespace kelvane::ui
