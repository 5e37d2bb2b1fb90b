#include "kelvane/platform/shell/single_instance.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

namespace kelvane::platform::shell {

namespace {

constexpr std::size_t MAX_LINE = 64;
constexpr std::string_view OK_LINE = "ok\n";
constexpr std::string_view UNKNOWN_LINE = "unknown command\n";

void set_line_timeout(int fd) {
  timeval timeout{};
  timeout.tv_sec = CONTROL_LINE_TIMEOUT.count() / 1000;
  timeout.tv_usec = (CONTROL_LINE_TIMEOUT.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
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

bool another_instance_runs(SocketError const& error) { return error.op == SocketOp::Lock && error.code == EWOULDBLOCK; }

// ---- the first instance ---------------------------------------------------------------------

struct ControlServer::State {
  LocalListener listener;
  ControlHandler handler;
  std::thread thread;

  void serve() {
    for (;;) {
      auto peer = accept_local_peer(listener);
      if (!peer) return;  // the listener was shut down, or cannot go on
      int const fd = peer->connection.fd();
      set_line_timeout(fd);
      auto line = read_line(fd);
      if (!line) continue;
      auto command = parse_control_line(*line);
      write_text(fd, command ? OK_LINE : UNKNOWN_LINE);
      if (command && handler.command != nullptr) handler.command(handler.context, *command);
    }
  }
};

ControlServer::~ControlServer() {
  if (!state_) return;
  // A listening socket that is shut down wakes the accept that waits on it.
  ::shutdown(state_->listener.fd(), SHUT_RDWR);
  if (state_->thread.joinable()) state_->thread.join();
}

std::filesystem::path const& ControlServer::path() const { return state_->listener.path(); }

std::expected<std::unique_ptr<ControlServer>, SocketError> start_control_server(std::filesystem::path const& path,
                                                                                ControlHandler handler) {
  auto listener = listen_local_socket(path);
  if (!listener) return std::unexpected(listener.error());
  std::unique_ptr<ControlServer> server(new ControlServer());
  server->state_.reset(new ControlServer::State{std::move(*listener), handler, {}});
  try {
    server->state_->thread = std::thread([s = server->state_.get()] { s->serve(); });
  } catch (std::system_error const& e) {
    return std::unexpected(SocketError{SocketOp::Thread, e.code().value()});
  }
  return server;
}

// ---- a second start, or a script ----------------------------------------------------------------

std::expected<void, SocketError> send_control_command(std::filesystem::path const& path, ControlCommand command) {
  auto const deadline = std::chrono::steady_clock::now() + CONTROL_CONNECT_PATIENCE;
  std::expected<File, SocketError> connection = connect_local_socket(path);
  // Not there yet, or its queue full: a first instance that is starting up.
  while (!connection && connection.error().op == SocketOp::Connect &&
         (connection.error().code == ENOENT || connection.error().code == ECONNREFUSED ||
          connection.error().code == EAGAIN) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    connection = connect_local_socket(path);
  }
  if (!connection) return std::unexpected(connection.error());
  int const fd = connection->fd();
  set_line_timeout(fd);
  std::string const line = std::string(control_word(command)) + "\n";
  if (!write_text(fd, line)) return std::unexpected(SocketError{SocketOp::Connect, errno != 0 ? errno : EPIPE});
  auto answer = read_line(fd);
  if (!answer || *answer != OK_LINE) return std::unexpected(SocketError{SocketOp::Accept, EPROTO});
  return {};
}

std::expected<std::unique_ptr<ControlServer>, InstanceError> claim_single_instance(std::filesystem::path const& path,
                                                                                  ControlHandler handler) {
  auto server = start_control_server(path, handler);
  if (server) return std::move(*server);
  if (!another_instance_runs(server.error())) return std::unexpected(InstanceError{false, false, server.error()});
  auto sent = send_control_command(path, ControlCommand::Show);
  if (!sent) return std::unexpected(InstanceError{true, false, sent.error()});
  return std::unexpected(InstanceError{true, true, server.error()});
}

}  // namespace kelvane::platform::shell
