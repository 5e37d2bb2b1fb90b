// Usage reports of an AI coding agent's hook: logging one to the agent audit log with the open
// vault's secrets hidden, and draining the queue of reports that arrived while the vault was
// locked (HOOK-QUEUE.JSONL, appended to by the pipe intake and by the hook program).
//
// The drain takes the queue file away by renaming it to HOOK-QUEUE.DRAINING and reads that,
// holding the queue file's lock (kelvane/platform/queue_file.hpp) so that no append still
// under way is lost; a cut-short drain leaves HOOK-QUEUE.DRAINING for the next one.
#pragma once
#include <string_view>

#include "kelvane/agent/proto.hpp"
#include "kelvane/broker/env.hpp"
#include "kelvane/broker/state.hpp"

namespace kelvane::broker {

inline constexpr std::string_view HOOK_DRAINING_FILE = "HOOK-QUEUE.DRAINING";

// Logs every queued report of a paired client, whatever its age; other lines are dropped.
// Called on the UI thread after every unlock, once the locked flag is cleared.
void drain_hook_queue(Broker& broker, OpenVault const& vault, Env const& env);

// Hides the open vault's secret values (passwords and secret extra fields of 6 bytes or more)
// and the credential patterns in the tool use (only the patterns when no vault is open),
// appends its usage line to the agent audit log and passes it to the Vetora reporter.
void log_report(Broker const& broker, std::string_view client_name, proto::ToolUse tool_use, OpenVault const* vault,
                Env const& env);

}  // namespace kelvane::broker
