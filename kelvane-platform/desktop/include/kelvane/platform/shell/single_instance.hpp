// One desktop program per data folder, and the control socket through which a second start,
// the desktop's own scripts or any program of the same user reach the running one.
//
// The first instance holds an exclusive lock file and listens on a Unix socket beside it, in a
// folder only its user may enter (the agent socket's routines: 0700 folder, 0600 socket, the
// peer must be the same user or root, a stale socket removed only under the lock). A second
// start finds the lock taken, sends "show" and ends.
//
// The protocol is one line each way: a command word and a line feed ("show", "lock",
// "stop-agents", "quit"), answered "ok" or "unknown command". So a script can send one with
// any tool that talks to a Unix socket.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "kelvane/platform/local_socket.hpp"

namespace kelvane::platform::shell {

// The tray's command bytes, which the control socket carries too.
enum class ControlCommand : uint8_t {
  Show = 0,
  Lock = 1,
  Quit = 2,
  StopAgentAccess = 3,
};

std::string_view control_word(ControlCommand command);

// The command of one line ("show", with or without its line feed); none for anything else.
std::optional<ControlCommand> parse_control_line(std::string_view line);

// <data folder>/control/kelvane.sock, its lock file beside it.
std::filesystem::path control_socket_path(std::filesystem::path const& data_folder);

// How long a second start keeps trying to reach a first one that is still starting, and how
// long either side waits for the other's line.
inline constexpr std::chrono::milliseconds CONTROL_CONNECT_PATIENCE{2000};
inline constexpr std::chrono::milliseconds CONTROL_LINE_TIMEOUT{1000};
// The most connections the server waits on at once. Each waits for its line on a deadline of
// its own, so a connection that says nothing holds up no other; past this many, the one that
// has waited longest is let go for the newest.
inline constexpr std::size_t CONTROL_MAX_WAITING = 64;

// Called on the control socket's own thread, once per command received; it must pass the
// command on to the UI thread (by posting an event) and return.
struct ControlHandler {
  void (*command)(void* context, ControlCommand command);
  void* context;
};

// The running first instance's hold on the lock and its control socket, served on a thread of
// its own. Going away stops the thread, removes the socket and releases the lock.
class ControlServer {
 public:
  ~ControlServer();
  ControlServer(ControlServer const&) = delete;
  ControlServer& operator=(ControlServer const&) = delete;
  std::filesystem::path const& path() const;

  struct State;

 private:
  friend std::expected<std::unique_ptr<ControlServer>, SocketError> start_control_server(
      std::filesystem::path const& path, ControlHandler handler, std::chrono::milliseconds line_timeout);
  ControlServer() = default;
  std::unique_ptr<State> state_;
};

// Takes the lock and serves the socket. A Lock error with EWOULDBLOCK means another instance
// holds it (another_instance_runs). Each connection gets line_timeout from its acceptance to
// send its line.
[[nodiscard]] std::expected<std::unique_ptr<ControlServer>, SocketError> start_control_server(
    std::filesystem::path const& path, ControlHandler handler,
    std::chrono::milliseconds line_timeout = CONTROL_LINE_TIMEOUT);

bool another_instance_runs(SocketError const& error);

// Sends one command to the running instance and waits for its answer. A first instance that is
// still starting (its lock taken, its socket not yet there) is tried again for up to
// CONTROL_CONNECT_PATIENCE. Errors: Connect (nobody there), Peer (another user), Accept with
// EPROTO (the answer was not "ok").
[[nodiscard]] std::expected<void, SocketError> send_control_command(std::filesystem::path const& path,
                                                                    ControlCommand command);

struct [[nodiscard]] InstanceError {
  bool another_instance = false;  // another instance runs; it was asked to show itself
  bool shown = false;             // and said it would
  SocketError socket{};           // what failed (the lock or socket, or the send to the other)
};

// What start-up does first: becomes the first instance, or finds another and asks it to show
// itself (another_instance set; the caller then ends with exit code 0).
[[nodiscard]] std::expected<std::unique_ptr<ControlServer>, InstanceError> claim_single_instance(
    std::filesystem::path const& path, ControlHandler handler);

}  // namespace kelvane::platform::shell
