#include "kelvane/broker/reply.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/json/json_write.hpp"

namespace kelvane::broker {

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Reply> reply;
  bool sender_open = true;
  bool receiver_open = true;
};
}  // namespace detail

Reply refusal(std::string_view text) { return Reply{false, std::string(text), json::Value{nullptr}}; }

Reply success(std::string_view text, json::Value data) { return Reply{true, std::string(text), std::move(data)}; }

Reply no_answer() { return refusal(NO_ANSWER_TEXT); }

void reply_json(Reply const& reply, std::string& out) {
  out += "{\"ok\":";
  out += reply.ok ? "true" : "false";
  out += ",\"text\":";
  json::write_string(reply.text, out);
  out += ",\"data\":";
  // The audit line writer sorts the keys of every object; only its line feed is not wanted.
  usage::write_json_line(reply.data, out);
  out.pop_back();
  out += '}';
}

ReplyChannel make_reply_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return ReplyChannel{ReplySender(state), ReplyReceiver(state)};
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplySender::~ReplySender() { close(); }

void ReplySender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_open = false;
  }
  state_->changed.notify_all();
  state_.reset();
}

bool ReplySender::send(Reply reply) {
  if (!state_) return false;
  bool delivered = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->sender_open && state_->receiver_open) {
      state_->reply = std::move(reply);
      delivered = true;
    }
    state_->sender_open = false;
  }
  state_->changed.notify_all();
  state_.reset();
  return delivered;
}

bool ReplySender::receiver_waiting() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->receiver_open;
}

ReplyReceiver& ReplyReceiver::operator=(ReplyReceiver&& other) noexcept {
  if (this != &other) {
    abandon();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReplyReceiver::~ReplyReceiver() { abandon(); }

bool ReplyReceiver::ready() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->reply.has_value() || !state_->sender_open;
}

void ReplyReceiver::abandon() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_open = false;
  }
  state_->changed.notify_all();
}

std::expected<Reply, ReceiveEnd> ReplyReceiver::receive(std::chrono::milliseconds wait) {
  if (!state_) return std::unexpected(ReceiveEnd::Closed);
  std::unique_lock lock(state_->mutex);
  bool const ended = state_->changed.wait_for(lock, wait, [&] {
    return state_->reply.has_value() || !state_->sender_open || !state_->receiver_open;
  });
  bool const was_abandoned = !state_->receiver_open;
  state_->receiver_open = false;
  if (state_->reply) {
    Reply reply = std::move(*state_->reply);
    state_->reply.reset();
    return reply;
  }
  return std::unexpected(ended || was_abandoned ? ReceiveEnd::Closed : ReceiveEnd::TimedOut);
}

}  // namespace kelvane::broker
