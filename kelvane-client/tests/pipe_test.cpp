#include "kelvane/client/pipe.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/agent/win_pipe.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::StepKind;

class Pipe : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path socket = platform::agent_socket_path(dir.path);

  std::unique_ptr<peers::FakeDesktop> desktop() {
    auto started = peers::FakeDesktop::start(dir.path);
    EXPECT_TRUE(started) << started.error();
    return std::move(*started);
  }
};

TEST_F(Pipe, NameIsTheAgentSocketOfTheDataFolder) {
  ScopedEnv home("KELVANE_HOME", dir.path.string());
  EXPECT_EQ(client::pipe_name(), dir / "agent" / "kelvane.sock");
}

TEST_F(Pipe, NothingListeningIsNotRunningAtOnce) {
  // A wait between tries long enough that one wait, taken on any machine, shows.
  constexpr auto busy_wait = 30s;
  auto started = std::chrono::steady_clock::now();
  auto missing = client::open_pipe(socket, client::OPEN_TRIES, busy_wait);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().fault, client::OpenFault::NotRunning);

  // A socket file that a dead desktop left behind refuses: not running either.
  fs::create_directories(socket.parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  auto refused = client::open_pipe(socket, client::OPEN_TRIES, busy_wait);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault, client::OpenFault::NotRunning);
  EXPECT_LT(std::chrono::steady_clock::now() - started, busy_wait);
}

TEST_F(Pipe, AFullQueueIsTriedAgainAndThenBusy) {
  fs::create_directories(socket.parent_path());
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 0), 0);
  std::vector<platform::File> queued;
  for (int i = 0; i < 4; ++i)
    if (auto c = platform::connect_local_socket(socket)) queued.push_back(std::move(*c));

  auto started = std::chrono::steady_clock::now();
  auto busy = client::open_pipe(socket, 5, 20ms);
  auto took = std::chrono::steady_clock::now() - started;
  ::close(server);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), (client::OpenError{client::OpenFault::Busy, "Kelvane's agent pipe stayed busy"}));
  EXPECT_GE(took, 100ms);  // five waits
  EXPECT_LT(took, 20s);    // a connect that blocked on the full queue would never return
}

TEST_F(Pipe, ServerOfAnotherUserIsRefusedBeforeAnythingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  constexpr uid_t NOBODY = 65534;
  fs::path data = dir / "nobody";
  fs::create_directories(data);
  ::chmod(dir.path.c_str(), 0711);
  ASSERT_EQ(::chown(data.c_str(), NOBODY, NOBODY), 0);
  fs::path served = platform::agent_socket_path(data);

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
    ssize_t ignored = ::read(stop[0], &byte, 1);
    static_cast<void>(ignored);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  char listening = 0;
  ASSERT_EQ(::read(ready[0], &listening, 1), 1);
  ASSERT_EQ(listening, 1);
  auto opened = client::open_pipe(served);
  ::close(stop[1]);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().fault, client::OpenFault::Other);
  EXPECT_EQ(opened.error().text, "the other end of the socket belongs to another user (os error 1)");
}

TEST_F(Pipe, ExchangeTellsEachWayTheReplyFails) {
  auto fake = desktop();
  struct Case {
    peers::Step step;
    std::optional<client::ExchangeError> error;
  } const cases[] = {
      {peers::raw_step("{\"ok\":true}"), std::nullopt},
      {peers::kind_step(StepKind::CloseWithoutReply), client::ExchangeError{client::ExchangeFault::Closed, {}}},
      {peers::kind_step(StepKind::OversizedLength),
       client::ExchangeError{client::ExchangeFault::Read, proto::FrameError{proto::FrameFault::TooLarge}}},
      {peers::kind_step(StepKind::ShortBody),
       client::ExchangeError{client::ExchangeFault::Read, proto::FrameError{proto::FrameFault::CutShort}}},
  };
  for (auto const& c : cases) {
    fake->push(c.step);
    auto connection = client::open_pipe(socket);
    ASSERT_TRUE(connection);
    auto reply = client::exchange(*connection, "request");
    if (!c.error) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, "{\"ok\":true}");
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
    }
  }
  auto received = fake->received();
  ASSERT_EQ(received.size(), 4u);
  for (auto const& r : received) EXPECT_EQ(r.frame, "request");
}

