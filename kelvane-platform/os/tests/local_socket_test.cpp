#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <vector>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kelvane/platform/local_socket.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using platform::SocketError;
using platform::SocketOp;

constexpr uid_t NOBODY = 65534;

sockaddr_un address_of(fs::path const& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

// What a server that died without cleaning up leaves: a socket file nobody listens on.
void leave_dead_socket(fs::path const& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Runs body in a child process as the unprivileged user and answers its exit code, or -1.
template <class Body>
int run_as_nobody(Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// accept_local_peer, but a watchdog shuts the listener down when no client it serves has come
// within the time-out, so a server that wrongly skips a client fails the test instead of
// hanging it.
std::expected<platform::LocalPeer, SocketError> accept_within_time_out(platform::LocalListener const& listener) {
  std::mutex mutex;
  std::condition_variable changed;
  bool accepted = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return accepted; }))
      ::shutdown(listener.fd(), SHUT_RDWR);
  });
  auto peer = platform::accept_local_peer(listener);
  {
    std::lock_guard lock(mutex);
    accepted = true;
  }
  changed.notify_all();
  watchdog.join();
  return peer;
}

class LocalSocket : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = platform::agent_socket_path(dir.path);
};

TEST_F(LocalSocket, PathComesFromTheDataFolder) {
  EXPECT_EQ(platform::agent_socket_path("/data"), fs::path("/data/agent/kelvane.sock"));
  EXPECT_EQ(platform::socket_lock_path("/data/agent/kelvane.sock"), fs::path("/data/agent/kelvane.sock.lock"));
}

TEST_F(LocalSocket, ServesInAPrivateFolderWithPrivateFiles) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener) << platform::socket_error_text(listener.error());
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(platform::socket_lock_path(path)), 0600u);
}

TEST_F(LocalSocket, NarrowsAnOpenFolderOfOurs) {
  fs::create_directories(path.parent_path());
  ::chmod(path.parent_path().c_str(), 0755);
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
}

TEST_F(LocalSocket, RefusesAFolderThatIsALink) {
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", path.parent_path());
  auto listener = platform::listen_local_socket(path);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), (SocketError{SocketOp::Folder, ENOTDIR}));
}

TEST_F(LocalSocket, PathLengthLimitIsExact) {
  // Pad a folder name so that the socket path is exactly 107 bytes, then one more.
  std::size_t fixed = (dir.path / "agent" / "kelvane.sock").native().size() + 1;
  ASSERT_LT(fixed, platform::SOCKET_PATH_MAX);
  std::string pad(platform::SOCKET_PATH_MAX - fixed, 'p');
  fs::path longest = platform::agent_socket_path(dir / pad);
  ASSERT_EQ(longest.native().size(), platform::SOCKET_PATH_MAX);
  {
    auto listener = platform::listen_local_socket(longest);
    ASSERT_TRUE(listener) << platform::socket_error_text(listener.error());
    EXPECT_TRUE(platform::connect_local_socket(longest));
  }

  fs::path too_long = platform::agent_socket_path(dir / (pad + "p"));
  SocketError const expected{SocketOp::Path, ENAMETOOLONG};
  auto listener = platform::listen_local_socket(too_long);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), expected);
  EXPECT_FALSE(fs::exists(too_long.parent_path()));  // refused before anything was made
  auto client = platform::connect_local_socket(too_long);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), expected);
  EXPECT_EQ(platform::socket_error_text(expected),
            "the socket path is longer than the 107 bytes a socket address can hold (os error 36)");
}

TEST_F(LocalSocket, SecondServerFailsInsteadOfSharing) {
  auto first = platform::listen_local_socket(path);
  ASSERT_TRUE(first);
  auto second = platform::listen_local_socket(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), (SocketError{SocketOp::Lock, EWOULDBLOCK}));
  EXPECT_EQ(platform::socket_error_text(second.error()),
            "another program already serves this socket (os error " + std::to_string(EWOULDBLOCK) + ")");

  // The refused server took nothing away from the first.
  auto client = platform::connect_local_socket(path);
  ASSERT_TRUE(client) << platform::socket_error_text(client.error());
  auto peer = accept_within_time_out(*first);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, static_cast<uint32_t>(::getpid()));
}

TEST_F(LocalSocket, StaleSocketOfADeadServerIsReplaced) {
  fs::create_directories(path.parent_path());
  leave_dead_socket(path);
  auto refused = platform::connect_local_socket(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (SocketError{SocketOp::Connect, ECONNREFUSED}));

  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener) << platform::socket_error_text(listener.error());
  EXPECT_TRUE(platform::connect_local_socket(path));
}

