// Sections: answering one call; the call threads and what they share with the loop; the loop.
#include "kelvane/agent/win_pipe.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/platform/open_files.hpp"
#include "kelvane/platform/threads.hpp"
#include "win_reply_channel.hpp"

namespace kelvane::win {

namespace {

using Clock = std::chrono::steady_clock;

// --- Answering one call --------------------------------------------------------------------

using OpenedCall = std::pair<std::shared_ptr<detail::CallChannel>, Reply>;

// Hands one request to the handler with the call's Reply, waits for the answer while watching
// the connection, and writes the reply within the write deadline. True when the connection may
// carry another request. The server is done with the call when this returns: a call whose
// client hung up keeps its place while its handler still works for it, and an answered call
// given back here is free for the client's next request on the same connection.
bool answer_call(platform::File const& connection, CallHandler const& handler, std::string request,
                 uint32_t client_pid, OpenedCall call, ServerLimits const& limits) {
  auto& [channel, reply] = call;
  handler(std::move(request), client_pid, std::move(reply));
  auto answer = detail::await_reply(*channel, connection.fd());
  bool const written = answer && answer->size() <= proto::MAX_FRAME &&
                       proto::write_frame(connection.fd(), *answer, Clock::now() + limits.write_deadline).has_value();
  channel->end_server_side();
  return written;
}

// --- The call threads and what they share with the loop -------------------------------------

// A connection whose request arrived whole, waiting for its call to start.
struct Ready {
  platform::File connection;
  uint32_t pid = 0;
  std::string request;
};

// A call about to start: its channel is opened by the loop, which can free a descriptor for it
// when there is none.
struct Starting {
  Ready ready;
  OpenedCall call;
};

// A connection answered and handed back to the loop for its next request.
struct Returned {
  platform::File connection;
  uint32_t pid = 0;
};

// Shared by the loop and the call threads, which may outlive it: once the loop has stopped,
// a call that ends closes its connection instead of handing it back.
struct Hub {
  std::mutex mutex;
  std::vector<Returned> returned;
  bool stopped = false;
  // Its wake signal is the loop's: a connection handed back and a place given back ring it, so
  // the loop looks again.
  std::shared_ptr<detail::CallPlaces> places = std::make_shared<detail::CallPlaces>();

