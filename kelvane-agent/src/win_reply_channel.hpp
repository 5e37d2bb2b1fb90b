// The server's side of a call's reply channel (the handler's side is the Reply of
// kelvane/agent/win_reply.hpp).
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kelvane/agent/win_reply.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::win::detail {

struct CallChannel {
  enum class State : uint8_t { Waiting, Answered, Unanswered, Abandoned };

  std::mutex mutex;
  State state = State::Waiting;
  std::string reply;
  std::function<void()> notice;
  platform::WakeSignal wake;  // the server waits on it; the Reply's side rings it when it answers or goes

  // A new channel: the server's side and the handler's Reply. An errno when the wake signal
  // could not be made.
  [[nodiscard]] static std::expected<std::pair<std::shared_ptr<CallChannel>, Reply>, int> open();

  void signal() const;
  // Drops the server's side while the call waits: the call is abandoned and the notice runs.
  void abandon();
};

// Waits for the answer while watching the connection: the reply once it is sent; none when the
// handler dropped its Reply unanswered, or when the client hung up first (the call is then
// abandoned). Only a full hang-up counts: a client that shut down its sending side still waits
// for its replies.
std::optional<std::string> await_reply(CallChannel& channel, int connection_fd);

}  // namespace kelvane::win::detail
