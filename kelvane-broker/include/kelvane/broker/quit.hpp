// What the broker does as the program quits: every call still waiting for the owner (an
// approval, a pairing, a verification, an item offer) is told that Kelvane quit before the owner
// answered, so its agent knows that nothing was done rather than hearing the connection end.
#pragma once
#include <string_view>

#include "kelvane/broker/state.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::broker {

inline constexpr std::string_view QUIT_BEFORE_OWNER = "Kelvane quit before the owner answered, so nothing was done.";
inline constexpr std::string_view QUIT_BEFORE_PAIRING =
    "Kelvane quit before the owner answered, so this client was not paired.";
inline constexpr std::string_view QUIT_BEFORE_OFFER =
    "Kelvane quit before the owner answered, so the item was not saved.";

// Answers and forgets every call waiting for the owner, and takes its card off the screen.
void answer_all_on_quit(Broker& broker, ui::Ui& ui);

}  // namespace kelvane::broker
