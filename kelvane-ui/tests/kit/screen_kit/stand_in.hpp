// The main window on its own (its sidebar, top bar, page and the dialog or editor of the mode),
// drawn through the frame's passes (the second when the first found its layout out of date),
// without the frame's own overlays.
#pragma once
#include "kelvane/records/item_source.hpp"
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/pass.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::view::testing {

using ScreenRoutine = void (*)(Pass& pass);

void pages_and_dialogs(Pass& pass);

// One frame, one pass or two, with `screen` in place of the screen dispatch.
void draw_with(ui::Ui& ui, host::ItemSource const& items, Window& window, DrawLog const* log, ScreenRoutine screen);

}  // namespace kelvane::view::testing
