// The UI thread's side of every agent call. The desktop program hands each posted request to
// handle_call with the open vault (or none while locked) and the interface; the call is
// answered at once, waits (a pairing, a verification, an offer, an approval), or becomes a job
// to start on a runner thread. Checks run in a fixed order and the first that fails answers,
// with one sentence that tells the agent what to do.
#pragma once
#include <string_view>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/jobs.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::broker {

inline constexpr std::string_view NOT_PAIRED =
    "This client is not paired with Kelvane. Run: kelvane-mcp pair --client <id> --name \"<name>\"";
inline constexpr std::string_view LOCKED_TEXT =
    "Kelvane is locked. The owner has to unlock it first (unlocking from the S23 is coming with the phone app).";
inline constexpr std::string_view WHY_FIELD = "Say why you need this (the `why` field). The owner sees it.";
inline constexpr std::string_view WHY_ARGUMENT = "Say why you need this (the `why` argument). The owner sees it.";
inline constexpr std::string_view NO_SUCH_ITEM = "No such item. Use kelvane_find for references.";
inline constexpr std::string_view TOO_MANY_OFFERS = "Too many offers are waiting.";

RunnerJob handle_call(Broker& broker, BrokerRequest request, OpenVault const* vault, ui::Ui& ui, Env const& env);

}  // namespace kelvane::broker
