// The main window: sidebar, item list, detail, pages, dialogs and the editor. Not drawn yet: it
// is only the background the frame clears, under the overlays.
#include "kelvane/ui/view/frame.hpp"

namespace kelvane::view {

void draw_main_window(Pass&) {}

}  // namespace kelvane::view
