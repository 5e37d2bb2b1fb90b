// The approval prompt: who asks to use which item for what, the grant chooser (or the one-time
// line of a two-step code), what the choice means, and Approve or Deny. The card is capped at
// the window's height. A capped card keeps its title and its buttons in place and scrolls what
// lies between them (the wheel or the arrow keys move approval_scroll), so no text of the
// request ever hides behind the buttons, and what is scrolled out of view can be neither seen
// nor clicked. A scroll bar and a line at each cut edge show that there is more; a line of text
// or a row of chips that edge would cut is left out, so what shows reads whole.
#include <algorithm>
#include <array>

#include "kelvane/raster/text.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr int32_t CAP = 620;
// A capped card's scrolled part: from 64 below its top (12 above the first row) to 80 above
// its bottom (16 above the buttons).
constexpr int32_t VIEW_TOP = 64;
constexpr int32_t VIEW_BOTTOM = 80;
// A narrow card stands its buttons one above the other, this much higher, so that the row keeps
// room beside them for a refusal's toast (see stacked_buttons).
constexpr int32_t STACK_RISE = 36 + 8;
// A refusal of about 80 characters in two lines of a toast, with the pill's padding.
constexpr int32_t TWO_TOAST_LINES = 300;
constexpr int32_t MIN_THUMB = 24;
constexpr std::size_t ROWS = 7;
constexpr std::size_t CHOICES = 5;

constexpr std::array<std::string_view, CHOICES> CHIP_LABELS = {"Ask every time", "1 hour", "1 day", "1 week",
                                                               "Until I revoke"};
constexpr std::array<std::string_view, CHOICES> CHOICE_TEXTS = {
    "Approves this request only. The next one asks you again.",
    "This agent may use this item for any command or request, without asking, for 1 hour. You can revoke it in "
    "Settings, under AI agents.",
    "This agent may use this item for any command or request, without asking, for 1 day. You can revoke it in "
    "Settings, under AI agents.",
    "This agent may use this item for any command or request, without asking, for 1 week. You can revoke it in "
    "Settings, under AI agents.",
    "This agent may use this item for any command or request, without asking, until you revoke it in Settings, "
    "under AI agents.",
};
constexpr std::string_view NOTE =
    "The agent never sees the password or key. Kelvane uses it and returns only the result.";
// Right above the buttons, where the desktop cannot tell the owner's presses from a program's:
// it stays in view however far the request is scrolled. Only a new start of Kelvane looks for
// the recording again once it could not be had.
constexpr std::string_view UNVERIFIED_REASON =
    "Approve is off: Kelvane can't tell your presses from a program's on this display. Deny still works. To "
    "approve, use an X server with the RECORD extension on (Xorg and Xwayland have it) and start Kelvane again.";
constexpr std::string_view CODE_LINE = "A two-step code is approved one time only.";
// An answer is under way: approving is a click, so there is nothing else to wait for.
constexpr std::string_view APPROVING = "Approving\u2026";

// The height of the reason and the gap under it, 0 where presses are told apart.
int32_t reason_room(Pass& pass, int32_t c) {
  if (!pass.ui.presses_unverified) return 0;
  return wrapped_text(pass.pen, 0, 0, c, 0, pass.palette.warning, UNVERIFIED_REASON, false) + 12;
}

struct Row {
  std::string_view label;
  std::string_view value;
  uint32_t colour;
  int32_t height;
};

struct Layout {
  std::array<Row, ROWS> rows;
  std::array<int32_t, CHOICES> chip_widths;
  bool code_call;
  bool two_rows;
  int32_t chooser_height;
  int32_t description_room;  // d
  int32_t note_height;       // hN
  int32_t reason_room;       // above the buttons, 0 where presses are told apart
  int32_t value_width;       // v
};

