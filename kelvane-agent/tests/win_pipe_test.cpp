#include "kelvane/agent/win_pipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/platform/open_files.hpp"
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
    start(win::answer_in_place(handler ? handler : size_handler(seen)), pid);
  }
  explicit Served(win::SharedCallHandler handler, uint32_t pid = 4242) { start(std::move(handler), pid); }

  void start(win::SharedCallHandler handler, uint32_t pid) {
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

// A handler that keeps each call's Reply for the test to answer or watch.
struct HeldCalls {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<win::Reply> replies;
  std::atomic<int> notices{0};

  win::SharedCallHandler handler() {
    return std::make_shared<win::CallHandler const>([this](std::string, uint32_t, win::Reply reply) {
      reply.on_abandoned([this] { ++notices; });
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
      arrived.notify_all();
    });
  }

  // The next call's Reply, in the order the calls came.
  std::optional<win::Reply> next() {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, 10s, [&] { return !replies.empty(); })) return std::nullopt;
    win::Reply reply = std::move(replies.front());
    replies.erase(replies.begin());
    return reply;
  }
};

TEST(ServeConnection, AnswerFromAnotherThreadLater) {
  HeldCalls held;
  Served served(held.handler());
  served.send_raw(header(3) + "one");
  auto reply = held.next();
  ASSERT_TRUE(reply);
  std::thread answering([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(reply->send("later"));
    EXPECT_FALSE(reply->send("twice"));  // one reply per call
  });
  auto got = proto::read_frame(served.client);
  answering.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "later");
  EXPECT_FALSE(reply->abandoned());
  EXPECT_TRUE(served.replies_after_close().empty());
  EXPECT_EQ(held.notices, 0);
}

TEST(ServeConnection, AnAnswerHandedOverIsAwaitedUntilItIsWritten) {
  // A reply larger than the socket's buffers, which the client reads only later: the answer is
  // still being written until then, and a program that quits waits for it.
  HeldCalls held;
  Served served(held.handler());
  served.send_raw(header(3) + "one");
  auto reply = held.next();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(win::await_answers_written(0ms));  // held, not answered: nothing to write
  ASSERT_TRUE(reply->send(std::string(proto::MAX_FRAME, 'r')));
  EXPECT_FALSE(win::await_answers_written(200ms));
  std::thread reader([&] {
    auto frame = proto::read_frame(served.client);
    EXPECT_TRUE(frame && *frame && (*frame)->size() == proto::MAX_FRAME);
  });
  EXPECT_TRUE(win::await_answers_written(60s));
  reader.join();
}

TEST(ServeConnection, ClientHangingUpAbandonsTheWaitingCall) {
  HeldCalls held;
  Served served(held.handler());
  served.send_raw(header(3) + "one");
  auto reply = held.next();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->abandoned());
  ::close(served.client);  // gone while the call waits
  served.client = -1;
  served.join_server();  // the connection ends without waiting for the answer
  EXPECT_TRUE(reply->abandoned());
  EXPECT_EQ(held.notices, 1);
  EXPECT_FALSE(reply->send("too late"));
  int late = 0;
  reply->on_abandoned([&] { ++late; });  // asked after the fact: runs at once
  EXPECT_EQ(late, 1);
}

TEST(ServeConnection, HalfClosedClientStillGetsItsReply) {
  // A client that shut down its sending side after its request still reads: that is no hang-up.
  HeldCalls held;
  Served served(held.handler());
  served.send_raw(header(3) + "one");
  ::shutdown(served.client, SHUT_WR);
  auto reply = held.next();
  ASSERT_TRUE(reply);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(reply->abandoned());
  EXPECT_TRUE(reply->send("answer"));
  EXPECT_EQ(served.replies_after_close(), (std::vector<std::string>{"answer"}));
}

TEST(ServeConnection, ReplyDroppedUnansweredClosesTheConnection) {
  HeldCalls held;
  Served served(held.handler());
  served.send_raw(header(3) + "one" + header(3) + "two");
  {
    auto reply = held.next();
    ASSERT_TRUE(reply);
  }
  EXPECT_TRUE(served.replies_after_close().empty());  // no reply, and the second call never made
  std::lock_guard lock(held.mutex);
  EXPECT_TRUE(held.replies.empty());
}

