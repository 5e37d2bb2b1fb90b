// What the broker does as the program quits: every call still waiting for the owner (an
// approval, a pairing, a verification, an item offer) is told that Kelvane quit before the owner
// answered, so its agent knows that nothing was done rather than hearing the connection end. The
// texts, beside what the end on the spot says instead and why, are reply.hpp's.
#pragma once
#include "kelvane/broker/reply.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::broker {

// Answers and forgets every call waiting for the owner, and takes its card off the screen.
void answer_all_on_quit(Broker& broker, ui::Ui& ui);

}  // namespace kelvane::broker
