#include "kelvane/platform/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <mutex>
#include <vector>

#include "kelvane/support/temp_dir.hpp"

namespace kelvane::platform::shell {
namespace {

using support::TempDir;

// The commands a running instance received, from its control thread.
struct Received {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<ControlCommand> commands;

  static void take(void* context, ControlCommand command) {
    auto& self = *static_cast<Received*>(context);
    {
      std::lock_guard lock(self.mutex);
      self.commands.push_back(command);
    }
    self.arrived.notify_all();
  }
  std::vector<ControlCommand> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(3), [&] { return commands.size() >= count; });
    return commands;
  }
  ControlHandler handler() { return {&Received::take, this}; }
};

// A raw exchange with the socket, as a script would have it. The wait for the answer is bounded
// only so that a test of a server that never answers ends.
std::string talk(std::filesystem::path const& path, std::string_view sent) {
  auto connection = connect_local_socket(path);
  if (!connection) return "no connection";
  timeval limit{120, 0};
  ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(connection->fd(), sent.data(), sent.size(), MSG_NOSIGNAL);
  ::shutdown(connection->fd(), SHUT_WR);
  std::string answer;
  char buffer[64];
  ssize_t n = 0;
  while ((n = ::recv(connection->fd(), buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  return answer;
}

TEST(ControlSocket, CommandWords) {
  struct Case {
    std::string_view line;
    std::optional<ControlCommand> command;
  } const cases[] = {
      {"show\n", ControlCommand::Show},
      {"show", ControlCommand::Show},
      {"lock\r\n", ControlCommand::Lock},
      {"quit\n", ControlCommand::Quit},
      {"stop-agents\n", ControlCommand::StopAgentAccess},
      {"Show\n", std::nullopt},  // exact words only
      {" show\n", std::nullopt},
      {"show \n", std::nullopt},
      {"show\n\n", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_control_line(c.line), c.command);
  }
  for (auto command : {ControlCommand::Show, ControlCommand::Lock, ControlCommand::Quit, ControlCommand::StopAgentAccess})
    EXPECT_EQ(parse_control_line(control_word(command)), command);
  // The tray's command bytes.
  EXPECT_EQ(static_cast<int>(ControlCommand::Show), 0);
  EXPECT_EQ(static_cast<int>(ControlCommand::Lock), 1);
  EXPECT_EQ(static_cast<int>(ControlCommand::Quit), 2);
  EXPECT_EQ(static_cast<int>(ControlCommand::StopAgentAccess), 3);
}

TEST(ControlSocket, ASecondStartAsksTheFirstToShowItself) {
  TempDir data;
  auto const path = control_socket_path(data.path);
  Received first_received;
  auto first = claim_single_instance(data.path, first_received.handler());
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->control);
  EXPECT_EQ(support::mode_of(instance_lock_path(data.path)), 0600u);
  EXPECT_EQ(support::mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(support::mode_of(path), 0600u);

  Received second_received;
  auto second = claim_single_instance(data.path, second_received.handler());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().fault, InstanceFault::AnotherInstance);
  EXPECT_EQ(second.error().not_shown, std::nullopt);
  EXPECT_EQ(first_received.wait_for(1), std::vector<ControlCommand>{ControlCommand::Show});
  EXPECT_TRUE(second_received.commands.empty());
}

TEST(ControlSocket, ScriptsSendTheTrayCommands) {
  TempDir data;
  auto const path = control_socket_path(data.path);
  Received received;
  auto server = start_control_server(path, received.handler());
  ASSERT_TRUE(server.has_value());
  for (auto command : {ControlCommand::Lock, ControlCommand::StopAgentAccess, ControlCommand::Quit})
    EXPECT_TRUE(send_control_command(path, command).has_value());
  EXPECT_EQ(talk(path, "show\n"), "ok\n");
  EXPECT_EQ(talk(path, "open sesame\n"), "unknown command\n");
  EXPECT_EQ(talk(path, "show"), "");  // no line feed before the end: no line, no answer
  EXPECT_EQ(talk(path, std::string(200, 'x') + "\n"), "");  // a line too long is dropped unread
  EXPECT_EQ(received.wait_for(4), (std::vector<ControlCommand>{ControlCommand::Lock, ControlCommand::StopAgentAccess,
                                                                ControlCommand::Quit, ControlCommand::Show}));
}

// Whether the server still holds a connection open: nothing to read yet, and no end.
bool held_open(File const& connection) {
  char byte = 0;
  return ::recv(connection.fd(), &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::vector<File> idle_connections(std::filesystem::path const& path, std::size_t count) {
  std::vector<File> idle;
  for (std::size_t i = 0; i < count; ++i) {
    auto connection = connect_local_socket(path);
    EXPECT_TRUE(connection.has_value());
    if (connection) idle.push_back(std::move(*connection));
  }
  return idle;
}

// Programs that connect and say nothing hold up nobody: a show sent after fifty of them is
// answered while the server still waits for every one of their lines. Their wait is made long
// here, so that a slow machine cannot end it first; a server that took one connection at a time
// would answer the show only after it had given up on all fifty.
TEST(ControlSocket, IdleConnectionsHoldUpNobody) {
  TempDir data;
  auto const path = control_socket_path(data.path);
  Received received;
  auto server = start_control_server(path, received.handler(), std::chrono::minutes(2));
  ASSERT_TRUE(server.has_value());
  std::vector<File> const idle = idle_connections(path, 50);

  EXPECT_EQ(talk(path, "show\n"), "ok\n");
  for (File const& connection : idle) EXPECT_TRUE(held_open(connection));
  EXPECT_EQ(received.wait_for(1), std::vector<ControlCommand>{ControlCommand::Show});
}

// A flood of more connections than the server waits on at once: those that have waited longest
// are let go, and a command sent after them all is still answered.
TEST(ControlSocket, AFloodPastTheLimitLetsTheOldestGo) {
  TempDir data;
  auto const path = control_socket_path(data.path);
  Received received;
  auto server = start_control_server(path, received.handler(), std::chrono::minutes(2));
  ASSERT_TRUE(server.has_value());
  std::vector<File> const idle = idle_connections(path, 3 * CONTROL_MAX_WAITING);

  EXPECT_EQ(talk(path, "lock\n"), "ok\n");
  EXPECT_EQ(received.wait_for(1), std::vector<ControlCommand>{ControlCommand::Lock});
  std::size_t held = 0;
  for (File const& connection : idle) held += held_open(connection) ? 1 : 0;
  EXPECT_LE(held, CONTROL_MAX_WAITING);
  EXPECT_TRUE(held_open(idle.back()));  // the newest are the ones still waiting
}

TEST(ControlSocket, TheNextStartAfterTheFirstEndedIsTheFirst) {
  TempDir data;
  auto const path = control_socket_path(data.path);
  Received received;
  {
    auto first = claim_single_instance(data.path, received.handler());
    ASSERT_TRUE(first.has_value());
  }  // ends: its socket is removed and both locks released
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(claim_single_instance(data.path, received.handler()).has_value());

  // A socket file that a crashed instance left behind is taken over.
  int const stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
  ::close(stale);
  ASSERT_TRUE(std::filesystem::exists(path));
  auto after_crash = claim_single_instance(data.path, received.handler());
  ASSERT_TRUE(after_crash.has_value());
  ASSERT_TRUE(after_crash->control);
  EXPECT_TRUE(send_control_command(path, ControlCommand::Show).has_value());
}

TEST(ControlSocket, NobodyThere) {
  TempDir data;
  auto sent = send_control_command(control_socket_path(data.path), ControlCommand::Show);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().op, SocketOp::Connect);
}

constexpr uid_t NOBODY = 65534;

// What can be found where the instance lock or the control socket's folder belongs. The
// instance lock is what makes an instance the only one: when it cannot be had the folder is not
// used at all. The control socket only lets a second start reach the first: when it cannot be
// served the instance is still claimed, and a second start ends all the same.
struct Planted {
  std::string_view what;
  void (*plant)(std::filesystem::path const& data);
  bool needs_root;
  std::optional<int> lock_refused;  // the instance lock's errno; none when the instance is claimed
  std::optional<SocketOp> control_refused;
};

void link_elsewhere(std::filesystem::path const& at) {
  std::filesystem::create_directories(at.parent_path() / "elsewhere");
  std::filesystem::create_directory_symlink(at.parent_path() / "elsewhere", at);
}

void give_to_nobody(std::filesystem::path const& path) {
  if (::chown(path.c_str(), NOBODY, NOBODY) != 0) ADD_FAILURE() << "chown " << path;
}

Planted const PLANTED[] = {
    {"the control folder is a link", [](auto const& data) { link_elsewhere(data / "control"); }, false, std::nullopt,
     SocketOp::Folder},
    {"the control folder is another user's",
     [](auto const& data) {
       std::filesystem::create_directory(data / "control");
       give_to_nobody(data / "control");
     },
     true, std::nullopt, SocketOp::Folder},
    {"the control folder holds another user's lock file",
     [](auto const& data) {
       std::filesystem::create_directory(data / "control");
       std::filesystem::permissions(data / "control", std::filesystem::perms::owner_all);
       auto const lock = socket_lock_path(control_socket_path(data));
       std::fclose(std::fopen(lock.c_str(), "w"));
       give_to_nobody(lock);
     },
     true, std::nullopt, SocketOp::Lock},
    {"the instance lock is a link",
     [](auto const& data) {
       std::fclose(std::fopen((data / "elsewhere.lck").c_str(), "w"));
       std::filesystem::create_symlink(data / "elsewhere.lck", instance_lock_path(data));
     },
     false, ELOOP, std::nullopt},
    {"the instance lock is a folder", [](auto const& data) { std::filesystem::create_directory(instance_lock_path(data)); },
     false, EISDIR, std::nullopt},
    {"the instance lock is a pipe", [](auto const& data) { ::mkfifo(instance_lock_path(data).c_str(), 0600); }, false,
     EINVAL, std::nullopt},
    {"the instance lock is another user's",
     [](auto const& data) {
       std::fclose(std::fopen(instance_lock_path(data).c_str(), "w"));
       give_to_nobody(instance_lock_path(data));
     },
     true, EPERM, std::nullopt},
};

TEST(SingleInstance, NeverTwoInstancesOnOneDataFolder) {
  for (Planted const& c : PLANTED) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir data;
    c.plant(data.path);
    Received received;
    auto first = claim_single_instance(data.path, received.handler());
    if (c.lock_refused) {
      ASSERT_FALSE(first.has_value());
      EXPECT_EQ(first.error().fault, InstanceFault::NoLock);
      EXPECT_EQ(first.error().code, *c.lock_refused);
      EXPECT_FALSE(std::filesystem::exists(control_socket_path(data.path)));  // nothing was served
      continue;
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->control);
    ASSERT_TRUE(first->control_error.has_value());
    EXPECT_EQ(first->control_error->op, c.control_refused);

    auto second = claim_single_instance(data.path, received.handler());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().fault, InstanceFault::AnotherInstance);
    EXPECT_TRUE(second.error().not_shown.has_value());  // there was no socket to ask
  }
}

// A data folder so deep that its control socket's path does not fit a socket address: the
// instance is still claimed, without the socket.
TEST(SingleInstance, AControlSocketPathTooLongLeavesTheInstanceClaimed) {
  TempDir data;
  auto const deep = data.path / std::string(120, 'd');
  std::filesystem::create_directory(deep);
  Received received;
  auto claimed = claim_single_instance(deep, received.handler());
  ASSERT_TRUE(claimed.has_value());
  ASSERT_TRUE(claimed->control_error.has_value());
  EXPECT_EQ(claimed->control_error->op, SocketOp::Path);
  auto second = claim_single_instance(deep, received.handler());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().fault, InstanceFault::AnotherInstance);
}