// serve_listener on a thread of the test, stopped by shutting the listener down; also when the
// test ends early.
class ServingThread {
 public:
  ServingThread(platform::LocalListener const& listener, win::SharedHandler const& handler,
                win::ServerLimits const& limits = {})
      : ServingThread(listener, win::answer_in_place(handler), limits) {}
  ServingThread(platform::LocalListener const& listener, win::SharedCallHandler const& handler,
                win::ServerLimits const& limits = {})
      : listener_(listener),
        thread_([this, handler, limits] { stopped_ = win::serve_listener(listener_, handler, limits); }) {}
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

constexpr uid_t NOBODY = 65534;

// A client without the server-user check, so root can talk to a server run as another user;
// it waits for the server to listen. -1 when it never does.
int connect_raw(fs::path const& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  for (int i = 0; i < 1000; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
      bound_socket_waits(fd);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// In a server's child process: the limit that SIGUSR1 sets.
int limit_on_signal_resource = 0;
rlimit limit_on_signal{};

void set_limit_on_signal(int resource, rlimit limit) {
  limit_on_signal_resource = resource;
  limit_on_signal = limit;
  struct sigaction action{};
  action.sa_handler = [](int) {
    static_cast<void>(::setrlimit(static_cast<__rlimit_resource>(limit_on_signal_resource), &limit_on_signal));
  };
  ::sigaction(SIGUSR1, &action, nullptr);
}

// A server in a child process, so a test can lower the limits of that process alone. The body
// runs in the child and its answer is the child's exit code; the child is killed and reaped
// when the test is done with it.
class ForkedServer {
 public:
  template <class Body>
  explicit ForkedServer(Body body) : pid_(::fork()) {
    if (pid_ == 0) ::_exit(body());  // _exit: the leak check is a thread of its own
  }
  ForkedServer(ForkedServer const&) = delete;
  ForkedServer& operator=(ForkedServer const&) = delete;
  ~ForkedServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

  // For a failure message: how the child ended, if it has.
  std::string state() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return "the server runs";
    pid_ = -1;
    if (WIFEXITED(status)) return "the server exited with " + std::to_string(WEXITSTATUS(status));
    return "the server was ended by signal " + std::to_string(WTERMSIG(status));
  }

 private:
  pid_t pid_;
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

  // The agent socket of a data folder that belongs to the unprivileged user.
  fs::path socket_of_nobody() {
    fs::path const folder = dir / "nobody";
    fs::create_directories(folder);
    ::chmod(dir.path.c_str(), 0711);
    EXPECT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
    return platform::agent_socket_path(folder);
  }

  static win::SharedHandler answering(std::string reply) {
    return std::make_shared<win::RequestHandler const>([reply](std::string, uint32_t) { return reply; });
  }

  static std::string exchange(int fd, std::string_view request) {
    bound_socket_waits(fd);
    if (!proto::write_frame(fd, request)) return "(write failed)";
    auto reply = proto::read_frame(fd);
    if (!reply || !*reply) return "(no reply)";
    return **reply;
  }

  // Asks on the connection until the answer is "served", as it is once a place given back a
  // moment ago is free; the last answer.
  static std::string ask_until_served(int fd, std::string_view request) {
    std::string answer;
    for (int i = 0; i < 1000 && answer != "served"; ++i) {
      if (i > 0) std::this_thread::sleep_for(10ms);
      answer = exchange(fd, request);
    }
    return answer;
  }

  // Until the server has seen the call's client hang up; false when it does not within seconds.
  static bool until_abandoned(win::Reply const& reply) {
    for (int i = 0; i < 1000 && !reply.abandoned(); ++i) std::this_thread::sleep_for(10ms);
    return reply.abandoned();
  }
};

TEST_F(PipeServer, KeepsServingAfterACallThreadCouldNotStart) {
  // Threads count against a user's process limit, which root is not held to: the server runs
  // in a child as an unprivileged user allowed no second thread, until the test signals it to
  // raise its own limit. It comes first among these tests so that no thread of another test is
  // alive when it forks.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as a user with a process limit";
  fs::path const socket = socket_of_nobody();
  ForkedServer server([&] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return 100;
    set_limit_on_signal(RLIMIT_NPROC, limit);
    limit.rlim_cur = 1;
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) return 101;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return 102;
    auto listener = platform::listen_local_socket(socket);
    if (!listener) return 103;
    static_cast<void>(win::serve_listener(*listener, answering("served"), {.retry_pause = 20ms}));
    return 104;
  });

