#include "screen_kit/stand_in.hpp"

#include "kelvane/ui/view/frame.hpp"

namespace kelvane::view::testing {

void pages_and_dialogs(Pass& pass) { draw_main_window(pass); }

void draw_with(ui::Ui& ui, host::ItemSource const& items, Window& window, DrawLog const* log, ScreenRoutine screen) {
  ui.layout_changed = false;
  for (int number = 1; number <= 2; ++number) {
    ui.hit_clip_on = 0;
    ui.hit_count = 0;
    ui.menu_target_count = 0;
    ui.overlay = false;
    ui.sel_area = Rect{};
    ui.note_area = Rect{};
    ui.scale = static_cast<uint8_t>(window.scale);
    if (log != nullptr) log->pass(log->context, number);
    LogicalSize const size = logical_size(window.canvas);
    Palette const& pal = palette(dark_appearance(ui.prefs.appearance, ui.system_dark ? 1 : 0));
    Notes notes;
    Pass pass{ui, items, Pen{window.canvas, log}, pal, size.width, size.height, Recorder(ui), notes};
    pass.pen.clear(pal.background);
    screen(pass);
    apply_notes(ui, notes, pass.overlay);
    if (!ui.layout_changed) return;
    ui.layout_changed = false;
  }
}

}  // namespace kelvane::view::testing