TEST_F(LocalSocket, SomethingElseAtTheSocketPathIsKept) {
  fs::create_directories(path.parent_path());
  { std::FILE* f = std::fopen(path.c_str(), "w"); std::fclose(f); }
  auto listener = platform::listen_local_socket(path);
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error(), (SocketError{SocketOp::Bind, EEXIST}));
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST_F(LocalSocket, ClosedServerRemovesItsNameAndFreesThePath) {
  { auto listener = platform::listen_local_socket(path); ASSERT_TRUE(listener); }
  EXPECT_FALSE(fs::exists(path));
  auto client = platform::connect_local_socket(path);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), (SocketError{SocketOp::Connect, ENOENT}));
  EXPECT_TRUE(platform::listen_local_socket(path));
}

// A server whose queue is full does not hold a client in connect(2): it answers EAGAIN at once,
// and the client decides how long to keep trying.
TEST_F(LocalSocket, FullQueueAnswersAgainAtOnce) {
  fs::create_directories(path.parent_path());
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address = address_of(path);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 0), 0);  // room for one waiting connection, never accepted

  std::vector<platform::File> waiting;
  std::optional<SocketError> refused;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && !refused; ++i) {
    auto client = platform::connect_local_socket(path);
    if (client) waiting.push_back(std::move(*client));
    else refused = client.error();
  }
  auto took = std::chrono::steady_clock::now() - started;
  ::close(server);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (SocketError{SocketOp::Connect, EAGAIN}));
  EXPECT_LT(took, std::chrono::seconds(20));  // a blocking connect would wait for ever
  // A connection that was made is an ordinary blocking one again.
  ASSERT_FALSE(waiting.empty());
  EXPECT_EQ(::fcntl(waiting[0].fd(), F_GETFL) & O_NONBLOCK, 0);
}

// A listener with room for one waiting connection, never accepted by itself, and that room
// taken: the next connect finds the queue full.
int full_listener(fs::path const& path) {
  fs::create_directories(path.parent_path());
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = address_of(path);
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 0) != 0)
    return -1;
  for (int i = 0; i < 8; ++i) {
    int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    bool const full = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EAGAIN;
    ::close(client);  // still waits in the queue until accepted
    if (full) return server;
  }
  ::close(server);
  return -1;
}

// A connect that may wait takes its turn in the kernel's queue of waiting connections: it goes
// through as soon as the server takes one, and answers EAGAIN only once its wait is over.
TEST_F(LocalSocket, AConnectThatMayWaitTakesTheNextRoom) {
  int const server = full_listener(path);
  ASSERT_GE(server, 0);
  std::thread taker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(::accept4(server, nullptr, nullptr, SOCK_CLOEXEC));
  });
  auto client = platform::connect_local_socket(path, std::chrono::minutes(2));
  taker.join();
  ASSERT_TRUE(client) << platform::socket_error_text(client.error());
  // The wait was for the connect only: the connection's own writes are not limited by it.
  timeval limit{};
  socklen_t size = sizeof limit;
  ASSERT_EQ(::getsockopt(client->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, &size), 0);
  EXPECT_EQ(limit.tv_sec, 0);
  EXPECT_EQ(limit.tv_usec, 0);

  // Full again, with nobody taking: the wait ends with EAGAIN, and not before it is over.
  auto const started = std::chrono::steady_clock::now();
  auto refused = platform::connect_local_socket(path, std::chrono::milliseconds(300));
  auto const took = std::chrono::steady_clock::now() - started;
  ::close(server);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (SocketError{SocketOp::Connect, EAGAIN}));
  EXPECT_GE(took, std::chrono::milliseconds(290));
}

