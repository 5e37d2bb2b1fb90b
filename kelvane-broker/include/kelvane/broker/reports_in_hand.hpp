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
//
// Any program of the user can hold the queue's lock past that deadline. A report whose queue
// cannot be written in time then goes to a file of its own beside the queue, HOOK-QUEUE.TAKEN,
// which only this process writes (appended without the queue file's lock, which another program
// could hold too) and only the drain reads, under the record's mutex, so the two never meet. The
// drain reads it after the left-over drain and the queue, as it logs the reports that wait
// behind a held queue after them; and while it holds anything, a report in hand goes there
// rather than to the queue, so as to stay after the reports taken before it. So the reports keep
// their order, and each is logged once, redacted with the vault open at that unlock and only
// for a client still paired, through the drain as every queued line is. Logging such a report to
// the audit log at once, out of order, would keep none of that: the end on the spot runs without
// the UI thread and its vault, so the vault's secrets would go unhidden, and the next run, which
// knows nothing of the reports logged so, would log a hook's queued copy a second time. Only a
// report that reaches neither file is lost, and the end says on standard error how many.
#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "kelvane/platform/queue_file.hpp"

namespace kelvane::broker {

inline constexpr std::string_view HOOK_TAKEN_FILE = "HOOK-QUEUE.TAKEN";

// How long an end (Quit, and each of the two queueings of the end on the spot) waits to queue the
// reports in hand: for the record's mutex and then the queue's lock, no X call among them.
inline constexpr std::chrono::milliseconds END_QUEUE_WAIT{500};

// Appends one line (its line feed included) to the hook queue in `folder`, waiting for the
// queue's lock until the deadline; whether it was written. Every report Kelvane queues goes
// through here.
bool append_to_hook_queue(std::filesystem::path const& folder, std::string_view line,
                          platform::LockDeadline deadline);

// Whether reports an earlier end kept beside the queue wait in `folder`: anything at the name of
// their file counts, as does a name that cannot be looked at.
bool reports_taken_wait(std::filesystem::path const& folder);

// Records a report about to be handed to the UI thread: `key` is call_key(client, nonce), `line`
// the report's queue line, `folder` the data folder whose queue it would go to.
void hand_over_report(std::string key, std::filesystem::path folder, std::string line);

// The record's mutex, held by the UI thread while it logs a report in hand, and while the drain
// reads the reports taken (HOOK_TAKEN_FILE).
std::unique_lock<std::mutex> hold_reports_in_hand();

// Takes the report out of the record, under the hold: true when the UI thread is to log it (it
// was in hand, or never handed over, as a test's is), false when it was queued meanwhile.
bool settle_report_in_hand(std::unique_lock<std::mutex> const& hold, std::string_view key);

// Takes the report out of the record without logging it: the UI thread let it go (a client not
// paired, a copy of a report logged already).
void forget_report_in_hand(std::string_view key);

// A report the UI thread dropped unanswered (the program quit first): queued, unless it was
// logged or queued already. Whether it is now in the queue or beside it (HOOK_TAKEN_FILE).
bool queue_report_in_hand(std::string_view key, platform::LockDeadline deadline);

// Queues every report in hand, each bounded by the deadline (the record's mutex, then the
// queue's lock), in the order they were handed over; no X call, no wait without end. For the end
// on the spot and for Quit. How many reached the queue or the file beside it.
std::size_t queue_reports_in_hand(platform::LockDeadline deadline);

// At the process's end: one line on standard error saying how many reports in hand are lost
// (they reached neither the queue nor the file beside it, or are still in hand), when any are;
// nothing otherwise. Written straight to the descriptor, so that it can be said on any thread.
void say_reports_lost();

}  // namespace kelvane::broker
