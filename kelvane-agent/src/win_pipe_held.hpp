// The connections the pipe server's loop holds: those whose request it reads, and those whose
// request came whole and waits for a call. Kept so that the sender (process) holding the most is
// found, and one of its connections let go, at a cost that grows with the logarithm of the
// connections held rather than with their number: a flood lets connections go thousands of
// times a second, and looking at every held connection each time kept everybody else waiting.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::win::detail {

// A connection whose request the loop is reading.
struct Waiting {
  platform::File connection;
  uint32_t pid = 0;
  proto::FrameReader frame;
  std::chrono::steady_clock::time_point deadline;
};

// A connection whose request arrived whole, waiting for its call to start.
struct Ready {
  platform::File connection;
  uint32_t pid = 0;
  std::string request;
};

class HeldConnections {
 public:
  // Every connection is numbered in the order it joins. The loop gives each one read the same
  // time to finish its request, from when it joins, so none has an earlier deadline than one
  // that joined before it.
  using Serial = uint64_t;

  std::map<Serial, Waiting>& waiting() { return waiting_; }
  std::map<Serial, Waiting> const& waiting() const { return waiting_; }
  bool has_ready() const { return !ready_.empty(); }
  std::size_t size() const { return waiting_.size() + ready_.size(); }

  void add_waiting(Waiting waiting);
  void add_ready(Ready ready);
  // Takes one connection out; the serial must be held.
  Waiting take_waiting(Serial serial);
  Ready take_first_ready();

  // The connection to let go: of the sender that holds the most connections being read (with
  // `whole_too`, the most of any), the one being read that has waited longest, else (whole_too
  // only) its whole request that came first. Among equally heavy senders, the one whose
  // connection being read has waited longest, then one with only whole requests. None when
  // nothing may go.
  std::optional<platform::File> take_from_heaviest(bool whole_too);

 private:
  struct Sender {
    std::set<Serial> reading, whole;
  };
  // How many connections, then where its first one stands (smaller goes first), then the pid.
  using Rank = std::tuple<std::size_t, Serial, uint32_t>;
  struct Heavier {
    bool operator()(Rank const& a, Rank const& b) const {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
      return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    }
  };

  Ready take_ready(Serial serial);
  // A connection of the sender joins or leaves one of its stages, and the sender is ranked again.
  Serial join(uint32_t pid, std::set<Serial> Sender::*stage);
  void leave(uint32_t pid, Serial serial, std::set<Serial> Sender::*stage);
  void unrank(uint32_t pid, Sender const& sender);
  void rank(uint32_t pid, Sender const& sender);
  void forget_if_empty(uint32_t pid);

  Serial next_ = 0;
  std::map<Serial, Waiting> waiting_;
  std::map<Serial, Ready> ready_;
  std::unordered_map<uint32_t, Sender> senders_;
  std::set<Rank, Heavier> by_reading_;  // senders with connections being read, by those alone
  std::set<Rank, Heavier> by_all_;      // every sender, by all its connections
};

}  // namespace kelvane::win::detail
