#include "kelvane/agent/win_pipe.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "socket_time_out.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string header(uint32_t length) {
  return {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
          static_cast<char>(length >> 24)};
}

// What the handler saw, shared with the connection threads.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<uint32_t> pids;
};

// Answers every request with its size in decimal, so even a 1 MiB request gets a short reply.
win::SharedHandler size_handler(std::shared_ptr<Seen> seen) {
  return std::make_shared<win::RequestHandler const>([seen](std::string request, uint32_t pid) {
    std::lock_guard lock(seen->mutex);
    seen->requests.push_back(request);
    seen->pids.push_back(pid);
    return std::to_string(request.size());
  });
}

// The client's end of a connection that serve_connection serves on its own thread. The
// client's waits are bounded; the server's are not, as in the desktop.
struct Served {
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  int client = -1;
  std::atomic<bool> done{false};
  std::thread server;

  explicit Served(win::SharedHandler handler = nullptr, uint32_t pid = 4242) {
    if (!handler) handler = size_handler(seen);
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client = ends[0];
    bound_socket_waits(client);
    server = std::thread([this, end = ends[1], handler, pid] {
      win::serve_connection(platform::File(end), handler, pid);
      done = true;
    });
  }
  ~Served() {
    if (client >= 0) ::close(client);
    if (server.joinable()) join_server();
  }

  // A connection thread that does not end once the client has closed ends the test program
  // rather than hanging it.
  void join_server() {
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(10ms);
    if (!done) {
      std::fprintf(stderr, "the connection thread did not end after the client closed\n");
      std::abort();
    }
    server.join();
  }

