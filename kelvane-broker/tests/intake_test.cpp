#include "kelvane/broker/intake.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <thread>

#include "broker_fixture.hpp"
#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

std::string reply_of(broker::Reply const& reply) {
  std::string out;
  broker::reply_json(reply, out);
  return out;
}

std::string refused(std::string_view text) { return reply_of(broker::refusal(text)); }

proto::Call find_call(proto::Context ctx, std::string query = "deploy") {
  return call_of(proto::Call::Find{std::move(query), std::move(ctx)});
}

proto::Call report_call(proto::Context ctx) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = "ls";
  return call_of(proto::Call::Report{use, std::move(ctx)});
}

// A handler over a fake clock and a locked flag of the test's own. Requests that reach the UI
// thread are answered by `ui` with "answered <op>", unless a test stops it.
struct Intake : ::testing::Test {
  TempDir dir;
  FakeClock clock{T0 * 1000};
  std::atomic<bool> locked{false};
  Posted posted;
  std::shared_ptr<broker::MessageHandler> handler;
  TestClient alice{1};
  TestClient bob{2};
  std::atomic<bool> answering{true};
  std::thread ui;
  std::atomic<bool> stop{false};

  void SetUp() override {
    broker::IntakeOptions options;
    options.data_dir = dir / "data";
    options.clock = clock.clock();
    options.locked = &locked;
    options.wait_second = 1ms;
    handler = broker::make_message_handler(posted.notifier(), options);
    ui = std::thread([this] {
      while (!stop) {
        auto request = posted.next(20ms);
        if (!request) continue;
        if (answering) broker::answer(*request, broker::success("answered " + std::string(proto::wire_name(request->call))));
      }
    });
  }
  void TearDown() override {
    stop = true;
    ui.join();
  }

  std::string send(std::string message) { return broker::handle_message(*handler, std::move(message), 77); }
};

TEST_F(Intake, MessageChecks) {
  std::string const good_body = [&] {
    std::string body;
    proto::write_call(find_call(alice.context(T0)), body);
    return body;
  }();
  std::string const good = alice.envelope_of_body(good_body);
  std::string changed_body = good_body;
  changed_body[changed_body.find("deploy")] = 'D';
  std::string const changed = [&] {
    json::Object object;
    object.push_back({"client", json::Value{alice.key_hex}});
    object.push_back({"body", json::Value{changed_body}});
    object.push_back({"sig", json::Value{sign::sign_call(alice.key, good_body)}});
    std::string out;
    json::write_value(json::Value{std::move(object)}, out);
    return out;
  }();
  auto with_nonce = [&](std::string nonce) {
    proto::Context ctx = alice.context(T0);
    ctx.nonce = std::move(nonce);
    return alice.envelope(find_call(ctx));
  };
  auto at_time = [&](int64_t time) { return alice.envelope(find_call(alice.context(time))); };
  auto as_array = [&](proto::Call const& call) {
    std::string body;
    proto::write_call(call, body);
    json::Array array{json::Value{alice.key_hex}, json::Value{body}, json::Value{sign::sign_call(alice.key, body)}};
    std::string out;
    json::write_value(json::Value{std::move(array)}, out);
    return out;
  };
  std::string extra = alice.envelope(find_call(alice.context(T0)));
  extra.insert(1, R"("colour":[1,2],)");
  // Made fresh for each row so that no two rows share a nonce.
  std::string const answered = reply_of(broker::success("answered find"));

  struct Case {
    std::string_view why;
    std::string message;
    std::string reply;
  } const cases[] = {
      {"a good call goes to the UI thread and its answer comes back", good, answered},
      {"not JSON", "{\"client\":", refused("unreadable message")},
      {"trailing characters after the envelope", with_nonce("aaaaaaaaaaaaaaaa-1") + " x", refused("unreadable message")},
      {"white space after the envelope is fine", with_nonce("aaaaaaaaaaaaaaaa-2") + " \r\n\t", answered},
      {"\"client\" twice", "{\"client\":\"a\",\"client\":\"b\",\"body\":\"\",\"sig\":\"\"}", refused("unreadable message")},
      {"\"sig\" that is not a text", "{\"client\":\"a\",\"body\":\"\",\"sig\":1}", refused("unreadable message")},
      {"\"body\" missing", "{\"client\":\"a\",\"sig\":\"\"}", refused("unreadable message")},
      {"an array of two texts", R"(["a","b"])", refused("unreadable message")},
      {"an envelope given as an array of three texts", as_array(find_call(alice.context(T0))), answered},
      {"extra members are skipped", extra, answered},
      {"a client key that is not hex", "{\"client\":\"zz\",\"body\":\"{}\",\"sig\":\"00\"}", refused("bad client key")},
      {"a changed body byte", changed, refused("the signature does not match")},
      {"a body that is no call", alice.envelope_of_body("{\"op\":\"dance\"}"),
       refused("unreadable call: unknown variant `dance`, expected one of `pair`, `find`, `http`, `run`, `code`, "
               "`grants`, `verify`, `save_offer`, `report`, `offer_item` at line 1 column 13")},
      {"120 s behind the clock passes", at_time(T0 - 120), answered},
      {"120 s ahead passes", at_time(T0 + 120), answered},
      {"121 s behind is refused", at_time(T0 - 121), refused("the call's time is too far from this computer's clock")},
      {"121 s ahead is refused", at_time(T0 + 121), refused("the call's time is too far from this computer's clock")},
      {"a time far beyond the 64-bit range of differences", at_time(INT64_MIN), refused("the call's time is too far from this computer's clock")},
      {"a 15-byte nonce, on its first use", with_nonce("123456789012345"), refused("this call was already made (replay refused)")},
      {"a 16-byte nonce", with_nonce("1234567890123456"), answered},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(send(c.message), c.reply);
  }
}

