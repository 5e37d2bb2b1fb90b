// The two calls that wait for the owner outside the approval queue: a pairing (trust a new
// client key) and a verification (prove, with a statement signed by the identity key, that the
// owner is present).
#pragma once
#include <string_view>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::broker {

inline constexpr std::string_view NO_IDENTITY =
    "Kelvane has no identity key, since the system gave it no random bytes to make one. Restart Kelvane and try "
    "again.";

// The identity key, made now when the one of start-up could not be; none while the random
// source fails.
sign::SigningKey const* ensure_identity(Broker& broker, Env const& env);

// The owner's answer to the waiting pairing; nothing when none waits. Accepting pairs the key
// (replacing a client with the same key) and answers with the identity.
void answer_pairing(Broker& broker, bool accept, ui::Ui& ui, Env const& env);

// Hands the waiting pairing's notice to the interface again, which wipes it on lock; the
// desktop calls this after locking the interface.
void show_pairing(Broker& broker, ui::Ui& ui);

// Hands the waiting verification to the interface again (after locking it).
void show_verification(Broker& broker, ui::Ui& ui);

void cancel_verification(Broker& broker, ui::Ui& ui, Env const& env);

// Answers the waiting verification with a statement signed at this moment; `method` is
// "hello" or "password".
void finish_verification(Broker& broker, std::string_view method, ui::Ui& ui, Env const& env);

// The notice of a pairing and the card of a verification, each text cut to its field.
ui::AgentNotice pairing_notice(std::string_view name, std::string_view machine, std::string_view code);
ui::AgentRequestCard verification_card(std::string_view name, std::string_view purpose);

}  // namespace kelvane::broker
