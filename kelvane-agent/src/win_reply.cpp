#include "kelvane/agent/win_reply.hpp"

#include <cerrno>
#include <poll.h>

#include "win_reply_channel.hpp"

namespace kelvane::win {

namespace detail {

std::expected<std::pair<std::shared_ptr<CallChannel>, Reply>, int> CallChannel::open(
    std::shared_ptr<ClientShares> shares) {
  auto wake = platform::WakeSignal::make();
  if (!wake) return std::unexpected(wake.error());
  auto channel = std::make_shared<CallChannel>();
  channel->wake = std::move(*wake);
  channel->shares = std::move(shares);
  Reply reply(channel);
  return std::pair{std::move(channel), std::move(reply)};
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

void CallChannel::release_share() {
  std::lock_guard lock(mutex);
  if (!holder) return;
  {
    std::lock_guard counts(shares->mutex);
    auto held = shares->held.find(*holder);
    if (held != shares->held.end() && --held->second == 0) shares->held.erase(held);
  }
  holder.reset();
}

std::optional<std::string> await_reply(CallChannel& channel, int connection_fd) {
  for (;;) {
    {
      std::lock_guard lock(channel.mutex);
      if (channel.state == CallChannel::State::Answered) return std::move(channel.reply);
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
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->state == detail::CallChannel::State::Waiting) {
      channel_->state = detail::CallChannel::State::Unanswered;
      channel_->notice = nullptr;
      changed = true;
    }
  }
  if (changed) channel_->signal();
  channel_.reset();
}

bool Reply::send(std::string bytes) {
  if (!channel_) return false;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->state != detail::CallChannel::State::Waiting) return false;
    channel_->reply = std::move(bytes);
    channel_->state = detail::CallChannel::State::Answered;
    channel_->notice = nullptr;
  }
  channel_->signal();
  return true;
}

bool Reply::abandoned() const {
  if (!channel_) return false;
  std::lock_guard lock(channel_->mutex);
  return channel_->state == detail::CallChannel::State::Abandoned;
}

std::expected<void, ShareFull> Reply::claim_share(std::string client) {
  if (!channel_) return {};
  std::lock_guard lock(channel_->mutex);
  // Once the call has ended the server releases nothing more, so a late claim must not count.
  if (!channel_->shares || channel_->holder || channel_->state != detail::CallChannel::State::Waiting) return {};
  detail::ClientShares& shares = *channel_->shares;
  {
    std::lock_guard counts(shares.mutex);
    std::size_t& held = shares.held[client];
    if (held >= shares.share) {
      if (held == 0) shares.held.erase(client);
      return std::unexpected(ShareFull{shares.share});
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

}  // namespace kelvane::win