Layout measure(Pass& pass, std::string_view quoted_why, int32_t c, int32_t v) {
  ui::ApprovalPrompt const& prompt = *pass.ui.approval;
  Palette const& p = pass.palette;
  Layout l{};
  l.value_width = v;
  l.rows = {Row{"Who", prompt.agent.as_str(), p.text, 0},
            Row{"For", prompt.user.as_str(), p.text, 0},
            Row{"Device", prompt.origin.as_str(), p.text, 0},
            Row{"Where", prompt.place.as_str(), prompt.place_known ? p.text : p.warning, 0},
            Row{"Item", prompt.item_title.as_str(), p.text, 0},
            Row{"Action", prompt.action.as_str(), p.text, 0},
            Row{"The agent says", quoted_why, p.text_secondary, 0}};
  for (Row& row : l.rows) row.height = std::max(wrapped_text(pass.pen, 0, 0, v, 1, row.colour, row.value, false), 20) + 10;
  l.code_call = prompt.is_code == 1;
  int32_t needed = 8;
  for (std::size_t i = 0; i < CHOICES; ++i) {
    l.chip_widths[i] = pass.pen.text_width(2, CHIP_LABELS[i]) + 24;
    needed += l.chip_widths[i];
  }
  l.two_rows = !l.code_call && c < needed;
  l.chooser_height = l.two_rows ? 84 : 40;
  if (!l.code_call)
    for (std::string_view text : CHOICE_TEXTS)
      l.description_room = std::max(l.description_room, wrapped_text(pass.pen, 0, 0, c, 0, p.text, text, false) + 8);
  l.note_height = wrapped_text(pass.pen, 0, 0, c, 0, p.text_secondary, NOTE, false);
  l.reason_room = reason_room(pass, c);
  return l;
}

// One tray of chips [from, to) at (x, tray_y); left out, regions and all, where the band does
// not hold it whole.
void draw_chip_row(Pass& pass, Layout const& l, std::size_t from, std::size_t to, int32_t x, int32_t tray_y,
                   LineBand shown) {
  Palette const& p = pass.palette;
  if (!shown.holds(tray_y, 40)) return;
  int32_t tray_w = 8;
  for (std::size_t i = from; i < to; ++i) tray_w += l.chip_widths[i];
  pass.pen.fill(Rect{x, tray_y, tray_w, 40}, 10, p.subtle);
  int32_t chip_x = x + 4;
  for (std::size_t i = from; i < to; ++i) {
    Rect const chip{chip_x, tray_y + 4, l.chip_widths[i], 32};
    bool const chosen = pass.ui.grant_choice == i;
    bool const off = pass.ui.presses_unverified;
    if (chosen) {
      pass.pen.fill(chip, 6, p.surface);
      pass.pen.outline(chip, 6, 1, p.border);
    } else if (!off && pass.hovered(chip)) {
      pass.pen.fill(chip, 6, p.text, 14);
    }
    uint8_t const style = chosen ? 2 : 1;
    int32_t const tw = pass.pen.text_width(style, CHIP_LABELS[i]);
    uint32_t const label = off ? p.border : chosen ? p.text : p.text_secondary;
    pass.pen.text(chip.x + (chip.w - tw) / 2, chip.y + 6, style, label, CHIP_LABELS[i]);
    pass.regions.region(chip, Action::with_byte(ActionKind::SetGrantChoice, static_cast<uint8_t>(i)));
    chip_x += l.chip_widths[i];
  }
}

// The rows, the chooser, the description and the note, from the rows' top r0: of them the lines
// and chip trays the band holds whole. A row's label goes with the first line of its value.
void draw_request(Pass& pass, Layout const& l, int32_t x, int32_t r0, int32_t c, LineBand shown) {
  Palette const& p = pass.palette;
  int32_t top = r0;
  for (Row const& row : l.rows) {
    if (shown.holds(top, raster::style_line_box(1))) pass.pen.text(x + 28, top + 2, 0, p.text_secondary, row.label);
    wrapped_text(pass.pen, x + 148, top, l.value_width, 1, row.colour, row.value, shown);
    top += row.height;
  }
  int32_t const r1 = top;
  if (l.code_call) {
    if (shown.holds(r1 + 26, raster::style_line_box(1)))
      pass.pen.text(x + 28, r1 + 26, 1, p.text_secondary, CODE_LINE, c);
  } else {
    std::size_t const first_row_end = l.two_rows ? 3 : CHOICES;
    draw_chip_row(pass, l, 0, first_row_end, x + 28, r1 + 16, shown);
    if (l.two_rows) draw_chip_row(pass, l, first_row_end, CHOICES, x + 28, r1 + 60, shown);
    uint8_t const choice = std::min<uint8_t>(pass.ui.grant_choice, CHOICES - 1);
    wrapped_text(pass.pen, x + 28, r1 + 16 + l.chooser_height + 8, c, 0, choice == 0 ? p.text_secondary : p.text,
                 CHOICE_TEXTS[choice], shown);
  }
  wrapped_text(pass.pen, x + 28, r1 + 16 + l.chooser_height + l.description_room + 12, c, 0, p.text_secondary, NOTE,
               shown);
}

