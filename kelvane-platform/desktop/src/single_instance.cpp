#include "kelvane/platform/shell/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvane::platform::shell {

namespace {

constexpr std::size_t MAX_LINE = 64;
constexpr std::string_view OK_LINE = "ok\n";
constexpr std::string_view UNKNOWN_LINE = "unknown command\n";

void set_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval timeout{};
  timeout.tv_sec = limit.count() / 1000;
  timeout.tv_usec = (limit.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, option, &timeout, sizeof timeout);
}

// One line of at most MAX_LINE bytes, its line feed included; none when the peer sent more,
// closed early, or took longer than the time-out.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buffer[MAX_LINE];
  while (line.find('\n') == std::string::npos) {
    ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    if (line.size() > MAX_LINE) return std::nullopt;
  }
  return line;
}

bool write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t const n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string_view control_word(ControlCommand command) {
  switch (command) {
    case ControlCommand::Show: return "show";
    case ControlCommand::Lock: return "lock";
    case ControlCommand::Quit: return "quit";
    case ControlCommand::StopAgentAccess: return "stop-agents";
  }
  return "";
}

std::optional<ControlCommand> parse_control_line(std::string_view line) {
  if (line.ends_with("\r\n"))
    line.remove_suffix(2);
  else if (line.ends_with('\n'))
    line.remove_suffix(1);
  for (auto command : {ControlCommand::Show, ControlCommand::Lock, ControlCommand::Quit, ControlCommand::StopAgentAccess})
    if (line == control_word(command)) return command;
  return std::nullopt;
}

std::filesystem::path control_socket_path(std::filesystem::path const& data_folder) {
  return data_folder / "control" / "kelvane.sock";
}

// ---- the first instance ---------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose line the server is waiting for.
struct Caller {
  File connection;
  std::string line;
  Clock::time_point deadline;
};

enum class Heard : uint8_t { Nothing, Line, End };

// Takes what the caller has sent so far without waiting: a whole line, more to wait for, or an
// end (the caller closed first, failed, or sent more than a line may hold).
Heard hear(Caller& caller) {
  char buffer[MAX_LINE + 1];
  for (;;) {
    ssize_t const n = ::recv(caller.connection.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Heard::Nothing;
    if (n <= 0) return Heard::End;
    caller.line.append(buffer, static_cast<std::size_t>(n));
    if (caller.line.find('\n') != std::string::npos) return Heard::Line;
    if (caller.line.size() > MAX_LINE) return Heard::End;
  }
}

}  // namespace

struct ControlServer::State {
  LocalListener listener;
  ControlHandler handler;
  std::chrono::milliseconds line_timeout;
  std::thread thread;
  std::vector<Caller> callers;

  // One thread waits on the listener and on every caller at once, each caller on a deadline of
  // its own: a program that connects and says nothing costs the others nothing.
  void serve() {
    for (;;) {
      Clock::time_point const now = Clock::now();
      // A line that came while this thread was kept from it (a busy machine) is still answered.
      std::erase_if(callers, [&](Caller& caller) {
        if (caller.deadline > now) return false;
        take_line(caller);
        return true;
      });
      std::vector<pollfd> watched;
      watched.reserve(1 + callers.size());
      watched.push_back({listener.fd(), POLLIN, 0});
      for (Caller const& caller : callers) watched.push_back({caller.connection.fd(), POLLIN, 0});
      int const ready = ::poll(watched.data(), watched.size(), wait_ms(now));
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;

      std::vector<bool> done(callers.size(), false);
      for (std::size_t i = 0; i < callers.size(); ++i)
        if (watched[1 + i].revents != 0) done[i] = take_line(callers[i]);
      std::size_t at = 0;
      std::erase_if(callers, [&](Caller const&) { return done[at++]; });
      // A listener shut down reports itself here too, and accepting then ends the thread.
      if (watched[0].revents != 0 && !accept_callers()) return;
    }
  }

