#include "kelvane/platform/local_socket.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kelvane::platform {

namespace {

namespace fs = std::filesystem;

static_assert(sizeof(sockaddr_un::sun_path) == SOCKET_PATH_MAX + 1);

constexpr unsigned SOCKET_MODE = 0600;

// How many connections may wait to be accepted. The kernel holds a listener to
// net.core.somaxconn (4096 by default) whatever it asks for, so this asks for more: a system
// whose limit was raised gives it, and the default gives the most it allows.
constexpr int LISTEN_BACKLOG = 65535;

std::unexpected<SocketError> socket_fail(SocketOp op, int code) { return std::unexpected(SocketError{op, code}); }

bool fill_address(fs::path const& path, sockaddr_un& address) {
  std::string const& text = path.native();
  if (text.empty() || text.size() > SOCKET_PATH_MAX) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

// The folder must be a real folder of ours that nobody else can enter; one we own with wider
// bits is narrowed, anything else is refused.
std::expected<void, SocketError> private_folder(fs::path const& folder) {
  if (auto made = make_folders(folder); !made) return socket_fail(SocketOp::Folder, made.error().code);
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return socket_fail(SocketOp::Folder, errno);
  if (!S_ISDIR(st.st_mode)) return socket_fail(SocketOp::Folder, ENOTDIR);
  if (st.st_uid != ::geteuid()) return socket_fail(SocketOp::Folder, EPERM);
  if ((st.st_mode & 07777) != FOLDER_MODE && ::chmod(folder.c_str(), FOLDER_MODE) != 0)
    return socket_fail(SocketOp::Folder, errno);
  return {};
}

std::expected<File, SocketError> take_lock(fs::path const& socket_path) {
  auto lock = take_lock_file(socket_lock_path(socket_path));
  if (!lock) return socket_fail(SocketOp::Lock, lock.error());
  return std::move(*lock);
}

// Called with the lock held, so the socket file there can only be one a dead server left.
// Anything but a socket is left alone and refused: this name is ours, but not every file is.
std::expected<void, SocketError> remove_stale_socket(fs::path const& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return socket_fail(SocketOp::Bind, errno);
  }
  if (!S_ISSOCK(st.st_mode)) return socket_fail(SocketOp::Bind, EEXIST);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return socket_fail(SocketOp::Bind, errno);
  return {};
}

std::expected<File, SocketError> new_socket(int flags = 0) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return socket_fail(SocketOp::Create, errno);
  return File(fd);
}

// A send time-out of zero is none: writes, and a connect to a full queue, wait for as long as
// it takes.
bool set_send_timeout(int fd, std::chrono::milliseconds limit) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(limit.count() / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

struct PeerCredentials {
  uid_t uid;
  pid_t pid;
};

std::expected<PeerCredentials, int> peer_credentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::unexpected(errno);
  if (size != sizeof credentials) return std::unexpected(EPROTO);
  return PeerCredentials{credentials.uid, credentials.pid};
}

bool allowed_user(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Failures of accept(2) after which the next connection may well be served.
bool passing_accept_failure(int code) {
  return code == EINTR || code == ECONNABORTED || code == EPROTO || code == EAGAIN || code == EWOULDBLOCK ||
         code == ENETDOWN || code == EHOSTUNREACH || code == ENONET || code == ENETUNREACH || code == EOPNOTSUPP;
}

// Out of descriptors or memory: the running connections will give some back.
bool exhaustion(int code) { return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM; }

std::string_view op_words(SocketOp op) {
  switch (op) {
    case SocketOp::Path: return "cannot use the socket path";
    case SocketOp::Folder: return "cannot use the socket's folder";
    case SocketOp::Lock: return "cannot take the socket's lock";
    case SocketOp::Create: return "cannot make a socket";
    case SocketOp::Bind: return "cannot bind the socket";
    case SocketOp::Listen: return "cannot listen on the socket";
    case SocketOp::Accept: return "cannot accept a connection";
    case SocketOp::Connect: return "cannot connect to the socket";
    case SocketOp::Peer: return "cannot ask who is at the other end of the socket";
    case SocketOp::Thread: return "cannot start a connection thread";
  }
  return "socket failure";
}

}  // namespace

fs::path agent_socket_path(fs::path const& data_folder) { return data_folder / "agent" / "kelvane.sock"; }

fs::path socket_lock_path(fs::path const& socket_path) {
  fs::path lock = socket_path;
  lock += ".lock";
  return lock;
}

std::expected<File, int> take_lock_file(fs::path const& path) {
  // Without O_NONBLOCK a FIFO at the name would hold the open until a writer came.
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, SOCKET_MODE);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  File lock(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  // Another user's file: whoever owns it may hold its lock, or take it away, at will.
  if (st.st_uid != ::geteuid()) return std::unexpected(EPERM);
  int locked;
  do locked = ::flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0) return std::unexpected(errno == EAGAIN ? EWOULDBLOCK : errno);
  return lock;
}