// What a capped card shows between its title and its buttons: the part of the request at the
// scroll offset, a line at each edge where the request goes on, and the scroll bar. The view's
// edges fall wherever the card's height and the offset put them, so only the lines that lie
// whole between those edge lines are drawn; one the edge would cut is left out.
void draw_scrolled_request(Pass& pass, Layout const& l, Rect card, int32_t c, int32_t scroll, int32_t hidden,
                           int32_t bottom, int32_t toast) {
  Palette const& p = pass.palette;
  int32_t const x = card.x, y = card.y;
  int32_t const view_height = card.h - VIEW_TOP - bottom - l.reason_room - toast;
  Rect const view{x + 1, y + VIEW_TOP, card.w - 2, std::max(view_height, 0)};
  pass.pen.push_clip(view);
  Recorder::Saved const saved = pass.regions.save();
  pass.regions.clip_to(view);
  draw_request(pass, l, x, y + 76 - scroll, c, LineBand{view.y + 1, view.y + view.h - 1});
  pass.regions.restore(saved);
  pass.pen.pop_clip();
  if (view.h == 0) return;

  if (scroll > 0) pass.pen.fill(Rect{x + 28, view.y, c, 1}, 0, p.border);
  if (scroll < hidden) pass.pen.fill(Rect{x + 28, view.y + view.h - 1, c, 1}, 0, p.border);
  // The bar's length is the part shown of the whole; it moves down as the request scrolls.
  int64_t const whole = int64_t{view.h} + hidden;
  auto const thumb = static_cast<int32_t>(std::clamp<int64_t>(int64_t{view.h} * view.h / whole,
                                                              std::min(MIN_THUMB, view.h), view.h));
  auto const offset = static_cast<int32_t>(int64_t{view.h - thumb} * scroll / hidden);
  pass.pen.fill(Rect{x + card.w - 16, view.y + offset, 4, thumb}, 2, p.text_secondary, 110);
}

struct Buttons {
  Rect approve;
  Rect deny;
};

int32_t approve_width(Pass& pass) { return pass.pen.text_width(2, "Approve") + 48; }
int32_t deny_width(Pass& pass) { return pass.pen.text_width(2, "Deny") + 32; }

// Whether the buttons stand one above the other, Approve at the foot where it stands in a wide
// card and Deny over it: where side by side they would leave the row too little width beside them
// for two lines of a refusal (a small window at a large zoom). A toast of four lines beside them
// then keeps its words whole with no line of the request making way for it. Decided by the card's
// width alone, so the buttons stand where they stood whether or not a toast shows. Not where the
// reason stands above the buttons: with it, stacked buttons would leave the request no room.
bool stacked_buttons(Pass& pass, int32_t c) {
  return !pass.ui.presses_unverified && c + 12 - approve_width(pass) - 12 - deny_width(pass) - 8 < TWO_TOAST_LINES;
}

// From the card's foot to the foot of the scrolled part: the buttons and the room around them.
int32_t view_bottom(bool stacked) { return stacked ? VIEW_BOTTOM + STACK_RISE : VIEW_BOTTOM; }

Buttons buttons_of(Pass& pass, Rect card, int32_t c) {
  int32_t const y = card.y + card.h - 64;
  int32_t const right = card.x + 28 + c;
  if (stacked_buttons(pass, c)) {
    int32_t const w = std::max(approve_width(pass), deny_width(pass));
    return {Rect{right - w, y, w, 36}, Rect{right - w, y - STACK_RISE, w, 36}};
  }
  int32_t const approve_w = approve_width(pass);
  int32_t const deny_w = deny_width(pass);
  return {Rect{right - approve_w, y, approve_w, 36}, Rect{right - approve_w - 12 - deny_w, y, deny_w, 36}};
}

// The part of the button row left of the buttons (or of the line that stands for them while an
// answer is under way), from under the reason, or the request, to 12 under the buttons: two
// lines of a toast, four beside stacked buttons. Nothing stands there, so a toast there hides
// nothing the card shows.
Rect beside_buttons(Pass& pass, Rect card, int32_t c, int32_t bottom) {
  // The pill's own padding keeps its words in the card's column: it may reach further out.
  int32_t const left = card.x + 16;
  int32_t const right = pass.ui.approval_busy ? card.x + 28 + c : buttons_of(pass, card, c).deny.x - 8;
  int32_t const from = pass.ui.approval_busy ? card.x + 28 + pass.pen.text_width(2, APPROVING) + 16 : left;
  return Rect{from, card.y + card.h - bottom + 4, std::max(right - from, 0), bottom - 20};
}