TEST_F(Intake, UnreadableCallTextIsTheReadersOwn) {
  // Whatever the reader says comes after "unreadable call: "; only the prefix is ours.
  std::string reply = send(alice.envelope_of_body("[]"));
  EXPECT_TRUE(reply.starts_with(R"({"ok":false,"text":"unreadable call: )")) << reply;
}

TEST_F(Intake, Replays) {
  std::string const once = alice.envelope(find_call(alice.context(T0)));
  EXPECT_EQ(send(once), reply_of(broker::success("answered find")));
  EXPECT_EQ(send(once), refused("this call was already made (replay refused)"));
  clock.advance_seconds(120);
  EXPECT_EQ(send(once), refused("this call was already made (replay refused)"));
  clock.advance_seconds(1);  // its time is now more than 120 s behind the clock
  EXPECT_EQ(send(once), refused("the call's time is too far from this computer's clock"));
}

TEST_F(Intake, TheSameNonceFromTwoClientsIsAcceptedForBoth) {
  proto::Context ctx = alice.context(T0);
  EXPECT_EQ(send(alice.envelope(find_call(ctx))), reply_of(broker::success("answered find")));
  EXPECT_EQ(send(bob.envelope(find_call(ctx))), reply_of(broker::success("answered find")));
}

TEST_F(Intake, ACallStampedAheadCannotBeReplayedOnceTheFirstSightingIsOld) {
  std::string const ahead = alice.envelope(find_call(alice.context(T0 + 120)));
  EXPECT_EQ(send(ahead), reply_of(broker::success("answered find")));
  for (int64_t later : {121, 180, 240}) {
    SCOPED_TRACE(later);
    clock.set_seconds(T0 + later);
    EXPECT_EQ(send(ahead), refused("this call was already made (replay refused)"));
  }
  clock.set_seconds(T0 + 241);
  EXPECT_EQ(send(ahead), refused("the call's time is too far from this computer's clock"));
}

TEST_F(Intake, TheClientKeyInCapitalsIsTheSameClientForReplays) {
  std::string body;
  proto::write_call(find_call(alice.context(T0)), body);
  std::string const lower = alice.envelope_of_body(body);
  std::string upper_key = alice.key_hex;
  for (char& c : upper_key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper = lower;
  upper.replace(upper.find(alice.key_hex), alice.key_hex.size(), upper_key);
  EXPECT_EQ(send(lower), reply_of(broker::success("answered find")));
  EXPECT_EQ(send(upper), refused("this call was already made (replay refused)"));
}

TEST_F(Intake, AnUnansweredOrDroppedCallGetsTheNoAnswerReply) {
  answering = false;  // the UI thread drops every request
  EXPECT_EQ(send(alice.envelope(find_call(alice.context(T0)))), reply_of(broker::no_answer()));

  // A request that stays with the UI thread and is never answered: the wait runs out.
  stop = true;
  ui.join();
  ui = std::thread([] {});
  auto const start = std::chrono::steady_clock::now();
  EXPECT_EQ(send(alice.envelope(find_call(alice.context(T0)))), reply_of(broker::no_answer()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms);  // 180 "seconds" of 1 ms
  auto kept = posted.next(0ms);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->reply.receiver_waiting());
  EXPECT_FALSE(kept->reply.send(broker::success("late")));
}

TEST(IntakeWaits, ByCallKind) {
  auto run = [](std::optional<uint32_t> minutes) { return call_of(proto::Call::Run{"i", {"ls"}, "", minutes, {}}); };
  struct Case {
    std::string_view why;
    proto::Call call;
    int64_t seconds;
  } const cases[] = {
      {"a run without a limit: 5 minutes", run(std::nullopt), 510},
      {"a run of 0 minutes counts as 1", run(0), 270},
      {"a run of 1000 minutes is held to 480", run(1000), 29010},
      {"an item offer", call_of(proto::Call::OfferItem{}), 930},
      {"a find", call_of(proto::Call::Find{}), 180},
      {"a pairing", call_of(proto::Call::Pair{}), 180},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(broker::wait_seconds(c.call), c.seconds);
  }
}

TEST_F(Intake, ReportsWhileLockedAreQueuedAsTheyCame) {
  locked = true;
  std::string const message = alice.envelope(report_call(alice.context(T0)));
  EXPECT_EQ(send(message), reply_of(broker::success("Queued until Kelvane is unlocked.")));
  EXPECT_EQ(posted.count(), 0u);
  auto lines = lines_of(dir / "data" / "HOOK-QUEUE.JSONL");
  ASSERT_EQ(lines.size(), 1u);
  // Written again compactly with the keys in byte order.
  auto envelope = broker::read_envelope(message);
  ASSERT_TRUE(envelope.has_value());
  std::string expected = "{\"body\":";
  json::write_string(envelope->body, expected);
  expected += ",\"client\":\"" + alice.key_hex + "\",\"sig\":\"" + envelope->sig + "\"}";
  EXPECT_EQ(lines[0], expected);
}

TEST_F(Intake, AReportThatCannotBeQueuedIsNotCalledQueued) {
  locked = true;
  write_text(dir / "data", "a file where the data folder should be");
  EXPECT_EQ(send(alice.envelope(report_call(alice.context(T0)))),
            refused("Kelvane is locked and could not keep this report in its queue, so it was not logged."));
}

// A hard link planted at the queue's name, to the audit log, a vault file or any file of the
// owner's: no raw line goes into that file, and its mode stays as it was.
TEST_F(Intake, NoReportIsQueuedIntoAFileWithAnotherName) {
  locked = true;
  fs::create_directories(dir / "data");
  fs::path const victim = dir / "data" / "AGENT-AUDIT.LOG";
  write_text(victim, "the log as it was\n");
  fs::permissions(victim, fs::perms(0644));
  fs::create_hard_link(victim, dir / "data" / "HOOK-QUEUE.JSONL");
  EXPECT_EQ(send(alice.envelope(report_call(alice.context(T0)))),
            refused("Kelvane is locked and could not keep this report in its queue, so it was not logged."));
  EXPECT_EQ(read_text(victim), "the log as it was\n");
  EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
}

TEST_F(Intake, ReportsWhileUnlockedArePostedAndAnsweredAtOnce) {
  answering = false;
  stop = true;
  ui.join();
  ui = std::thread([] {});
  EXPECT_EQ(send(alice.envelope(report_call(alice.context(T0)))), reply_of(broker::success("Logged.")));
  auto request = posted.next(0ms);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->client, alice.key_hex);
  EXPECT_EQ(request->pid, 77u);
  EXPECT_FALSE(request->reply.receiver_waiting());
}

// Once Kelvane quits, nothing is posted to the UI thread: a call is told at once that nothing
// was done, and a report goes to the queue as while locked, since the UI thread may never take it.
TEST_F(Intake, WhileKelvaneQuitsCallsAreAnsweredAtOnceAndReportsQueued) {
  std::atomic<bool> quitting{true};
  handler->options.quitting = &quitting;
  EXPECT_EQ(send(alice.envelope(find_call(alice.context(T0)))), refused(broker::QUIT_NOTHING_DONE_TEXT));
  EXPECT_EQ(send(alice.envelope(report_call(alice.context(T0)))), reply_of(broker::success("Queued until Kelvane is unlocked.")));
  EXPECT_EQ(posted.count(), 0u);
  EXPECT_EQ(lines_of(dir / "data" / "HOOK-QUEUE.JSONL").size(), 1u);
}

// A report answered "Logged." at once and dropped before the UI thread took it (Kelvane quit
// first) is queued, not lost; one the UI thread took leaves nothing in the queue.
TEST_F(Intake, AReportTheUiThreadNeverTookGoesToTheQueue) {
  stop = true;
  ui.join();
  ui = std::thread([] {});
  std::string const taken_by_the_ui = alice.envelope(report_call(alice.context(T0)));
  std::string const dropped_unhandled = alice.envelope(report_call(alice.context(T0)));
  EXPECT_EQ(send(taken_by_the_ui), reply_of(broker::success("Logged.")));
  EXPECT_EQ(send(dropped_unhandled), reply_of(broker::success("Logged.")));
  auto taken = posted.next(0ms);
  ASSERT_TRUE(taken.has_value());
  broker::answer(*taken, broker::success("Logged."));  // as the UI thread does once it logged it
  auto dropped = posted.next(0ms);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(fs::exists(dir / "data" / "HOOK-QUEUE.JSONL"));
  dropped.reset();
  auto lines = lines_of(dir / "data" / "HOOK-QUEUE.JSONL");
  ASSERT_EQ(lines.size(), 1u);
  auto queued = broker::read_envelope(lines[0]);
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->body, broker::read_envelope(dropped_unhandled)->body);
}

