// The toast: a short sentence in a pill over the window, and where it stands. Most toasts say
// what a press did ("Password copied."); a refusal says why a press did nothing, and the owner
// must see it, or the press seems to have been lost. So a toast stands in the part of the window
// the owner sees (the desktop names the parts off the screen or under another window: set_unseen),
// a refusal near what was pressed, and never over what the owner reads: what a card says, what
// the item of a refused Copy or Show says, or a control only the owner may press. A toast that
// comes again and again, as a program's refused presses make it, must never keep any of those
// hidden. Where the window leaves no such place beside a card (a card as tall as the window, at a
// large zoom), the pass is drawn again at once with the card keeping room for it (toast_room,
// Ui::toast_in_card), where it hides nothing: the approval card beside its buttons. The card
// moves nothing the owner may press to do so, since a control that moved would wait its arming
// time again and refuse the owner's next press. On an item's page a refusal stands by the Copy or
// Show pressed, where the owner looks, even over another line of the item for its moment.
//
// The pairing card keeps the room above its code, where only the sentence above the code makes
// way when the card has none to spare (200 % of the smallest window): never the code, the
// client's name or the buttons.
//
// Index: sizes of the pill · what it keeps clear of · the search · the card's room · drawing
#include <algorithm>
#include <array>
#include <utility>

#include "../actions/areas.hpp"
#include "kelvane/raster/text.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr uint8_t TOAST_STYLE = 1;
constexpr int32_t TOAST_PAD_X = 20;
constexpr int32_t TOAST_PAD_Y = 10;
constexpr int32_t TOAST_NARROWEST = 200;
// A line of a toast reads at a glance up to about 90 characters: a longer sentence takes two or
// three lines rather than running across a wide window, unless one line is all that fits.
constexpr int32_t TOAST_WIDEST = 600;
// The room a toast leaves around what it keeps clear of, so it never sits on a button's edge.
constexpr int32_t TOAST_GAP = 8;
// From the window's sides and its head and foot.
constexpr int32_t SIDE = 8;
constexpr int32_t END = 4;
// A toast that answers no press in particular stands this far above the window's foot, centred.
constexpr int32_t FOOT = 32;
// What a pill of a line more, and one line wider than a toast's lines are, adds to the distance
// of its places. A refusal belongs near its press: a line more is worth little against that. A
// toast that answers no press belongs nowhere in particular: it keeps its fewest lines wherever
// a place is clear for them, and runs wider than a glance reads only where nothing else is.
struct SizeCosts {
  int32_t line;
  int32_t wide;
};
constexpr SizeCosts NEAR_A_PRESS{24, 48};
constexpr SizeCosts ANYWHERE{1 << 20, 1 << 24};

bool toast_live(ui::Ui const& ui) {
  return !ui.toast.empty() && static_cast<int64_t>(ui.now_ms) < static_cast<int64_t>(ui.toast_until_ms);
}

bool empty(Rect r) { return r.w <= 0 || r.h <= 0; }

int64_t overlap(Rect a, Rect b) {
  Rect const common = Rect::intersect(a, b);
  return empty(common) ? 0 : int64_t{common.w} * common.h;
}

// ---- sizes of the pill -------------------------------------------------------------------------

int32_t toast_lines(Pen& pen, std::string_view toast, int32_t pill_width) {
  return wrapped_text(pen, 0, 0, pill_width - 2 * TOAST_PAD_X, TOAST_STYLE, 0, toast, false) /
         raster::style_line_box(TOAST_STYLE);
}

int32_t pill_height(int32_t lines) { return lines * raster::style_line_box(TOAST_STYLE) + 2 * TOAST_PAD_Y; }

// The narrowest pill between `narrowest` and `widest` units whose text takes no more than `lines`
// lines, so that they come out of about equal length rather than a full line and a word left
// over; `widest` where even that takes more.
int32_t toast_width(Pen& pen, std::string_view toast, int32_t narrowest, int32_t widest, int32_t lines) {
  int32_t fits = widest;
  int32_t too_narrow = narrowest - 1;
  while (fits - too_narrow > 1) {
    int32_t const mid = too_narrow + (fits - too_narrow) / 2;
    (toast_lines(pen, toast, mid) <= lines ? fits : too_narrow) = mid;
  }
  return fits;
}

