// The close question: keep running (in the notification area, or minimised where there is no
// tray) or quit, with "Don't ask again".
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr std::string_view BODY_TRAY =
    "Kelvane can keep running in the notification area, by the clock, so it's ready when you need it. Open it "
    "again from its icon there. It still locks the way your settings say.";
// Without a tray there is no icon to open it from: the window is minimised and stays in the
// taskbar or dock, where AI clients still reach it.
constexpr std::string_view BODY_NO_TRAY =
    "Kelvane can keep running with its window minimized, so it's ready when you need it. Open it again from the "
    "taskbar or dock, or by starting Kelvane again. It still locks the way your settings say.";

}  // namespace

void draw_close_question(Pass& pass) {
  Palette const& p = pass.palette;
  int32_t const w = std::min(pass.width - 32, 500);
  int32_t const c = w - 56;
  std::string_view const BODY = pass.ui.tray_icon ? BODY_TRAY : BODY_NO_TRAY;
  int32_t const hb = wrapped_text(pass.pen, 0, 0, c, 1, p.text_secondary, BODY, false);
  Rect const card = card_rect(pass, 500, hb + 244, 16);
  int32_t const x = card.x, y = card.y;
  overlay_frame(pass, card);

  pass.pen.text(x + 28, y + 28, 5, p.text, "Keep Kelvane running?", c);
  wrapped_text(pass.pen, x + 28, y + 72, c, 1, p.text_secondary, BODY, true);
  Rect const row{x + 20, y + hb + 92, w - 40, 64};
  if (pass.pointer_in(row)) pass.pen.fill(row, 6, p.text, 10);
  pass.regions.region(row, Action::of(ActionKind::ToggleDontAsk));
  pass.pen.text(x + 28, y + hb + 104, 2, p.text, "Don't ask again");
  pass.pen.text(x + 28, y + hb + 126, 0, p.text_secondary, "You can change this in Settings.");
  toggle_switch(pass.pen, p, x + 28 + c - 40, y + hb + 112, pass.ui.close_dont_ask);

  int32_t const by = y + hb + 180;
  int32_t const keep_w = pass.pen.text_width(2, "Keep running") + 48;
  int32_t const keep_x = x + 28 + c - keep_w;
  button(pass, Rect{keep_x, by, keep_w, 36}, "Keep running", ButtonStyle::Primary, Action::of(ActionKind::KeepRunning));
  int32_t const quit_w = pass.pen.text_width(2, "Quit Kelvane") + 32;
  button(pass, Rect{keep_x - 12 - quit_w, by, quit_w, 36}, "Quit Kelvane", ButtonStyle::Secondary,
         Action::of(ActionKind::QuitApp));
  button(pass, Rect{x + 28, by, pass.pen.text_width(2, "Cancel") + 32, 36}, "Cancel", ButtonStyle::Link,
         Action::of(ActionKind::CancelClose));
}

}  // namespace kelvane::view