// Sets the process's quit flag for one scope.
struct Quitting {
  explicit Quitting(bool quitting) { broker::process_quitting().store(quitting); }
  ~Quitting() { broker::process_quitting().store(false); }
  Quitting(Quitting const&) = delete;
  Quitting& operator=(Quitting const&) = delete;
};

// Over the real socket --------------------------------------------------------------------

// The agent socket of the test's data folder, served by the pipe request handler on a thread of
// the test; stopped by shutting the listener down.
struct ServedSocket {
  fs::path path;
  std::shared_ptr<broker::MessageHandler> handler;
  std::optional<platform::LocalListener> listener;
  std::thread thread;
  std::thread keeper;

  ServedSocket(fs::path const& data_dir, std::shared_ptr<broker::MessageHandler> served)
      : path(platform::agent_socket_path(data_dir)), handler(std::move(served)) {
    auto made = platform::listen_local_socket(path);
    EXPECT_TRUE(made.has_value());
    if (!made) return;
    listener.emplace(std::move(*made));
    keeper = std::thread([keeper = handler->deadlines] { keeper->run(); });
    thread = std::thread([this, call_handler = broker::pipe_request_handler(handler)] {
      (void)win::serve_listener(*listener, call_handler);
    });
  }
  ~ServedSocket() {
    if (listener) ::shutdown(listener->fd(), SHUT_RDWR);
    if (thread.joinable()) thread.join();
    handler->deadlines->stop();
    if (keeper.joinable()) keeper.join();
  }

