#include "win_pipe_held.hpp"

#include <utility>

namespace kelvane::win::detail {

namespace {

// Whole requests stand behind every connection being read when equally heavy senders are
// compared, as the loop looks at those first.
constexpr HeldConnections::Serial WHOLE_ONLY = HeldConnections::Serial{1} << 63;

}  // namespace

void HeldConnections::unrank(uint32_t pid, Sender const& sender) {
  if (!sender.reading.empty()) {
    by_reading_.erase(Rank{sender.reading.size(), *sender.reading.begin(), pid});
    by_all_.erase(Rank{sender.reading.size() + sender.whole.size(), *sender.reading.begin(), pid});
  } else if (!sender.whole.empty()) {
    by_all_.erase(Rank{sender.whole.size(), WHOLE_ONLY + *sender.whole.begin(), pid});
  }
}

void HeldConnections::rank(uint32_t pid, Sender const& sender) {
  if (!sender.reading.empty()) {
    by_reading_.insert(Rank{sender.reading.size(), *sender.reading.begin(), pid});
    by_all_.insert(Rank{sender.reading.size() + sender.whole.size(), *sender.reading.begin(), pid});
  } else if (!sender.whole.empty()) {
    by_all_.insert(Rank{sender.whole.size(), WHOLE_ONLY + *sender.whole.begin(), pid});
  }
}

void HeldConnections::forget_if_empty(uint32_t pid) {
  auto sender = senders_.find(pid);
  if (sender != senders_.end() && sender->second.reading.empty() && sender->second.whole.empty())
    senders_.erase(sender);
}

HeldConnections::Serial HeldConnections::join(uint32_t pid, std::set<Serial> Sender::*stage) {
  Serial const serial = next_++;
  Sender& sender = senders_[pid];
  unrank(pid, sender);
  (sender.*stage).insert(serial);
  rank(pid, sender);
  return serial;
}

void HeldConnections::leave(uint32_t pid, Serial serial, std::set<Serial> Sender::*stage) {
  Sender& sender = senders_[pid];
  unrank(pid, sender);
  (sender.*stage).erase(serial);
  rank(pid, sender);
  forget_if_empty(pid);
}

void HeldConnections::add_waiting(Waiting waiting) {
  Serial const serial = join(waiting.pid, &Sender::reading);
  waiting_.emplace(serial, std::move(waiting));
}

void HeldConnections::add_ready(Ready ready) {
  Serial const serial = join(ready.pid, &Sender::whole);
  ready_.emplace(serial, std::move(ready));
}

Waiting HeldConnections::take_waiting(Serial serial) {
  auto held = waiting_.find(serial);
  Waiting taken = std::move(held->second);
  waiting_.erase(held);
  leave(taken.pid, serial, &Sender::reading);
  return taken;
}

Ready HeldConnections::take_ready(Serial serial) {
  auto held = ready_.find(serial);
  Ready taken = std::move(held->second);
  ready_.erase(held);
  leave(taken.pid, serial, &Sender::whole);
  return taken;
}

Ready HeldConnections::take_first_ready() { return take_ready(ready_.begin()->first); }

std::optional<platform::File> HeldConnections::take_from_heaviest(bool whole_too) {
  auto const& ranks = whole_too ? by_all_ : by_reading_;
  if (ranks.empty()) return std::nullopt;
  uint32_t const pid = std::get<2>(*ranks.begin());
  Sender const& sender = senders_[pid];
  if (!sender.reading.empty()) return take_waiting(*sender.reading.begin()).connection;
  // Only with whole_too can the heaviest sender hold nothing being read.
  return take_ready(*sender.whole.begin()).connection;
}

}  // namespace kelvane::win::detail
