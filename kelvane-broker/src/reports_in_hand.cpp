#include "kelvane/broker/reports_in_hand.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <thread>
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
  return taken;
}

// The record's hold by the deadline, or none. Tried again and again rather than waited for with a
// time: a timed wait on a mutex goes through a call ThreadSanitizer does not see, and it then
// takes the unlock for one of a mutex never locked.
std::unique_lock<std::mutex> hold_by(Record& r, platform::LockDeadline deadline) {
  std::unique_lock hold(r.mutex, std::try_to_lock);
  while (!hold.owns_lock() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    static_cast<void>(hold.try_lock());
  }
  return hold;
}

}  // namespace

bool append_to_hook_queue(std::filesystem::path const& folder, std::string_view line,
                          platform::LockDeadline deadline) {
  if (!platform::make_folders(folder)) return false;
  std::span<uint8_t const> bytes(reinterpret_cast<uint8_t const*>(line.data()), line.size());
  return platform::append_locked(folder / HOOK_QUEUE_FILE, bytes, deadline).has_value();
}

void hand_over_report(std::string key, std::filesystem::path folder, std::string line) {
  Record& r = record();
  std::lock_guard hold(r.mutex);
  r.in_hand.push_back(InHand{std::move(key), std::move(folder), std::move(line)});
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
  return append_to_hook_queue(taken->folder, taken->line, deadline);
}

std::size_t queue_reports_in_hand(platform::LockDeadline deadline) {
  Record& r = record();
  // A log line being written under the hold is finished first, so that the report it is of is
  // neither queued as well nor lost half written.
  std::unique_lock hold = hold_by(r, deadline);
  if (!hold.owns_lock()) return 0;
  std::vector<InHand> const taken = std::exchange(r.in_hand, {});
  std::size_t queued = 0;
  for (InHand const& e : taken) {
    r.queued.insert(e.key);
    if (append_to_hook_queue(e.folder, e.line, deadline)) ++queued;
  }
  return queued;
}

}  // namespace kelvane::broker
