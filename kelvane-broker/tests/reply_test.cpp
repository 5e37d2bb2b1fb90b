#include "kelvane/broker/reply.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;
using broker::Reply;

json::Value object(std::vector<json::Member> members) { return json::Value{json::Object(std::move(members))}; }

TEST(ReplyJson, ExactBytes) {
  struct Case {
    std::string_view why;
    Reply reply;
    std::string_view json;
  } const cases[] = {
      {"a refusal: data is written as null", broker::refusal("unreadable message"),
       R"({"ok":false,"text":"unreadable message","data":null})"},
      {"quotes, backslashes and control characters are escaped, other characters stay UTF-8",
       broker::success("a \"b\" \\ \n\t\x01 \xE2\x80\x9C\xC3\xA9"),
       "{\"ok\":true,\"text\":\"a \\\"b\\\" \\\\ \\n\\t\\u0001 \xE2\x80\x9C\xC3\xA9\",\"data\":null}"},
      {"objects inside data have their keys in byte order, at every depth",
       broker::success("Verified.", object({{"verified", json::Value{true}},
                                            {"by", json::Value{std::string("hello")}},
                                            {"time", json::Value{uint64_t{1700000000}}},
                                            {"nested", object({{"b", json::Value{nullptr}}, {"a", json::Value{int64_t{-1}}}})}})),
       R"({"ok":true,"text":"Verified.","data":{"by":"hello","nested":{"a":-1,"b":null},"time":1700000000,"verified":true}})"},
      {"an array stays in its order", broker::success("1 grant(s) running.", json::Value{json::Array{json::Value{std::string("z")}, json::Value{std::string("a")}}}),
       R"({"ok":true,"text":"1 grant(s) running.","data":["z","a"]})"},
      {"the no-answer reply", broker::no_answer(),
       R"({"ok":false,"text":"No answer from the owner within 3 minutes. Nothing was done.","data":null})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::string out = "prefix:";
    broker::reply_json(c.reply, out);
    EXPECT_EQ(out, "prefix:" + std::string(c.json));
  }
}

TEST(ReplyChannel, DeliversOneReply) {
  auto channel = broker::make_reply_channel();
  EXPECT_TRUE(channel.sender.receiver_waiting());
  EXPECT_TRUE(channel.sender.send(broker::success("Logged.")));
  EXPECT_FALSE(channel.sender.send(broker::success("again")));  // spent
  auto got = channel.receiver.receive(10s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "Logged.");
}

// The holder of a call hears that its receiver gave up only while it still holds the call, and
// whether the wait ran out (rather than the receiver leaving).
TEST(ReplyChannel, AReceiverThatGivesUpOnAHeldCallIsNews) {
  struct Case {
    std::string_view why;
    std::function<void(broker::ReplyChannel&)> act;
    int news;
    bool ran_out;
  } const cases[] = {
      {"the wait ran out", [](auto& c) { (void)c.receiver.receive(1ms); }, 1, true},
      {"the receiver gave up", [](auto& c) { c.receiver.abandon(); }, 1, false},
      {"the receiver went", [](auto& c) { c.receiver = broker::ReplyReceiver(); }, 1, false},
      {"answered first", [](auto& c) { (void)c.sender.send(broker::success("done")); c.receiver.abandon(); }, 0, false},
      {"the sender let go first", [](auto& c) { c.sender.close(); (void)c.receiver.receive(1ms); }, 0, false},
      {"a reply waiting unread", [](auto& c) { (void)c.sender.send(broker::success("done")); (void)c.receiver.receive(1ms); }, 0, false},
      // Once the call's job started, nothing of it is held on screen to take down.
      {"the job started, then the receiver gave up", [](auto& c) { EXPECT_TRUE(c.sender.hold_for_job(10s)); c.receiver.abandon(); }, 0, false},
      {"the job started, then its limit ran out", [](auto& c) { EXPECT_TRUE(c.sender.hold_for_job(1ms)); (void)c.receiver.receive(1ms); }, 0, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    int news = 0;
    auto channel = broker::make_reply_channel(broker::StoppedWaiting{[](void* count) { ++*static_cast<int*>(count); }, &news});
    c.act(channel);
    EXPECT_EQ(channel.sender.wait_ran_out(), c.ran_out);
    channel = broker::ReplyChannel{};  // nothing more is news once both ends are gone
    EXPECT_EQ(news, c.news);
  }
}

TEST(ReplyChannel, DroppingTheSenderWakesTheReceiverAtOnce) {
  auto channel = broker::make_reply_channel();
  auto const start = std::chrono::steady_clock::now();
  std::thread dropper([sender = std::move(channel.sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    sender = {};  // dropped without a reply
  });
  auto got = channel.receiver.receive(30s);
  auto const waited = std::chrono::steady_clock::now() - start;
  dropper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), broker::ReceiveEnd::Closed);
  EXPECT_LT(waited, 10s);
}

TEST(ReplyChannel, WaitEndsAtItsDeadlineAndALateReplyIsLost) {
  auto channel = broker::make_reply_channel();
  auto const start = std::chrono::steady_clock::now();
  auto got = channel.receiver.receive(60ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), broker::ReceiveEnd::TimedOut);
  // The receiver gave up: the sender learns it, and its reply goes nowhere.
  EXPECT_FALSE(channel.sender.receiver_waiting());
  EXPECT_FALSE(channel.sender.send(broker::success("too late")));
}

// A job may start only while somebody waits for its result; what the waiting side answers when
// none comes says whether the job started.
TEST(ReplyChannel, AJobHoldsOnlyAWaitingChannel) {
  auto gone = broker::make_reply_channel();
  (void)gone.receiver.receive(1ms);
  EXPECT_FALSE(gone.sender.hold_for_job(10s));
  EXPECT_EQ(gone.receiver.unanswered(), broker::no_answer());

  auto running = broker::make_reply_channel();
  EXPECT_EQ(running.receiver.unanswered(), broker::no_answer());
  EXPECT_TRUE(running.sender.hold_for_job(10s));
  running.sender.close();  // the runner went without an answer
  auto got = running.receiver.receive(10s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(running.receiver.unanswered(), broker::job_unfinished());
}

TEST(ReplyChannel, ADroppedReceiverIsNoLongerWaiting) {
  auto channel = broker::make_reply_channel();
  channel.receiver = {};
  EXPECT_FALSE(channel.sender.receiver_waiting());
  EXPECT_FALSE(channel.sender.send(broker::success("nobody")));
}

TEST(ReplyChannel, AbandoningFromAnotherThreadEndsTheWait) {
  auto channel = broker::make_reply_channel();
  std::thread giving_up([&] {
    std::this_thread::sleep_for(50ms);
    channel.receiver.abandon();
  });
  auto const start = std::chrono::steady_clock::now();
  auto got = channel.receiver.receive(30s);
  giving_up.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), broker::ReceiveEnd::Closed);
  EXPECT_FALSE(channel.sender.receiver_waiting());
}

TEST(ReplyChannel, AnEmptySenderSendsNowhere) {
  broker::ReplySender nowhere;
  EXPECT_FALSE(nowhere.receiver_waiting());
  EXPECT_FALSE(nowhere.send(broker::success("x")));
}

}  // namespace
}  // namespace kelvane::support
