// The agent pipe's stand-in: a Unix stream socket at one path that the desktop and both console
// programs derive from the data folder.
//
// Only the signed-in user (and the system's root) may talk on it, as with the pipe's "owner and
// system only" access list: the socket lives in a 0700 folder and is itself 0600, the server
// asks the kernel who connected (SO_PEERCRED) and refuses any other user, and a client asks the
// same of the server before it writes a byte. An exclusive lock file next to the socket makes
// the first server the only one: a second server on the same path fails instead of sharing it,
// and a socket file that a dead server left behind is removed only while holding that lock.
//
// Writes on these sockets go out with MSG_NOSIGNAL, so a peer that went away gives EPIPE
// instead of killing the process.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kelvane/platform/files.hpp"

namespace kelvane::platform {

// A Unix socket address holds 108 bytes with the terminating zero. A longer path is refused
// (ENAMETOOLONG), never cut: a cut path would name another file.
inline constexpr std::size_t SOCKET_PATH_MAX = 107;

// Opens a lock file (made 0600 when missing) and takes its exclusive lock without waiting; the
// lock lasts as long as the descriptor. Never through a link at its name (ELOOP), only a regular
// file (EINVAL) of this user (EPERM): a file of another user could be locked or removed by its
// owner at will. EWOULDBLOCK when another holds the lock; any other errno as the open gave it.
[[nodiscard]] std::expected<File, int> take_lock_file(std::filesystem::path const& path);

// <data folder>/agent/kelvane.sock; the lock file is the socket's path with ".lock" added.
std::filesystem::path agent_socket_path(std::filesystem::path const& data_folder);
std::filesystem::path socket_lock_path(std::filesystem::path const& socket_path);

enum class SocketOp : uint8_t {
  Path,     // the path is too long for a socket address
  Folder,   // the socket's folder could not be made, or is not ours alone
  Lock,     // the lock file could not be opened, or another server holds it (EWOULDBLOCK)
  Create,   // socket(2)
  Bind,     // bind(2), or the stale socket file could not be removed
  Listen,   // listen(2), or the socket's mode could not be set
  Accept,   // accept(2) failed for a reason that will not pass
  Connect,  // connect(2): ENOENT or ECONNREFUSED mean no server is running
  Peer,     // the other end belongs to another user (EPERM), or could not be asked (errno)
  Thread,   // the server could not start a thread for a connection
};

struct [[nodiscard]] SocketError {
  SocketOp op;
  int code;  // errno
  friend bool operator==(SocketError const&, SocketError const&) = default;
};

// One sentence for the audit log or a reply, ending in " (os error N)".
std::string socket_error_text(SocketError const& error);

// The system's message for an errno value, without trailing white space.
std::string system_message(int code);

// The system's message, then " (os error N)".
std::string os_error_text(int code);

// The listening end. Holds the lock for as long as it lives; going away removes the socket file
// (still under the lock) and then releases the lock.
class LocalListener {
 public:
  LocalListener(LocalListener&&) noexcept = default;
  LocalListener& operator=(LocalListener&&) = delete;
  ~LocalListener();

  int fd() const { return socket_.fd(); }
  std::filesystem::path const& path() const { return path_; }

 private:
  friend std::expected<LocalListener, SocketError> listen_local_socket(std::filesystem::path const& path);
  LocalListener(File socket, File lock, std::filesystem::path path)
      : socket_(std::move(socket)), lock_(std::move(lock)), path_(std::move(path)) {}

  File socket_;
  File lock_;
  std::filesystem::path path_;
};

// Makes the folder (0700, ours, not a link), takes the lock, removes a stale socket file, binds
// (the socket file 0600) and listens.
[[nodiscard]] std::expected<LocalListener, SocketError> listen_local_socket(std::filesystem::path const& path);

struct LocalPeer {
  File connection;
  uint32_t pid = 0;  // the client's process id; 0 when the kernel could not name it
};

// Waits for the next client of the same user or root. Connections of any other user, and those
// whose credentials the kernel cannot give, are closed unread and the wait goes on; so do
// failures that pass (an aborted connection, a signal, a short lack of descriptors or memory,
// after a pause). Any other failure ends the wait with its error.
[[nodiscard]] std::expected<LocalPeer, SocketError> accept_local_peer(LocalListener const& listener);

// One accept without waiting, for a server that watches its listener and its connections in one
// loop: the next client of the same user or root; none when no client is waiting (or the one
// waiting was of another user, or was refused by a passing failure). Running out of descriptors
// or memory is returned as an Accept error that out_of_resources() recognises, so the caller can
// free some and try again; any other error is for good.
[[nodiscard]] std::expected<std::optional<LocalPeer>, SocketError> accept_waiting_peer(LocalListener const& listener);

// True for the failures of accept after which closing a connection lets the next one in: out of
// descriptors or memory.
bool out_of_resources(SocketError const& error);

// Connects to a server and checks that it runs as this user or as root before the caller
// writes anything. EAGAIN on Connect means the server's queue is full. Without wait_for_room
// that is answered at once, for a caller that bounds its own tries; with it the connection waits
// that long for room, in the kernel's queue of waiting connections, which is served in turn
// (a caller that tries again now and then loses nearly every turn to programs that connect in
// a loop).
[[nodiscard]] std::expected<File, SocketError> connect_local_socket(
    std::filesystem::path const& path, std::chrono::milliseconds wait_for_room = std::chrono::milliseconds(0));

}  // namespace kelvane::platform
