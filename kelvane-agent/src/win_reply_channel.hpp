// The server's side of a call's reply channel (the handler's side is the Reply of
// kelvane/agent/win_reply.hpp).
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

// How many calls each client holds on one server, against the share each may hold. Shared by
// the server's loop and every call's channel, which may outlive the loop.
struct ClientShares {
  std::mutex mutex;
  std::size_t share = 0;
  std::unordered_map<std::string, std::size_t> held;
};

struct CallChannel {
  enum class State : uint8_t { Waiting, Answered, Unanswered, Abandoned };

  std::mutex mutex;
  State state = State::Waiting;
  std::string reply;
  std::function<void()> notice;
  platform::WakeSignal wake;  // the server waits on it; the Reply's side rings it when it answers or goes
  std::shared_ptr<ClientShares> shares;  // none: the call counts against nobody's share
  std::optional<std::string> holder;     // the client whose share the call counts against

  // A new channel: the server's side and the handler's Reply. An errno when the wake signal
  // could not be made.
  [[nodiscard]] static std::expected<std::pair<std::shared_ptr<CallChannel>, Reply>, int> open(
      std::shared_ptr<ClientShares> shares = nullptr);

  void signal() const;
  // Drops the server's side while the call waits: the call is abandoned and the notice runs.
  void abandon();
  // The call has ended: it no longer counts against its client's share.
  void release_share();
};

// Waits for the answer while watching the connection: the reply once it is sent; none when the
// handler dropped its Reply unanswered, or when the client hung up first (the call is then
// abandoned). Only a full hang-up counts: a client that shut down its sending side still waits
// for its replies.
std::optional<std::string> await_reply(CallChannel& channel, int connection_fd);

}  // namespace kelvane::win::detail