  platform::File first(connect_raw(socket));
  ASSERT_TRUE(first.is_open());
  ASSERT_TRUE(proto::write_frame(first.fd(), "request"));
  auto nothing = proto::read_frame(first.fd());
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing) << server.state();  // that one connection was closed without a reply ...

  ASSERT_EQ(::kill(server.pid(), SIGUSR1), 0);  // threads may start again
  platform::File second(connect_raw(socket));
  EXPECT_EQ(exchange(second.fd(), "request"), "served") << server.state();  // ... and the server went on
}

TEST_F(PipeServer, ServesAGoodClientWithFewDescriptorsLeft) {
  // A server allowed a few dozen descriptors, behind a hundred clients that connected and sent
  // nothing: it gives descriptors back by dropping the clients that have waited longest, so the
  // good client is answered long before any deadline would free them. The limit is lowered
  // only after a first call, since the sanitizers need a descriptor when they first meet a type.
  ForkedServer server([&] {
    set_limit_on_signal(RLIMIT_NOFILE, {48, 48});
    auto listener = platform::listen_local_socket(path);
    if (!listener) return 103;
    static_cast<void>(win::serve_listener(*listener, answering("served"), {.frame_deadline = 60s, .retry_pause = 20ms}));
    return 104;
  });
  platform::File first(connect_raw(path));
  ASSERT_EQ(exchange(first.fd(), "request"), "served");
  ASSERT_EQ(::kill(server.pid(), SIGUSR1), 0);
  std::this_thread::sleep_for(100ms);

  std::vector<platform::File> idle;
  for (int i = 0; i < 100; ++i) {
    idle.emplace_back(connect_raw(path));
    ASSERT_TRUE(idle.back().is_open());
  }
  auto const started = std::chrono::steady_clock::now();
  platform::File good(connect_raw(path));
  EXPECT_EQ(exchange(good.fd(), "request"), "served") << server.state();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(PipeServer, IdleAndTricklingClientsDoNotDelayAGoodOne) {
  // More idle clients than the server reads at once, and some that send a byte now and then:
  // none of them holds a thread, and the ones that waited longest make room for new clients,
  // so the good client does not wait for their deadlines.
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  ServingThread server(*listener, answering("served"), {.frame_deadline = 60s});
  std::vector<platform::File> idle, trickling;
  for (int i = 0; i < 300; ++i) idle.emplace_back(connect_raw(path));
  for (int i = 0; i < 20; ++i) {
    trickling.emplace_back(connect_raw(path));
    ASSERT_EQ(::send(trickling.back().fd(), header(1000).data(), 4, MSG_NOSIGNAL), 4);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (auto const& client : trickling) static_cast<void>(::send(client.fd(), "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT));
      std::this_thread::sleep_for(20ms);
    }
  });

  auto const started = std::chrono::steady_clock::now();
  platform::File good(connect_raw(path));
  EXPECT_EQ(exchange(good.fd(), "request"), "served");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  stop = true;
  trickle.join();
}

// A program of the same user that holds many connections to the socket, some idle and some with
// two bytes of a frame, and opens a new one whenever one is let go. A process of its own, so
// that the server sees another sender than the test's clients; the child makes only system
// calls on memory given before the fork.
class Flood {
 public:
  Flood(fs::path const& path, std::size_t connections) : fds_(connections, pollfd{-1, POLLIN, 0}) {
    std::memcpy(address_.sun_path, path.c_str(), path.native().size());
    child_ = std::make_unique<ForkedServer>([this] { return run(); });
  }

 private:
  int open_one(std::size_t index) const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address_), sizeof address_) != 0) {
      ::close(fd);  // the backlog is full: tried again at the next turn
      return -1;
    }
    if (index % 2 == 1) static_cast<void>(::send(fd, "\x10\x00", 2, MSG_NOSIGNAL));
    return fd;
  }

  int run() {
    for (;;) {
      for (std::size_t i = 0; i < fds_.size(); ++i)
        if (fds_[i].fd < 0) fds_[i].fd = open_one(i);
      if (::poll(fds_.data(), fds_.size(), 5) < 0 && errno != EINTR) return 1;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
        ::close(fds_[i].fd);  // let go (and told so): open another at once
        fds_[i].fd = open_one(i);
      }
    }
  }

  sockaddr_un address_{AF_UNIX, {}};
  std::vector<pollfd> fds_;
  std::unique_ptr<ForkedServer> child_;
};

