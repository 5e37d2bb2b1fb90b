#include "kelvane/platform/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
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
  auto first = claim_single_instance(path, first_received.handler());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(support::mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(support::mode_of(path), 0600u);

  Received second_received;
  auto second = claim_single_instance(path, second_received.handler());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().another_instance);
  EXPECT_TRUE(second.error().shown);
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
    auto first = claim_single_instance(path, received.handler());
    ASSERT_TRUE(first.has_value());
  }  // ends: its socket is removed and its lock released
  EXPECT_FALSE(std::filesystem::exists(path));
  auto next = claim_single_instance(path, received.handler());
  ASSERT_TRUE(next.has_value());
  next->reset();

  // A socket file that a crashed instance left behind is taken over.
  int const stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0);
  ::close(stale);
  ASSERT_TRUE(std::filesystem::exists(path));
  auto after_crash = claim_single_instance(path, received.handler());
  ASSERT_TRUE(after_crash.has_value());
  EXPECT_TRUE(send_control_command(path, ControlCommand::Show).has_value());
}

TEST(ControlSocket, NobodyThere) {
  TempDir data;
  auto sent = send_control_command(control_socket_path(data.path), ControlCommand::Show);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().op, SocketOp::Connect);
  // A path too long for a socket address is refused, never cut.
  auto const long_path = control_socket_path(data.path / std::string(120, 'd'));
  auto claimed = claim_single_instance(long_path, {nullptr, nullptr});
  ASSERT_FALSE(claimed.has_value());
  EXPECT_FALSE(claimed.error().another_instance);
  EXPECT_EQ(claimed.error().socket.op, SocketOp::Path);
}

}  // namespace
}  // namespace kelvane::platform::shell
