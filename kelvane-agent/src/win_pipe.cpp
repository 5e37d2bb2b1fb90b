// Sections: answering one call; the call threads and what they share with the loop; the loop.
#include "kelvane/agent/win_pipe.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/platform/open_files.hpp"
#include "kelvane/platform/threads.hpp"
#include "win_pipe_held.hpp"
#include "win_reply_channel.hpp"

namespace kelvane::win {

namespace {

using Clock = std::chrono::steady_clock;
using detail::HeldConnections;
using detail::Ready;
using detail::Waiting;

// A turn of the loop reads what came on every held connection; this many accepts (each of which
// may let a connection go) keep a turn short however large the flood.
constexpr std::size_t ACCEPTS_PER_TURN = 512;

// --- Answering one call --------------------------------------------------------------------

using OpenedCall = std::pair<std::shared_ptr<detail::CallChannel>, Reply>;

// Hands one request to the handler with the call's Reply, waits for the answer while watching
// the connection, and writes the reply within the write deadline. True when the connection may
// carry another request. The server is done with the call when this returns: a call whose
// client hung up keeps its place while its handler still works for it. An answered call's place
// in its client's share is given back before the reply is written (await_reply), and its place
// among the server's calls here, before the connection goes back to the loop.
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
  std::condition_variable let_go;  // told when the loop has let go of everything at a stop
  std::vector<Returned> returned;
  bool stopped = false;
  bool stopping = false;  // stop_serving asked the loop to let go of everything
  bool all_let_go = false;
  // Its wake signal is the loop's: a connection handed back and a place given back ring it, so
  // the loop looks again.
  std::shared_ptr<detail::CallPlaces> places = std::make_shared<detail::CallPlaces>();

