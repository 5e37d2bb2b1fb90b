// The answer to every agent call, its one JSON form, and the one-reply channel that carries it
// from whoever answers (the UI thread or a runner thread) to the connection thread that waits.
//
// The channel is made fresh for each call. Its sender goes with the call wherever the call
// goes (the approval queue, a pairing, an offer, a job); exactly one reply is meant to go
// through it, and dropping the sender without sending closes the channel, which wakes the
// waiting receiver at once. The receiver is the connection thread's alone: it waits with a
// deadline and is never the UI thread. A reply sent after the receiver gave up is dropped
// without a trace, and the sender can ask beforehand whether anybody still waits.
#pragma once
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"

namespace kelvane::broker {

// ok, one sentence for the agent, and any JSON value (null when the reply carries no data).
struct Reply {
  bool ok = false;
  std::string text;
  json::Value data{nullptr};
  bool operator==(Reply const&) const = default;
};

inline constexpr std::string_view NO_ANSWER_TEXT = "No answer from the owner within 3 minutes. Nothing was done.";

// ok false, the text, data null: how every refusal reads.
Reply refusal(std::string_view text);
Reply success(std::string_view text, json::Value data = json::Value{nullptr});

// The reply of a call whose wait ran out or whose request was dropped unanswered. The text
// names 3 minutes whatever the wait was.
Reply no_answer();

// Appends {"ok":..,"text":..,"data":..} exactly: keys in that order, no white space, data
// always present; objects inside data written compactly with their keys in byte order.
void reply_json(Reply const& reply, std::string& out);

namespace detail {
struct ChannelState;
}

class ReplyReceiver;
struct ReplyChannel;
ReplyChannel make_reply_channel();

// The sending end. An empty sender (default-made) sends nowhere.
class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(ReplySender const&) = delete;
  ReplySender& operator=(ReplySender const&) = delete;
  ~ReplySender();

  // Hands the reply over and spends the sender. False, and the reply dropped, when nobody
  // waits any more (the receiver gave up or is gone) or the sender is empty or spent.
  bool send(Reply reply);

  // Whether a receiver still waits for this sender's reply.
  bool receiver_waiting() const;

  // Closes the channel without a reply, as dropping the sender does.
  void close();

 private:
  friend ReplyChannel make_reply_channel();
  explicit ReplySender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

enum class ReceiveEnd : uint8_t {
  Closed,    // the sender was dropped without a reply
  TimedOut,  // the wait was over first
};

class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept;
  ReplyReceiver(ReplyReceiver const&) = delete;
  ReplyReceiver& operator=(ReplyReceiver const&) = delete;
  ~ReplyReceiver();

  // Blocks until the reply arrives, the sender is dropped, or `wait` has passed (a steady
  // clock measures it). Afterwards the receiver has given up: a later reply is lost.
  [[nodiscard]] std::expected<Reply, ReceiveEnd> receive(std::chrono::milliseconds wait);

  // Whether receive() would return at once: a reply arrived or the sender is gone. Does not
  // give up.
  bool ready() const;

  // Gives up without waiting; a reply sent afterwards is dropped and the sender learns that
  // nobody waits. Safe to call from another thread while receive() blocks: it then returns
  // Closed at once.
  void abandon();

 private:
  friend ReplyChannel make_reply_channel();
  explicit ReplyReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

struct ReplyChannel {
  ReplySender sender;
  ReplyReceiver receiver;
};

ReplyChannel make_reply_channel();

}  // namespace kelvane::broker
