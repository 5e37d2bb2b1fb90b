// One checked agent call on its way from a connection thread to the UI thread, and the
// notifier through which connection threads post it there.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvane/agent/proto.hpp"
#include "kelvane/broker/reply.hpp"

namespace kelvane::broker {

// Owns everything in it and is moved, never copied. Whoever holds it answers through `reply`
// once, or drops it, which closes the channel and lets the waiting connection answer that
// nobody did.
struct BrokerRequest {
  ReplySender reply;
  std::string client;  // the envelope's "client" exactly as received
  proto::Call call;
  uint32_t pid = 0;    // the process at the other end of the pipe; 0 when unknown
};

// Sends a reply; a connection that stopped waiting is not told and nothing else happens.
void answer(BrokerRequest& request, Reply reply);
void refuse(BrokerRequest& request, std::string_view text);

// How worker threads reach the UI thread: the desktop program's notifier. agent_request posts
// the request as a user event and returns at once; when it cannot (the event loop is gone) it
// drops the request, which closes its reply channel. stopped_waiting (when set) posts the news
// that the agent of a call the UI thread holds has stopped waiting for it, so that the call is
// taken off the screen (withdraw_stopped, withdrawal.hpp); it returns at once as well.
struct Notifier {
  void (*agent_request)(void* context, BrokerRequest&& request);
  void* context;
  void (*stopped_waiting)(void* context) = nullptr;
};

}  // namespace kelvane::broker
