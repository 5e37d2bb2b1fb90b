// Offers of things to keep: a sign-in an agent has just used, or an API key item. An offer the
// vault already holds is answered at once; any other is shown to the owner, one at a time, in
// the sign-in bar's save prompt, as a new item or as an update of a saved one. The owner's
// answer goes back to the agent, is logged, and may make the saved item the Vetora reporting
// item.
//
// "Already saved." without asking the owner would tell any paired client whether its guess of
// a stored password or key is right. So only items that AI agents may use are answered that
// way: an offer matching an item the owner keeps from agents goes to the owner as an update,
// and every such answer is logged.
#pragma once
#include <optional>
#include <string_view>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/text.hpp"

namespace kelvane::broker {

// What the save prompt shows of the shown offer. Texts cut to 128 bytes.
struct OfferView {
  FixedText<128> host;
  FixedText<128> username;  // empty for an item offer
  FixedText<128> title;     // empty for a sign-in offer
  bool is_update = false;
  bool is_item_offer = false;
  bool allow_agents = false;
  bool reporting = false;
};

// Shows the next offer, answering those the vault holds already on the way; nothing while
// locked or while an offer is shown.
void match_offer(Broker& broker, OpenVault const* vault, Env const& env);

std::optional<OfferView> offer_view(Broker const& broker);

// The item to store for the shown offer: a copy of the matched item with the offer applied, or
// a new item. None when no offer is shown, the matched item is gone, no randomness is
// available or the fields do not fit.
std::optional<item::Item> offer_as_item(Broker& broker, OpenVault const& vault, Env const& env);

// The owner's answer to the shown offer; then the next offer.
void answer_offer(Broker& broker, bool yes, OpenVault const* vault, Env const& env);

// Makes the item the Vetora reporting item: the settings are written and the desktop takes
// vetora_item.
void use_for_vetora(Broker& broker, IdView item_id);

// "No answer." to an offer whose time is up.
void end_unanswered(PendingOffer& offer);

}  // namespace kelvane::broker