void draw_buttons(Pass& pass, Rect card, int32_t c) {
  Palette const& p = pass.palette;
  int32_t const x = card.x, y = card.y;
  if (pass.ui.approval_busy) {
    pass.pen.text(x + 28, y + card.h - 56, 2, p.accent, APPROVING, c);
    return;
  }
  Buttons const b = buttons_of(pass, card, c);
  ButtonStyle const approve_style = pass.ui.presses_unverified ? ButtonStyle::Unavailable : ButtonStyle::Primary;
  button(pass, b.approve, "Approve", approve_style, Action::of(ActionKind::Approve));
  button(pass, b.deny, "Deny", ButtonStyle::Secondary, Action::of(ActionKind::Deny));
}

}  // namespace

void draw_approval_prompt(Pass& pass) {
  int32_t const w = std::min(pass.width - 32, CAP);
  int32_t const c = w - 56;
  int32_t const v = w - 176;
  FixedText<330> quoted("\u201C");
  quoted.push_str(pass.ui.approval->why.as_str());
  quoted.push_str("\u201D");
  Layout const l = measure(pass, quoted.as_str(), c, v);
  int32_t content = 0;
  for (Row const& row : l.rows) content += row.height;
  bool const stacked = stacked_buttons(pass, c);
  int32_t const bottom = view_bottom(stacked);
  int32_t const full =
      content + l.note_height + l.chooser_height + l.description_room + l.reason_room + 198 + bottom - VIEW_BOTTOM;
  int32_t const h = std::min(pass.height - 16, full);
  Rect const card = card_rect(pass, CAP, h, 8);
  overlay_frame(pass, card);
  // Where the window holds the toast nowhere beside what the card says, it stands in the button
  // row, left of the buttons, where nothing else stands: no line or control of the card makes way
  // for it; a narrow card stacks its buttons to keep the row wide enough. Only where the row
  // still cannot hold its lines (a sentence of more than four lines there, or the reason above
  // the buttons) does the request scroll over less of the card, the toast standing under it,
  // right above the buttons. Either way the card and its buttons stay where they are.
  Rect const row = beside_buttons(pass, card, c, bottom);
  int32_t const in_row = row.w > 0 ? toast_room(pass, card, row) : 0;
  bool const above = in_row > row.h || row.w == 0;
  int32_t const toast = above ? toast_room(pass, card, Rect{card.x + 28, card.y, c, 0}) : in_row;
  int32_t const toast_band = above && toast > 0 ? toast + 8 : 0;

  // In a card of its full height the note ends 94 above the bottom edge (138 above it where the
  // buttons are stacked); a capped card scrolls
  // until it ends there too.
  int32_t const hidden = full + toast_band - h;
  int32_t const scroll = std::clamp(pass.ui.approval_scroll, 0, std::max(hidden, 0));
  if (scroll != pass.ui.approval_scroll) pass.notes.approval_scroll = scroll;

  pass.pen.push_clip(card);
  Recorder::Saved const saved = pass.regions.save();
  pass.regions.clip_to(card);
  pass.pen.text(card.x + 28, card.y + 28, 5, pass.palette.text, "An AI agent asks to use Kelvane", c);
  if (hidden > 0)
    draw_scrolled_request(pass, l, card, c, scroll, hidden, bottom, toast_band);
  else
    draw_request(pass, l, card.x, card.y + 76, c, LineBand{});
  if (above && toast > 0) {
    pass.toast_slot = Rect{card.x + 28, card.y + card.h - bottom - l.reason_room - toast, c, toast};
  } else if (toast > 0) {
    // Level with the buttons.
    int32_t const level = card.y + card.h - 46 - (bottom - VIEW_BOTTOM) / 2 - toast / 2;
    pass.toast_slot = Rect{row.x, std::clamp(level, row.y, row.y + row.h - toast), row.w, toast};
  }
  if (pass.ui.presses_unverified)
    wrapped_text(pass.pen, card.x + 28, card.y + card.h - bottom + 16 - l.reason_room, c, 0, pass.palette.warning,
                 UNVERIFIED_REASON, true);
  draw_buttons(pass, card, c);
  pass.regions.restore(saved);
  pass.pen.pop_clip();
}

}  // namespace kelvane::view