TEST_F(Pipe, ARequestLetGoUnreadIsToldApartFromOneThatMayHaveRun) {
  // A request the desktop never read was not carried out, also when the desktop closed the
  // connection while a large request was still being written; one it read whole may have run.
  auto fake = desktop();
  std::string const large(proto::MAX_FRAME, 'x');  // far more than the socket's buffers hold
  struct Case {
    std::string_view why;
    peers::Step step;
    std::string_view request;
    std::optional<std::string_view> reply;  // the desktop's answer, else a failure
    bool may_have_taken;
  } const cases[] = {
      {"let go unread, and said so", peers::kind_step(StepKind::LetGoUnread), "request", win::UNREAD_REPLY, false},
      {"let go unread while it was written", peers::kind_step(StepKind::LetGoUnread), large, win::UNREAD_REPLY, false},
      {"closed unread without a word", peers::kind_step(StepKind::CloseUnread), "request", std::nullopt, false},
      {"closed unread while it was written", peers::kind_step(StepKind::CloseUnread), large, std::nullopt, false},
      {"read whole, then closed", peers::kind_step(StepKind::CloseWithoutReply), "request", std::nullopt, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    fake->push(c.step);
    auto connection = client::open_pipe(socket);
    ASSERT_TRUE(connection);
    auto reply = client::exchange(*connection, c.request);
    if (c.reply) {
      ASSERT_TRUE(reply) << static_cast<int>(reply.error().fault);
      EXPECT_EQ(*reply, *c.reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(client::may_have_taken(reply.error()), c.may_have_taken) << static_cast<int>(reply.error().fault);
    }
  }
}

TEST_F(Pipe, ARequestOverTheLimitIsNeverWritten) {
  auto fake = desktop();
  auto connection = client::open_pipe(socket);
  ASSERT_TRUE(connection);
  std::string request(proto::MAX_FRAME + 1, 'x');
  auto reply = client::exchange(*connection, request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().fault, client::ExchangeFault::TooLarge);
  *connection = platform::File();  // closed: the desktop saw a connection without a request
  // The connection may still wait in the listener's queue; stopping first would count none.
  EXPECT_TRUE(fake->wait_for_connections(1, std::chrono::seconds(10)));
  fake->stop();
  EXPECT_EQ(fake->connections(), 1u);
  EXPECT_TRUE(fake->received().empty());
}

// A watched exchange hears its caller while it waits: it gives up when the watch says so (the
// desktop then sees the connection close), goes on waiting through news that changes nothing
// and through a watched descriptor that has ended, and takes a reply that is there first.
TEST_F(Pipe, AWatchedExchangeGivesUpOnlyWhenTheWatchSaysSo) {
  auto fake = desktop();
  struct Watched {
    int fd;
    int heard = 0;
    client::WatchVerdict on_news = client::WatchVerdict::KeepWaiting;
  };
  auto const readable = [](void* context) {
    auto& watched = *static_cast<Watched*>(context);
    char byte;
    if (::read(watched.fd, &byte, 1) == 1) ++watched.heard;
    return watched.on_news;
  };
  int news[2];
  ASSERT_EQ(::pipe(news), 0);
  Watched watched{news[0]};
  client::ReplyWatch const watch{news[0], readable, &watched};

  // News that changes nothing, then the end of the watched descriptor: the reply still comes.
  fake->push(peers::raw_step("{\"ok\":true}", 200ms));
  auto connection = client::open_pipe(socket);
  ASSERT_TRUE(connection);
  ASSERT_EQ(::write(news[1], "a", 1), 1);
  ::close(news[1]);
  auto reply = client::exchange(*connection, "first", watch);
  ASSERT_TRUE(reply) << int(reply.error().fault);
  EXPECT_EQ(*reply, "{\"ok\":true}");
  EXPECT_EQ(watched.heard, 1);
  ::close(news[0]);

  // News that gives up: no reply, and the desktop sees the client go.
  ASSERT_EQ(::pipe(news), 0);
  watched = Watched{news[0], 0, client::WatchVerdict::GiveUp};
  client::ReplyWatch const giving_up{news[0], readable, &watched};
  fake->push(peers::kind_step(StepKind::HoldUntilHangUp));
  connection = client::open_pipe(socket);
  ASSERT_TRUE(connection);
  ASSERT_EQ(::write(news[1], "b", 1), 1);
  auto given_up = client::exchange(*connection, "second", giving_up);
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().fault, client::ExchangeFault::GaveUp);
  *connection = platform::File();
  EXPECT_TRUE(fake->wait_for_hang_ups(1, 10s));
  ::close(news[0]);
  ::close(news[1]);
}

}  // namespace
}  // namespace kelvane::support
