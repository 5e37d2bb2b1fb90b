#include "screen_kit/stand_in.hpp"

#include "kelvane/ui/view/dialogs.hpp"
#include "kelvane/ui/view/editor.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view::testing {

void pages_and_dialogs(Pass& pass) {
  int32_t const tw = pass.pen.text_width(2, "New item");
  button(pass, Rect{pass.width - tw - 48, 14, tw + 32, 36}, "New item", ButtonStyle::Primary,
         ui::Action::of(ui::ActionKind::NewItem));
  pass.pen.push_clip(content_area(pass));
  switch (pass.ui.page) {
    case ui::Page::TwoStepCodes: codes_page(pass); break;
    case ui::Page::PasswordHealth: health_page(pass); break;
    default: pass.pen.pop_clip(); break;
  }
  switch (pass.ui.mode) {
    case ui::Mode::None: break;
    case ui::Mode::HelloPassword: hello_dialog(pass); break;
    case ui::Mode::ChooseKind: kind_chooser(pass); break;
    case ui::Mode::Editor: item_editor(pass); break;
    case ui::Mode::TwoStepQuestion: setup_question(pass); break;
    case ui::Mode::ConfirmDelete: delete_dialog(pass); break;
    case ui::Mode::SyncPassword: sync_dialog(pass); break;
  }
}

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
