// One desktop program per data folder, and the control socket through which a second start,
// the desktop's own scripts or any program of the same user reach the running one.
//
// The instance is the exclusive lock of INSTANCE.LCK in the data folder, held for the whole run.
// The caller has checked that folder as private (only its user may add, replace or remove files
// there), and the lock file must be a regular file of that user, so no other user can hold the
// lock, take it away or put something else in its place. A data folder whose lock file cannot be
// had is not used at all: two instances on one folder would be two writers of one vault.
//
// The running instance also listens on a Unix socket, <data folder>/control/kelvane.sock, in a
// folder only its user may enter (the agent socket's routines: 0700 folder, 0600 socket, the
// peer must be the same user or root, a stale socket removed only under the socket's own lock).
// A second start finds the instance lock taken, sends "show" there and ends. A control socket
// that cannot be served (its folder is a link or another user's, say) leaves the instance
// claimed: it runs on without one, and a second start still ends.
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

// How long a second start keeps trying to reach a first one that is still starting or whose
// queue is full, and how long the server waits for a caller's line and a caller for its send.
inline constexpr std::chrono::milliseconds CONTROL_CONNECT_PATIENCE{2000};
inline constexpr std::chrono::milliseconds CONTROL_LINE_TIMEOUT{1000};
// How long a second start waits for its answer once it is connected. Its connection may have
// thousands of others ahead of it in the queue (programs that connect without end keep the queue
// full), and a running server takes them in turn, on a busy machine slowly: the line timeout
// would end the wait while the answer is still coming. The bound only ends a wait on a server
// that hangs.
inline constexpr std::chrono::milliseconds CONTROL_ANSWER_PATIENCE{10'000};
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

// The running instance's control socket, served on a thread of its own. Going away stops the
// thread, removes the socket and releases the socket's lock.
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

// Takes the socket's lock and serves the socket. A Lock error with EWOULDBLOCK means another
// server holds it. Each connection gets line_timeout from its acceptance to send its line.
[[nodiscard]] std::expected<std::unique_ptr<ControlServer>, SocketError> start_control_server(
    std::filesystem::path const& path, ControlHandler handler,
    std::chrono::milliseconds line_timeout = CONTROL_LINE_TIMEOUT);

// Sends one command to the running instance and waits for its answer. Within
// CONTROL_CONNECT_PATIENCE it waits for room in a full queue, and tries again while a first
// instance is still starting (its lock taken, its socket not yet there). Errors: Connect (nobody
// there, or EAGAIN: no room in time), Peer (another user), Accept with EPROTO (the answer was not
// "ok").
[[nodiscard]] std::expected<void, SocketError> send_control_command(std::filesystem::path const& path,
                                                                    ControlCommand command);

inline constexpr char const* INSTANCE_LOCK_FILE = "INSTANCE.LCK";

// <data folder>/INSTANCE.LCK
std::filesystem::path instance_lock_path(std::filesystem::path const& data_folder);

// The claimed instance: the lock, and the control socket when it could be served.
struct Instance {
  File lock;
  std::unique_ptr<ControlServer> control;
  std::optional<SocketError> control_error;  // why there is no control socket
};

enum class InstanceFault : uint8_t {
  AnotherInstance,  // another instance holds the data folder; it was asked to show itself
  NoLock,           // the lock file cannot be had: code holds the errno of take_lock_file
};

struct [[nodiscard]] InstanceError {
  InstanceFault fault;
  int code = 0;
  std::optional<SocketError> not_shown;  // AnotherInstance: why the other could not be asked
};

// What start-up does first, right after checking the data folder: becomes the one instance of
// that folder, or finds another and asks it to show itself (the caller then ends with exit code
// 0), or finds the folder's lock file unusable (the caller refuses to start).
[[nodiscard]] std::expected<Instance, InstanceError> claim_single_instance(std::filesystem::path const& data_folder,
                                                                           ControlHandler handler);

}  // namespace kelvane::platform::shell
