// Usage reports of an AI coding agent's hook: logging one to the agent audit log with the open
// vault's secrets hidden, and draining the queue of reports that arrived while the vault was
// locked (HOOK-QUEUE.JSONL, appended to by the pipe intake and by the hook program).
//
// The drain takes the queue file away by renaming it to HOOK-QUEUE.DRAINING and reads that,
// holding the queue file's lock (kelvane/platform/queue_file.hpp) so that no append still
// under way is lost; a cut-short drain leaves HOOK-QUEUE.DRAINING for the next one. The file is
// read a piece at a time, so a queue of any length is drained whole. A line that is no report (a
// fragment a hook killed part way through its line left) is dropped alone: the append after it
// starts on a line of its own. A HOOK-QUEUE.DRAINING that is no regular file (a link, a FIFO, a
// folder a program of the user planted there, or at the queue's name), that has another name as
// well (a hard link), or that cannot be read is taken out of the way, and the drain goes on with
// the queue, so that no one file stops it for good: what is not a regular file, or not the
// queue's alone, is removed by its own name, never followed, opened or read; a folder or an
// unreadable file is set aside as HOOK-QUEUE.SET-ASIDE, in place of whatever was set aside
// before, so that no more than one is ever kept.
//
// A report's redaction looks for every secret value of the open vault in each of its texts. The
// values' encoded forms are made into an index once (Broker::report_secrets) and kept while the
// vault's edition stays the same, so a report costs in proportion to itself, not to the vault;
// a drain makes it at most once.
//
// One report is logged once, however many copies of it reach the desktop. A hook that sent its
// report and got no answer within its short wait queues the same report as well, so the report
// can come over the socket and in the queue file; and while the vault is locked the intake
// queues the report it took, beside the hook's own copy. A report is known by its client's key
// and its nonce, and the broker keeps those of the reports it logged (Broker::logged_reports)
// until no other copy can still come: a copy over the socket is taken only within minutes of
// the report's time, and a queued one waits until a drain. So a key is forgotten only once its
// time is past and no queue file is left to drain. Every report taken over the socket while the
// vault is open drains the queue first, so a hook's late copy is matched within the same run of
// the desktop (and logged soon, not at the next unlock) rather than after a restart, when the
// keys logged before it are no longer known.
//
// The drain runs on the UI thread, and any program of the user can take the queue's lock and
// keep it. So a drain waits for the lock about a frame, no longer: when another holds it, the
// queue (or the left-over drain) stays as it is for a later drain, and a report taken over the
// socket meanwhile waits in the broker (Broker::held_hook_queue) behind the lines queued before
// it, still in hand (reports_in_hand.hpp), until a drain gets through and logs it after them.
// The desktop drains again at its tick while a drain left something (hook_queue_left), and at
// the next report and unlock, so a queue comes back as soon as the lock is free. The reports an
// end kept beside a queue it could not write in time (HOOK-QUEUE.TAKEN) waited behind that
// queue, and still do: a drain that gets through the queue logs them after its lines and before
// the reports that wait in the broker, and takes out of the way what is planted at their name as
// it does at the queue's.
#pragma once
#include <string_view>

#include "kelvane/agent/proto.hpp"
#include "kelvane/broker/env.hpp"
#include "kelvane/broker/state.hpp"

namespace kelvane::broker {

inline constexpr std::string_view HOOK_DRAINING_FILE = "HOOK-QUEUE.DRAINING";
inline constexpr std::string_view HOOK_SET_ASIDE_FILE = "HOOK-QUEUE.SET-ASIDE";

// Logs every queued report of a paired client, whatever its age, unless a copy of it was
// logged already; other lines are dropped. Called on the UI thread after every unlock, once the
// locked flag is cleared, and by take_report.
void drain_hook_queue(Broker& broker, OpenVault const& vault, Env const& env);

// A report that came over the socket from the paired client with this key: with a vault open,
// drains the queue, then logs the report unless a copy of it was logged already. When the drain
// is left for later, or reports already wait behind the queue, it waits with them. UI thread.
void take_report(Broker& broker, std::string_view client_key, std::string_view client_name,
                 proto::Call::Report report, OpenVault const* vault, Env const& env);

// Whether the last drain left something for later (another program held the queue's lock, or
// the queue waits behind the left-over drain it read), or reports wait behind the queue: the
// desktop then drains again a little later.
bool hook_queue_left(Broker const& broker);

// A report request the UI thread lets go without taking it (its client is not paired): no longer
// in hand. Any other request: nothing.
void let_go_of_report(BrokerRequest const& request);

// Hides the open vault's secret values (passwords and secret extra fields of 6 bytes or more)
// and the credential patterns in the tool use (only the patterns when no vault is open),
// appends its usage line to the agent audit log and passes it to the Vetora reporter.
// The vault's values are those of the index kept in broker.report_secrets, made anew when the
// vault's edition differs from the one it was made from (and for every report of a vault whose
// edition is unknown).
void log_report(Broker& broker, std::string_view client_name, proto::ToolUse tool_use, OpenVault const* vault,
                Env const& env);

// Empties the kept index, its bytes wiped. At lock.
void forget_report_secrets(ReportSecrets& kept);

// Empties the kept index when it was made from another edition than the open vault's (0 when
// none is open): an older edition's values may hold a secret the vault no longer has, a password
// changed or an item deleted. The desktop calls it after every event, so such a value goes as
// soon as the items change rather than at the next report.
void forget_report_secrets_of_other_editions(ReportSecrets& kept, uint64_t open_edition);

}  // namespace kelvane::broker