// Processes that open and close connections as fast as they can until they are ended: the
// server's queue stays full nearly all the time, so a connect that does not wait for room finds
// none (three in four did here).
class Churners {
 public:
  Churners(std::filesystem::path const& path, int count) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    for (int i = 0; i < count; ++i) {
      pid_t const child = ::fork();
      if (child == 0) {
        for (;;) {
          int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
          (void)::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address);
          ::close(fd);
        }
      }
      if (child > 0) children_.push_back(child);
    }
  }
  ~Churners() {
    for (pid_t child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  Churners(Churners const&) = delete;
  Churners& operator=(Churners const&) = delete;
  std::size_t count() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

TEST(ControlSocket, OneShotCommandsGetThroughWhileOthersChurnConnections) {
  TempDir data;
  auto const path = control_socket_path(data.path);
  // Started before the server's thread, so that no child is forked from a threaded process.
  Churners const churners(path, 4);
  ASSERT_EQ(churners.count(), 4u);
  Received received;
  auto server = start_control_server(path, received.handler());
  ASSERT_TRUE(server.has_value());

  ControlCommand const cycle[] = {ControlCommand::Show, ControlCommand::StopAgentAccess, ControlCommand::Lock};
  std::vector<ControlCommand> sent;
  for (int i = 0; i < 90; ++i) {
    auto answered = send_control_command(path, cycle[i % 3]);
    EXPECT_TRUE(answered.has_value()) << i << ": " << socket_error_text(answered.error());
    if (answered) sent.push_back(cycle[i % 3]);
  }
  EXPECT_EQ(received.wait_for(sent.size()), sent);
  EXPECT_EQ(sent.size(), 90u);
}

}  // namespace
}  // namespace kelvane::platform::shell
