// The owner's approval of http, run and code calls: one call on screen as a prompt, the others
// queued (one per client); the owner's click; running an approved call; refusing everything on
// lock; and the tick that ends waiting verifications and offers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/jobs.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::broker {

inline constexpr std::string_view ANOTHER_REQUEST_WAITING =
    "Another request from this client is waiting for the owner. Wait for it first.";
inline constexpr std::string_view LOCKED_NOTHING_DONE = "Kelvane was locked. Nothing was done.";
inline constexpr std::string_view AGENT_STOPPED_WAITING = "The agent stopped waiting, so nothing was run.";
inline constexpr std::string_view APPROVED_TOO_LATE = "The request's time ran out before the approval, so nothing was run.";

// "1 minute", "1 hour", "<h> hours" for other whole hours, else "<m> minutes".
std::string minutes_text(uint32_t minutes);

// Queues an http or run call no grant covers, or a code call, and shows it when nothing is
// shown. A second call of a client that has one shown or queued is refused at once.
void queue_for_approval(Broker& broker, BrokerRequest request, OpenVault const& vault, ui::Ui& ui, Env const& env);

// Shows the first queued call that can still be shown (refusing those of removed clients or
// gone items); nothing when a call is shown already.
void show_next_approval(Broker& broker, OpenVault const& vault, ui::Ui& ui, Env const& env);

// The owner's click on the prompt: true after an approval (the desktop then calls approve);
// a denial answers the call at once.
bool answer_approval(Broker& broker, bool approve, uint8_t grant_choice, ui::Ui& ui, Env const& env);

// Carries out the approved call: answers a code call, or returns the job of an http or run
// call after storing the chosen grant. When the agent has stopped waiting, nothing is run,
// no grant is stored and the owner is told. Otherwise the agent now waits for the job's result
// within the job's own limit, however little was left of the call's wait.
RunnerJob approve(Broker& broker, OpenVault const* vault, ui::Ui& ui, Env const& env);

// Before the interface locks: the shown and queued calls are refused, the shown offer goes
// back to the front of the queue, the item names are forgotten.
void refuse_all_on_lock(Broker& broker, ui::Ui& ui, Env const& env);

// The tick: ends a verification that waited more than 180 s and every offer past its limit,
// then shows the next offer. True when an offer was ended.
bool expire_waiting(Broker& broker, OpenVault const* vault, ui::Ui& ui, Env const& env);

}  // namespace kelvane::broker
