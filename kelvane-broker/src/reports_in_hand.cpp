#include "kelvane/broker/reports_in_hand.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvane/broker/intake.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::broker {

namespace {

struct InHand {
  std::string key;
  std::filesystem::path folder;
  std::string line;
};

// In the order they were handed over, which is the order they are queued in.
struct Record {
  std::mutex mutex;
  std::vector<InHand> in_hand;
  std::unordered_set<std::string> queued;  // taken out to be queued: never logged by this run
  // Read at the end without the mutex, which a stuck holder may keep: how many are in hand, and
  // how many reached neither the queue nor the file beside it.
  std::atomic<std::size_t> in_hand_count{0};
  std::atomic<std::size_t> lost{0};
};

// Never destroyed: the end on the spot and the threads that outlive the loop may still use it.
Record& record() {
  static Record* const kept = new Record();
  return *kept;
}

// Takes the entry out of the list; none when it is not there. The caller holds the mutex.
std::optional<InHand> take_out(Record& r, std::string_view key) {
  auto found = std::find_if(r.in_hand.begin(), r.in_hand.end(), [key](InHand const& e) { return e.key == key; });
  if (found == r.in_hand.end()) return std::nullopt;
  InHand taken = std::move(*found);
  r.in_hand.erase(found);
  r.in_hand_count.store(r.in_hand.size());
  return taken;
}

// Between tries for the record's mutex, which is held for a log line or a queueing.
constexpr auto HOLD_RETRY = std::chrono::milliseconds(1);

// The record's hold by the deadline, or none. Tried again and again rather than waited for with a
// time: a timed wait on a mutex goes through a call ThreadSanitizer does not see, and it then
// takes the unlock for one of a mutex never locked.
std::unique_lock<std::mutex> hold_by(Record& r, platform::LockDeadline deadline) {
  std::unique_lock hold(r.mutex, std::defer_lock);
  static_cast<void>(platform::try_until(deadline, HOLD_RETRY, [&] { return hold.try_lock(); }));
  return hold;
}

bool append_to_taken_file(std::filesystem::path const& folder, std::string_view line) {
  if (!platform::make_folders(folder)) return false;
  std::span<uint8_t const> bytes(reinterpret_cast<uint8_t const*>(line.data()), line.size());
  return platform::append_unlocked(folder / HOOK_TAKEN_FILE, bytes).has_value();
}

// Writes a report taken out of the record where the next unlock logs it: the queue while it can
// be had by the deadline and nothing waits beside it, else the file beside it; the queue, as late
// as it comes, rather than nothing where that file cannot be written (something planted at its
// name, a full disk). Counted lost where neither takes it. The caller holds the mutex.
bool keep_for_next_unlock(Record& r, InHand const& e, platform::LockDeadline deadline) {
  // A report in hand stays after the reports taken before it.
  bool const behind_taken = reports_taken_wait(e.folder);
  if (!behind_taken && append_to_hook_queue(e.folder, e.line, deadline)) return true;
  if (append_to_taken_file(e.folder, e.line)) return true;
  if (behind_taken && append_to_hook_queue(e.folder, e.line, deadline)) return true;
  r.lost.fetch_add(1);
  return false;
}

}  // namespace

bool append_to_hook_queue(std::filesystem::path const& folder, std::string_view line,
                          platform::LockDeadline deadline) {
  if (!platform::make_folders(folder)) return false;
  std::span<uint8_t const> bytes(reinterpret_cast<uint8_t const*>(line.data()), line.size());
  return platform::append_locked(folder / HOOK_QUEUE_FILE, bytes, deadline).has_value();
}

bool reports_taken_wait(std::filesystem::path const& folder) {
  auto there = platform::exists(folder / HOOK_TAKEN_FILE);
  return !there || *there;
}

void hand_over_report(std::string key, std::filesystem::path folder, std::string line) {
  Record& r = record();
  std::lock_guard hold(r.mutex);
  r.in_hand.push_back(InHand{std::move(key), std::move(folder), std::move(line)});
  r.in_hand_count.store(r.in_hand.size());
}

std::unique_lock<std::mutex> hold_reports_in_hand() { return std::unique_lock(record().mutex); }

bool settle_report_in_hand(std::unique_lock<std::mutex> const&, std::string_view key) {
  Record& r = record();
  if (take_out(r, key)) return true;
  return !r.queued.contains(std::string(key));
}

void forget_report_in_hand(std::string_view key) {
  Record& r = record();
  std::lock_guard hold(r.mutex);
  (void)take_out(r, key);
}

// Both queue under the hold, so that whoever else would end the process (another thread that
// found the X server gone) waits for reports being queued rather than ending in the middle.
bool queue_report_in_hand(std::string_view key, platform::LockDeadline deadline) {
  Record& r = record();
  std::unique_lock hold = hold_by(r, deadline);
  if (!hold.owns_lock()) return false;
  std::optional<InHand> taken = take_out(r, key);
  if (!taken) return false;
  r.queued.insert(taken->key);
  return keep_for_next_unlock(r, *taken, deadline);
}

std::size_t queue_reports_in_hand(platform::LockDeadline deadline) {
  Record& r = record();
  // A log line being written under the hold is finished first, so that the report it is of is
  // neither queued as well nor lost half written.
  std::unique_lock hold = hold_by(r, deadline);
  if (!hold.owns_lock()) return 0;
  std::vector<InHand> const taken = std::exchange(r.in_hand, {});
  r.in_hand_count.store(0);
  std::size_t queued = 0;
  for (InHand const& e : taken) {
    r.queued.insert(e.key);
    if (keep_for_next_unlock(r, e, deadline)) ++queued;
  }
  return queued;
}

void say_reports_lost() {
  Record& r = record();
  std::size_t const lost = r.lost.exchange(0) + r.in_hand_count.load();
  if (lost == 0) return;
  char line[256];
  int const length = std::snprintf(line, sizeof line,
                                   "kelvane: %zu tool-use %s Kelvane had answered as logged could be written neither to "
                                   "the hook's queue nor beside it, so %s lost.\n",
                                   lost, lost == 1 ? "report" : "reports", lost == 1 ? "it is" : "they are");
  if (length <= 0) return;
  [[maybe_unused]] auto const written =
      ::write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
}

}  // namespace kelvane::broker
