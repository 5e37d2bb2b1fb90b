#include "kelvane/vetora/decisions.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/core/sync.hpp"
#include "scripted_transport.hpp"

namespace kelvane::support {
namespace {

using reporter::Decided;
using reporter::Expired;
using reporter::OutcomeSent;
using reporter::PassNote;
using reporter::Reported;
using reporter::Unverified;
using Notes = std::vector<PassNote>;

constexpr std::string_view DEVICE_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view SIGNED_AT = "2025-06-15T15:00:00Z";

std::string base64(std::span<uint8_t const> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string request_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return id;
}
std::string text_of(json::Value const& value, std::string_view key) {
  auto const* object = std::get_if<json::Object>(&value.data);
  json::Value const* found = object != nullptr ? json::find(*object, key) : nullptr;
  return found != nullptr && found->kind() == json::Kind::String ? std::get<std::string>(found->data) : "";
}
std::string hash_of(int n) { return std::string(63, 'a') + static_cast<char>('0' + n % 10); }

// A pass fixture whose service holds a device key and a list of decision pages to hand out.
struct PollFixture : PassFixture {
  std::array<uint8_t, 32> seed{};
  std::vector<std::string> pages;  // answered in turn; then empty pages with cursor 0
  std::size_t next_page = 0;

  PollFixture() {
    seed.fill(9);
    config.device_keys = {{std::string(DEVICE_ID), base64(sync::ed25519_public_key(seed))}};
    service.handler = [this](SentRequest const& r) -> std::optional<Reply> {
      if (!r.path.starts_with("decisions")) return std::nullopt;
      std::string page = next_page < pages.size() ? pages[next_page] : R"({"events":[],"cursor":0})";
      ++next_page;
      return ScriptedService::json_reply(200, page);
    };
  }

