// Reports in hand: those the intake answered as taken ("Logged.") and handed to the UI thread,
// which has not logged them yet. The hook that sent one does not queue its own copy, so until it
// is logged this process holds its only copy. Should the process end on the spot (the X server
// gone, where no exit() may run under the other threads), or drop the request unanswered, the
// report goes to the hook queue instead, and the next unlock logs it.
//
// One process-wide record holds them, by client key and nonce, each as the line the queue would
// keep. The UI thread logs a report while it holds the record's mutex, and the report leaves the
// record in the same hold; whoever queues reports in hand takes them out under that mutex too.
// So a report is either logged by this run or queued for the next, never both: the end on the
// spot waits (bounded) for a log line being written to be whole, and the UI thread never logs a
// report that has been queued. The mutex is held for a log line, or for queueing, which waits
// for the queue's lock no longer than its deadline: so a second thread that would end the
// process waits, bounded, for the first one's queueing to be done.
#pragma once
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "kelvane/platform/queue_file.hpp"

namespace kelvane::broker {

// Appends one line (its line feed included) to the hook queue in `folder`, waiting for the
// queue's lock until the deadline; whether it was written. Every report Kelvane queues goes
// through here.
bool append_to_hook_queue(std::filesystem::path const& folder, std::string_view line,
                          platform::LockDeadline deadline);

// Records a report about to be handed to the UI thread: `key` is call_key(client, nonce), `line`
// the report's queue line, `folder` the data folder whose queue it would go to.
void hand_over_report(std::string key, std::filesystem::path folder, std::string line);

// The record's mutex, held by the UI thread while it logs a report in hand.
std::unique_lock<std::mutex> hold_reports_in_hand();

// Takes the report out of the record, under the hold: true when the UI thread is to log it (it
// was in hand, or never handed over, as a test's is), false when it was queued meanwhile.
bool settle_report_in_hand(std::unique_lock<std::mutex> const& hold, std::string_view key);

// Takes the report out of the record without logging it: the UI thread let it go (a client not
// paired, a copy of a report logged already).
void forget_report_in_hand(std::string_view key);

// A report the UI thread dropped unanswered (the program quit first): queued, unless it was
// logged or queued already. Whether it is now in the queue.
bool queue_report_in_hand(std::string_view key, platform::LockDeadline deadline);

// Queues every report in hand, each bounded by the deadline (the record's mutex, then the
// queue's lock); no X call, no wait without end. For the end on the spot and for Quit. How many
// reached the queue.
std::size_t queue_reports_in_hand(platform::LockDeadline deadline);

}  // namespace kelvane::broker