// The lock file that makes a server, or a desktop instance, the only one: taken only when it is
// a regular file of this user, never through a link, and never twice.
TEST_F(LocalSocket, ALockFileIsTakenOnlyWhenItIsOursAndFree) {
  struct Case {
    std::string_view what;
    void (*plant)(fs::path const& lock);
    bool needs_root;
    int refused;  // 0: taken
  } const cases[] = {
      {"missing: made 0600", [](fs::path const&) {}, false, 0},
      {"a file of ours", [](fs::path const& lock) { std::fclose(std::fopen(lock.c_str(), "w")); }, false, 0},
      {"a link to a file of ours",
       [](fs::path const& lock) {
         std::fclose(std::fopen((lock.string() + ".real").c_str(), "w"));
         fs::create_symlink(lock.string() + ".real", lock);
       },
       false, ELOOP},
      {"a folder", [](fs::path const& lock) { fs::create_directory(lock); }, false, EISDIR},
      {"a pipe", [](fs::path const& lock) { ::mkfifo(lock.c_str(), 0600); }, false, EINVAL},
      {"another user's file",
       [](fs::path const& lock) {
         std::fclose(std::fopen(lock.c_str(), "w"));
         if (::chown(lock.c_str(), NOBODY, NOBODY) != 0) ADD_FAILURE() << "chown";
       },
       true, EPERM},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    TempDir folder;
    fs::path const lock = folder / "THE.LCK";
    c.plant(lock);
    auto taken = platform::take_lock_file(lock);
    if (c.refused != 0) {
      ASSERT_FALSE(taken);
      EXPECT_EQ(taken.error(), c.refused);
      continue;
    }
    ASSERT_TRUE(taken) << platform::os_error_text(taken.error());
    if (c.what.starts_with("missing")) {
      EXPECT_EQ(mode_of(lock), 0600u);
    }
    auto again = platform::take_lock_file(lock);  // another descriptor, as another process has
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), EWOULDBLOCK);
  }
}

TEST_F(LocalSocket, ErrorTextsNameTheStepAndTheCode) {
  EXPECT_EQ(platform::socket_error_text({SocketOp::Connect, ENOENT}),
            "cannot connect to the socket: No such file or directory (os error 2)");
  EXPECT_EQ(platform::socket_error_text({SocketOp::Peer, EPERM}),
            "the other end of the socket belongs to another user (os error 1)");
  EXPECT_EQ(platform::os_error_text(EPIPE), "Broken pipe (os error 32)");
}

TEST_F(LocalSocket, AcceptWithoutWaiting) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  auto none = platform::accept_waiting_peer(*listener);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // nobody waits: at once, without a peer

  auto client = platform::connect_local_socket(path);
  ASSERT_TRUE(client);
  auto peer = platform::accept_waiting_peer(*listener);
  ASSERT_TRUE(peer && *peer);
  EXPECT_EQ((*peer)->pid, static_cast<uint32_t>(::getpid()));

  ::shutdown(listener->fd(), SHUT_RDWR);  // for good: an error that is no lack of resources
  auto stopped = platform::accept_waiting_peer(*listener);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), (SocketError{SocketOp::Accept, EINVAL}));
  EXPECT_FALSE(platform::out_of_resources(stopped.error()));
  EXPECT_TRUE(platform::out_of_resources({SocketOp::Accept, EMFILE}));
}

TEST_F(LocalSocket, PeerOfAnotherUserIsClosedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  sockaddr_un const address = address_of(path);
  auto try_client = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
      return errno == EACCES ? 3 : 1;
    // The server closes without reading or writing; a server that kept the connection would
    // leave the read waiting, so it gives up after a while.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    ssize_t got = ::read(fd, &byte, 1);
    return got == 0 ? 0 : 2;
  };

  // The private folder alone already keeps the other user out.
  EXPECT_EQ(run_as_nobody(try_client), 3);

  // With the folder and socket opened up, the credential check still refuses.
  ::chmod(dir.path.c_str(), 0711);
  ::chmod(path.parent_path().c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  std::optional<platform::LocalPeer> accepted;
  std::thread server([&] {
    auto peer = accept_within_time_out(*listener);
    if (peer) accepted = std::move(*peer);
  });
  EXPECT_EQ(run_as_nobody(try_client), 0);
  auto own = platform::connect_local_socket(path);
  server.join();
  ASSERT_TRUE(own);
  ASSERT_TRUE(accepted);  // the first connection served is our own, the refused one was skipped
  EXPECT_EQ(accepted->pid, static_cast<uint32_t>(::getpid()));
}

TEST_F(LocalSocket, ClientRefusesAServerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  fs::path served = platform::agent_socket_path(dir / "nobody");
  fs::create_directories(served.parent_path().parent_path());
  ::chmod(dir.path.c_str(), 0711);
  ASSERT_EQ(::chown(served.parent_path().parent_path().c_str(), NOBODY, NOBODY), 0);

  int ready[2], stop[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(stop), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(100);
    auto listener = platform::listen_local_socket(served);
    char byte = listener ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(101);
    ssize_t ignored = ::read(stop[0], &byte, 1);  // until the parent is done
    static_cast<void>(ignored);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  char listening = 0;
  ASSERT_EQ(::read(ready[0], &listening, 1), 1);
  EXPECT_EQ(listening, 1);

  auto client = platform::connect_local_socket(served);
  ::close(stop[1]);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), (SocketError{SocketOp::Peer, EPERM}));
}

}  // namespace
}  // namespace kelvane::support
