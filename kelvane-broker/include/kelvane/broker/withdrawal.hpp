// Calls whose agent has stopped waiting: it hung up (an MCP client cancelled the call or ended)
// or its connection's wait ran out. A question the owner answers for nobody is worse than
// none: the owner may approve a command that nobody will see the result of, and the prompt
// holds up every call queued behind it. So such calls are taken off the screen and out of the
// queues as soon as the desktop hears of it, and the next one is shown.
#pragma once
#include <string_view>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::broker {

inline constexpr std::string_view AGENT_WITHDREW = "The agent stopped waiting, so its request was withdrawn.";
// The call's own wait ran out while the agent still waited: the agent has been answered that
// nobody answered in time, which the owner is told in so many words.
inline constexpr std::string_view REQUEST_TIMED_OUT =
    "No one answered in time, so the request was withdrawn and the agent was told.";

struct Withdrawn {
  bool on_screen = false;  // the approval prompt, the pairing notice or the verification card went
  bool offer = false;      // an offer went: the sign-in bar shows the next one or none
};

// Drops every held call whose agent no longer waits: the approval shown and those queued, the
// waiting pairing and verification, the offer shown and those queued. Nobody is answered,
// since nobody listens. When something the owner was looking at went, says so in a toast: that
// the agent stopped waiting, or that the call's time ran out, which stays until the owner's next
// key or press in the window. The next approval and offer are shown.
Withdrawn withdraw_stopped(Broker& broker, OpenVault const* vault, ui::Ui& ui, Env const& env);

}  // namespace kelvane::broker
