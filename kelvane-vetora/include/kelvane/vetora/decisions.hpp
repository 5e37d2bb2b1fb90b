// The second phase of a reporter pass: read the service's stream of decisions from the saved
// cursor, apply each checked decision to the raised request it answers, post the outcomes of
// approved requests, drop finished and old records, and save the state.
//
// Raised requests are objects in the state file's "raised", keyed by the id of their audit
// entry: "id" (the service's request id), "hash", "choices", "outcome", "at" (Unix time raised),
// "answered" and "outcome_due"; other members are kept as they are. A record lives until it is
// answered and its outcome (if any) delivered, or for eight days. The outbox phase adds one for
// every notice the service took (its id, the content hash, the entry's choices and the time).
#pragma once
#include <string>
#include <vector>

#include "kelvane/vetora/reporter.hpp"

namespace kelvane::reporter {

inline constexpr int64_t RECORD_LIFETIME_SECONDS = 691'200;
inline constexpr int DECISION_PAGE = 100;

// The keys of the records whose "outcome_due" is true, in byte order.
std::vector<std::string> outcomes_due(json::Object const& raised);

// Removes the records raised more than eight days before now (a record without "at" counts as
// raised at 0) and those answered with no outcome left to post.
void prune_answered(json::Object& raised, int64_t now);

// Runs the phase on the loaded state; adds Decided, Unverified, Expired and OutcomeSent notes
// and may set the pass error. Pruning and saving happen however the phase ends.
void poll_decisions(ReporterState& state, canon::DeviceKeys const& device_keys, Transport const& transport,
                    std::filesystem::path const& state_path, Deadline deadline, platform::Clock const& clock,
                    PassResult& result);

}  // namespace kelvane::reporter
