// The checks of a save offer or an item offer, in the order their refusals are given, and the
// offer each builds. Private to the dispatcher.
#pragma once
#include <cstddef>
#include <expected>
#include <string>

#include "kelvane/agent/proto.hpp"
#include "kelvane/broker/state.hpp"

namespace kelvane::broker {

// `waiting` is the number of offers queued already; a ninth is refused. The offer's request is
// left for the caller to fill.
[[nodiscard]] std::expected<PendingOffer, std::string> sign_in_offer_from(proto::Call const& call, std::size_t waiting,
                                                                          int64_t now);
[[nodiscard]] std::expected<PendingOffer, std::string> item_offer_from(proto::Call const& call, std::size_t waiting,
                                                                       int64_t now);

// Overwrites the offered password, key and field values in the call once the offer holds
// its own copies.
void wipe_offer_secrets(proto::Call& call);

}  // namespace kelvane::broker