  std::optional<platform::File> connect_and_send(std::string_view request) const {
    auto connection = platform::connect_local_socket(path);
    if (!connection) return std::nullopt;
    timeval const wait{20, 0};
    ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (!proto::write_frame(connection->fd(), request)) return std::nullopt;
    return std::move(*connection);
  }

  // One request frame and its reply, on a connection of its own.
  std::string exchange(std::string_view request) const {
    auto connection = platform::connect_local_socket(path);
    if (!connection) return "(no connection)";
    timeval const wait{20, 0};
    ::setsockopt(connection->fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (!proto::write_frame(connection->fd(), request)) return "(write failed)";
    auto reply = proto::read_frame(connection->fd());
    if (!reply || !*reply) return "(no reply)";
    return **reply;
  }
};

TEST_F(Intake, SignedCallsOverTheSocket) {
  ServedSocket socket(dir / "data", handler);
  std::string const good = alice.envelope(find_call(alice.context(T0)));
  EXPECT_EQ(socket.exchange(good), reply_of(broker::success("answered find")));
  EXPECT_EQ(socket.exchange(good), refused("this call was already made (replay refused)"));

  std::string changed = alice.envelope(find_call(alice.context(T0)));
  changed[changed.find("deploy")] = 'd' - 1;
  EXPECT_EQ(socket.exchange(changed), refused("the signature does not match"));

  proto::Context short_nonce = alice.context(T0);
  short_nonce.nonce = "fifteen-bytes!!";
  EXPECT_EQ(socket.exchange(alice.envelope(find_call(short_nonce))), refused("this call was already made (replay refused)"));

  EXPECT_EQ(socket.exchange(R"({"client":"a","client":"b","body":"","sig":""})"), refused("unreadable message"));

  std::string const ahead = alice.envelope(find_call(alice.context(T0 + 120)));
  EXPECT_EQ(socket.exchange(ahead), reply_of(broker::success("answered find")));
  for (int64_t later : {121, 240}) {
    clock.set_seconds(T0 + later);
    EXPECT_EQ(socket.exchange(ahead), refused("this call was already made (replay refused)"));
  }
}

TEST_F(Intake, OverTheSocketAnUnansweredCallEndsAtItsWait) {
  stop = true;
  ui.join();
  ui = std::thread([] {});  // the UI thread keeps every request and answers none
  ServedSocket socket(dir / "data", handler);
  auto const start = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.exchange(alice.envelope(find_call(alice.context(T0)))), reply_of(broker::no_answer()));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 180ms);
  auto kept = posted.next(0ms);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->reply.receiver_waiting());
  EXPECT_EQ(posted.stopped(1), 1u);  // the UI thread hears that the call it holds is over
  EXPECT_TRUE(kept->reply.wait_ran_out());  // and that the agent was answered, not gone
  EXPECT_FALSE(kept->reply.send(broker::success("too late")));
}