struct PillSize {
  int32_t w = 0;
  int32_t h = 0;
  int32_t cost = 0;  // added to the distance of every place of this size
};

struct PillSizes {
  std::array<PillSize, 8> sizes{};
  std::size_t count = 0;
};

// The pills the sentence may take in a window `width` wide: the fewest lines up to 600 wide, each
// further line narrower, and one line as wide as the window allows where that is wider.
PillSizes pill_sizes(Pen& pen, std::string_view toast, int32_t width, SizeCosts costs) {
  PillSizes out;
  int32_t const room = std::max(width - 2 * SIDE, 2 * TOAST_PAD_X + 1);
  int32_t const widest = std::min(room, TOAST_WIDEST);
  int32_t const narrowest = std::min(TOAST_NARROWEST, widest);
  int32_t const one_line = pen.text_width(TOAST_STYLE, toast) + 2 * TOAST_PAD_X;
  int32_t const fewest_lines = one_line <= widest ? 1 : toast_lines(pen, toast, widest);
  // A sentence of three lines or more reads no better in more.
  int32_t const most_lines = std::max(std::min(toast_lines(pen, toast, narrowest), 3), fewest_lines);
  int32_t previous_width = INT32_MAX;
  for (int32_t lines = fewest_lines; lines <= most_lines && out.count < out.sizes.size() - 1; ++lines) {
    int32_t const w = lines == 1 ? one_line : toast_width(pen, toast, narrowest, widest, lines);
    // A line more that makes the pill no narrower gains nothing.
    if (w >= previous_width) continue;
    previous_width = w;
    out.sizes[out.count++] = PillSize{w, pill_height(lines), (lines - fewest_lines) * costs.line};
  }
  if (fewest_lines > 1 && one_line <= room) out.sizes[out.count++] = PillSize{one_line, pill_height(1), costs.wide};
  return out;
}

// ---- what it keeps clear of --------------------------------------------------------------------

// What a place must keep clear of, in order: the parts of the window the owner cannot see; what
// a card says, what the owner reads a refused control by, and the controls only the owner may
// press; every other control the owner can press now; then, on an item's page, it keeps within
// reach of the control pressed before it keeps clear of the rest of what the page says.
struct Obstacles {
  std::array<Rect, ui::MAX_UNSEEN> unseen{};
  std::size_t unseen_count = 0;
  std::array<Rect, 160> says{};
  std::size_t says_count = 0;
  std::optional<Rect> stand_by;
  std::array<Rect, ui::MAX_HITS> controls{};
  std::size_t controls_count = 0;
  std::array<Rect, 160> lines{};
  std::size_t lines_count = 0;

  void add_says(Rect r) {
    if (says_count < says.size() && !empty(r)) says[says_count++] = r;
  }
  void add_line(Rect r) {
    if (lines_count < lines.size() && !empty(r)) lines[lines_count++] = r;
  }
};

void add_unseen(Obstacles& keep, ui::Ui const& ui) {
  for (std::size_t i = 0; i < std::min<std::size_t>(ui.unseen_count, ui::MAX_UNSEEN); ++i)
    if (!empty(ui.unseen[i])) keep.unseen[keep.unseen_count++] = ui.unseen[i];
}

// The topmost control of the pass at the point, as a press finds it.
std::optional<Rect> control_at(ui::Ui const& ui, ui::Point p) {
  for (std::size_t i = std::min<uint64_t>(ui.hit_count, ui::MAX_HITS); i > 0; --i) {
    ui::HitRegion const& region = ui.hits[i - 1];
    if (region.action.kind != ActionKind::NoAction && ui::contains(region.rect, p.x, p.y)) {
      if (region.action.kind == ActionKind::Nothing) return std::nullopt;
      return region.rect;
    }
  }
  return std::nullopt;
}