  platform::WakeSignal const& wake() const { return places->freed; }
};

std::expected<std::shared_ptr<Hub>, int> make_hub(ServerLimits const& limits) {
  auto wake = platform::WakeSignal::make();
  if (!wake) return std::unexpected(wake.error());
  auto hub = std::make_shared<Hub>();
  hub->places->freed = std::move(*wake);
  hub->places->share = limits.calls_per_client;
  return hub;
}

// One call on a thread of its own, which hands the connection back to the loop when the client
// may send another request.
void call_thread(Hub& hub, CallHandler const& handler, Starting starting, ServerLimits const& limits) {
  Ready& ready = starting.ready;
  bool keep = answer_call(ready.connection, handler, std::move(ready.request), ready.pid, std::move(starting.call), limits);
  {
    std::lock_guard lock(hub.mutex);
    if (keep && !hub.stopped) hub.returned.push_back({std::move(ready.connection), ready.pid});
  }
  hub.wake().ring();
}

// A detached thread with a stack of its own size. On failure the connection is closed here.
bool start_call_thread(std::shared_ptr<Hub> const& hub, SharedCallHandler const& handler, Starting starting,
                       ServerLimits const& limits) {
  auto started = platform::start_detached(
      [hub, handler, starting = std::move(starting), limits]() mutable {
        call_thread(*hub, *handler, std::move(starting), limits);
      },
      CALL_STACK_BYTES);
  return started.has_value();
}

// --- The loop ------------------------------------------------------------------------------

// Tells a client whose request the server lets go unread that nothing was done, before the
// connection closes. Never waits: a connection whose buffer is full (a reply it did not read
// yet) is closed without it.
void answer_unread(platform::File const& connection) {
  static std::string const frame = [] {
    std::string bytes(proto::FRAME_HEADER + UNREAD_REPLY.size(), '\0');
    auto const length = static_cast<uint32_t>(UNREAD_REPLY.size());
    for (std::size_t i = 0; i < proto::FRAME_HEADER; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    std::copy(UNREAD_REPLY.begin(), UNREAD_REPLY.end(), bytes.begin() + proto::FRAME_HEADER);
    return bytes;
  }();
  static_cast<void>(::send(connection.fd(), frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT));
}

// A connection whose request the loop is reading.
struct Waiting {
  platform::File connection;
  uint32_t pid = 0;
  proto::FrameReader frame;
  Clock::time_point deadline;
};

class Loop {
 public:
  Loop(platform::LocalListener const& listener, SharedCallHandler const& handler, ServerLimits const& limits,
       std::shared_ptr<Hub> hub)
      : listener_(listener), handler_(handler), limits_(limits), hub_(std::move(hub)) {}
  Loop(Loop const&) = delete;
  Loop& operator=(Loop const&) = delete;
  ~Loop() {
    // The server stops: nothing it was still reading or had not handed to a call was taken.
    for (Waiting& w : waiting_) answer_unread(w.connection);
    for (Ready& r : ready_) answer_unread(r.connection);
    std::lock_guard lock(hub_->mutex);
    hub_->stopped = true;
    hub_->returned.clear();
  }

  // Runs until accepting fails for good.
  platform::SocketError run() {
    for (;;) {
      auto now = Clock::now();
      take_returned(now);
      if (now >= paused_until_) start_calls();
      std::erase_if(waiting_, [&](Waiting& w) {
        if (w.deadline > now) return false;
        answer_unread(w.connection);
        return true;
      });

      // The backlog is emptied whenever some connection could make room: a sender that connects
      // in a loop then loses its own connections here, while everybody else's connect finds room.
      bool const accepting = now >= paused_until_ && (room() || !waiting_.empty() || !ready_.empty());
      std::vector<pollfd> watched;
      watched.reserve(2 + waiting_.size());
      watched.push_back({hub_->wake().fd(), POLLIN, 0});
      watched.push_back({accepting ? listener_.fd() : -1, POLLIN, 0});
      for (Waiting const& w : waiting_) watched.push_back({w.connection.fd(), POLLIN, 0});
      int ready = ::poll(watched.data(), watched.size(), wait_ms(now));
      if (ready < 0 && errno != EINTR) return {platform::SocketOp::Accept, errno};
      if (ready <= 0) continue;

      if (watched[0].revents != 0) hub_->wake().clear();
      read_requests(std::span<pollfd const>(watched).subspan(2));
      if (accepting && watched[1].revents != 0)
        if (auto stopped = accept_clients()) return *stopped;
    }
  }

 private:
  bool room() const { return waiting_.size() + ready_.size() < limits_.max_waiting; }

  void take_returned(Clock::time_point now) {
    std::vector<Returned> back;
    {
      std::lock_guard lock(hub_->mutex);
      back.swap(hub_->returned);
    }
    for (Returned& r : back) waiting_.push_back({std::move(r.connection), r.pid, {}, now + limits_.frame_deadline});
  }

  // Only the loop takes places, so one found free here is still free when the call opens.
  bool place_free() const {
    std::lock_guard lock(hub_->places->mutex);
    return hub_->places->taken < limits_.max_calls;
  }

  void start_calls() {
    while (!ready_.empty()) {
      if (!place_free()) return;
      auto call = detail::CallChannel::open(hub_->places);
      if (!call) {
        // Out of descriptors: a connection of the sender that holds the most gives one back.
        if (waiting_.empty()) {
          paused_until_ = Clock::now() + limits_.retry_pause;
          return;
        }
        let_go_of_heaviest_sender(false);
        continue;
      }
      Starting next{std::move(ready_.front()), std::move(*call)};
      ready_.pop_front();
      // A call whose thread did not start gives its place back as its channel goes.
      if (!start_call_thread(hub_, handler_, std::move(next), limits_)) {
        paused_until_ = Clock::now() + limits_.retry_pause;
        return;
      }
    }
  }

  // Until the nearest deadline or the end of a pause; -1 (no limit) when there is neither.
  int wait_ms(Clock::time_point now) const {
    std::optional<Clock::time_point> until;
    for (Waiting const& w : waiting_) until = until ? std::min(*until, w.deadline) : w.deadline;
    if (paused_until_ > now) until = until ? std::min(*until, paused_until_) : paused_until_;
    if (!until) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
  }

  // One read for each connection that has bytes; a whole request moves on to its call.
  void read_requests(std::span<pollfd const> watched) {
    std::vector<bool> done(waiting_.size(), false);
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Waiting& w = waiting_[i];
      auto progress = w.frame.read_once(w.connection.fd(), false);
      if (progress && *progress == proto::FrameReader::Progress::Partial) continue;
      if (progress && *progress == proto::FrameReader::Progress::Whole)
        ready_.push_back({std::move(w.connection), w.pid, w.frame.take()});
      done[i] = true;  // whole, or ended: either way no longer read here
    }
    std::size_t i = 0;
    std::erase_if(waiting_, [&](Waiting const&) { return done[i++]; });
  }

  // When connections must be let go, the sender (process) that holds the most connections
  // being read or waiting for a call loses one of its own, so a program that floods the socket
  // cannot push any other client's request out: every other sender holds fewer. Among a
  // sender's connections, one whose request has not arrived whole goes before a whole one, and
  // the one that has waited longest first. Every connection let go is told that its request was
  // not read. With `whole_too` false only connections still being read may go: the caller needs a
  // descriptor to start a whole request's call, and must not give up a whole request for it.
  void let_go_of_heaviest_sender(bool whole_too) {
    std::unordered_map<uint32_t, std::size_t> held;
    for (Waiting const& w : waiting_) ++held[w.pid];
    if (whole_too)
      for (Ready const& r : ready_) ++held[r.pid];
    // Among equally heavy senders, the first found, and connections still being read are looked
    // at first.
    auto heavier = [&](uint32_t a, uint32_t b) { return held[a] > held[b]; };
    std::optional<uint32_t> heaviest;
    for (Waiting const& w : waiting_)
      if (!heaviest || heavier(w.pid, *heaviest)) heaviest = w.pid;
    if (whole_too)
      for (Ready const& r : ready_)
        if (!heaviest || heavier(r.pid, *heaviest)) heaviest = r.pid;
    if (!heaviest) return;
    auto oldest = waiting_.end();
    for (auto w = waiting_.begin(); w != waiting_.end(); ++w)
      if (w->pid == *heaviest && (oldest == waiting_.end() || w->deadline < oldest->deadline)) oldest = w;
    if (oldest != waiting_.end()) {
      answer_unread(oldest->connection);
      waiting_.erase(oldest);
      return;
    }
    // ready_ is in the order the requests came whole.
    auto first = std::find_if(ready_.begin(), ready_.end(), [&](Ready const& r) { return r.pid == *heaviest; });
    if (first == ready_.end()) return;
    answer_unread(first->connection);
    ready_.erase(first);
  }

  // Accepts every client waiting in the backlog, at most max_waiting in one turn; the error
  // when accepting failed for good.
  std::optional<platform::SocketError> accept_clients() {
    for (std::size_t accepted = 0; accepted < limits_.max_waiting; ++accepted) {
      if (!room() && waiting_.empty() && ready_.empty()) return std::nullopt;
      auto peer = platform::accept_waiting_peer(listener_);
      if (!peer && platform::out_of_resources(peer.error())) {
        if (waiting_.empty()) {
          paused_until_ = Clock::now() + limits_.retry_pause;
          return std::nullopt;
        }
        let_go_of_heaviest_sender(false);
        continue;
      }
      if (!peer) return peer.error();
      if (!*peer) return std::nullopt;
      // Counted before a connection is let go, so that a new client of a flooding sender is
      // among that sender's connections, and a new client of anybody else is not the one to go.
      waiting_.push_back({std::move((*peer)->connection), (*peer)->pid, {}, Clock::now() + limits_.frame_deadline});
      if (waiting_.size() + ready_.size() > limits_.max_waiting) let_go_of_heaviest_sender(true);
    }
    return std::nullopt;
  }

  platform::LocalListener const& listener_;
  SharedCallHandler const& handler_;
  ServerLimits const& limits_;
  std::shared_ptr<Hub> hub_;
  std::vector<Waiting> waiting_;
  std::deque<Ready> ready_;
  Clock::time_point paused_until_{};
};

}  // namespace

SharedCallHandler answer_in_place(SharedHandler handler) {
  return std::make_shared<CallHandler const>(
      [handler = std::move(handler)](std::string request, uint32_t client_pid, Reply reply) {
        reply.send((*handler)(std::move(request), client_pid));
      });
}

void serve_connection(platform::File connection, SharedCallHandler handler, uint32_t client_pid,
                      ServerLimits const& limits) {
  auto deadline = Clock::now() + limits.frame_deadline;
  for (;;) {
    auto request = proto::read_frame(connection.fd(), deadline);
    if (!request || !*request) break;
    auto call = detail::CallChannel::open();
    if (!call) break;
    if (!answer_call(connection, *handler, std::move(**request), client_pid, std::move(*call), limits)) break;
    deadline = Clock::now() + limits.frame_deadline;
  }
  // The connection closes when `connection` goes; the handler reference is dropped with it.
}

void serve_connection(platform::File connection, SharedHandler handler, uint32_t client_pid,
                      ServerLimits const& limits) {
  serve_connection(std::move(connection), answer_in_place(std::move(handler)), client_pid, limits);
}

platform::SocketError serve_listener(platform::LocalListener const& listener, SharedCallHandler const& handler,
                                     ServerLimits const& limits) {
  auto hub = make_hub(limits);
  if (!hub) return {platform::SocketOp::Create, hub.error()};
  Loop loop(listener, handler, limits, std::move(*hub));
  return loop.run();
}

platform::SocketError serve_listener(platform::LocalListener const& listener, SharedHandler const& handler,
                                     ServerLimits const& limits) {
  return serve_listener(listener, answer_in_place(handler), limits);
}

std::size_t waiting_room(uint64_t open_file_limit) {
  // A call held for a command's result keeps about ten descriptors (see MAX_CALLS); the rest of
  // the desktop (its X connections, files, HTTPS requests, sync) is given a thousand.
  constexpr uint64_t kept_for_the_rest = MAX_CALLS * 12 + 1024;
  constexpr uint64_t least = 256;
  constexpr uint64_t most = 16'384;
  uint64_t const room = open_file_limit > kept_for_the_rest ? open_file_limit - kept_for_the_rest : 0;
  return static_cast<std::size_t>(std::clamp(room, least, most));
}

platform::SocketError serve_pipe(std::filesystem::path const& socket_path, SharedCallHandler handler) {
  // Replies go out with MSG_NOSIGNAL already; this keeps any other write to a closed peer from
  // ending the desktop.
  std::signal(SIGPIPE, SIG_IGN);
  auto listener = platform::listen_local_socket(socket_path);
  if (!listener) return listener.error();
  ServerLimits limits;
  if (auto files = platform::open_file_limit()) limits.max_waiting = waiting_room(files->soft);
  return serve_listener(*listener, handler, limits);
}

platform::SocketError serve_pipe(std::filesystem::path const& socket_path, SharedHandler handler) {
  return serve_pipe(socket_path, answer_in_place(std::move(handler)));
}

platform::SocketError serve_agent_pipe(std::filesystem::path const& data_folder, SharedCallHandler handler) {
  return serve_pipe(platform::agent_socket_path(data_folder), std::move(handler));
}

platform::SocketError serve_agent_pipe(std::filesystem::path const& data_folder, SharedHandler handler) {
  return serve_pipe(platform::agent_socket_path(data_folder), answer_in_place(std::move(handler)));
}

}  // namespace kelvane::win
