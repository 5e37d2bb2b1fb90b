#include "kelvane/agent/win_reply.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <poll.h>

#include "win_reply_channel.hpp"

namespace kelvane::win {

namespace detail {

namespace {

// The answers of this process's calls handed to a server and not yet written, whichever server
// (or single connection) writes them.
struct Unwritten {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
};

Unwritten& unwritten_answers() {
  static Unwritten* const answers = new Unwritten();  // never destroyed: calls may end after main
  return *answers;
}

}  // namespace

void CallChannel::count_unwritten_locked() {
  if (unwritten) return;
  unwritten = true;
  Unwritten& answers = unwritten_answers();
  std::lock_guard lock(answers.mutex);
  ++answers.count;
}

void CallChannel::end_unwritten_locked() {
  if (!unwritten) return;
  unwritten = false;
  Unwritten& answers = unwritten_answers();
  {
    std::lock_guard lock(answers.mutex);
    --answers.count;
  }
  answers.changed.notify_all();
}

std::expected<std::pair<std::shared_ptr<CallChannel>, Reply>, int> CallChannel::open(
    std::shared_ptr<CallPlaces> places) {
  auto wake = platform::WakeSignal::make();
  if (!wake) return std::unexpected(wake.error());
  auto channel = std::make_shared<CallChannel>();
  channel->wake = std::move(*wake);
  if (places) {
    std::lock_guard counts(places->mutex);
    ++places->taken;
    channel->holds_place = true;
  }
  channel->places = std::move(places);
  Reply reply(channel);
  return std::pair{std::move(channel), std::move(reply)};
}

CallChannel::~CallChannel() {
  end_unwritten_locked();
  if (give_back_locked()) places->freed.ring();
}

void CallChannel::signal() const { wake.ring(); }

void CallChannel::abandon() {
  std::function<void()> to_run;
  {
    std::lock_guard lock(mutex);
    if (state != State::Waiting) return;
    state = State::Abandoned;
    to_run = std::move(notice);
  }
  if (to_run) to_run();
}

void CallChannel::give_back_share_locked() {
  if (!holder) return;
  std::lock_guard counts(places->mutex);
  auto held = places->held.find(*holder);
  if (held != places->held.end() && --held->second == 0) places->held.erase(held);
  holder.reset();
}

bool CallChannel::give_back_locked() {
  if (!holds_place) return false;
  give_back_share_locked();
  holds_place = false;
  std::lock_guard counts(places->mutex);
  --places->taken;
  return true;
}

void CallChannel::end_server_side() {
  bool freed = false;
  {
    std::lock_guard lock(mutex);
    server_done = true;
    end_unwritten_locked();
    freed = handler_done && give_back_locked();
  }
  if (freed) places->freed.ring();
}

bool CallChannel::end_handler_side_locked() {
  handler_done = true;
  return server_done && give_back_locked();
}

std::optional<std::string> await_reply(CallChannel& channel, int connection_fd) {
  for (;;) {
    {
      std::lock_guard lock(channel.mutex);
      if (channel.state == CallChannel::State::Answered) {
        // The client may read the reply and ask again at once: the call's place in its share is
        // free before the reply goes out, unless the handler's work for it goes on. The place
        // among the server's calls is kept until the reply is written, which bounds the threads.
        if (channel.handler_done) channel.give_back_share_locked();
        return std::move(channel.reply);
      }
      if (channel.state != CallChannel::State::Waiting) return std::nullopt;
    }
    // No events asked of the connection: a hang-up is reported anyway, and request bytes the
    // client already sent for its next call must not wake this wait.
    pollfd watched[2] = {{connection_fd, 0, 0}, {channel.wake.fd(), POLLIN, 0}};
    int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      channel.abandon();
      return std::nullopt;
    }
    if (watched[1].revents != 0) channel.wake.clear();
  }
}

}  // namespace detail

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    drop();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Reply::~Reply() { drop(); }

void Reply::drop() {
  if (!channel_) return;
  bool changed = false;
  bool freed = false;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->state == detail::CallChannel::State::Waiting) {
      channel_->state = detail::CallChannel::State::Unanswered;
      channel_->notice = nullptr;
      changed = true;
    }
    freed = channel_->end_handler_side_locked();
  }
  if (changed) channel_->signal();
  if (freed) channel_->places->freed.ring();
  channel_.reset();
}

bool Reply::send(std::string bytes) { return answer(std::move(bytes), true); }

bool Reply::send_holding_place(std::string bytes) { return answer(std::move(bytes), false); }

bool Reply::answer(std::string bytes, bool done) {
  if (!channel_) return false;
  bool sent = false;
  bool freed = false;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->state == detail::CallChannel::State::Waiting) {
      channel_->reply = std::move(bytes);
      channel_->state = detail::CallChannel::State::Answered;
      channel_->notice = nullptr;
      // Unless the server is done with the call already: then nobody will write it.
      if (!channel_->server_done) channel_->count_unwritten_locked();
      sent = true;
    }
    // Before the server hears of the answer: a place given back once the reply is written is
    // free for the client's next request on the same connection.
    if (done) freed = channel_->end_handler_side_locked();
  }
  if (sent) channel_->signal();
  if (freed) channel_->places->freed.ring();
  return sent;
}

bool Reply::abandoned() const {
  if (!channel_) return false;
  std::lock_guard lock(channel_->mutex);
  return channel_->state == detail::CallChannel::State::Abandoned;
}

std::expected<void, ShareFull> Reply::claim_share(std::string client) {
  if (!channel_) return {};
  std::lock_guard lock(channel_->mutex);
  // Once the call has given its place back nothing more is released, so a late claim must not
  // count.
  if (!channel_->holds_place || channel_->holder || channel_->handler_done ||
      channel_->state != detail::CallChannel::State::Waiting)
    return {};
  detail::CallPlaces& places = *channel_->places;
  {
    std::lock_guard counts(places.mutex);
    std::size_t& held = places.held[client];
    if (held >= places.share) {
      if (held == 0) places.held.erase(client);
      return std::unexpected(ShareFull{places.share});
    }
    ++held;
  }
  channel_->holder = std::move(client);
  return {};
}

void Reply::on_abandoned(std::function<void()> notice) {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->state == detail::CallChannel::State::Waiting) {
      channel_->notice = std::move(notice);
      return;
    }
    if (channel_->state != detail::CallChannel::State::Abandoned) return;
  }
  if (notice) notice();
}

bool await_answers_written(std::chrono::milliseconds wait) {
  detail::Unwritten& answers = detail::unwritten_answers();
  std::unique_lock lock(answers.mutex);
  return answers.changed.wait_for(lock, wait, [&] { return answers.count == 0; });
}

}  // namespace kelvane::win