Obstacles obstacles_of(Pass const& pass) {
  ui::Ui const& ui = pass.ui;
  Obstacles keep;
  add_unseen(keep, ui);
  if (pass.overlay) {
    for (std::size_t i = 0; i < std::min(pass.card_texts.count, pass.card_texts.boxes.size()); ++i)
      keep.add_says(pass.card_texts.boxes[i]);
    // A card that can keep room for the toast keeps it off the gaps between its lines too: a pill
    // wedged among them would read as part of the card.
    keep.add_says(pass.toast_card);
  } else if (ui.refused_at && pass.notes.item_parts) {
    // A refused Copy or Show of the item: its title and its row. The toast stands by what was
    // pressed, where the owner looks, even over another line of the item for the moment it
    // shows, rather than in some far corner of a tall page clear of them all.
    ui::ItemParts const& parts = *pass.notes.item_parts;
    for (std::size_t i = 0; i < std::min<std::size_t>(parts.row_count, ui::MAX_ITEM_ROWS); ++i) {
      if (!ui::contains(parts.rows[i], ui.refused_at->x, ui.refused_at->y)) continue;
      keep.add_says(parts.title);
      keep.add_says(parts.rows[i]);
      keep.stand_by = control_at(ui, *ui.refused_at);
      for (std::size_t t = 0; t < std::min(pass.card_texts.count, pass.card_texts.boxes.size()); ++t)
        keep.add_line(pass.card_texts.boxes[t]);
    }
  }
  // The item's own Copy and Show buttons are what the owner acts on it by: the toast that stands
  // over another line of the item leaves them in view.
  auto items_own = [&](ActionKind kind) {
    constexpr std::array OWN = {ActionKind::CopyUsername,  ActionKind::CopyPassword,   ActionKind::CopyWebsite,
                                ActionKind::CopyCode,      ActionKind::ToggleReveal,   ActionKind::CopyField,
                                ActionKind::ToggleFieldReveal, ActionKind::CopyDomain, ActionKind::CopySignInName,
                                ActionKind::CopyNote,      ActionKind::CopyCodeBlock};
    return keep.stand_by && std::ranges::find(OWN, kind) != OWN.end();
  };
  std::size_t const first = pass.overlay_first_hit == SIZE_MAX ? 0 : pass.overlay_first_hit;
  for (std::size_t i = first; i < std::min<uint64_t>(ui.hit_count, ui::MAX_HITS); ++i) {
    ui::HitRegion const& region = ui.hits[i];
    if (region.action.kind == ActionKind::Nothing || region.action.kind == ActionKind::NoAction) continue;
    if (ui::actions::may_need_person(region.action.kind) || items_own(region.action.kind)) keep.add_says(region.rect);
    else keep.controls[keep.controls_count++] = region.rect;
  }
  return keep;
}

// ---- the search --------------------------------------------------------------------------------

// What a place costs, compared in this order.
struct Cost {
  int64_t unseen = 0;    // of the pill the owner cannot see
  int64_t says = 0;      // of what the owner reads, and of controls only the owner may press
  int64_t controls = 0;  // of the other controls
  int64_t far = 0;       // beyond the reach of the control it must stand by
  int64_t lines = 0;     // of the rest of what an item's page says
  int64_t distance = 0;  // from where it belongs
  friend auto operator<=>(Cost const&, Cost const&) = default;
  bool clear() const { return unseen == 0 && says == 0 && far == 0 && controls == 0 && lines == 0; }
};

// How far from the control it answers a toast still stands by it: a row of an item's page and
// more, so that a place clear of every line just past the next row wins over one on that row.
constexpr int32_t REACH = 96;

// The gap between two rectangles along the axis where it is widest; 0 where they touch.
int32_t gap_between(Rect a, Rect b) {
  int32_t const dx = std::max({a.x - (b.x + b.w), b.x - (a.x + a.w), 0});
  int32_t const dy = std::max({a.y - (b.y + b.h), b.y - (a.y + a.h), 0});
  return std::max(dx, dy);
}

