#include "kelvane/broker/reply.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/json/json_write.hpp"

namespace kelvane::broker {

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Reply> reply;               // for a ReplyReceiver
  std::optional<win::Reply> connection;     // or the pipe connection that writes it
  bool sender_open = true;
  bool receiver_open = true;
  bool ran_out = false;  // the waiting side stopped because its wait was over, not by hanging up
  bool dropped = false;  // the sender was closed without a reply
  std::function<void()> when_dropped;
  // Set once the call's job started: the waiting side waits for it until then at least.
  std::optional<std::chrono::steady_clock::time_point> job_until;
  StoppedWaiting stopped;

  // What the waiting side answers when no reply came.
  Reply unanswered() const {
    if (job_until) return job_unfinished();
    return dropped && process_quitting().load() ? refusal(QUIT_NOTHING_DONE_TEXT) : no_answer();
  }

  // Called without the mutex held, once the waiting side has given up while the sender held
  // the call.
  void tell_stopped() const {
    if (stopped.notice != nullptr) stopped.notice(stopped.context);
  }

  // Called with the mutex held. A connection takes the reply's bytes; a receiver is woken. An
  // answer given while the call's job still runs leaves the call its place in its client's
  // share until the job ends.
  bool deliver(Reply value, bool job_runs_on = false) {
    if (!connection) {
      reply = std::move(value);
      return true;
    }
    std::string bytes;
    reply_json(value, bytes);
    receiver_open = false;
    return job_runs_on ? connection->send_holding_place(std::move(bytes)) : connection->send(std::move(bytes));
  }
};
}  // namespace detail

namespace {

// A connection's side gives up when its client hangs up.
bool waiting(detail::ChannelState const& state) {
  return state.receiver_open && (!state.connection || !state.connection->abandoned());
}

// Every deadline keeper alive in this process, for an end that cannot wait for the threads that
// hold the calls.
struct Keepers {
  std::mutex mutex;
  std::vector<DeadlineKeeper*> alive;
};

Keepers& live_keepers() {
  static Keepers* const keepers = new Keepers();  // never destroyed: keepers live until the process ends
  return *keepers;
}

}  // namespace

std::atomic<bool>& process_quitting() {
  static std::atomic<bool> quitting{false};
  return quitting;
}

Reply refusal(std::string_view text) { return Reply{false, std::string(text), json::Value{nullptr}}; }

Reply success(std::string_view text, json::Value data) { return Reply{true, std::string(text), std::move(data)}; }

Reply no_answer() { return refusal(NO_ANSWER_TEXT); }

Reply job_unfinished() { return refusal(JOB_UNFINISHED_TEXT); }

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

ReplyChannel make_reply_channel(StoppedWaiting stopped) {
  auto state = std::make_shared<detail::ChannelState>();
  state->stopped = stopped;
  return ReplyChannel{ReplySender(state), ReplyReceiver(state)};
}

ReplySender connection_reply(win::Reply reply, std::chrono::steady_clock::time_point deadline, DeadlineKeeper& keeper,
                             StoppedWaiting stopped) {
  auto state = std::make_shared<detail::ChannelState>();
  state->connection.emplace(std::move(reply));
  state->stopped = stopped;
  std::weak_ptr<detail::ChannelState> weak = state;
  // The server calls this on its own thread when the client hangs up.
  state->connection->on_abandoned([weak] {
    auto held = weak.lock();
    if (!held) return;
    bool held_by_sender = false;
    {
      std::lock_guard lock(held->mutex);
      held_by_sender = held->sender_open && held->receiver_open && !held->job_until;
      held->receiver_open = false;
    }
    if (held_by_sender) held->tell_stopped();
  });
  keeper.watch(deadline, weak);
  return ReplySender(std::move(state));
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
  std::function<void()> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->sender_open) {
      state_->dropped = true;
      dropped = std::move(state_->when_dropped);
    }
    // A connection is never left without an answer: it is told that nobody answered, or that
    // its job gave no result.
    if (state_->sender_open && state_->connection && waiting(*state_)) state_->deliver(state_->unanswered());
    state_->sender_open = false;
  }
  state_->changed.notify_all();
  state_.reset();
  if (dropped) dropped();
}

void ReplySender::when_dropped_unanswered(std::function<void()> dropped) {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->sender_open) state_->when_dropped = std::move(dropped);
}

bool ReplySender::send(Reply reply) {
  if (!state_) return false;
  bool delivered = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->sender_open && waiting(*state_)) delivered = state_->deliver(std::move(reply));
    state_->sender_open = false;
  }
  state_->changed.notify_all();
  state_.reset();
  return delivered;
}

bool ReplySender::receiver_waiting() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->sender_open && waiting(*state_);
}

bool ReplySender::hold_for_job(std::chrono::milliseconds limit) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->sender_open || !waiting(*state_)) return false;
    auto const until = std::chrono::steady_clock::now() + limit;
    if (!state_->job_until || *state_->job_until < until) state_->job_until = until;
  }
  // A receiver asleep until the call's own deadline wakes to take the later one.
  state_->changed.notify_all();
  return true;
}

bool ReplySender::wait_ran_out() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->ran_out;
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

Reply ReplyReceiver::unanswered() const {
  if (!state_) return no_answer();
  std::lock_guard lock(state_->mutex);
  return state_->unanswered();
}

void ReplyReceiver::abandon() {
  if (!state_) return;
  bool held_by_sender = false;
  {
    std::lock_guard lock(state_->mutex);
    held_by_sender = state_->receiver_open && state_->sender_open && !state_->reply && !state_->job_until;
    state_->receiver_open = false;
  }
  state_->changed.notify_all();
  if (held_by_sender) state_->tell_stopped();
}

