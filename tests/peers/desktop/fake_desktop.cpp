#include "kelvane/peers/fake_desktop.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/agent/win_pipe.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/reply.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::peers {

namespace {

std::string header(uint32_t length) {
  return {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
          static_cast<char>(length >> 24)};
}

void write_raw(int fd, std::string const& bytes) {
  ssize_t ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  static_cast<void>(ignored);
}

std::string echo_reply(Received const& received) {
  std::string op = received.call ? std::string(proto::wire_name(*received.call)) : "nothing";
  json::Value data = received.call ? *json::parse(received.envelope->body) : json::Value{nullptr};
  std::string out;
  broker::reply_json(broker::Reply{true, op + " received.", std::move(data)}, out);
  return out;
}

}  // namespace

Step reply_step(bool ok, std::string_view text, std::string_view data_json, std::chrono::milliseconds delay) {
  std::string out;
  broker::reply_json(broker::Reply{ok, std::string(text), *json::parse(data_json)}, out);
  return Step{StepKind::Reply, std::move(out), delay};
}

Step raw_step(std::string bytes, std::chrono::milliseconds delay) {
  return Step{StepKind::Reply, std::move(bytes), delay};
}

Step kind_step(StepKind kind) { return Step{kind, {}, {}}; }

std::expected<std::unique_ptr<FakeDesktop>, std::string> FakeDesktop::start(std::filesystem::path const& data_folder) {
  auto listener = platform::listen_local_socket(platform::agent_socket_path(data_folder));
  if (!listener) return std::unexpected(platform::socket_error_text(listener.error()));
  std::unique_ptr<FakeDesktop> desktop(new FakeDesktop(std::move(*listener)));
  desktop->acceptor_ = std::thread([raw = desktop.get()] { raw->accept_loop(); });
  return desktop;
}

FakeDesktop::FakeDesktop(platform::LocalListener listener)
    : listener_(std::move(listener)), path_(listener_->path()) {}

FakeDesktop::~FakeDesktop() { stop(); }

void FakeDesktop::push(Step step) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(step));
}

void FakeDesktop::set_default(Step step) {
  std::lock_guard lock(mutex_);
  default_step_ = std::move(step);
}

std::vector<Received> FakeDesktop::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t FakeDesktop::connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeDesktop::wait_for_requests(std::size_t n, std::chrono::milliseconds time_out) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, time_out, [&] { return received_.size() >= n; });
}

bool FakeDesktop::wait_for_connections(std::size_t n, std::chrono::milliseconds time_out) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, time_out, [&] { return connections_ >= n; });
}

std::size_t FakeDesktop::hang_ups() {
  std::lock_guard lock(mutex_);
  return hang_ups_;
}

bool FakeDesktop::wait_for_hang_ups(std::size_t n, std::chrono::milliseconds time_out) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, time_out, [&] { return hang_ups_ >= n; });
}

bool FakeDesktop::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [&] { return stopping_; });
}

void FakeDesktop::release() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  changed_.notify_all();
}

bool FakeDesktop::await_release() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || releases_ > 0; });
  if (stopping_) return false;
  --releases_;
  return true;
}

void FakeDesktop::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !acceptor_.joinable()) return;
    stopping_ = true;
  }
  changed_.notify_all();
  if (listener_) ::shutdown(listener_->fd(), SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // A connection whose client never writes would hold its thread in a read: end them all.
  {
    std::lock_guard lock(mutex_);
    for (int watch : watches_)
      if (watch >= 0) ::shutdown(watch, SHUT_RDWR);
  }
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  listener_.reset();
}

void FakeDesktop::accept_loop() {
  for (;;) {
    auto peer = platform::accept_local_peer(*listener_);
    std::lock_guard lock(mutex_);
    if (!peer || stopping_) return;
    ++connections_;
    changed_.notify_all();
    watches_.push_back(::dup(peer->connection.fd()));
    Step step = default_step_;
    if (!script_.empty()) {
      step = std::move(script_.front());
      script_.pop_front();
    }
    std::size_t const index = watches_.size() - 1;
    threads_.emplace_back([this, p = std::make_shared<platform::LocalPeer>(std::move(*peer)), step, index]() mutable {
      serve(std::move(*p), std::move(step));
      // The second descriptor would keep the connection open after serve() closed its own.
      std::lock_guard watches_lock(mutex_);
      ::close(watches_[index]);
      watches_[index] = -1;
    });
  }
}

Received FakeDesktop::record(std::string frame, uint32_t pid) {
  Received received;
  received.pid = pid;
  // The desktop's own envelope reader: what it refuses, the fake desktop refuses too.
  auto envelope = broker::read_envelope(frame);
  if (envelope) received.envelope = std::move(*envelope);
  received.frame = std::move(frame);
  if (!received.envelope) {
    received.refusal = broker::UNREADABLE_MESSAGE;
  } else if (auto call = sign::verify_call(*received.envelope)) {
    received.call = std::move(*call);
  } else {
    received.refusal = call.error();
  }
  {
    std::lock_guard lock(mutex_);
    received_.push_back(received);
  }
  changed_.notify_all();
  return received;
}

void FakeDesktop::serve(platform::LocalPeer peer, Step step) {
  int const fd = peer.connection.fd();
  switch (step.kind) {
    case StepKind::Reply:
    case StepKind::Echo:
    case StepKind::EchoWhenReleased:
    case StepKind::CloseWithoutReply: {
      // The desktop's own connection loop; a reply over the limit is one it never sends.
      auto handler = std::make_shared<win::RequestHandler const>([this, step](std::string request, uint32_t pid) {
        Received const received = record(request, pid);
        if (step.kind == StepKind::CloseWithoutReply) return std::string(proto::MAX_FRAME + 1, ' ');
        if (!pause(step.delay)) return std::string(proto::MAX_FRAME + 1, ' ');
        if (step.kind == StepKind::EchoWhenReleased && !await_release()) return std::string(proto::MAX_FRAME + 1, ' ');
        if (step.kind != StepKind::Reply) return echo_reply(received);
        return step.reply;
      });
      win::serve_connection(std::move(peer.connection), handler, peer.pid);
      return;
    }
    case StepKind::OversizedLength:
    case StepKind::ShortBody: {
      auto request = proto::read_frame(fd);
      if (request && *request) record(std::move(**request), peer.pid);
      if (step.kind == StepKind::OversizedLength) write_raw(fd, header(proto::MAX_FRAME + 1));
      else write_raw(fd, header(100) + "{\"ok\":true");
      return;
    }
    case StepKind::HoldUntilHangUp: {
      auto request = proto::read_frame(fd);
      if (request && *request) record(std::move(**request), peer.pid);
      // Whatever the client sends after its request is not read as a request; its end is.
      char byte;
      ssize_t got = 0;
      do {
        got = ::recv(fd, &byte, 1, 0);
      } while (got > 0 || (got < 0 && errno == EINTR));
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // stop() ended the connection, not the client
        ++hang_ups_;
      }
      changed_.notify_all();
      return;
    }
    case StepKind::LetGoUnread:
      write_raw(fd, header(static_cast<uint32_t>(win::UNREAD_REPLY.size())) + std::string(win::UNREAD_REPLY));
      return;
    case StepKind::CloseUnread: return;
    case StepKind::NeverRead: {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
      return;
    }
  }
}

}  // namespace kelvane::peers