std::string system_message(int code) {
  char buffer[256];
  // The GNU strerror_r, which may answer a static text instead of filling the buffer.
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

std::string os_error_text(int code) { return system_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string socket_error_text(SocketError const& error) {
  std::string const code = " (os error " + std::to_string(error.code) + ")";
  if (error.op == SocketOp::Path && error.code == ENAMETOOLONG)
    return "the socket path is longer than the " + std::to_string(SOCKET_PATH_MAX) +
           " bytes a socket address can hold" + code;
  if (error.op == SocketOp::Lock && error.code == EWOULDBLOCK)
    return "another program already serves this socket" + code;
  if (error.op == SocketOp::Peer && error.code == EPERM)
    return "the other end of the socket belongs to another user" + code;
  return std::string(op_words(error.op)) + ": " + os_error_text(error.code);
}

LocalListener::~LocalListener() {
  // Only the holder of the lock may remove the name; a moved-from listener holds nothing.
  if (lock_.is_open() && socket_.is_open()) ::unlink(path_.c_str());
}

std::expected<LocalListener, SocketError> listen_local_socket(fs::path const& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) return socket_fail(SocketOp::Path, ENAMETOOLONG);
  if (auto folder = private_folder(parent_folder(path)); !folder) return std::unexpected(folder.error());
  auto lock = take_lock(path);
  if (!lock) return std::unexpected(lock.error());
  if (auto removed = remove_stale_socket(path); !removed) return std::unexpected(removed.error());

  auto socket = new_socket();
  if (!socket) return std::unexpected(socket.error());
  if (::bind(socket->fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
    return socket_fail(SocketOp::Bind, errno);
  LocalListener listener(std::move(*socket), std::move(*lock), path);
  // The folder already keeps others out; the mode says the same of the socket itself.
  if (::chmod(path.c_str(), SOCKET_MODE) != 0) return socket_fail(SocketOp::Listen, errno);
  if (::listen(listener.fd(), LISTEN_BACKLOG) != 0) return socket_fail(SocketOp::Listen, errno);
  return listener;
}

std::expected<LocalPeer, SocketError> accept_local_peer(LocalListener const& listener) {
  for (;;) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int code = errno;
      if (passing_accept_failure(code)) continue;
      if (exhaustion(code)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return socket_fail(SocketOp::Accept, code);
    }
    File connection(fd);
    auto peer = peer_credentials(fd);
    if (!peer || !allowed_user(peer->uid)) continue;  // closed unread
    return LocalPeer{std::move(connection), peer->pid > 0 ? static_cast<uint32_t>(peer->pid) : 0u};
  }
}

std::expected<std::optional<LocalPeer>, SocketError> accept_waiting_peer(LocalListener const& listener) {
  for (;;) {
    pollfd waiting{listener.fd(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return socket_fail(SocketOp::Accept, errno);
    if (ready == 0) return std::nullopt;
    // A listener shut down reports a hang-up here, and accept gives the error that ends it.
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int code = errno;
      if (passing_accept_failure(code)) return std::nullopt;
      return socket_fail(SocketOp::Accept, code);
    }
    File connection(fd);
    auto peer = peer_credentials(fd);
    if (!peer || !allowed_user(peer->uid)) continue;  // closed unread
    return LocalPeer{std::move(connection), peer->pid > 0 ? static_cast<uint32_t>(peer->pid) : 0u};
  }
}

bool out_of_resources(SocketError const& error) { return error.op == SocketOp::Accept && exhaustion(error.code); }

std::expected<File, SocketError> connect_local_socket(fs::path const& path, std::chrono::milliseconds wait_for_room) {
  sockaddr_un address;
  if (!fill_address(path, address)) return socket_fail(SocketOp::Path, ENAMETOOLONG);
  // A blocking connect to a server whose queue is full waits for room: without end, or as long
  // as the send time-out allows. Without a wait the socket does not block and answers EAGAIN at
  // once. A Unix socket's connect either completes or fails: there is nothing in progress to
  // await afterwards.
  bool const waits = wait_for_room.count() > 0;
  auto socket = new_socket(waits ? 0 : SOCK_NONBLOCK);
  if (!socket) return std::unexpected(socket.error());
  if (waits && !set_send_timeout(socket->fd(), wait_for_room)) return socket_fail(SocketOp::Connect, errno);
  if (::connect(socket->fd(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
    return socket_fail(SocketOp::Connect, errno);
  if (waits) {
    if (!set_send_timeout(socket->fd(), std::chrono::milliseconds(0))) return socket_fail(SocketOp::Connect, errno);
  } else {
    int flags = ::fcntl(socket->fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket->fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      return socket_fail(SocketOp::Connect, errno);
  }
  auto peer = peer_credentials(socket->fd());
  if (!peer) return socket_fail(SocketOp::Peer, peer.error());
  if (!allowed_user(peer->uid)) return socket_fail(SocketOp::Peer, EPERM);
  return std::move(*socket);
}

}  // namespace kelvane::platform