  void send_raw(std::string_view bytes) const {
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Half-closes and reads every reply frame until the server closes its end.
  std::vector<std::string> replies_after_close() {
    ::shutdown(client, SHUT_WR);
    std::vector<std::string> replies;
    for (;;) {
      auto frame = proto::read_frame(client);
      if (!frame || !*frame) break;
      replies.push_back(std::move(**frame));
    }
    join_server();
    return replies;
  }
};

TEST(ServeConnection, FramesAtTheEdges) {
  std::string const exactly_max = header(proto::MAX_FRAME) + std::string(proto::MAX_FRAME, 'm');
  struct Case {
    std::string_view why;
    std::string bytes;
    std::vector<std::size_t> request_sizes;
    std::vector<std::string> replies;
  } const cases[] = {
      {"a client that closes at once", "", {}, {}},
      {"a client that closes after two length bytes", std::string("\x01\x00", 2), {}, {}},
      {"an empty frame is handed over as empty bytes", header(0), {0}, {"0"}},
      {"a frame of exactly the limit is read and handled", exactly_max, {proto::MAX_FRAME}, {"1048576"}},
      {"one byte more closes without a reply", header(proto::MAX_FRAME + 1) + "xyz", {}, {}},
      {"a body cut short gets no reply", header(10) + "abc", {}, {}},
      {"a good frame, then one too large", header(2) + "ab" + header(proto::MAX_FRAME + 1), {2}, {"2"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Served served;
    // The server reads while we write, so a large frame does not wait on a full buffer.
    served.send_raw(c.bytes);
    EXPECT_EQ(served.replies_after_close(), c.replies);
    std::vector<std::size_t> sizes;
    for (auto const& request : served.seen->requests) sizes.push_back(request.size());
    EXPECT_EQ(sizes, c.request_sizes);
  }
}

TEST(ServeConnection, AnswersRequestsInTurnAndWaitsForTheClientToClose) {
  auto seen = std::make_shared<Seen>();
  auto echo = std::make_shared<win::RequestHandler const>([seen](std::string request, uint32_t pid) {
    std::lock_guard lock(seen->mutex);
    seen->pids.push_back(pid);
    return "re:" + request;
  });
  Served served(echo, 77);
  served.send_raw(header(5) + "first" + header(6) + "second");
  for (std::string_view expected : {"re:first", "re:second"}) {
    auto reply = proto::read_frame(served.client);
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, expected);
  }
  // The server keeps its end open for more until the client closes, so no reply is lost to an
  // early close.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(served.done);
  EXPECT_TRUE(served.replies_after_close().empty());
  EXPECT_EQ(seen->pids, (std::vector<uint32_t>{77, 77}));
}

TEST(ServeConnection, ReplyAboveTheLimitIsNotSent) {
  for (std::size_t size : {proto::MAX_FRAME, proto::MAX_FRAME + 1}) {
    SCOPED_TRACE(size);
    auto large = std::make_shared<win::RequestHandler const>(
        [size](std::string, uint32_t) { return std::string(size, 'r'); });
    Served served(large);
    served.send_raw(header(1) + "?" + header(1) + "?");
    auto replies = served.replies_after_close();
    if (size == proto::MAX_FRAME) {
      ASSERT_EQ(replies.size(), 2u);
      EXPECT_EQ(replies[0].size(), size);
    } else {
      EXPECT_TRUE(replies.empty());  // closed at the first, the second never read
    }
  }
}

// serve_listener on a thread of the test, stopped by shutting the listener down; also when the
// test ends early.
class ServingThread {
 public:
  ServingThread(platform::LocalListener const& listener, win::SharedHandler const& handler)
      : listener_(listener), thread_([this, handler] { stopped_ = win::serve_listener(listener_, handler); }) {}
  // A test that ended early has already failed; how the server stopped adds nothing then.
  ~ServingThread() { (void)stop(); }

  platform::SocketError stop() {
    if (thread_.joinable()) {
      ::shutdown(listener_.fd(), SHUT_RDWR);
      thread_.join();
    }
    return stopped_;
  }

 private:
  platform::LocalListener const& listener_;
  platform::SocketError stopped_{};
  std::thread thread_;
};

// A listener in a temporary data folder.
class PipeServer : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = platform::agent_socket_path(dir.path);

  // Waits until every connection thread has dropped its handler reference.
  static void wait_for_connections_to_end(win::SharedHandler const& handler) {
    for (int i = 0; i < 500 && handler.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(handler.use_count(), 1);
  }

  static std::string exchange(int fd, std::string_view request) {
    bound_socket_waits(fd);
    if (!proto::write_frame(fd, request)) return "(write failed)";
    auto reply = proto::read_frame(fd);
    if (!reply || !*reply) return "(no reply)";
    return **reply;
  }
};

TEST_F(PipeServer, ConnectionWithoutAThreadStopsTheServerAndIsClosed) {
  // Threads count against a user's process limit, which root is not held to: the server runs
  // in a child as an unprivileged user allowed no second thread. It comes first among these
  // tests so that no thread of another test is alive when it forks.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as a user with a process limit";
  constexpr uid_t NOBODY = 65534;
  fs::path const folder = dir / "nobody";
  fs::create_directories(folder);
  ::chmod(dir.path.c_str(), 0711);
  ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
  fs::path const socket = platform::agent_socket_path(folder);

  pid_t child = ::fork();
  if (child == 0) {
    // Exit codes name the step that went wrong; _exit skips the leak check, itself a thread.
    rlimit const no_more_threads{1, 1};
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(100);
    if (::setrlimit(RLIMIT_NPROC, &no_more_threads) != 0) ::_exit(101);
    auto listener = platform::listen_local_socket(socket);
    if (!listener) ::_exit(102);
    auto client = platform::connect_local_socket(socket);  // waits in the queue
    if (!client) ::_exit(103);
    bound_socket_waits(client->fd());
    auto handler = std::make_shared<win::RequestHandler const>([](std::string, uint32_t) { return std::string(); });
    if (win::serve_listener(*listener, handler) != platform::SocketError{platform::SocketOp::Thread, EAGAIN})
      ::_exit(104);
    char byte;
    if (::read(client->fd(), &byte, 1) != 0) ::_exit(105);  // closed, not left hanging
    if (handler.use_count() != 1) ::_exit(106);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PipeServer, EveryConnectionHasAThreadOfItsOwn) {
  // The first request blocks in the handler until a second connection's request arrives: with
  // one thread for all connections this would never finish.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  auto handler = std::make_shared<win::RequestHandler const>([&](std::string request, uint32_t pid) {
    std::unique_lock lock(mutex);
    if (request == "release") {
      released = true;
      changed.notify_all();
    } else if (!changed.wait_for(lock, 10s, [&] { return released; })) {
      return std::string("timed out");
    }
    return request + " from " + std::to_string(pid);
  });

  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  ServingThread server(*listener, handler);

  auto waiting = platform::connect_local_socket(path);
  auto releasing = platform::connect_local_socket(path);
  ASSERT_TRUE(waiting && releasing);
  std::string waiting_reply;
  std::thread first([&] { waiting_reply = exchange(waiting->fd(), "wait"); });
  std::this_thread::sleep_for(20ms);
  std::string const own = std::to_string(::getpid());
  EXPECT_EQ(exchange(releasing->fd(), "release"), "release from " + own);
  first.join();
  EXPECT_EQ(waiting_reply, "wait from " + own);

  EXPECT_EQ(server.stop(), (platform::SocketError{platform::SocketOp::Accept, EINVAL}));
  waiting = {};
  releasing = {};
  wait_for_connections_to_end(handler);
}

TEST_F(PipeServer, SecondServerStopsInsteadOfSharingThePath) {
  auto seen = std::make_shared<Seen>();
  auto first = platform::listen_local_socket(path);
  ASSERT_TRUE(first);
  platform::SocketError const held{platform::SocketOp::Lock, EWOULDBLOCK};
  EXPECT_EQ(win::serve_pipe(path, size_handler(seen)), held);
  EXPECT_EQ(win::serve_agent_pipe(dir.path, size_handler(seen)), held);
  EXPECT_TRUE(fs::exists(path));  // the first server's socket is untouched
}

TEST_F(PipeServer, DataFolderTooDeepForASocketAddress) {
  auto seen = std::make_shared<Seen>();
  fs::path deep = dir / std::string(120, 'd');
  EXPECT_EQ(win::serve_agent_pipe(deep, size_handler(seen)),
            (platform::SocketError{platform::SocketOp::Path, ENAMETOOLONG}));
}

TEST_F(PipeServer, ServesTheAgentSocketOfTheDataFolder) {
  auto seen = std::make_shared<Seen>();
  auto handler = size_handler(seen);
  // serve_agent_pipe never returns while it serves; its thread ends with the test program.
  std::thread([folder = dir.path, handler] { (void)win::serve_agent_pipe(folder, handler); }).detach();

  std::expected<platform::File, platform::SocketError> client = std::unexpected(platform::SocketError{});
  for (int i = 0; i < 200 && !client; ++i) {
    client = platform::connect_local_socket(path);
    if (!client) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(client) << platform::socket_error_text(client.error());
  EXPECT_EQ(exchange(client->fd(), "12345"), "5");
  EXPECT_EQ(exchange(client->fd(), ""), "0");
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->pids, (std::vector<uint32_t>{static_cast<uint32_t>(::getpid()), static_cast<uint32_t>(::getpid())}));
}

}  // namespace
}  // namespace kelvane::support