// A request dropped unanswered: nobody answered it; as Kelvane quits, the quit came first, and
// no time limit had passed.
TEST_F(Intake, OverTheSocketADroppedRequestIsAnsweredNoAnswer) {
  answering = false;
  std::atomic<bool> taken_before_the_quit{false};  // so the intake posts it all the same
  handler->options.quitting = &taken_before_the_quit;
  ServedSocket socket(dir / "data", handler);
  struct Case {
    bool quitting;
    broker::Reply reply;
  } const cases[] = {
      {false, broker::no_answer()},
      {true, broker::refusal(broker::QUIT_NOTHING_DONE_TEXT)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.quitting ? "quitting" : "running");
    Quitting const flag(c.quitting);
    EXPECT_EQ(socket.exchange(alice.envelope(find_call(alice.context(T0)))), reply_of(c.reply));
  }
}

TEST_F(Intake, AClientThatHangsUpLeavesNobodyWaiting) {
  stop = true;
  ui.join();
  ui = std::thread([] {});
  handler->options.wait_second = 1000ms;
  ServedSocket socket(dir / "data", handler);
  auto connection = socket.connect_and_send(alice.envelope(find_call(alice.context(T0))));
  ASSERT_TRUE(connection.has_value());
  auto request = posted.next();
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(request->reply.receiver_waiting());
  EXPECT_EQ(posted.stopped(0), 0u);
  *connection = platform::File();  // the agent gives up
  EXPECT_EQ(posted.stopped(1), 1u);
  EXPECT_FALSE(request->reply.receiver_waiting());
  EXPECT_FALSE(request->reply.wait_ran_out());
  EXPECT_FALSE(request->reply.send(broker::success("nobody reads this")));
}

TEST_F(Intake, ASecondServerOnTheSamePathIsRefusedAndAudited) {
  auto held = platform::listen_local_socket(platform::agent_socket_path(dir / "data"));
  ASSERT_TRUE(held.has_value());
  broker::pipe_thread(handler);  // returns at once: the path is taken
  auto lines = audit_lines(dir / "data");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "event"), "pipe_refused");
  EXPECT_EQ(text_member(lines[0], "error"), "another program already serves this socket (os error 11)");
  EXPECT_EQ(*json::find(lines[0], "time"), json::Value{uint64_t{T0}});
}

}  // namespace
}  // namespace kelvane::support