  // Until the nearest deadline; -1 (no limit) when nobody is waiting.
  int wait_ms(Clock::time_point now) const {
    if (callers.empty()) return -1;
    Clock::time_point nearest = callers.front().deadline;
    for (Caller const& caller : callers) nearest = std::min(nearest, caller.deadline);
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(nearest - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
  }

  // Answers a caller whose line has come and passes its command on; true when the caller is done
  // with (answered, or gone).
  bool take_line(Caller& caller) {
    Heard const heard = hear(caller);
    if (heard == Heard::Nothing) return false;
    if (heard == Heard::End) return true;
    auto const command = parse_control_line(caller.line);
    // The answer is a few bytes into a socket nobody wrote to before: it never has to wait.
    (void)::send(caller.connection.fd(), command ? OK_LINE.data() : UNKNOWN_LINE.data(),
                 command ? OK_LINE.size() : UNKNOWN_LINE.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (command && handler.command != nullptr) handler.command(handler.context, *command);
    return true;
  }

  // Takes the callers waiting to be accepted, and the line each may have sent already; false
  // when accepting has failed for good (the listener was shut down). At most a full list of
  // them at a time: programs that connect without end would otherwise keep this loop from ever
  // going back to the callers already taken, whose lines would lie unread until their deadlines
  // let them go.
  bool accept_callers() {
    for (std::size_t taken = 0; taken < CONTROL_MAX_WAITING; ++taken) {
      auto peer = accept_waiting_peer(listener);
      if (!peer && out_of_resources(peer.error())) {
        // Out of descriptors: the caller that has waited longest gives one back, or, with none
        // to give, the next try comes after a pause rather than at once.
        if (callers.empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return true;
        }
        drop_oldest();
        continue;
      }
      if (!peer) return false;
      if (!*peer) return true;
      if (callers.size() >= CONTROL_MAX_WAITING) make_room();
      Caller caller{std::move((*peer)->connection), {}, Clock::now() + line_timeout};
      if (!take_line(caller)) callers.push_back(std::move(caller));
    }
    return true;
  }

  // Callers that have sent their line or gone since they were last looked at are done with
  // first; only when every one is still waiting does the one that has waited longest go.
  void make_room() {
    std::erase_if(callers, [&](Caller& caller) { return take_line(caller); });
    if (callers.size() >= CONTROL_MAX_WAITING) drop_oldest();
  }

  void drop_oldest() {
    auto oldest = std::min_element(callers.begin(), callers.end(), [](Caller const& a, Caller const& b) {
      return a.deadline < b.deadline;
    });
    if (oldest != callers.end()) callers.erase(oldest);
  }
};

ControlServer::~ControlServer() {
  if (!state_) return;
  // A listening socket that is shut down wakes the poll that waits on it.
  ::shutdown(state_->listener.fd(), SHUT_RDWR);
  if (state_->thread.joinable()) state_->thread.join();
}

std::filesystem::path const& ControlServer::path() const { return state_->listener.path(); }

std::expected<std::unique_ptr<ControlServer>, SocketError> start_control_server(std::filesystem::path const& path,
                                                                                ControlHandler handler,
                                                                                std::chrono::milliseconds line_timeout) {
  auto listener = listen_local_socket(path);
  if (!listener) return std::unexpected(listener.error());
  std::unique_ptr<ControlServer> server(new ControlServer());
  server->state_.reset(new ControlServer::State{std::move(*listener), handler, line_timeout, {}, {}});
  try {
    server->state_->thread = std::thread([s = server->state_.get()] { s->serve(); });
  } catch (std::system_error const& e) {
    return std::unexpected(SocketError{SocketOp::Thread, e.code().value()});
  }
  return server;
}

// ---- a second start, or a script ----------------------------------------------------------------

std::expected<void, SocketError> send_control_command(std::filesystem::path const& path, ControlCommand command) {
  using Clock = std::chrono::steady_clock;
  auto const deadline = Clock::now() + CONTROL_CONNECT_PATIENCE;
  auto left = [&] { return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                    std::chrono::milliseconds(1)); };
  // A full queue is waited out in the kernel's own queue of connections, in turn; a first
  // instance that is still starting (not there yet, or not yet listening) is asked again.
  std::expected<File, SocketError> connection = connect_local_socket(path, left());
  while (!connection && connection.error().op == SocketOp::Connect &&
         (connection.error().code == ENOENT || connection.error().code == ECONNREFUSED ||
          connection.error().code == EINTR) &&
         Clock::now() < deadline) {
    if (connection.error().code != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection = connect_local_socket(path, left());
  }
  if (!connection) return std::unexpected(connection.error());
  int const fd = connection->fd();
  set_timeout(fd, SO_SNDTIMEO, CONTROL_LINE_TIMEOUT);
  set_timeout(fd, SO_RCVTIMEO, CONTROL_ANSWER_PATIENCE);
  std::string const line = std::string(control_word(command)) + "\n";
  if (!write_text(fd, line)) return std::unexpected(SocketError{SocketOp::Connect, errno != 0 ? errno : EPIPE});
  auto answer = read_line(fd);
  if (!answer || *answer != OK_LINE) return std::unexpected(SocketError{SocketOp::Accept, EPROTO});
  return {};
}

// ---- the instance -----------------------------------------------------------------------------

std::filesystem::path instance_lock_path(std::filesystem::path const& data_folder) {
  return data_folder / INSTANCE_LOCK_FILE;
}

std::expected<Instance, InstanceError> claim_single_instance(std::filesystem::path const& data_folder,
                                                             ControlHandler handler) {
  auto lock = take_lock_file(instance_lock_path(data_folder));
  if (!lock && lock.error() == EWOULDBLOCK) {
    auto shown = send_control_command(control_socket_path(data_folder), ControlCommand::Show);
    if (!shown) return std::unexpected(InstanceError{InstanceFault::AnotherInstance, 0, shown.error()});
    return std::unexpected(InstanceError{InstanceFault::AnotherInstance, 0, std::nullopt});
  }
  if (!lock) return std::unexpected(InstanceError{InstanceFault::NoLock, lock.error(), std::nullopt});

  Instance instance;
  instance.lock = std::move(*lock);
  auto server = start_control_server(control_socket_path(data_folder), handler);
  if (server)
    instance.control = std::move(*server);
  else
    instance.control_error = server.error();
  return instance;
}

}  // namespace kelvane::platform::shell
