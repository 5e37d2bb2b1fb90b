// Where the frame gets the entries of the open context menu: the copy and context-menu rules,
// which a context click also uses to decide whether a menu opens at all.
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/view/frame.hpp"

namespace kelvane::view {

MenuEntries context_menu_entries(ui::Ui const& ui, host::ItemSource const& items, Action target) {
  copy::ContextMenu const menu = copy::context_menu(ui, items, target);
  MenuEntries out;
  for (std::size_t i = 0; i < menu.count && i < out.entries.size(); ++i)
    out.entries[out.count++] = MenuEntry{menu.entries[i].label, menu.entries[i].action};
  return out;
}

}  // namespace kelvane::view