  std::string decided(int n, std::string_view choice, std::string_view comment = "",
                      std::optional<std::string> hash = std::nullopt) {
    std::string h = hash.value_or(hash_of(n));
    std::string message = canon::decision_message(request_id(n), h, choice, SIGNED_AT, DEVICE_ID);
    std::string signature = base64(sync::ed25519_sign(seed, std::span(reinterpret_cast<uint8_t const*>(message.data()),
                                                                       message.size())));
    json::Object decision{{"choice", json::Value{std::string(choice)}}, {"signed_at", json::Value{std::string(SIGNED_AT)}},
                          {"device_id", json::Value{std::string(DEVICE_ID)}}, {"signature", json::Value{signature}},
                          {"comment", json::Value{std::string(comment)}}};
    json::Object request{{"id", json::Value{request_id(n)}}, {"content_hash", json::Value{h}},
                         {"decision", json::Value{std::move(decision)}}};
    std::string line;
    usage::write_json_line(json::Value{json::Object{{"kind", json::Value{std::string("decided")}},
                                                    {"request", json::Value{std::move(request)}}}},
                           line);
    line.pop_back();
    return line;
  }
  static std::string expired(int n) {
    return R"({"kind":"expired","request":{"id":")" + request_id(n) + "\"}}";
  }
  static std::string page(std::vector<std::string> const& events, std::string_view cursor) {
    std::string out = R"({"events":[)";
    for (std::size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
    return out + R"(],"cursor":)" + std::string(cursor) + "}";
  }

  // A raised record for request n, raised `age` seconds ago.
  json::Value record(int n, int64_t age = 60, bool with_outcome = true) const {
    json::Object r{{"id", json::Value{request_id(n)}}, {"hash", json::Value{hash_of(n)}},
                   {"at", json::Value{static_cast<uint64_t>(clock.now_ms / 1000 - age)}}, {"keep", json::Value{true}}};
    if (with_outcome) r.push_back({"outcome", parsed(R"({"status":"done","text":"Ran."})")});
    return json::Value{std::move(r)};
  }
  void seed_state(int64_t cursor, json::Object raised) {
    reporter::save_state(files.state, reporter::ReporterState{cursor, std::move(raised)});
  }
  reporter::ReporterState state() const { return reporter::load_state(files.state); }
  std::vector<std::string> record_keys() const {
    std::vector<std::string> keys;
    for (auto const& m : state().raised) keys.push_back(m.key);
    return keys;
  }
};

TEST(Decisions, ApprovedWithAnOutcomeIsPostedAndForgotten) {
  PollFixture f;
  f.seed_state(0, {{"e1", f.record(1)}});
  f.pages = {PollFixture::page({f.decided(1, "approve", "fine")}, "4")};
  auto result = f.pass(/*poll=*/true);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.notes, (Notes{Decided{"e1", "fine", canon::Effect::Approve}, OutcomeSent{"e1"}}));
  EXPECT_EQ(f.service.paths(), (std::vector<std::string>{"GET decisions?after=0&limit=100", "GET decisions?after=4&limit=100",
                                                         "POST requests/" + request_id(1) + "/outcome"}));
  EXPECT_EQ(f.service.sent[2].body, R"({"status":"done","text":"Ran."})");
  EXPECT_EQ(f.state(), (reporter::ReporterState{4, {}}));
}

TEST(Decisions, DeniedExpiredAndApprovedWithoutOutcomeAreRemovedWithoutPosting) {
  PollFixture f;
  f.seed_state(10, {{"e1", f.record(1)}, {"e2", f.record(2)}, {"e3", f.record(3, 60, false)}, {"e4", f.record(4)}});
  f.pages = {PollFixture::page({f.decided(1, "deny", "no"), PollFixture::expired(2), f.decided(3, "approve")}, "11")};
  auto result = f.pass(true);
  EXPECT_EQ(result.notes, (Notes{Decided{"e1", "no", canon::Effect::Deny}, Expired{"e2"},
                                 Decided{"e3", "", canon::Effect::Approve}}));
  EXPECT_EQ(f.service.paths(), (std::vector<std::string>{"GET decisions?after=10&limit=100",
                                                         "GET decisions?after=11&limit=100"}));
  EXPECT_EQ(f.record_keys(), std::vector<std::string>{"e4"});  // still waiting, kept whole
  auto line = [](json::Value const& v) {
    std::string out;
    usage::write_json_line(v, out);
    return out;
  };
  EXPECT_EQ(line(f.state().raised[0].value), line(f.record(4)));
}

TEST(Decisions, OnlyTheFirstAnswerToARequestCounts) {
  PollFixture f;
  f.seed_state(0, {{"e1", f.record(1, 60, false)}});
  f.pages = {PollFixture::page({f.decided(1, "deny", "first"), f.decided(1, "approve", "second"), PollFixture::expired(1)},
                               "3")};
  EXPECT_EQ(f.pass(true).notes, (Notes{Decided{"e1", "first", canon::Effect::Deny}}));
}

TEST(Decisions, AnUnverifiedAnswerLeavesTheRecordForALaterOne) {
  PollFixture f;
  f.seed_state(0, {{"e1", f.record(1)}});
  f.pages = {PollFixture::page({f.decided(1, "approve", "forged", std::string(64, 'b')),  // signed over another hash
                                f.decided(1, "deny", "real")},
                               "2")};
  auto result = f.pass(true);
  EXPECT_EQ(result.notes, (Notes{Unverified{"e1"}, Decided{"e1", "real", canon::Effect::Deny}}));
}

TEST(Decisions, TheRecordsOwnChoicesDecideTheEffect) {
  PollFixture f;
  json::Value record = f.record(1);
  std::get<json::Object>(record.data)
      .push_back({"choices", parsed(R"([{"id":"ok","effect":"approve"},{"id":"concern","effect":"deny"}])")});
  f.seed_state(0, {{"e1", record}});
  f.pages = {PollFixture::page({f.decided(1, "approve"), f.decided(1, "concern")}, "2")};
  EXPECT_EQ(f.pass(true).notes, (Notes{Unverified{"e1"}, Decided{"e1", "", canon::Effect::Deny}}));
}

// A notice the service took is remembered with what its answer is checked against, so the
// owner's signed answer to it is applied by a later poll; a notice refused is not remembered.
TEST(Decisions, ANoticeTheServiceTookIsAnsweredThroughTheStream) {
  PollFixture f;
  std::string_view const choices = R"([{"effect":"approve","id":"ok","label":"OK"},{"effect":"deny","id":"concern","label":"Raise concern"}])";
  f.enqueue(request("e1", R"({"choices":)" + std::string(choices) + R"(,"title":"Bash: git push --force"})"));
  ASSERT_EQ(f.pass().notes, (Notes{Reported{"e1", request_id(1)}}));
  reporter::ReporterState const state = f.state();
  ASSERT_EQ(state.raised.size(), 1u);
  json::Value const& record = state.raised[0].value;
  EXPECT_EQ(state.raised[0].key, "e1");
  EXPECT_EQ(text_of(record, "id"), request_id(1));
  std::string const hash = text_of(record, "hash");
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(*json::find(std::get<json::Object>(record.data), "choices"), parsed(choices));
  EXPECT_EQ(*json::find(std::get<json::Object>(record.data), "at"), json::Value{uint64_t{1'750'000'000}});
  EXPECT_EQ(json::find(std::get<json::Object>(record.data), "outcome"), nullptr);  // posted with the notice

  f.pages = {PollFixture::page({f.decided(1, "concern", "Not on main.", hash)}, "1")};
  EXPECT_EQ(f.pass(true).notes, (Notes{Decided{"e1", "Not on main.", canon::Effect::Deny}}));
  EXPECT_TRUE(f.state().raised.empty());

  PollFixture refused;
  refused.service.handler = [](SentRequest const& r) -> std::optional<Reply> {
    if (r.path != "requests") return std::nullopt;
    return ScriptedService::json_reply(422, R"({"error":"invalid"})");
  };
  refused.enqueue(request("e1"));
  (void)refused.pass();
  EXPECT_TRUE(refused.state().raised.empty());
}

TEST(Decisions, CommentsAreCutToTwoThousandCharacters) {
  PollFixture f;
  f.seed_state(0, {{"e1", f.record(1, 60, false)}});
  std::string comment;
  for (int i = 0; i < 2500; ++i) comment += "\xC3\xA9";  // two bytes each
  f.pages = {PollFixture::page({f.decided(1, "deny", comment)}, "1")};
  auto result = f.pass(true);
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_EQ(std::get<Decided>(result.notes[0]).comment, comment.substr(0, 4000));
}

TEST(Decisions, TheCursorFollowsPagesOnlyForward) {
  struct Case {
    std::string name;
    int64_t saved;
    std::vector<std::string> pages;
    std::vector<std::string> gets;  // the "after" values asked for
    int64_t cursor;
  } const cases[] = {
      {"greater cursors are followed", 5,
       {PollFixture::page({PollFixture::expired(77)}, "8"), PollFixture::page({PollFixture::expired(78)}, "9"),
        PollFixture::page({}, "9")},
       {"5", "8", "9"}, 9},
      {"a page with events but no greater cursor ends it", 5,
       {PollFixture::page({PollFixture::expired(77)}, "5"), PollFixture::page({}, "50")}, {"5"}, 5},
      {"a smaller cursor never moves it back", 5, {PollFixture::page({PollFixture::expired(77)}, "2")}, {"5"}, 5},
      {"an empty page with a greater cursor still moves it", 5, {PollFixture::page({}, "12")}, {"5"}, 12},
      {"no events array: only the cursor", 5, {R"({"events":{},"cursor":7})"}, {"5"}, 7},
      {"a cursor that is no whole number stays", 5,
       {PollFixture::page({PollFixture::expired(77)}, "\"9\""), PollFixture::page({}, "50")}, {"5"}, 5},
      {"a float cursor stays", 5, {PollFixture::page({PollFixture::expired(77)}, "9.0")}, {"5"}, 5},
      {"a cursor beyond 64 bits stays", 5, {PollFixture::page({}, "9223372036854775808")}, {"5"}, 5},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    PollFixture f;
    f.seed_state(c.saved, {});
    f.pages = c.pages;
    auto result = f.pass(true);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.notes.empty());  // events for unknown ids are skipped silently
    std::vector<std::string> gets;
    for (auto const& r : f.service.sent) gets.push_back(r.path.substr(16, r.path.find('&') - 16));
    EXPECT_EQ(gets, c.gets);
    EXPECT_EQ(f.state().cursor, c.cursor);
  }
}

TEST(Decisions, RefusedOutcomesAreNotPostedAgainButFailedOnesAre) {
  struct Case {
    uint16_t status;
    std::optional<std::string> error;
    bool still_due;
  } const cases[] = {
      {404, std::nullopt, false},
      {422, std::nullopt, false},
      {500, "Vetora answered 500 http", true},
      {429, "Vetora answered 429 http", true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.status);
    PollFixture f;
    f.seed_state(0, {{"e1", f.record(1)}});
    f.pages = {PollFixture::page({f.decided(1, "approve")}, "1")};
    auto base = f.service.handler;
    f.service.handler = [&](SentRequest const& r) -> std::optional<Reply> {
      if (r.path.ends_with("/outcome")) return ScriptedService::json_reply(c.status, "");
      return base(r);
    };
    auto result = f.pass(true);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(f.record_keys(), c.still_due ? std::vector<std::string>{"e1"} : std::vector<std::string>{});
    // The next polling pass posts it again only when it is still due.
    f.service.sent.clear();
    f.service.handler = base;
    auto next = f.pass(true);
    EXPECT_EQ(f.service.sent.back().path.ends_with("/outcome"), c.still_due);
    EXPECT_EQ(next.notes, c.still_due ? Notes{OutcomeSent{"e1"}} : Notes{});
    EXPECT_TRUE(f.record_keys().empty());
  }
}

TEST(Decisions, AnUnreachableStreamStillPostsOutcomesPrunesAndSaves) {
  PollFixture f;
  json::Value due = f.record(1);
  std::get<json::Object>(due.data).push_back({"answered", json::Value{true}});
  std::get<json::Object>(due.data).push_back({"outcome_due", json::Value{true}});
  f.seed_state(3, {{"e1", due}, {"e2", f.record(2, 8 * 86400 + 1)}, {"e3", f.record(3)}});
  f.service.handler = [](SentRequest const& r) -> std::optional<Reply> {
    if (r.path.starts_with("decisions")) return Reply(std::unexpected(std::string("offline")));
    return std::nullopt;
  };
  auto result = f.pass(true);
  EXPECT_EQ(result.error, "Vetora could not be reached: offline");
  EXPECT_EQ(result.notes, (Notes{OutcomeSent{"e1"}}));
  EXPECT_EQ(f.record_keys(), std::vector<std::string>{"e3"});
  EXPECT_EQ(f.state().cursor, 3);
}

TEST(Decisions, OldRecordsGoAfterEightDaysWhateverTheirState) {
  PollFixture f;
  json::Object raised;
  raised.push_back({"no-at", json::Value{json::Object{{"id", json::Value{request_id(1)}}}}});
  raised.push_back({"eight-days", f.record(2, 8 * 86400)});
  raised.push_back({"eight-days-and-a-second", f.record(3, 8 * 86400 + 1)});
  json::Value undelivered = f.record(4, 9 * 86400);
  std::get<json::Object>(undelivered.data).push_back({"answered", json::Value{true}});
  std::get<json::Object>(undelivered.data).push_back({"outcome_due", json::Value{true}});
  raised.push_back({"undelivered-old", undelivered});
  f.seed_state(0, raised);
  f.service.handler = [](SentRequest const& r) -> std::optional<Reply> {
    if (r.path.ends_with("/outcome")) return ScriptedService::json_reply(503, "");
    return std::nullopt;
  };
  (void)f.pass(true);
  EXPECT_EQ(f.record_keys(), std::vector<std::string>{"eight-days"});
}

TEST(Decisions, OutcomesDueInKeyOrderAndRecordIdsThatAreNoIds) {
  json::Object raised{{"b", parsed(R"({"outcome_due":true})")},
                      {"a", parsed(R"({"outcome_due":true})")},
                      {"c", parsed(R"({"outcome_due":"yes"})")},
                      {"d", parsed(R"({"outcome_due":false})")}};
  EXPECT_EQ(reporter::outcomes_due(raised), (std::vector<std::string>{"a", "b"}));

  // An id that is not the service's cannot become part of a request path.
  PollFixture f;
  f.seed_state(0, {{"e1", parsed(R"({"id":"../../admin","answered":true,"outcome_due":true,"outcome":{}})")}});
  auto result = f.pass(true);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(f.service.paths(), std::vector<std::string>{"GET decisions?after=0&limit=100"});
  EXPECT_TRUE(f.record_keys().empty());
}

TEST(Decisions, NoPollUnlessAskedAndTheOutboxWentWell) {
  PollFixture f;
  f.seed_state(0, {{"e1", f.record(1)}});
  (void)f.pass(/*poll=*/false);
  EXPECT_TRUE(f.service.sent.empty());
  EXPECT_EQ(f.record_keys(), std::vector<std::string>{"e1"});

  f.enqueue(activity("A", 1, "x"));
  auto base = f.service.handler;
  f.service.handler = [&](SentRequest const& r) -> std::optional<Reply> {
    if (r.path == "activity") return ScriptedService::json_reply(500, "");
    return base(r);
  };
  auto result = f.pass(true);
  EXPECT_EQ(result.error, "Vetora answered 500 http");
  EXPECT_EQ(f.service.paths(), std::vector<std::string>{"POST activity"});
}

TEST(Decisions, TheDeadlineStopsPagesAndOutcomesButNotThePrune) {
  PollFixture f;
  f.seed_state(0, {{"e1", f.record(1)}, {"e2", f.record(2)}, {"old", f.record(3, 9 * 86400)}});
  f.pages = {PollFixture::page({f.decided(1, "approve"), f.decided(2, "approve")}, "2")};
  auto base = f.service.handler;
  f.service.handler = [&](SentRequest const& r) -> std::optional<Reply> {
    f.clock.advance_ms(15'000);
    return base(r);
  };
  auto result = f.pass(true);
  // The first page at 0 s, the second at 15 s; at 30 s the 20 s deadline has passed, so no outcome starts.
  EXPECT_EQ(f.service.paths(), (std::vector<std::string>{"GET decisions?after=0&limit=100",
                                                         "GET decisions?after=2&limit=100"}));
  EXPECT_EQ(result.notes.size(), 2u);
  EXPECT_EQ(f.record_keys(), (std::vector<std::string>{"e1", "e2"}));  // both still due; the old one pruned
  EXPECT_EQ(f.state().cursor, 2);
}

}  // namespace
}  // namespace kelvane::support
