// The screens before the vault is open: create vault, save your Secret Key, unlock and account
// sign-in. Not drawn yet: each is only the background the frame clears, under the overlays.
#include "kelvane/ui/view/frame.hpp"

namespace kelvane::view {

void draw_create_vault_screen(Pass&) {}
void draw_save_secret_key_screen(Pass&) {}
void draw_unlock_screen(Pass&) {}
void draw_account_sign_in_screen(Pass&) {}

}  // namespace kelvane::view