TEST_F(PipeServer, AFloodingProgramLosesItsOwnConnectionsAndNoOneElses) {
  // The server reads at most 32 connections at once; the flooding program holds far more, so
  // connections are let go all the time. Each of the test's clients (this process) sends its
  // request at once, or only after a while as a client on a busy machine does, and every one of
  // them is answered: the flooding program, holding the most, loses its own.
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  std::size_t const flood_size = std::min<std::size_t>(1500, files.rlim_cur > 200 ? files.rlim_cur - 100 : 100);
  Flood const flood(path, flood_size);  // forked before the server's thread starts
  ServingThread server(*listener, answering("served"), {.max_waiting = 32, .frame_deadline = 60s});
  struct Case {
    std::string_view why;
    std::chrono::milliseconds before_sending;
  } const cases[] = {
      {"sends at once", 0ms},
      {"sends while the flood churns", 300ms},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    int answered = 0;
    for (int call = 0; call < 10; ++call) {
      auto connection = platform::connect_local_socket(path, 30s);
      ASSERT_TRUE(connection) << platform::socket_error_text(connection.error());
      std::this_thread::sleep_for(c.before_sending);
      if (exchange(connection->fd(), "request") == "served") ++answered;
    }
    EXPECT_EQ(answered, 10);
  }
}

// A flood as large as the descriptors allow, from one program: the server holds as many
// connections as the desktop would and lets one go for every one the flood opens beyond them.
// Letting go costs little per connection, so the server's turns stay short and every other
// client's request is read and answered long before its deadline (10 s, as in the desktop); a
// server that looked at every held connection for each one it let go took longer than that for a
// turn. The times are printed for the record.
TEST_F(PipeServer, AFloodUpToTheDescriptorLimitLeavesEveryOtherClientAnswered) {
  static_cast<void>(platform::raise_open_file_limit());
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  std::size_t const held = win::waiting_room(files.rlim_cur);
  std::size_t const flood_size = files.rlim_cur - 100;
  if (flood_size <= held + 1000) GTEST_SKIP() << "the open-file limit " << files.rlim_cur << " leaves no room for a flood";
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  Flood const flood(path, flood_size);  // forked before the server's thread starts
  ServingThread server(*listener, answering("served"), {.max_waiting = held});
  std::this_thread::sleep_for(2s);  // the flood fills the server's room and its backlog

  int answered = 0;
  std::string times;
  for (int call = 0; call < 20; ++call) {
    auto const started = std::chrono::steady_clock::now();
    auto connection = platform::connect_local_socket(path, 30s);
    ASSERT_TRUE(connection) << platform::socket_error_text(connection.error());
    std::string const reply = exchange(connection->fd(), "request");
    if (reply == "served") ++answered;
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    times += " " + std::to_string(took.count());
    if (reply != "served") ADD_FAILURE() << "call " << call << " answered " << reply;
  }
  EXPECT_EQ(answered, 20);
  std::printf("flood of %zu against a room of %zu: each call took (ms)%s\n", flood_size, held, times.c_str());
}

TEST_F(PipeServer, RequestNotSentWholeIsCutOffAtTheDeadline) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  constexpr auto deadline = 300ms;
  ServingThread server(*listener, answering("served"), {.frame_deadline = deadline});
  std::string const unread = header(static_cast<uint32_t>(win::UNREAD_REPLY.size())) + std::string(win::UNREAD_REPLY);
  struct Case {
    std::string_view why;
    std::string first;
    bool trickle;
    std::string answered;  // every byte the client reads before the connection closes
  } const cases[] = {
      {"sends nothing", "", false, unread},
      {"stops within the length", std::string("\x05\x00", 2), false, unread},
      {"stops within the body", header(10) + "abc", false, unread},
      {"trickles a byte at a time", header(1000), true, unread},
      {"keeps the connection after its reply", header(2) + "ok", false, header(6) + "served" + unread},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    // Timed from before the connection exists, so the server's deadline cannot have begun
    // before the clock did, however late this thread runs again after connecting.
    auto const started = std::chrono::steady_clock::now();
    platform::File client(connect_raw(path));
    ASSERT_EQ(::send(client.fd(), c.first.data(), c.first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.first.size()));
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
      while (c.trickle && !closed && ::send(client.fd(), "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(20ms);
    });
    std::string answered;
    char bytes[64];
    for (ssize_t got; (got = ::read(client.fd(), bytes, sizeof bytes)) > 0;) answered.append(bytes, static_cast<std::size_t>(got));
    closed = true;
    trickle.join();
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, 10s);  // a connection never cut off would hold the read for ever
    EXPECT_EQ(answered, c.answered);  // told that its request was not read
  }
}