  platform::WakeSignal const& wake() const { return places->freed; }
};

// Every server's hub in this process, for stop_serving.
struct Hubs {
  std::mutex mutex;
  std::vector<std::weak_ptr<Hub>> hubs;
};

Hubs& running_hubs() {
  static Hubs* const hubs = new Hubs();  // never destroyed: servers may run until the process ends
  return *hubs;
}

std::expected<std::shared_ptr<Hub>, int> make_hub(ServerLimits const& limits) {
  auto wake = platform::WakeSignal::make();
  if (!wake) return std::unexpected(wake.error());
  auto hub = std::make_shared<Hub>();
  hub->places->freed = std::move(*wake);
  hub->places->share = limits.calls_per_client;
  Hubs& hubs = running_hubs();
  std::lock_guard lock(hubs.mutex);
  std::erase_if(hubs.hubs, [](std::weak_ptr<Hub> const& gone) { return gone.expired(); });
  hubs.hubs.push_back(hub);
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

class Loop {
 public:
  Loop(platform::LocalListener const& listener, SharedCallHandler const& handler, ServerLimits const& limits,
       std::shared_ptr<Hub> hub)
      : listener_(listener), handler_(handler), limits_(limits), hub_(std::move(hub)) {}
  Loop(Loop const&) = delete;
  Loop& operator=(Loop const&) = delete;
  ~Loop() {
    // The server stops: nothing it was still reading or had not handed to a call was taken.
    let_go_of_everything();
    std::lock_guard lock(hub_->mutex);
    hub_->stopped = true;
    hub_->returned.clear();
  }

  // Runs until accepting fails for good; once stop_serving asked, it lets go of everything and
  // then takes and reads nothing more.
  platform::SocketError run() {
    std::vector<pollfd> watched;
    std::vector<HeldConnections::Serial> serials;
    for (;;) {
      if (stop_asked()) return park();
      auto now = Clock::now();
      take_returned(now);
      if (now >= paused_until_) start_calls();
      cut_off_late(now);

      // The backlog is emptied whenever some connection could make room: a sender that connects
      // in a loop then loses its own connections here, while everybody else's connect finds room.
      bool const accepting = now >= paused_until_ && (room() || held_.size() > 0);
      watched.clear();
      serials.clear();
      watched.push_back({hub_->wake().fd(), POLLIN, 0});
      watched.push_back({accepting ? listener_.fd() : -1, POLLIN, 0});
      for (auto const& [serial, w] : held_.waiting()) {
        watched.push_back({w.connection.fd(), POLLIN, 0});
        serials.push_back(serial);
      }
      int ready = ::poll(watched.data(), watched.size(), wait_ms(now));
      if (ready < 0 && errno != EINTR) return {platform::SocketOp::Accept, errno};
      if (ready <= 0) continue;

      if (watched[0].revents != 0) hub_->wake().clear();
      read_requests(std::span<pollfd const>(watched).subspan(2), serials);
      if (accepting && watched[1].revents != 0)
        if (auto stopped = accept_clients()) return *stopped;
    }
  }

 private:
  bool room() const { return held_.size() < limits_.max_waiting; }

  bool stop_asked() const {
    std::lock_guard lock(hub_->mutex);
    return hub_->stopping;
  }

  // After a stop: everything held is let go, and then nothing more is taken or read until the
  // listener is shut down (the program has exited by then, as a rule).
  platform::SocketError park() {
    let_go_of_everything();
    {
      std::lock_guard lock(hub_->mutex);
      hub_->stopped = true;
      hub_->returned.clear();
      hub_->all_let_go = true;
    }
    hub_->let_go.notify_all();
    for (;;) {
      pollfd listener{listener_.fd(), 0, 0};  // a shut-down listener reports its end unasked
      int const ready = ::poll(&listener, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      return {platform::SocketOp::Accept, ready < 0 ? errno : EINVAL};
    }
  }

  void take_returned(Clock::time_point now) {
    std::vector<Returned> back;
    {
      std::lock_guard lock(hub_->mutex);
      back.swap(hub_->returned);
    }
    for (Returned& r : back) held_.add_waiting({std::move(r.connection), r.pid, {}, now + limits_.frame_deadline});
  }

  // Connections join with the same time to finish their request, so the late ones are the first.
  void cut_off_late(Clock::time_point now) {
    while (!held_.waiting().empty() && held_.waiting().begin()->second.deadline <= now)
      answer_unread(held_.take_waiting(held_.waiting().begin()->first).connection);
  }

  void let_go_of_everything() {
    while (!held_.waiting().empty()) answer_unread(held_.take_waiting(held_.waiting().begin()->first).connection);
    while (held_.has_ready()) answer_unread(held_.take_first_ready().connection);
  }

  // Only the loop takes places, so one found free here is still free when the call opens.
  bool place_free() const {
    std::lock_guard lock(hub_->places->mutex);
    return hub_->places->taken < limits_.max_calls;
  }

  void start_calls() {
    while (held_.has_ready()) {
      if (!place_free()) return;
      auto call = detail::CallChannel::open(hub_->places);
      if (!call) {
        // Out of descriptors: a connection of the sender that holds the most gives one back.
        if (held_.waiting().empty()) {
          paused_until_ = Clock::now() + limits_.retry_pause;
          return;
        }
        let_go_of_heaviest_sender(false);
        continue;
      }
      Starting next{held_.take_first_ready(), std::move(*call)};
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
    if (!held_.waiting().empty()) until = held_.waiting().begin()->second.deadline;
    if (paused_until_ > now) until = until ? std::min(*until, paused_until_) : paused_until_;
    if (!until) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
  }

  // One read for each connection that has bytes; a whole request moves on to its call.
  void read_requests(std::span<pollfd const> watched, std::span<HeldConnections::Serial const> serials) {
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      Waiting& w = held_.waiting().at(serials[i]);
      auto progress = w.frame.read_once(w.connection.fd(), false);
      if (progress && *progress == proto::FrameReader::Progress::Partial) continue;
      // Whole, or ended: either way no longer read here.
      Waiting done = held_.take_waiting(serials[i]);
      if (progress && *progress == proto::FrameReader::Progress::Whole)
        held_.add_ready({std::move(done.connection), done.pid, done.frame.take()});
    }
  }

  // When connections must be let go, the sender (process) that holds the most connections
  // being read or waiting for a call loses one of its own, so a program that floods the socket
  // cannot push any other client's request out: every other sender holds fewer. Among a
  // sender's connections, one whose request has not arrived whole goes before a whole one, and
  // the one that has waited longest first. Every connection let go is told that its request was
  // not read. With `whole_too` false only connections still being read may go: the caller needs a
  // descriptor to start a whole request's call, and must not give up a whole request for it.
  void let_go_of_heaviest_sender(bool whole_too) {
    if (auto connection = held_.take_from_heaviest(whole_too)) answer_unread(*connection);
  }

  // Accepts the clients waiting in the backlog, at most ACCEPTS_PER_TURN (and max_waiting) in one
  // turn; the error when accepting failed for good. A flood refills the backlog as fast as its
  // connections are let go, so the turn ends there: the requests of the clients just taken are
  // read before the next ones are taken, and the backlog still empties within a few turns.
  std::optional<platform::SocketError> accept_clients() {
    std::size_t const most = std::min(limits_.max_waiting, ACCEPTS_PER_TURN);
    for (std::size_t accepted = 0; accepted < most; ++accepted) {
      if (!room() && held_.size() == 0) return std::nullopt;
      auto peer = platform::accept_waiting_peer(listener_);
      if (!peer && platform::out_of_resources(peer.error())) {
        if (held_.waiting().empty()) {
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
      held_.add_waiting({std::move((*peer)->connection), (*peer)->pid, {}, Clock::now() + limits_.frame_deadline});
      if (held_.size() > limits_.max_waiting) let_go_of_heaviest_sender(true);
    }
    return std::nullopt;
  }

  platform::LocalListener const& listener_;
  SharedCallHandler const& handler_;
  ServerLimits const& limits_;
  std::shared_ptr<Hub> hub_;
  HeldConnections held_;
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

bool stop_serving(std::chrono::milliseconds wait) {
  auto const until = Clock::now() + wait;
  std::vector<std::shared_ptr<Hub>> hubs;
  {
    Hubs& running = running_hubs();
    std::lock_guard lock(running.mutex);
    for (auto const& weak : running.hubs)
      if (auto hub = weak.lock()) hubs.push_back(std::move(hub));
  }
  bool done = true;
  for (auto const& hub : hubs) {
    std::unique_lock lock(hub->mutex);
    if (hub->stopped && !hub->all_let_go) continue;  // its loop has ended already
    hub->stopping = true;
    hub->wake().ring();
    done = hub->let_go.wait_until(lock, until, [&] { return hub->all_let_go; }) && done;
  }
  // The calls under way are answered by now or are about to be: each is done once its answer is
  // written or its client has left.
  for (auto const& hub : hubs)
    for (;;) {
      {
        std::lock_guard lock(hub->places->mutex);
        if (hub->places->taken == 0) break;
      }
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  return done;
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