std::expected<Reply, ReceiveEnd> ReplyReceiver::receive(std::chrono::milliseconds wait) {
  if (!state_) return std::unexpected(ReceiveEnd::Closed);
  auto const own_deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(state_->mutex);
  auto const answered_or_gone = [&] {
    return state_->reply.has_value() || !state_->sender_open || !state_->receiver_open;
  };
  // The call's own deadline, or its job's limit once the job started, whichever is later.
  auto const deadline = [&] {
    return state_->job_until && *state_->job_until > own_deadline ? *state_->job_until : own_deadline;
  };
  bool ended = false;
  for (;;) {
    auto const until = deadline();
    ended = state_->changed.wait_until(lock, until, answered_or_gone);
    // A job that started meanwhile moved the deadline on.
    if (ended || deadline() == until) break;
  }
  bool const was_abandoned = !state_->receiver_open;
  state_->receiver_open = false;
  if (state_->reply) {
    Reply reply = std::move(*state_->reply);
    state_->reply.reset();
    return reply;
  }
  bool const timed_out = !ended && !was_abandoned;
  // Once the job started, the UI thread holds nothing of the call to take down.
  bool const held_by_sender = timed_out && state_->sender_open && !state_->job_until;
  state_->ran_out = timed_out;
  lock.unlock();
  if (held_by_sender) state_->tell_stopped();
  return std::unexpected(timed_out ? ReceiveEnd::TimedOut : ReceiveEnd::Closed);
}

DeadlineKeeper::DeadlineKeeper() {
  Keepers& keepers = live_keepers();
  std::lock_guard lock(keepers.mutex);
  keepers.alive.push_back(this);
}

DeadlineKeeper::~DeadlineKeeper() {
  Keepers& keepers = live_keepers();
  std::lock_guard lock(keepers.mutex);
  std::erase(keepers.alive, this);
}

void DeadlineKeeper::watch(std::chrono::steady_clock::time_point deadline, std::weak_ptr<detail::ChannelState> channel) {
  {
    std::lock_guard lock(mutex_);
    due_.emplace(deadline, std::move(channel));
  }
  changed_.notify_all();
}

std::size_t DeadlineKeeper::expire_due(std::chrono::steady_clock::time_point now) {
  std::vector<std::shared_ptr<detail::ChannelState>> ending;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<detail::ChannelState>>> running;
  {
    std::lock_guard lock(mutex_);
    auto const end = due_.upper_bound(now);
    for (auto it = due_.begin(); it != end; ++it)
      if (auto channel = it->second.lock()) ending.push_back(std::move(channel));
    due_.erase(due_.begin(), end);
  }
  std::size_t ended = 0;
  for (auto const& channel : ending) {
    bool held_by_sender = false;
    {
      std::lock_guard lock(channel->mutex);
      if (!channel->sender_open || !waiting(*channel)) continue;
      if (channel->job_until && *channel->job_until > now) {
        running.emplace_back(*channel->job_until, channel);
        continue;
      }
      // The sender keeps its request (or its job); whatever it sends later goes nowhere.
      channel->deliver(channel->unanswered(), channel->job_until.has_value());
      channel->ran_out = true;
      held_by_sender = !channel->job_until;
    }
    if (held_by_sender) channel->tell_stopped();
    ++ended;
  }
  if (!running.empty()) {
    // Later than the deadline just passed, and run() looks for the earliest one again after every
    // pass, so nobody needs waking.
    std::lock_guard lock(mutex_);
    for (auto& [until, channel] : running) due_.emplace(until, std::weak_ptr<detail::ChannelState>(channel));
  }
  return ended;
}

void DeadlineKeeper::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto const next = due_.begin()->first;
    if (std::chrono::steady_clock::now() < next) {
      changed_.wait_until(lock, next);
      continue;
    }
    lock.unlock();
    expire_due(std::chrono::steady_clock::now());
    lock.lock();
  }
}

void DeadlineKeeper::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

std::size_t DeadlineKeeper::watched() const {
  std::lock_guard lock(mutex_);
  return due_.size();
}

std::size_t DeadlineKeeper::answer_at_sudden_end(EndingCalls which) {
  std::vector<std::shared_ptr<detail::ChannelState>> channels;
  {
    std::lock_guard lock(mutex_);
    for (auto const& [deadline, weak] : due_)
      if (auto channel = weak.lock()) channels.push_back(std::move(channel));
  }
  std::size_t answered = 0;
  for (auto const& channel : channels) {
    std::lock_guard lock(channel->mutex);
    if (!channel->sender_open || !waiting(*channel)) continue;
    bool const job_runs = channel->job_until.has_value();
    if (job_runs && which != EndingCalls::All) continue;
    // The sender keeps what it holds, as at a deadline, and its later reply goes nowhere. A job's
    // call keeps its place on the socket until the job ends, as it would have.
    channel->deliver(job_runs ? job_unfinished() : refusal(QUIT_NOTHING_DONE_TEXT), job_runs);
    ++answered;
  }
  return answered;
}

std::size_t answer_calls_at_sudden_end(EndingCalls which) {
  Keepers& keepers = live_keepers();
  std::lock_guard lock(keepers.mutex);
  std::size_t answered = 0;
  for (DeadlineKeeper* keeper : keepers.alive) answered += keeper->answer_at_sudden_end(which);
  return answered;
}

}  // namespace kelvane::broker