// Where a pill of a size belongs: under what was pressed (centred on it, inside the window), or,
// for a toast that answers no press, centred above the window's foot.
struct Anchor {
  std::optional<Rect> pressed;
};

Rect ideal(Anchor const& anchor, PillSize size, int32_t width, int32_t height) {
  int32_t const max_x = std::max(width - size.w - SIDE, SIDE);
  int32_t const max_y = std::max(height - size.h - END, END);
  if (!anchor.pressed)
    return Rect{(width - size.w) / 2, std::clamp(height - FOOT - size.h, END, max_y), size.w, size.h};
  Rect const p = *anchor.pressed;
  return Rect{std::clamp(p.x + p.w / 2 - size.w / 2, SIDE, max_x), std::clamp(p.y + p.h + TOAST_GAP, END, max_y),
              size.w, size.h};
}

Cost cost_of(Rect pill, Obstacles const& keep, Cost const& best) {
  Cost c;
  for (std::size_t i = 0; i < keep.unseen_count; ++i) c.unseen += overlap(pill, keep.unseen[i]);
  if (c.unseen > best.unseen) return c;
  Rect const with_gap{pill.x - TOAST_GAP, pill.y - TOAST_GAP, pill.w + 2 * TOAST_GAP, pill.h + 2 * TOAST_GAP};
  for (std::size_t i = 0; i < keep.says_count; ++i) c.says += overlap(with_gap, keep.says[i]);
  if (c.unseen == best.unseen && c.says > best.says) return c;
  for (std::size_t i = 0; i < keep.controls_count; ++i) c.controls += overlap(with_gap, keep.controls[i]);
  if (c.unseen == best.unseen && c.says == best.says && c.controls > best.controls) return c;
  if (keep.stand_by) c.far = std::max(gap_between(pill, *keep.stand_by) - REACH, 0);
  for (std::size_t i = 0; i < keep.lines_count; ++i) c.lines += overlap(pill, keep.lines[i]);
  return c;
}