TEST_F(PipeServer, ReplyTheClientDoesNotReadIsCutOffAtTheWriteDeadline) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  auto large = std::make_shared<win::RequestHandler const>(
      [](std::string, uint32_t) { return std::string(proto::MAX_FRAME, 'r'); });
  ServingThread server(*listener, large, {.write_deadline = 200ms});
  platform::File client(connect_raw(path));
  ASSERT_TRUE(proto::write_frame(client.fd(), "?"));
  std::this_thread::sleep_for(1s);  // long past the write deadline
  std::size_t received = 0;
  char bytes[65536];
  for (ssize_t got; (got = ::read(client.fd(), bytes, sizeof bytes)) > 0;) received += static_cast<std::size_t>(got);
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, proto::FRAME_HEADER + proto::MAX_FRAME);  // closed part way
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

// A handler whose requests name their client and say what to do: "<client> hold" is kept for
// the test to answer, "<client> now" is answered at once. Each call first claims its place in
// its client's share; a call refused one is answered "full <share>".
win::SharedCallHandler claiming(HeldCalls& held) {
  return std::make_shared<win::CallHandler const>([&held](std::string request, uint32_t, win::Reply reply) {
    if (auto share = reply.claim_share(request.substr(0, request.find(' '))); !share) {
      (void)reply.send("full " + std::to_string(share.error().share));
      return;
    }
    if (request.ends_with(" now")) {
      (void)reply.send("served");
      return;
    }
    if (request.ends_with(" big")) {  // more than the connection's buffers hold
      (void)reply.send(std::string(proto::MAX_FRAME, 'b'));
      return;
    }
    std::lock_guard lock(held.mutex);
    held.replies.push_back(std::move(reply));
    held.arrived.notify_all();
  });
}

TEST_F(PipeServer, AClientHoldsNoMoreThanItsShareAndTheOthersAreServedBesideIt) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  HeldCalls held;
  ServingThread server(*listener, claiming(held), {.max_calls = 5, .calls_per_client = 2});
  // One after the other, so that each Reply is known to be its connection's.
  std::vector<platform::File> alice;
  std::optional<win::Reply> alices[2];
  for (auto& reply : alices) {
    alice.emplace_back(connect_raw(path));
    ASSERT_TRUE(proto::write_frame(alice.back().fd(), "alice hold"));
    reply = held.next();
    ASSERT_TRUE(reply);
  }
  auto& [first, second] = alices;

  // Alice's share is full: her next call is answered at once and takes no place.
  platform::File more(connect_raw(path));
  EXPECT_EQ(exchange(more.fd(), "alice hold"), "full 2");
  // Bob is served beside her, and holds calls of his own.
  platform::File bob(connect_raw(path));
  EXPECT_EQ(exchange(bob.fd(), "bob now"), "served");
  ASSERT_TRUE(proto::write_frame(bob.fd(), "bob hold"));
  auto bobs = held.next();
  ASSERT_TRUE(bobs);

  // An answered call gives its place back before its connection takes the next request.
  ASSERT_TRUE(first->send("done"));
  auto done = proto::read_frame(alice[0].fd());
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, "done");
  EXPECT_EQ(exchange(alice[0].fd(), "alice now"), "served");
  // A claim made once the call has ended counts against nobody.
  EXPECT_TRUE(first->claim_share("alice").has_value());
  ASSERT_TRUE(proto::write_frame(alice[0].fd(), "alice hold"));
  auto third = held.next();
  ASSERT_TRUE(third);
  EXPECT_EQ(exchange(more.fd(), "alice now"), "full 2");

  // A call whose client hung up keeps its place while the handler still holds it, as a job
  // that runs on does: the client cannot start more than its share by leaving and asking again.
  alice[1] = platform::File();
  ASSERT_TRUE(until_abandoned(*second));
  EXPECT_EQ(exchange(more.fd(), "alice now"), "full 2");
  // Once the handler lets go, the place is free again.
  second.reset();
  EXPECT_EQ(ask_until_served(more.fd(), "alice now"), "served");
  EXPECT_TRUE(third->send("done"));
  EXPECT_TRUE(bobs->send("done"));
}

