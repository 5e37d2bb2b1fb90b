// The server's side of a call's reply channel (the handler's side is the Reply of
// kelvane/agent/win_reply.hpp), and the places the server's calls hold.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "kelvane/agent/win_reply.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::win::detail {

// The places of one server's calls: how many calls hold one, and how many of them each client
// holds against its share. A call holds its place from its start until both its sides have let
// go of it: the server, once the reply is written or the client has hung up, and the handler,
// once it has sent the reply or dropped its Reply. So work the handler still does for a client
// that left (a job that runs on) keeps its place. Shared by the server's loop and every call's
// channel, which may outlive the loop.
struct CallPlaces {
  std::mutex mutex;
  std::size_t share = 0;
  std::unordered_map<std::string, std::size_t> held;  // by client
  std::size_t taken = 0;                              // by every call together
  platform::WakeSignal freed;                         // rung whenever a call gives its place back
};

struct CallChannel {
  enum class State : uint8_t { Waiting, Answered, Unanswered, Abandoned };

  std::mutex mutex;
  State state = State::Waiting;
  std::string reply;
  std::function<void()> notice;
  platform::WakeSignal wake;  // the server waits on it; the Reply's side rings it when it answers or goes
  std::shared_ptr<CallPlaces> places;  // none: the call holds no place
  bool holds_place = false;            // counted in places->taken
  std::optional<std::string> holder;   // the client whose share the call counts against
  bool server_done = false;
  bool handler_done = false;
  bool unwritten = false;  // an answer was handed over and the server is not done with it yet

  // A new channel: the server's side and the handler's Reply. With places, the call takes one
  // of them at once (the caller has checked that one is free). An errno when the wake signal
  // could not be made; no place is taken then.
  [[nodiscard]] static std::expected<std::pair<std::shared_ptr<CallChannel>, Reply>, int> open(
      std::shared_ptr<CallPlaces> places = nullptr);

  CallChannel() = default;
  CallChannel(CallChannel const&) = delete;
  CallChannel& operator=(CallChannel const&) = delete;
  // A call whose sides never both let go (its thread could not start) gives its place back here.
  ~CallChannel();

  void signal() const;
  // Drops the server's side while the call waits: the call is abandoned and the notice runs.
  void abandon();
  // The server is done with the call: its reply written, or the call ended without one. The call
  // gives its place back unless its handler still holds it.
  void end_server_side();
  // The same for the handler's side, with `mutex` held. True when the call gave its place back,
  // so that the caller rings `places->freed` once the mutex is let go.
  bool end_handler_side_locked();
  // Gives the place in the client's share back (the place among the server's calls stays),
  // with `mutex` held.
  void give_back_share_locked();
  // Gives the place back, with `mutex` held; true when there was one.
  bool give_back_locked();
  // With `mutex` held: the answer is counted among those still to be written, or no longer.
  void count_unwritten_locked();
  void end_unwritten_locked();
};

// Waits for the answer while watching the connection: the reply once it is sent; none when the
// handler dropped its Reply unanswered, or when the client hung up first (the call is then
// abandoned). Only a full hang-up counts: a client that shut down its sending side still waits
// for its replies.
std::optional<std::string> await_reply(CallChannel& channel, int connection_fd);

}  // namespace kelvane::win::detail
