#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kelvane/platform/queue_file.hpp"

#include "kelvane/vetora/reporter.hpp"
#include "kelvane/support/lock_holder.hpp"
#include "scripted_transport.hpp"

namespace kelvane::support {
namespace {

using reporter::Counted;
using reporter::PassNote;
using reporter::Refused;
using reporter::Reported;
using Notes = std::vector<PassNote>;

// ---- files and lines ----

TEST(OutboxFiles, NamesDeriveFromTheTwoPaths) {
  auto files = reporter::paths("/data", "VETORA");
  EXPECT_EQ(files.outbox, "/data/VETORA-OUTBOX.JSONL");
  EXPECT_EQ(files.state, "/data/VETORA-STATE.JSON");
  EXPECT_EQ(reporter::lock_path(files), "/data/VETORA-OUTBOX.LOCK");
  EXPECT_EQ(reporter::sending_path(files), "/data/VETORA-OUTBOX.SENDING");
  EXPECT_EQ(reporter::state_temp_path(files), "/data/VETORA-STATE.TMP");
  reporter::ReporterPaths hook{"/logs/audit.vetora-outbox.jsonl", "/logs/audit.vetora-state.json"};
  EXPECT_EQ(reporter::lock_path(hook), "/logs/audit.vetora-outbox.LOCK");
  EXPECT_EQ(reporter::with_extension("/x/outbox", "LOCK"), "/x/outbox.LOCK");  // no dot: added
}

TEST(OutboxLines, WrittenAndReadBack) {
  struct Case {
    std::string_view line;
    std::optional<reporter::OutboxEntry> entry;
    std::string_view rewritten;  // write_line of the entry
  } const cases[] = {
      {R"({"entry":"e1","at":5,"activity":"agent.tool.low"})", activity("agent.tool.low", 5, "e1"),
       R"({"activity":"agent.tool.low","at":5,"entry":"e1"})"},
      {R"({"entry":"e1","activity":"k","at":-3})", activity("k", -3, "e1"), R"({"activity":"k","at":-3,"entry":"e1"})"},
      {R"({"entry":"e1","activity":"k","at":1.5})", activity("k", 0, "e1"), R"({"activity":"k","at":0,"entry":"e1"})"},
      {R"({"entry":"e1","activity":"k","at":9223372036854775808})", activity("k", 0, "e1"),
       R"({"activity":"k","at":0,"entry":"e1"})"},
      {R"({"entry":"e2","request":{"z":1,"a":[{"y":1,"b":2}]},"outcome":{"text":"x"}})",
       request("e2", R"({"z":1,"a":[{"y":1,"b":2}]})", R"({"text":"x"})"),
       R"({"entry":"e2","outcome":{"text":"x"},"request":{"a":[{"b":2,"y":1}],"z":1}})"},
      {R"({"entry":"e3","request":"plain"})", reporter::Request{"e3", json::Value{}, json::Value{std::string("plain")}},
       R"({"entry":"e3","outcome":null,"request":"plain"})"},
      {R"({"entry":"e4","request":null,"activity":"k"})", reporter::Request{"e4", json::Value{}, json::Value{}},
       R"({"entry":"e4","outcome":null,"request":null})"},  // "request" present: a request
      {R"({"activity":"k","at":1})", std::nullopt, ""},
      {R"({"entry":5,"activity":"k"})", std::nullopt, ""},
      {R"({"entry":"e5"})", std::nullopt, ""},
      {R"({"entry":"e5","activity":7})", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"{not json", std::nullopt, ""},
      {"[]", std::nullopt, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    auto entry = reporter::entry_value(c.line);
    EXPECT_EQ(entry, c.entry);
    if (entry) {
      EXPECT_EQ(reporter::write_line(*entry), c.rewritten);
    }
  }
}

TEST(OutboxFiles, EnqueueCreatesFoldersAndCountWaitingSkipsBlankLines) {
  TempDir dir;
  reporter::ReporterPaths files{dir / "a" / "b" / "out.jsonl", dir / "a" / "b" / "state.json"};
  ASSERT_TRUE(reporter::enqueue(files, activity("k", 1, "e1")));
  ASSERT_TRUE(reporter::enqueue(files, request("e2")));
  EXPECT_EQ(PassFixture::read(files.outbox),
            "{\"activity\":\"k\",\"at\":1,\"entry\":\"e1\"}\n"
            "{\"entry\":\"e2\",\"outcome\":{\"status\":\"done\"},\"request\":{\"title\":\"t\"}}\n");
  EXPECT_EQ(mode_of(files.outbox), 0600u);
  EXPECT_EQ(reporter::count_waiting(files), 2u);
  PassFixture::write(reporter::sending_path(files), "x\r\n \t\r\n\n\xE2\x80\x83\ny\n\xFF");  // em space is blank
  EXPECT_EQ(reporter::count_waiting(files), 5u);
  reporter::ReporterPaths nowhere{dir / "none.jsonl", dir / "none.json"};
  EXPECT_EQ(reporter::count_waiting(nowhere), 0u);
}

// ---- sending ----

TEST(Pass, BatchesRunsOfOneActivityKind) {
  PassFixture f;
  for (auto [kind, id] : {std::pair{"A", "1"}, {"A", "2"}, {"A", "3"}, {"B", "4"}, {"B", "5"}, {"A", "6"}})
    f.enqueue(activity(kind, 1'700'000'000, id));
  auto result = f.pass();
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.busy);
  EXPECT_EQ(result.waiting, 0u);
  ASSERT_EQ(f.service.sent.size(), 3u);
  std::string const at = R"("at":"2023-11-14T22:13:20Z")";
  EXPECT_EQ(f.service.sent[0].body, R"({)" + at + R"(,"count":3,"kind":"A"})");
  EXPECT_EQ(f.service.sent[1].body, R"({)" + at + R"(,"count":2,"kind":"B"})");
  EXPECT_EQ(f.service.sent[2].body, R"({)" + at + R"(,"count":1,"kind":"A"})");
  EXPECT_EQ(f.service.paths(), (std::vector<std::string>{"POST activity", "POST activity", "POST activity"}));
  EXPECT_EQ(result.notes, (Notes{Counted{{"1", "2", "3"}}, Counted{{"4", "5"}}, Counted{{"6"}}}));
  EXPECT_FALSE(std::filesystem::exists(f.files.outbox));
  EXPECT_FALSE(std::filesystem::exists(reporter::sending_path(f.files)));
  EXPECT_FALSE(std::filesystem::exists(reporter::lock_path(f.files)));
}

TEST(Pass, TenThousandAndOneEntriesAreTwoCounts) {
  PassFixture f;
  std::string lines;
  for (int i = 0; i < 10'001; ++i)
    lines += reporter::write_line(activity("agent.tool.low", 100, "e" + std::to_string(i))) + "\n";
  PassFixture::write(f.files.outbox, lines);
  auto result = f.pass();
  ASSERT_EQ(f.service.sent.size(), 2u);
  EXPECT_EQ(f.service.sent[0].body_value(), parsed(R"({"at":"1970-01-01T00:01:40Z","count":10000,"kind":"agent.tool.low"})"));
  EXPECT_EQ(f.service.sent[1].body_value(), parsed(R"({"at":"1970-01-01T00:01:40Z","count":1,"kind":"agent.tool.low"})"));
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_EQ(std::get<Counted>(result.notes[0]).entries.size(), 10'000u);
  EXPECT_EQ(std::get<Counted>(result.notes[1]).entries, std::vector<std::string>{"e10000"});
}

TEST(Pass, TheStampOfABatchIsItsLatestEntryButNeverTheFuture) {
  struct Case {
    std::vector<int64_t> ats;
    std::optional<std::string> stamp;
  } const cases[] = {
      {{0, 0}, std::nullopt},     // no time known: no "at"
      {{-5}, std::nullopt},
      {{1}, "1970-01-01T00:00:01Z"},
      {{200, 100, 300, 50}, "1970-01-01T00:05:00Z"},  // the largest, not the last
      {{1'750'000'000 + 3600}, "2025-06-15T15:06:40Z"},  // an hour ahead: the clock's now
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.ats.size());
    PassFixture f;
    for (int64_t at : c.ats) f.enqueue(activity("k", at, "e"));
    (void)f.pass();
    ASSERT_EQ(f.service.sent.size(), 1u);
    json::Value const body = f.service.sent[0].body_value();
    json::Value const* at = json::find(std::get<json::Object>(body.data), "at");
    if (c.stamp) {
      ASSERT_NE(at, nullptr);
      EXPECT_EQ(std::get<std::string>(at->data), *c.stamp);
    } else {
      EXPECT_EQ(at, nullptr);
    }
  }
}

TEST(Pass, NoticesArePostedWithoutChoicesAndWithTheirResult) {
  PassFixture f;
  f.enqueue(request("e1", R"({"title":"Run: ls","choices":[1],"expires_in":604800,"mode":"ask","result":5})",
                    R"({"status":"done","text":"x"})"));
  f.enqueue(request("e2", R"({"title":"t"})", "null"));  // no outcome object: no result
  auto result = f.pass();
  EXPECT_FALSE(result.error) << *result.error;
  ASSERT_EQ(f.service.sent.size(), 2u);
  EXPECT_EQ(f.service.sent[0].body,
            R"({"mode":"notice","result":{"status":"done","text":"x"},"title":"Run: ls"})");
  EXPECT_EQ(f.service.sent[1].body, R"({"mode":"notice","title":"t"})");
  EXPECT_EQ(result.notes, (Notes{Reported{"e1", "00000000-0000-4000-8000-000000000001"},
                                 Reported{"e2", "00000000-0000-4000-8000-000000000002"}}));
}

// What a notice earns for each kind of answer to its POST.
TEST(Pass, NoticeAnswersAreCheckedInOrder) {
  using Reply = std::optional<support::Reply>;
  auto stored = [](std::string id, std::string stamp, std::string hash) {
    return ScriptedService::json_reply(200, R"({"request":{"id":")" + id + R"(","expires_at":")" + stamp +
                                                R"(","content_hash":")" + hash + "\"}}");
  };
  std::string const id = "00000000-0000-4000-8000-000000000009";
  std::string const now = "2025-06-15T15:06:40Z";  // the fixture's clock
  struct Case {
    std::string name;
    std::function<Reply(ScriptedService&, SentRequest const&)> answer;
    std::optional<std::string> refused;  // the Refused text, when refused
    std::optional<std::string> error;    // the pass error, when it stops
  };
  auto true_hash = [&](SentRequest const& r, std::string const& stamp) {
    return *canon::request_hash(r.body_value(), "kelvane", stamp, json::Value{json::Array{}});
  };
  Case const cases[] = {
      {"500 with an error and a message",
       [](auto&, auto&) { return ScriptedService::json_reply(500, R"({"error":"busy","message":"try later"})"); },
       std::nullopt, "Vetora answered 500 busy: try later"},
      {"409 with an error and a message",
       [](auto&, auto&) { return ScriptedService::json_reply(409, R"({"error":"conflict","message":"seen"})"); },
       "Vetora answered 409 conflict: seen", std::nullopt},
      {"502 with an empty body", [](auto&, auto&) { return ScriptedService::json_reply(502, ""); }, std::nullopt,
       "Vetora answered 502 http"},
      {"422 with an empty message", [](auto&, auto&) { return ScriptedService::json_reply(422, R"({"message":""})"); },
       "Vetora answered 422 http", std::nullopt},
      {"2xx that is not JSON", [](auto&, auto&) { return ScriptedService::json_reply(201, "<html>"); }, std::nullopt,
       "Vetora's answer was not JSON."},
      {"no answer at all", [](auto&, auto&) { return support::Reply(std::unexpected(std::string("boom"))); },
       std::nullopt, "Vetora could not be reached: boom"},
      {"an answer without a request", [](auto&, auto&) { return ScriptedService::json_reply(200, R"({"ok":1})"); },
       std::nullopt, "Vetora's answer had no request."},
      {"an upper-case id",
       [&](auto&, auto& r) { return stored("00000000-0000-4000-8000-00000000000A", now, true_hash(r, now)); },
       "Vetora's request id or time stamp is malformed.", std::nullopt},
      {"a stamp with an offset",
       [&](auto&, auto& r) { return stored(id, "2025-06-15T15:06:40+00:00", true_hash(r, now)); },
       "Vetora's request id or time stamp is malformed.", std::nullopt},
      {"month 13", [&](auto&, auto& r) { return stored(id, "2025-13-15T15:06:40Z", true_hash(r, now)); },
       "Vetora stamped the notice with a time in the future.", std::nullopt},
      {"301 s ahead",
       [&](auto&, auto& r) { return stored(id, "2025-06-15T15:11:41Z", true_hash(r, "2025-06-15T15:11:41Z")); },
       "Vetora stamped the notice with a time in the future.", std::nullopt},
      {"300 s ahead is still now",
       [&](auto&, auto& r) { return stored(id, "2025-06-15T15:11:40Z", true_hash(r, "2025-06-15T15:11:40Z")); },
       std::nullopt, std::nullopt},
      {"a hash in upper case",
       [&](auto&, auto& r) {
         std::string hash = true_hash(r, now);
         for (char& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return stored(id, now, hash);
       },
       "Vetora stored something other than what was sent (the content hash differs).", std::nullopt},
      {"a hash over another stamp", [&](auto&, auto& r) { return stored(id, now, true_hash(r, "2025-06-15T15:06:39Z")); },
       "Vetora stored something other than what was sent (the content hash differs).", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    f.enqueue(request("e1"));
    f.enqueue(request("e2"));
    f.service.handler = [&](SentRequest const& r) -> Reply {
      if (r.body_value() != parsed(R"({"mode":"notice","result":{"status":"done"},"title":"t"})")) return {};
      if (f.service.sent.size() > 1) return {};  // only the first notice gets the scripted answer
      return c.answer(f.service, r);
    };
    auto result = f.pass();
    EXPECT_EQ(result.error, c.error);
    if (c.error) {
      // The entry and every later one go back and are counted as waiting.
      EXPECT_EQ(f.service.sent.size(), 1u);
      EXPECT_TRUE(result.notes.empty());
      EXPECT_EQ(result.waiting, 2u);
      EXPECT_EQ(PassFixture::read(f.files.outbox),
                reporter::write_line(request("e1")) + "\n" + reporter::write_line(request("e2")) + "\n");
      continue;
    }
    ASSERT_EQ(result.notes.size(), 2u);
    if (c.refused) {
      EXPECT_EQ(result.notes[0], PassNote(Refused{"e1", *c.refused}));
    } else {
      EXPECT_TRUE(std::holds_alternative<Reported>(result.notes[0]));
    }
    EXPECT_TRUE(std::holds_alternative<Reported>(result.notes[1]));  // later entries are still sent
    EXPECT_EQ(result.waiting, 0u);
  }
}

TEST(Pass, AFloatInANoticeIsRefusedAfterItWasPosted) {
  PassFixture f;
  f.enqueue(request("e1", R"({"title":"t","facts":{"x":1.5}})"));
  auto result = f.pass();
  EXPECT_EQ(f.service.sent.size(), 1u);
  EXPECT_EQ(result.notes, (Notes{Refused{"e1", std::string(canon::FLOAT_ERROR)}}));
  EXPECT_EQ(result.waiting, 0u);
}

TEST(Pass, ActivityFailuresPermanentAndNot) {
  {
    PassFixture f;
    f.enqueue(activity("A", 1, "1"));
    f.enqueue(activity("A", 1, "2"));
    f.enqueue(activity("B", 1, "3"));
    f.service.handler = [&](SentRequest const&) -> std::optional<Reply> {
      if (f.service.sent.size() == 1) return ScriptedService::json_reply(413, R"({"error":"too_large"})");
      return std::nullopt;
    };
    auto result = f.pass();
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.notes, (Notes{Refused{"1", "Vetora answered 413 too_large"},
                                   Refused{"2", "Vetora answered 413 too_large"}, Counted{{"3"}}}));
  }
  {
    PassFixture f;
    f.enqueue(request("r0"));
    f.enqueue(activity("A", 1, "1"));
    f.enqueue(activity("A", 1, "2"));
    f.enqueue(activity("B", 1, "3"));
    f.service.handler = [&](SentRequest const& r) -> std::optional<Reply> {
      if (r.path == "activity") return ScriptedService::json_reply(503, "");
      return std::nullopt;
    };
    auto result = f.pass();
    EXPECT_EQ(result.error, "Vetora answered 503 http");
    EXPECT_EQ(result.notes.size(), 1u);  // the notice before the batch went through
    EXPECT_EQ(PassFixture::read(f.files.outbox),
              reporter::write_line(activity("A", 1, "1")) + "\n" + reporter::write_line(activity("A", 1, "2")) + "\n" +
                  reporter::write_line(activity("B", 1, "3")) + "\n");
    EXPECT_EQ(result.waiting, 3u);
  }
}

TEST(Pass, WrittenBackLinesFollowLinesAppendedDuringThePass) {
  PassFixture f;
  f.enqueue(activity("A", 1, "1"));
  f.enqueue(activity("B", 1, "2"));
  f.service.handler = [&](SentRequest const&) -> std::optional<Reply> {
    EXPECT_TRUE(reporter::enqueue(f.files, activity("C", 1, "new")));
    return Reply(std::unexpected(std::string("offline")));
  };
  auto result = f.pass();
  EXPECT_EQ(result.error, "Vetora could not be reached: offline");
  EXPECT_EQ(PassFixture::read(f.files.outbox), reporter::write_line(activity("C", 1, "new")) + "\n" +
                                                   reporter::write_line(activity("A", 1, "1")) + "\n" +
                                                   reporter::write_line(activity("B", 1, "2")) + "\n");
  EXPECT_FALSE(std::filesystem::exists(reporter::sending_path(f.files)));
  EXPECT_EQ(result.waiting, 3u);
}

TEST(Pass, AnEntryAppendedDuringThePassWaitsForTheNext) {
  PassFixture f;
  f.enqueue(activity("A", 1, "1"));
  f.service.handler = [&](SentRequest const&) -> std::optional<Reply> {
    EXPECT_TRUE(reporter::enqueue(f.files, activity("A", 1, "late")));
    return std::nullopt;
  };
  auto result = f.pass();
  EXPECT_EQ(result.notes, (Notes{Counted{{"1"}}}));
  EXPECT_EQ(result.waiting, 1u);
  f.service.handler = nullptr;
  EXPECT_EQ(f.pass().notes, (Notes{Counted{{"late"}}}));
}

TEST(Pass, AnAppendThatOpenedTheOutboxBeforeTheRenameIsNotLost) {
  PassFixture f;
  f.enqueue(activity("A", 1, "first"));
  // The producer opens the outbox, then is set aside until the pass has renamed, read and
  // removed what it opened.
  platform::set_append_pause(std::chrono::milliseconds(400));
  std::thread producer([&] { EXPECT_TRUE(reporter::enqueue(f.files, activity("A", 1, "slow"))); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto result = f.pass();
  producer.join();
  platform::set_append_pause(std::chrono::microseconds(0));
  EXPECT_EQ(result.notes, (Notes{Counted{{"first"}}}));
  EXPECT_EQ(PassFixture::read(f.files.outbox), reporter::write_line(activity("A", 1, "slow")) + "\n");
  EXPECT_EQ(reporter::count_waiting(f.files), 1u);
}

// Another program takes the outbox's lock and keeps it: neither a pass nor an append waits for
// it to end. The pass sends nothing and says it was busy, so that it is tried again soon, and
// the entries it took stay whole in the sending file; an append gives up (ETIMEDOUT) and writes
// nothing. Once the lock is free, the next pass sends every entry once.
TEST(Pass, AnOutboxLockAnotherProgramKeepsHoldsUpNoPass) {
  PassFixture f;
  f.enqueue(activity("A", 1, "1"));
  f.enqueue(activity("A", 1, "2"));
  std::filesystem::rename(f.files.outbox, reporter::sending_path(f.files));  // as a pass cut short leaves it
  std::string const sending = PassFixture::read(reporter::sending_path(f.files));
  {
    LockHolder holder(reporter::sending_path(f.files));
    ASSERT_TRUE(holder.holding());
    auto const result = f.pass();
    EXPECT_TRUE(result.busy);
    EXPECT_EQ(result.notes, Notes{});
    EXPECT_EQ(f.service.sent.size(), 0u);
    EXPECT_EQ(PassFixture::read(reporter::sending_path(f.files)), sending);

    LockHolder outbox_holder(f.files.outbox);
    ASSERT_TRUE(outbox_holder.holding());
    auto const appended = reporter::enqueue(f.files, activity("A", 1, "3"));
    ASSERT_FALSE(appended.has_value());
    EXPECT_EQ(appended.error(), (platform::FileError{platform::FileOp::Lock, ETIMEDOUT}));
    EXPECT_TRUE(holder.still_holding());
    EXPECT_TRUE(outbox_holder.still_holding());
  }
  EXPECT_EQ(f.pass().notes, (Notes{Counted{{"1", "2"}}}));
  EXPECT_EQ(reporter::count_waiting(f.files), 0u);
}

TEST(Pass, TheDeadlineSendsTheRestBackWithoutANote) {
  PassFixture f;
  f.enqueue(activity("A", 1, "1"));
  f.enqueue(request("r1"));
  f.enqueue(activity("B", 1, "2"));
  f.service.handler = [&](SentRequest const&) -> std::optional<Reply> {
    f.clock.advance_ms(12'000);  // each request takes 12 s of a 20 s deadline
    return std::nullopt;
  };
  auto result = f.pass(/*poll=*/true);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(f.service.paths(), (std::vector<std::string>{"POST activity", "POST requests"}));  // no poll after it
  EXPECT_EQ(result.notes.size(), 2u);
  EXPECT_EQ(PassFixture::read(f.files.outbox), reporter::write_line(activity("B", 1, "2")) + "\n");
  EXPECT_EQ(result.waiting, 1u);
}

TEST(Pass, AClockSetBackEndsThePass) {
  PassFixture f;
  f.enqueue(activity("A", 1, "1"));
  f.enqueue(activity("B", 1, "2"));
  f.service.handler = [&](SentRequest const&) -> std::optional<Reply> {
    f.clock.advance_ms(-3'600'000);
    return std::nullopt;
  };
  auto result = f.pass();
  EXPECT_EQ(f.service.sent.size(), 1u);
  EXPECT_EQ(result.waiting, 1u);
}

TEST(Pass, ADeadlineIsNeverLongerThanAMinute) {
  PassFixture f;
  platform::Clock c = f.clock.clock();
  auto deadline = reporter::deadline_after(c, 3'600'000);
  EXPECT_EQ(deadline.end_ms - deadline.start_ms, reporter::MAX_PASS_MS);
  f.clock.advance_ms(reporter::MAX_PASS_MS - 1);
  EXPECT_FALSE(deadline.reached(c));
  f.clock.advance_ms(1);
  EXPECT_TRUE(deadline.reached(c));
}

// ---- the lock ----

void age_file(std::filesystem::path const& path, FakeClock& clock, int64_t seconds_old) {
  auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(clock.now_ms.load() - seconds_old * 1000));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
}

TEST(Pass, ALockIsStaleOnlyAfter120Seconds) {
  struct Case {
    int64_t seconds_old;
    bool busy;
  } const cases[] = {{119, true}, {120, true}, {121, false}, {-5, true} /* in the future */, {86'400, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.seconds_old);
    PassFixture f;
    f.enqueue(activity("A", 1, "1"));
    PassFixture::write(reporter::lock_path(f.files), "");
    age_file(reporter::lock_path(f.files), f.clock, c.seconds_old);
    auto result = f.pass();
    EXPECT_EQ(result.busy, c.busy);
    EXPECT_EQ(result.waiting, c.busy ? 1u : 0u);
    EXPECT_EQ(f.service.sent.size(), c.busy ? 0u : 1u);
    // A held lock is left alone; a pass removes the lock it took.
    EXPECT_EQ(std::filesystem::exists(reporter::lock_path(f.files)), c.busy);
    EXPECT_EQ(std::filesystem::exists(f.files.outbox), c.busy);
  }
}

TEST(Pass, ALockThatCannotBeCreatedOrAgedIsBusy) {
  PassFixture f;
  f.enqueue(activity("A", 1, "1"));
  std::filesystem::create_directory(reporter::lock_path(f.files));  // creation fails, and it is not stale
  EXPECT_TRUE(f.pass().busy);
  std::filesystem::remove(reporter::lock_path(f.files));
  EXPECT_FALSE(f.pass().busy);
}

// ---- the sending file ----

TEST(Pass, ASendingFileLeftBehindGoesBeforeTheOutbox) {
  PassFixture f;
  PassFixture::write(reporter::sending_path(f.files), reporter::write_line(activity("OLD", 1, "old")) + "\n");
  f.enqueue(activity("NEW", 1, "new"));
  auto result = f.pass();
  EXPECT_EQ(result.notes, (Notes{Counted{{"old"}}}));
  EXPECT_EQ(PassFixture::read(f.files.outbox), reporter::write_line(activity("NEW", 1, "new")) + "\n");
  EXPECT_FALSE(std::filesystem::exists(reporter::sending_path(f.files)));
  EXPECT_EQ(result.waiting, 1u);
  EXPECT_EQ(f.pass().notes, (Notes{Counted{{"new"}}}));
}

TEST(Pass, LinesThatAreNoEntriesAreDropped) {
  PassFixture f;
  PassFixture::write(f.files.outbox, "{\"activity\":\"A\",\"at\":1}\n\n   \n{broken\n\xFF\xFE\n" +
                                         reporter::write_line(activity("A", 1, "good")) + "\r\n");
  auto result = f.pass();
  EXPECT_EQ(result.notes, (Notes{Counted{{"good"}}}));
  EXPECT_EQ(result.waiting, 0u);
  EXPECT_FALSE(std::filesystem::exists(f.files.outbox));
}

TEST(Pass, UnsentEntriesThatCannotBeWrittenBackStayInTheSendingFile) {
  PassFixture f;
  f.enqueue(activity("A", 1, "1"));
  f.enqueue(activity("B", 1, "2"));
  std::string const sending_text = PassFixture::read(f.files.outbox);
  f.service.handler = [&](SentRequest const&) -> std::optional<Reply> {
    std::filesystem::create_directory(f.files.outbox);  // the outbox can no longer be appended to
    return Reply(std::unexpected(std::string("offline")));
  };
  auto result = f.pass();
  EXPECT_EQ(result.error, "Vetora could not be reached: offline");
  EXPECT_EQ(PassFixture::read(reporter::sending_path(f.files)), sending_text);
  EXPECT_EQ(result.waiting, 2u);
  EXPECT_FALSE(std::filesystem::exists(reporter::lock_path(f.files)));

  std::filesystem::remove(f.files.outbox);
  f.service.handler = nullptr;
  EXPECT_EQ(f.pass().notes, (Notes{Counted{{"1"}}, Counted{{"2"}}}));
  EXPECT_FALSE(std::filesystem::exists(reporter::sending_path(f.files)));
}

TEST(Pass, ASendingFileThatCannotBeReadIsKeptAndSaysSo) {
  PassFixture f;
  std::filesystem::create_directory(reporter::sending_path(f.files));
  f.enqueue(activity("A", 1, "1"));
  auto result = f.pass(/*poll=*/true);
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("Kelvane could not read its queue of reports (")) << *result.error;
  EXPECT_TRUE(f.service.sent.empty());  // nothing sent, no poll
  EXPECT_TRUE(std::filesystem::is_directory(reporter::sending_path(f.files)));
  EXPECT_EQ(result.waiting, 1u);  // the outbox was not taken
}

// ---- the state file ----

TEST(Pass, TheStateFileIsRewrittenWithItsTwoMembers) {
  struct Case {
    std::string_view before, after;
  } const cases[] = {
      {"not json", R"({"cursor":0,"raised":{}})"},
      {R"({"cursor":7,"raised":{"e":{"z":1,"a":2}},"other":true})", R"({"cursor":7,"raised":{"e":{"a":2,"z":1}}})"},
      {R"({"cursor":"7","raised":[]})", R"({"cursor":0,"raised":{}})"},
      {R"({"cursor":-2})", R"({"cursor":-2,"raised":{}})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.before));
    PassFixture f;
    PassFixture::write(f.files.state, c.before);
    auto result = f.pass();
    EXPECT_FALSE(result.busy);
    EXPECT_EQ(PassFixture::read(f.files.state), c.after);
    EXPECT_FALSE(std::filesystem::exists(reporter::state_temp_path(f.files)));
  }
  PassFixture missing;
  (void)missing.pass();
  EXPECT_EQ(PassFixture::read(missing.files.state), R"({"cursor":0,"raised":{}})");
}

}  // namespace
}  // namespace kelvane::support
