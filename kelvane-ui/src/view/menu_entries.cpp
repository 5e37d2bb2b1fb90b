// Where the frame gets the entries of the open context menu. The entry lists belong to the copy
// and context-menu code of the interface; until that code is in the library this gives none,
// so an open menu closes itself as any menu without entries does.
#include "kelvane/ui/view/frame.hpp"

namespace kelvane::view {

MenuEntries context_menu_entries(ui::Ui const&, host::ItemSource const&, Action) { return MenuEntries{}; }

}  // namespace kelvane::view
