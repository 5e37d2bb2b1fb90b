#include "kelvane/mcp/agent_call.hpp"

#include <gtest/gtest.h>

#include "kelvane/agent/win_pipe.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::StepKind;

sign::SigningKey test_key() {
  std::array<uint8_t, 32> seed;
  seed.fill(5);
  return *sign::signing_key_from_seed(seed);
}

proto::Call find_call(std::string query = "azure") {
  DeterministicRandom random;
  return proto::Call{proto::Call::Find{std::move(query), *mcp::context(" why ", "app", random.source())}};
}

class CallAgent : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path pipe = platform::agent_socket_path(dir.path);
};

TEST_F(CallAgent, NotRunningAnswersAtOnce) {
  auto started = std::chrono::steady_clock::now();
  client::Reply reply = mcp::call_agent(test_key(), find_call(), pipe);
  // Half of what trying again as if the pipe were busy would take: room for any machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, client::OPEN_TRIES * client::BUSY_WAIT / 2);
  EXPECT_EQ(reply, client::failed_reply(std::string(mcp::NOT_RUNNING)));
}

TEST_F(CallAgent, EachAnswerOfTheDesktopBecomesAReply) {
  auto fake = std::move(*peers::FakeDesktop::start(dir.path));
  struct Case {
    peers::Step step;
    client::Reply reply;
  } const cases[] = {
      {peers::reply_step(true, "Found 2 items.", "[1,2]"),
       {true, "Found 2 items.", json::Value{json::Array{json::Value{uint64_t{1}}, json::Value{uint64_t{2}}}}}},
      {peers::raw_step(R"({"ok":false,"text":"Denied."})"), {false, "Denied.", json::Value{nullptr}}},
      {peers::reply_step(true, "Slow.", "null", 300ms), {true, "Slow.", json::Value{nullptr}}},
      {peers::kind_step(StepKind::CloseWithoutReply),
       client::failed_reply("Kelvane closed the connection after it had taken the request, so it may have run; check "
                            "before trying again.")},
      {peers::kind_step(StepKind::OversizedLength), client::failed_reply("frame too large")},
      {peers::kind_step(StepKind::ShortBody), client::failed_reply("failed to fill whole buffer")},
      {peers::raw_step(R"({"ok":true})"), client::failed_reply("missing field `text`")},
      {peers::raw_step(R"({"ok":true,"text":"t"}{})"), client::failed_reply("trailing characters at line 1 column 23")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.reply.text);
    fake->push(c.step);
    EXPECT_EQ(mcp::call_agent(test_key(), find_call(), pipe), c.reply);
  }
  // Every request arrived signed by the key, as the call that was made.
  auto received = fake->received();
  ASSERT_EQ(received.size(), std::size(cases));
  for (auto const& r : received) {
    ASSERT_TRUE(r.call) << r.refusal;
    EXPECT_EQ(r.envelope->client, sign::public_key_hex(test_key()));
    auto const& find = std::get<proto::Call::Find>(r.call->kind);
    EXPECT_EQ(find.query, "azure");
    EXPECT_EQ(find.ctx.why, "why");
    EXPECT_EQ(find.ctx.app, "app");
    EXPECT_EQ(r.pid, static_cast<uint32_t>(::getpid()));
  }
}

TEST_F(CallAgent, ARequestTheDesktopNeverReadIsToldNothingWasDone) {
  // Told apart from a request the desktop read and then closed the connection on, which may
  // have run.
  auto fake = std::move(*peers::FakeDesktop::start(dir.path));
  struct Case {
    peers::Step step;
    client::Reply reply;
  } const cases[] = {
      {peers::kind_step(StepKind::LetGoUnread), client::failed_reply(std::string(win::UNREAD_TEXT))},
      {peers::kind_step(StepKind::CloseUnread), client::failed_reply(std::string(client::NOT_TAKEN))},
      {peers::kind_step(StepKind::CloseWithoutReply), client::failed_reply(std::string(client::MAY_HAVE_RUN))},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.reply.text);
    fake->push(c.step);
    EXPECT_EQ(mcp::call_agent(test_key(), find_call(), pipe), c.reply);
  }
  EXPECT_EQ(fake->received().size(), 1u);  // only the last was read
}

TEST_F(CallAgent, AnEnvelopeOverTheLimitNeverReachesTheDesktop) {
  auto fake = std::move(*peers::FakeDesktop::start(dir.path));
  // Grow the query until the envelope is exactly one byte over the limit.
  proto::Call call = find_call("");
  std::string envelope;
  client::write_envelope(client::sign_envelope(test_key(), call), envelope);
  std::size_t const room = proto::MAX_FRAME + 1 - envelope.size();
  call = find_call(std::string(room, 'q'));
  envelope.clear();
  client::write_envelope(client::sign_envelope(test_key(), call), envelope);
  ASSERT_EQ(envelope.size(), proto::MAX_FRAME + 1);

  EXPECT_EQ(mcp::call_agent(test_key(), call, pipe), client::failed_reply("frame too large"));
  fake->stop();
  EXPECT_TRUE(fake->received().empty());

  fake = std::move(*peers::FakeDesktop::start(dir.path));
  fake->push(peers::reply_step(true, "Found nothing."));
  call = find_call(std::string(room - 1, 'q'));  // exactly the limit goes through
  EXPECT_TRUE(mcp::call_agent(test_key(), call, pipe).ok);
  EXPECT_EQ(fake->received().size(), 1u);
}

TEST_F(CallAgent, OpenFailuresOtherThanNotRunningNameTheirCause) {
  EXPECT_EQ(mcp::open_error_text({client::OpenFault::Busy, "Kelvane's agent pipe stayed busy"}),
            "Kelvane's agent link could not be opened: Kelvane's agent pipe stayed busy");
  EXPECT_EQ(mcp::open_error_text({client::OpenFault::Other, "the other end of the socket belongs to another user (os error 1)"}),
            "Kelvane's agent link could not be opened: the other end of the socket belongs to another user (os error 1)");
  EXPECT_EQ(mcp::open_error_text({client::OpenFault::NotRunning, "No such file or directory (os error 2)"}),
            mcp::NOT_RUNNING);
}

}  // namespace
}  // namespace kelvane::support