struct Placed {
  Rect pill{};
  Cost cost{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
};

// The best place of any of the sizes: the least unseen, then the least of what the owner reads
// covered, then the least of other controls, then the nearest to the control it must stand by,
// then the least of other lines, then the nearest to where it belongs. Places are
// tried at the ideal spot's column, beside what was pressed, the window's middle and sides and
// beside every unseen part, at every fourth unit from the foot to the head.
Placed place(PillSizes const& sizes, Obstacles const& keep, Anchor const& anchor, int32_t width, int32_t height) {
  Placed best;
  for (std::size_t s = 0; s < sizes.count; ++s) {
    PillSize const size = sizes.sizes[s];
    Rect const home = ideal(anchor, size, width, height);
    int32_t const max_x = std::max(width - size.w - SIDE, SIDE);
    int32_t const max_y = std::max(height - size.h - END, END);
    std::array<int32_t, 6 + 2 * ui::MAX_UNSEEN> xs{home.x, (width - size.w) / 2, SIDE, max_x};
    std::size_t x_count = 4;
    if (anchor.pressed) {
      Rect const p = *anchor.pressed;
      xs[x_count++] = std::clamp(p.x - TOAST_GAP - size.w, SIDE, max_x);
      xs[x_count++] = std::clamp(p.x + p.w + TOAST_GAP, SIDE, max_x);
    }
    std::array<int32_t, 2 * ui::MAX_UNSEEN> edge_ys{};
    std::size_t edge_count = 0;
    for (std::size_t i = 0; i < keep.unseen_count; ++i) {
      Rect const u = keep.unseen[i];
      xs[x_count++] = std::clamp(u.x - TOAST_GAP - size.w, SIDE, max_x);
      xs[x_count++] = std::clamp(u.x + u.w + TOAST_GAP, SIDE, max_x);
      edge_ys[edge_count++] = std::clamp(u.y - TOAST_GAP - size.h, END, max_y);
      edge_ys[edge_count++] = std::clamp(u.y + u.h + TOAST_GAP, END, max_y);
    }
    auto consider = [&](int32_t x, int32_t y) {
      int64_t const distance = int64_t{size.cost} + std::abs(x - home.x) + std::abs(y - home.y);
      // Once a clear place is found only a nearer one can be better.
      if (best.cost.clear() && distance >= best.cost.distance) return;
      Rect const pill{x, y, size.w, size.h};
      Cost c = cost_of(pill, keep, best.cost);
      c.distance = distance;
      if (c < best.cost) best = Placed{pill, c};
    };
    for (std::size_t i = 0; i < x_count; ++i) {
      consider(xs[i], home.y);
      for (std::size_t e = 0; e < edge_count; ++e) consider(xs[i], edge_ys[e]);
      for (int32_t y = max_y; y >= END; y -= 4) consider(xs[i], y);
    }
  }
  return best;
}

Anchor anchor_of(Pass const& pass) {
  ui::Ui const& ui = pass.ui;
  if (!ui.refused_at) return Anchor{};
  std::optional<Rect> const pressed = control_at(ui, *ui.refused_at);
  return Anchor{pressed ? *pressed : Rect{ui.refused_at->x, ui.refused_at->y, 0, 0}};
}

// The pill in the room a card kept for it: as wide as its lines need, in what the owner sees of
// the room, as near under what was pressed as that lets it; none where the owner sees too little
// of the room to hold it.
std::optional<Rect> in_slot(Pass& pass, std::string_view toast, Anchor const& anchor, Obstacles const& keep) {
  Rect const slot = pass.toast_slot;
  int32_t const lines = std::max((slot.h - 2 * TOAST_PAD_Y) / raster::style_line_box(TOAST_STYLE), 1);
  int32_t const one_line = pass.pen.text_width(TOAST_STYLE, toast) + 2 * TOAST_PAD_X;
  int32_t const w = lines <= 1 ? std::min(one_line, slot.w)
                               : toast_width(pass.pen, toast, std::min(TOAST_NARROWEST, slot.w), slot.w, lines);
  int32_t const last = slot.x + slot.w - w;
  int32_t const centre = anchor.pressed ? anchor.pressed->x + anchor.pressed->w / 2 : slot.x + slot.w / 2;
  int32_t const home = std::clamp(centre - w / 2, slot.x, last);
  std::optional<Rect> best;
  int64_t best_distance = INT64_MAX;
  auto consider = [&](int32_t x) {
    x = std::clamp(x, slot.x, last);
    Rect const pill{x, slot.y, w, slot.h};
    for (std::size_t i = 0; i < keep.unseen_count; ++i)
      if (overlap(pill, keep.unseen[i]) > 0) return;
    if (std::abs(x - home) < best_distance) best = pill, best_distance = std::abs(x - home);
  };
  consider(home);
  consider(slot.x);
  consider(last);
  for (std::size_t i = 0; i < keep.unseen_count; ++i) {
    consider(keep.unseen[i].x - w);
    consider(keep.unseen[i].x + keep.unseen[i].w);
  }
  return best;
}

// Where the pill goes: in the room the card kept for it, else the best place of the window. Whether
// that place is clear of everything it keeps clear of.
std::pair<Rect, bool> toast_place(Pass& pass, std::string_view toast) {
  Anchor const anchor = anchor_of(pass);
  Obstacles const keep = obstacles_of(pass);
  if (!empty(pass.toast_slot)) {
    if (std::optional<Rect> const pill = in_slot(pass, toast, anchor, keep)) return {*pill, true};
  }
  SizeCosts const costs = anchor.pressed ? NEAR_A_PRESS : ANYWHERE;
  Placed const placed = place(pill_sizes(pass.pen, toast, pass.width, costs), keep, anchor, pass.width, pass.height);
  return {placed.pill, placed.cost.clear()};
}

}  // namespace

// ---- the card's room ---------------------------------------------------------------------------

