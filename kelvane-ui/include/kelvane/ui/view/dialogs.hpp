// The dialogs of the main window, each a card over a veil that swallows every click outside its
// buttons, shown while `mode` holds its number: turning on Windows Hello unlock (1), the choice
// of what to save (2), the two-step question before a new sign-in is saved (4), the delete
// confirmation (5) and turning on sync (6). Drawn after the page, outside its clip.
#pragma once
#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view {

void hello_dialog(Pass& pass);
// The four kinds of item with their descriptions. A card taller than the window is capped and
// its content, regions included, cut to the card.
void kind_chooser(Pass& pass);
// Capped and cut like the chooser.
void setup_question(Pass& pass);
// Draws nothing, not even the veil, unless the selected item is found.
void delete_dialog(Pass& pass);
void sync_dialog(Pass& pass);

}  // namespace kelvane::view
