// Two of the agent prompts: pairing a new AI client (the owner compares the code it shows), and
// the presence check a waiting verification asks for (Windows Hello or the account password).
#include <algorithm>

#include "kelvane/raster/text.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr std::string_view PAIRING_BODY =
    "It will be able to ask to use items you allow for AI agents. Every use still needs your approval. Pair it "
    "only if it shows this code:";
// Right above the buttons where the desktop cannot tell the owner's presses from a program's. Only
// a new start of Kelvane looks for the recording again once it could not be had.
constexpr std::string_view PAIRING_UNVERIFIED =
    "Pair is off: Kelvane can't tell your presses from a program's on this display. Don't pair still works. To "
    "pair, use an X server with the RECORD extension on (Xorg and Xwayland have it) and start Kelvane again.";
constexpr std::string_view PRESENCE_SUFFIX = " asks you to confirm you're at the computer:";

// Two buttons 36 high at y whose right one ends at `right`: the primary one 48 wider than its
// label, the other 32 wider and 12 to its left.
void button_pair(Pass& pass, int32_t right, int32_t y, std::string_view first, ButtonStyle first_style,
                 Action first_action, std::string_view second, Action second_action) {
  int32_t const first_w = pass.pen.text_width(2, first) + 48;
  int32_t const first_x = right - first_w;
  button(pass, Rect{first_x, y, first_w, 36}, first, first_style, first_action);
  int32_t const second_w = pass.pen.text_width(2, second) + 32;
  button(pass, Rect{first_x - 12 - second_w, y, second_w, 36}, second, ButtonStyle::Secondary, second_action);
}

}  // namespace

void draw_pairing_prompt(Pass& pass) {
  Palette const& p = pass.palette;
  ui::AgentNotice const& notice = pass.ui.agent_notice;
  int32_t const w = std::min(pass.width - 32, 500);
  int32_t const c = w - 56;
  int32_t const hp = wrapped_text(pass.pen, 0, 0, c, 1, p.text_secondary, PAIRING_BODY, false);
  bool const off = pass.ui.presses_unverified;
  // The reason goes right above the buttons; a card taller than the window keeps both in view
  // and cuts the texts above them.
  int32_t const reason_room = off ? wrapped_text(pass.pen, 0, 0, c, 1, p.warning, PAIRING_UNVERIFIED, false) + 12 : 0;
  int32_t const room = pass.height - 16;
  // A card that does not fit the window at its ease (a small window at a large zoom) closes its
  // gaps up, so that the code and the buttons stay in it.
  bool const tight = hp + reason_room + 260 > room;
  int32_t const name_y = tight ? 64 : 72;
  int32_t const body_y = tight ? 92 : 108;
  int32_t const code_gap = tight ? 8 : 16;
  int32_t const code_air = tight ? 0 : 20;  // under the code, besides the 12 above the buttons
  int32_t const under_buttons = tight ? 20 : 28;
  int32_t const full = body_y + hp + code_gap + 40 + code_air + 12 + reason_room + 36 + under_buttons;
  Rect const card = card_rect(pass, 500, std::min(full, room), off || tight ? 8 : 16);
  int32_t const x = card.x, y = card.y;
  int32_t const buttons_y = y + card.h - 36 - under_buttons;
  overlay_frame(pass, card);
  // What does not fit whole above the reason is left out rather than cut through a line: the
  // body first, since the code is what the owner compares before pairing.
  int32_t const room_end = buttons_y - 12 - reason_room;
  // Where the window holds the toast nowhere beside what the card says, the card keeps room for it
  // above the code: the body makes way for it, never the code. Where the card cannot show the code
  // with it, the room is right above the reason and the buttons, and what does not fit above it
  // is left out. Either way the buttons stay where they are.
  int32_t const toast = toast_room(pass, card, Rect{x + 28, y, c, 0});
  // The air under the code goes too where the room stands above it.
  auto const code_end = [&](bool body, int32_t kept) {
    return y + body_y + (body ? hp + code_gap : 0) + kept + 40 + (kept > 0 ? 0 : code_air);
  };
  int32_t const above_code = toast > 0 && code_end(false, toast + 8) <= room_end ? toast + 8 : 0;
  int32_t const text_end = toast > 0 && above_code == 0 ? room_end - toast - 8 : room_end;
  bool const body_shown = code_end(true, above_code) <= text_end;
  int32_t const slot_y = body_shown ? y + body_y + hp + code_gap : y + body_y;
  int32_t const code_y = slot_y + above_code;
  pass.pen.push_clip(Rect{x, y, card.w, std::max(text_end - y, 0)});

  FixedText<300> line(notice.name.as_str());
  if (!notice.machine.empty()) {
    line.push_str(" \u00B7 ");
    line.push_str(notice.machine.as_str());
  }
  pass.pen.text(x + 28, y + 28, 5, p.text, "Pair an AI client?", c);
  if (y + name_y + raster::style_line_box(2) <= text_end)
    pass.pen.text(x + 28, y + name_y, 2, p.text, line.as_str(), c);
  if (body_shown) wrapped_text(pass.pen, x + 28, y + body_y, c, 1, p.text_secondary, PAIRING_BODY, true);
  std::string_view const code = notice.code.as_str();
  if (code_y + 40 + (above_code > 0 ? 0 : code_air) <= text_end) {
    int32_t const code_w = pass.pen.text_width(9, code);
    pass.pen.text(x + 28 + (c - code_w) / 2, code_y, 9, p.text, code);
  }
  pass.pen.pop_clip();
  if (above_code > 0) pass.toast_slot = Rect{x + 28, slot_y, c, toast};
  else if (toast > 0) pass.toast_slot = Rect{x + 28, text_end + 8, c, toast};
  if (off) wrapped_text(pass.pen, x + 28, buttons_y - reason_room, c, 1, p.warning, PAIRING_UNVERIFIED, true);
  button_pair(pass, x + 28 + c, buttons_y, "Pair", off ? ButtonStyle::Unavailable : ButtonStyle::Primary,
              Action::of(ActionKind::ApprovePairing), "Don't pair", Action::of(ActionKind::DenyPairing));
}