int32_t toast_room(Pass& pass, Rect card, Rect room) {
  // Every line of the cards that ask and every button lies 28 units or more inside the card's
  // sides, and 20 or more inside its head and foot.
  pass.toast_card = Rect{card.x + 28, card.y + 20, card.w - 56, card.h - 40};
  ui::Ui const& ui = pass.ui;
  if (!toast_live(ui) || !ui.toast_in_card) return 0;
  // The lines the sentence takes in what the owner sees of the room: a part of the card off the
  // screen or under another window at either side takes its width away.
  int32_t const column = room.w;
  // Only a part beside the room narrows it; where the room has no height yet, beside the card.
  Rect const band = room.h > 0 ? room : card;
  int32_t left = room.x;
  int32_t right = room.x + column;
  for (std::size_t i = 0; i < std::min<std::size_t>(ui.unseen_count, ui::MAX_UNSEEN); ++i) {
    Rect const u = ui.unseen[i];
    if (empty(u) || u.y >= band.y + band.h || u.y + u.h <= band.y) continue;
    // One across the whole room (the window's foot off the screen) lies above or under it, not beside.
    if (u.x <= room.x && u.x + u.w >= room.x + column) continue;
    if (u.x <= left && u.x + u.w > left) left = u.x + u.w;
    if (u.x < right && u.x + u.w >= right) right = u.x;
  }
  int32_t const seen = std::max(right - left, std::min(TOAST_NARROWEST, column));
  return pill_height(std::max(toast_lines(pass.pen, ui.toast.as_str(), std::min(seen, column)), 1));
}

// ---- drawing -----------------------------------------------------------------------------------

void draw_toast(Pass& pass) {
  // The toast is nothing a card says.
  pass.pen.texts = nullptr;
  ui::Ui const& ui = pass.ui;
  if (!toast_live(ui)) {
    if (ui.toast_in_card) pass.notes.toast_in_card = false;
    return;
  }
  std::string_view const toast = ui.toast.as_str();
  auto const [pill, clear] = toast_place(pass, toast);
  // Nowhere clear beside what the card says: the card keeps room for it, in a pass drawn again at
  // once (the card and its buttons stay where they are).
  if (!clear && !empty(pass.toast_card) && !ui.toast_in_card) {
    pass.notes.toast_in_card = true;
    pass.notes.layout_changed = true;
  }
  pass.pen.fill(pill, 20, pass.palette.text);
  if (pass.pen.text_width(TOAST_STYLE, toast) + 2 * TOAST_PAD_X <= pill.w)
    pass.pen.text(pill.x + TOAST_PAD_X, pill.y + TOAST_PAD_Y, TOAST_STYLE, pass.palette.background, toast);
  else
    wrapped_text(pass.pen, pill.x + TOAST_PAD_X, pill.y + TOAST_PAD_Y, pill.w - 2 * TOAST_PAD_X, TOAST_STYLE,
                 pass.palette.background, toast, true);
}

}  // namespace kelvane::view

namespace kelvane::ui {

bool set_unseen(Ui& ui, std::span<Rect const> parts) {
  std::array<Rect, MAX_UNSEEN> next{};
  std::size_t count = 0;
  for (Rect const& part : parts) {
    if (part.w <= 0 || part.h <= 0) continue;
    if (count < next.size()) {
      next[count++] = part;
      continue;
    }
    // More parts than room: the last holds the rest, so no unseen part is taken as seen.
    Rect& last = next[next.size() - 1];
    int32_t const x0 = std::min(last.x, part.x), y0 = std::min(last.y, part.y);
    int32_t const x1 = std::max(last.x + last.w, part.x + part.w), y1 = std::max(last.y + last.h, part.y + part.h);
    last = Rect{x0, y0, x1 - x0, y1 - y0};
  }
  bool const changed = count != ui.unseen_count || !std::equal(next.begin(), next.begin() + count, ui.unseen.begin());
  ui.unseen = next;
  ui.unseen_count = static_cast<uint8_t>(count);
  return changed;
}

}  // namespace kelvane::ui