// An answered call's place in its client's share is free by the time the reply reaches the
// client: an agent that reads its answer and asks again at once is not refused. The reply here is
// larger than the connection holds, so the server is still writing it while the client, having
// read its first bytes, asks again.
TEST_F(PipeServer, AnAnsweredCallsShareIsFreeOnceItsReplyReachesTheClient) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  HeldCalls held;
  ServingThread server(*listener, claiming(held), {.max_calls = 5, .calls_per_client = 2, .write_deadline = 60s});
  platform::File holding(connect_raw(path));
  ASSERT_TRUE(proto::write_frame(holding.fd(), "alice hold"));
  auto kept = held.next();
  ASSERT_TRUE(kept);
  platform::File answered(connect_raw(path));
  ASSERT_TRUE(proto::write_frame(answered.fd(), "alice big"));
  char first[4];
  ASSERT_EQ(::recv(answered.fd(), first, sizeof first, MSG_WAITALL), 4);  // the reply reached the client

  platform::File again(connect_raw(path));
  EXPECT_EQ(exchange(again.fd(), "alice now"), "served");
  std::string rest(proto::MAX_FRAME, '\0');
  EXPECT_EQ(::recv(answered.fd(), rest.data(), rest.size(), MSG_WAITALL), static_cast<ssize_t>(rest.size()));
  EXPECT_TRUE(kept->send("done"));
}

// A program that quits stops its servers: what a server read but handed to no call is told that
// nothing was done, the calls under way are waited for until their answers are written, and
// nothing more is read.
TEST_F(PipeServer, AStopTellsWhatWasReadButNotTakenAndWaitsForTheCallsUnderWay) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  HeldCalls held;
  ServingThread server(*listener, claiming(held), {.max_calls = 1});
  platform::File under_way(connect_raw(path));
  ASSERT_TRUE(proto::write_frame(under_way.fd(), "alice hold"));
  auto call = held.next();
  ASSERT_TRUE(call);
  platform::File waiting_for_a_place(connect_raw(path));  // read whole; the one place is taken
  ASSERT_TRUE(proto::write_frame(waiting_for_a_place.fd(), "bob now"));
  platform::File half_sent(connect_raw(path));
  ASSERT_EQ(::send(half_sent.fd(), header(100).data(), 4, MSG_NOSIGNAL), 4);

  std::atomic<bool> stopped{false};
  std::thread stopping([&] { stopped = win::stop_serving(60s); });
  for (platform::File const* let_go : {&waiting_for_a_place, &half_sent}) {
    auto reply = proto::read_frame(let_go->fd());
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(**reply, win::UNREAD_REPLY);
  }
  EXPECT_FALSE(stopped) << "the stop did not wait for the call under way";
  EXPECT_TRUE(call->send("done"));
  stopping.join();
  EXPECT_TRUE(stopped);
  auto reply = proto::read_frame(under_way.fd());
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, "done");

  // Nothing more is read: a client that asks now is not answered before the server ends.
  platform::File late(connect_raw(path));
  ASSERT_TRUE(proto::write_frame(late.fd(), "bob now"));
  EXPECT_EQ(server.stop(), (platform::SocketError{platform::SocketOp::Accept, EINVAL}));
  auto nothing = proto::read_frame(late.fd());
  EXPECT_FALSE(nothing && *nothing);
}

// The same holds for the places of the whole server: calls whose clients left, but whose
// handler still works for them, keep every other call from starting until it lets go.
TEST_F(PipeServer, CallsWhoseClientsLeftKeepTheirPlacesAmongTheServersCalls) {
  auto listener = platform::listen_local_socket(path);
  ASSERT_TRUE(listener);
  HeldCalls held;
  ServingThread server(*listener, claiming(held), {.max_calls = 2, .calls_per_client = 2});
  std::optional<win::Reply> calls[2];
  for (auto& call : calls) {
    platform::File alice(connect_raw(path));
    ASSERT_TRUE(proto::write_frame(alice.fd(), "alice hold"));
    call = held.next();
    ASSERT_TRUE(call);
  }  // each connection closes here: Alice is gone
  for (auto& call : calls) ASSERT_TRUE(until_abandoned(*call));

  platform::File bob(connect_raw(path));
  ASSERT_TRUE(proto::write_frame(bob.fd(), "bob now"));
  // A server that freed the places at the hang-ups answers him within milliseconds.
  pollfd answered{bob.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&answered, 1, 300), 0) << "Bob's call started while both places were held";
  calls[0].reset();
  auto reply = proto::read_frame(bob.fd());
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, "served");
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
