#include "screen_kit/pass_fixture.hpp"

namespace kelvane::view::testing {

PassFixture::PassFixture(int32_t width, int32_t height, int32_t scale, bool dark)
    : items(FakeItems::sample()),
      ui(main_window_state()),
      window(width, height, scale),
      log(record.log()),
      source(items.source()),
      pass{*ui, source, Pen{window.canvas, &log}, view::palette(dark), width, height, Recorder(*ui), notes} {
  restart();
}

void PassFixture::restart() {
  ui->hit_count = 0;
  ui->hit_clip_on = 0;
  ui->menu_target_count = 0;
  notes = Notes{};
  pass.overlay = false;
  record.clear();
  log.pass(log.context, 1);
  pass.pen.clear(pass.palette.background);
}

}  // namespace kelvane::view::testing