void draw_presence_check(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  int32_t const w = std::min(pass.width - 32, 480);
  int32_t const c = w - 56;
  FixedText<200> header(ui.agent_request.name.as_str());
  header.push_str(PRESENCE_SUFFIX);
  std::string_view const message = ui.message.as_str();
  int32_t const hh = wrapped_text(pass.pen, 0, 0, c, 1, p.text_secondary, header.as_str(), false);
  int32_t const hp = wrapped_text(pass.pen, 0, 0, c, 2, p.text, ui.agent_request.purpose.as_str(), false);
  int32_t const hm = message.empty() ? 0 : wrapped_text(pass.pen, 0, 0, c, 1, p.danger, message, false) + 12;
  Rect const card = card_rect(pass, 480, hh + hp + hm + 326 - (ui.hello_available ? 0 : 80), 16);
  int32_t const x = card.x, y = card.y;
  overlay_frame(pass, card);

  pass.pen.text(x + 28, y + 28, 5, p.text, "Verify it's you", c);
  wrapped_text(pass.pen, x + 28, y + 72, c, 1, p.text_secondary, header.as_str(), true);
  wrapped_text(pass.pen, x + 28, y + 78 + hh, c, 2, p.text, ui.agent_request.purpose.as_str(), true);
  int32_t const b = y + hh + hp;
  int32_t f = b + 98;
  if (ui.hello_available) {
    button(pass, Rect{x + 28, b + 98, c, 44}, ui.busy ? "Waiting for Windows Hello\u2026" : "Unlock with Windows Hello",
           ButtonStyle::Primary, Action::of(ActionKind::ConfirmWithHello));
    constexpr std::string_view OR_PASSWORD = "or use your password";
    pass.pen.text(x + 28 + std::max((c - pass.pen.text_width(0, OR_PASSWORD)) / 2, 16), b + 156, 0, p.text_secondary,
                  OR_PASSWORD);
    f = b + 178;
  }
  pass.pen.text(x + 28, f, 0, p.text_secondary, "Account password");
  text_field(pass, Rect{x + 28, f + 20, c, 40}, ui::FieldId::Password, 0, {}, true, false);
  if (!message.empty()) wrapped_text(pass.pen, x + 28, f + 72, c, 1, p.danger, message, true);

  int32_t const verify_w = pass.pen.text_width(2, "Verify") + 48;
  int32_t const verify_x = x + 28 + c - verify_w;
  button(pass, Rect{verify_x, y + card.h - 64, verify_w, 36}, "Verify", ButtonStyle::Secondary,
         Action::of(ActionKind::ConfirmWithPassword));
  if (!ui.busy) {
    int32_t const cancel_w = pass.pen.text_width(2, "Cancel") + 32;
    button(pass, Rect{verify_x - 12 - cancel_w, y + card.h - 64, cancel_w, 36}, "Cancel", ButtonStyle::Link,
           Action::of(ActionKind::DismissRequest));
  }
}

}  // namespace kelvane::view
