// The reporter against the fake Vetora service over HTTPS: the service is a second
// implementation of canonical JSON, content hashes and decision signing, written in Node.
#include <gtest/gtest.h>

#include <random>

#include "kelvane/json/json_write.hpp"
#include "kelvane/peers/vetora_service.hpp"
#include "kelvane/support/tls_peer.hpp"
#include "kelvane/vetora/decisions.hpp"
#include "kelvane/vetora/report.hpp"
#include "scripted_transport.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;
using peers::text_of;
using reporter::Counted;
using reporter::Decided;
using reporter::Expired;
using reporter::OutcomeSent;
using reporter::PassNote;
using reporter::Refused;
using reporter::Reported;
using reporter::Unverified;
using Notes = std::vector<PassNote>;

std::string compact(json::Value const& value) {
  std::string out;
  json::write_value(value, out);
  return out;
}

json::Value const& member(json::Value const& value, std::string_view key) {
  static json::Value const none{std::string("(absent)")};
  auto const* object = std::get_if<json::Object>(&value.data);
  json::Value const* found = object != nullptr ? json::find(*object, key) : nullptr;
  return found != nullptr ? *found : none;
}

json::Array const& items(json::Value const& value) {
  static json::Array const none;
  auto const* array = std::get_if<json::Array>(&value.data);
  return array != nullptr ? *array : none;
}

// ---- generated values ----

// Texts built from the characters where canonical writers go wrong: escapes, control
// characters, DEL, the slash, white space of every kind at the ends, multi-byte characters.
struct Generator {
  std::mt19937_64 random{20260501};

  std::string text() {
    static std::string_view const pieces[] = {
        "a", "B", "z", "_", " ", "\"", "\\", "/", "\t", "\n", "\r", "\b", "\f", std::string_view("\0", 1), "\x01",
        "\x1f", "\x7f", "\xC3\xA9", "\xC2\xA0", "\xC2\x85", "\xE2\x80\xA8", "\xE3\x80\x80", "\xEF\xBB\xBF",
        "\xF0\x9F\x98\x80", "source", "title", "0", "-"};
    std::string out;
    for (int n = static_cast<int>(random() % 7); n > 0; --n) out += pieces[random() % std::size(pieces)];
    return out;
  }

  json::Value value(int depth) {
    switch (random() % (depth > 3 ? 7 : 10)) {
      case 0: return json::Value{};
      case 1: return json::Value{random() % 2 == 0};
      case 2: {
        static uint64_t const edges[] = {0, 1, 9, 10, 4'294'967'296, UINT64_MAX, uint64_t{1} << 63};
        return json::Value{random() % 2 ? edges[random() % std::size(edges)] : random()};
      }
      case 3: {
        static int64_t const edges[] = {-1, -10, INT64_MIN, INT64_MIN + 1};
        return json::Value{random() % 2 ? edges[random() % std::size(edges)] : -static_cast<int64_t>(random() >> 2) - 1};
      }
      case 4: return random() % 8 == 0 ? json::Value{2.5} : json::Value{text()};
      case 5: return random() % 10 == 0 ? json::Value{json::BigInteger{"18446744073709551616"}} : json::Value{text()};
      case 6: return json::Value{text()};
      case 7: case 8: {
        json::Object object;
        for (int n = static_cast<int>(random() % 5); n > 0; --n) object.push_back({key(), value(depth + 1)});
        return json::Value{std::move(object)};
      }
      default: {
        json::Array array;
        for (int n = static_cast<int>(random() % 4); n > 0; --n) array.push_back(value(depth + 1));
        return json::Value{std::move(array)};
      }
    }
  }

  // Keys that share prefixes and differ by case and by multi-byte characters.
  std::string key() {
    static std::string_view const keys[] = {"a", "ab", "abc", "B", "b", "\xC3\xA9", "\xC3\xA9t", "Z", "_", "source",
                                            "source_ref", "\x7f", ""};
    std::string k(keys[random() % std::size(keys)]);
    return random() % 4 == 0 ? k + text() : k;
  }

  // A stored request: some of the hashed members, typed right or wrong, with white space.
  json::Value request() {
    static std::string_view const members[] = {"source_ref", "kind", "title", "summary", "detail", "facts",
                                               "command", "diff", "impact", "context", "choices", "expires_at",
                                               "mode", "result"};
    json::Object object;
    for (std::string_view name : members) {
      if (random() % 3 == 0) continue;
      json::Value v = random() % 3 == 0 ? value(2) : json::Value{" \xE3\x80\x80" + text() + "\xC2\x85 "};
      if (name == "impact" && random() % 2 == 0) {
        json::Object impact;
        for (std::string_view k : {"level", "reversible", "targets", "risks", "blast_radius", "other"})
          if (random() % 2 == 0) impact.push_back({std::string(k), value(3)});
        v = json::Value{std::move(impact)};
      }
      object.push_back({std::string(name), std::move(v)});
    }
    return json::Value{std::move(object)};
  }
};

class Service : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
    service_ = std::make_unique<peers::VetoraService>(test_pki().server_cert, test_pki().server_key,
                                                      test_pki().ca_file, base_);
    ASSERT_EQ(service_->error(), "");
    f_.config.address = service_->address();
    f_.config.source = "kelvane";
    json::Value device = service_->control("device");
    device_id_ = text_of(device, "id");
    f_.config.device_keys = {{device_id_, text_of(device, "key")}};
    control("set", R"({"now":)" + std::to_string(f_.clock.now_ms / 1000) + "}");
  }

  json::Value control(std::string_view command, std::string const& body = "{}") {
    json::Value answer = service_->control(command, body);
    EXPECT_EQ(text_of(answer, "error"), "") << command;
    return answer;
  }

  transport::HttpsTransport https(std::string_view key = "vsk_test", std::string_view organization = "") {
    auto endpoint = reporter::new_endpoint(service_->address(), key, organization);
    EXPECT_TRUE(endpoint) << endpoint.error();
    transport::HttpsTransport made{std::move(*endpoint)};
    made.settings.ca_file = test_pki().ca_file;
    made.settings.timeouts = {5000ms, 2000ms, 3000ms};
    return made;
  }

  reporter::PassResult pass(bool poll = false, std::string_view key = "vsk_test") {
    transport::HttpsTransport owner = https(key);
    platform::Clock c = f_.clock.clock();
    return reporter::run_pass(f_.config, transport::https_transport(owner), f_.files,
                              reporter::deadline_after(c, 20'000), poll, c);
  }

  // What the service was sent below its API root: "METHOD path".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    json::Value const log = control("log");
    for (json::Value const& entry : items(member(log, "log")))
      out.push_back(text_of(entry, "method") + " " + text_of(entry, "path"));
    return out;
  }
  std::vector<json::Value> bodies() {
    std::vector<json::Value> out;
    json::Value const log = control("log");
    for (json::Value const& entry : items(member(log, "log")))
      out.push_back(parsed(text_of(entry, "body").empty() ? "null" : text_of(entry, "body")));
    return out;
  }

  void knob(std::string const& json) { control("knob", json); }

  std::string base_;
  NoProxyEnvironment no_proxy_;
  PassFixture f_;
  std::unique_ptr<peers::VetoraService> service_;
  std::string device_id_;
};

// ---- canonical JSON and hashes, two implementations ----

TEST_F(Service, CanonicalJsonAndHashesAgreeOverGeneratedValues) {
  Generator generate;
  std::vector<json::Value> values;
  for (int i = 0; i < 300; ++i) values.push_back(i % 2 == 0 ? generate.value(0) : generate.request());
  json::Value const choices = generate.value(1);
  std::string const source = "kelvane \xC3\xA9";
  std::string const stamp = "2026-05-01T12:00:00Z";
  json::Object request{{"values", json::Value{json::Array(values)}},
                       {"source", json::Value{source}},
                       {"expires_at", json::Value{stamp}},
                       {"choices", choices}};
  json::Value answer = control("canon", compact(json::Value{std::move(request)}));
  json::Array const& results = items(member(answer, "results"));
  ASSERT_EQ(results.size(), values.size());
  int floats = 0, hashed = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(compact(values[i]));
    std::string ours;
    auto written = canon::write_json(values[i], ours);
    if (written) {
      EXPECT_EQ(text_of(results[i], "canonical"), ours);
    } else {
      ++floats;
      EXPECT_EQ(written.error(), canon::FLOAT_ERROR);
      EXPECT_EQ(text_of(results[i], "error"), canon::FLOAT_ERROR);
    }
    auto hash = canon::request_hash(values[i], source, stamp, choices);
    if (hash) {
      ++hashed;
      EXPECT_EQ(text_of(results[i], "request_hash"), *hash);
    } else {
      EXPECT_EQ(text_of(results[i], "request_hash_error"), hash.error());
    }
  }
  // The generator reaches both outcomes.
  EXPECT_GT(floats, 10);
  EXPECT_GT(hashed, 10);
}

// ---- decisions signed by the service ----

TEST_F(Service, DecisionsSignedByTheServiceAreChecked) {
  std::string const id = "3f2b8c1e-0d4a-4c55-9e61-2a7b9c0d1e2f";
  std::string const hash(64, 'c');
  std::string const upper(64, 'C');
  json::Value const defaults{};
  json::Value const ship = parsed(R"([{"id":"ship"}])");
  struct Case {
    std::string name, command;
    json::Value const* stored;
    std::optional<canon::Effect> effect;
    std::string expected_hash;
  } const cases[] = {
      {"approve", R"({"choice":"approve"})", &defaults, canon::Effect::Approve, hash},
      {"deny", R"({"choice":"deny","comment":"no"})", &defaults, canon::Effect::Deny, hash},
      {"the hash in upper case", R"({"choice":"approve","content_hash":")" + upper + R"(","sign_hash":")" + upper + "\"}",
       &defaults, std::nullopt, upper},
      {"signed over another hash", R"({"choice":"approve","sign_hash":")" + std::string(64, 'd') + "\"}", &defaults,
       std::nullopt, hash},
      {"an unknown device", R"({"choice":"approve","device":"stranger"})", &defaults, std::nullopt, hash},
      {"a choice whose effect is null", R"({"choice":"ship"})", &ship, std::nullopt, hash},
      {"a signature that is no base64", R"({"choice":"approve","signature":"bad-base64"})", &defaults, std::nullopt,
       hash},
      {"a scalar that is not reduced", R"({"choice":"approve","signature":"unreduced"})", &defaults, std::nullopt,
       hash},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = c.command;
    command.insert(1, R"("id":")" + id + R"(","content_hash":")" + hash + "\",");
    // A later "content_hash" in the command replaces the first one in the service's reading.
    json::Value event = control("sign", command);
    EXPECT_EQ(canon::verify_decision(member(event, "request"), f_.config.device_keys, id, c.expected_hash, *c.stored),
              c.effect);
  }
}

// ---- passes over HTTPS ----

TEST_F(Service, ActivityIsCountedInRunsOfOneKind) {
  for (auto [kind, id] : {std::pair{"A", "1"}, {"A", "2"}, {"A", "3"}, {"B", "4"}, {"B", "5"}, {"A", "6"}})
    f_.enqueue(activity(kind, 1'700'000'000, id));
  auto result = pass();
  EXPECT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.notes, (Notes{Counted{{"1", "2", "3"}}, Counted{{"4", "5"}}, Counted{{"6"}}}));
  EXPECT_EQ(sent(), std::vector<std::string>(3, "POST /api/v1/activity"));
  auto posted = bodies();
  EXPECT_EQ(compact(posted[0]), R"({"at":"2023-11-14T22:13:20Z","count":3,"kind":"A"})");
  EXPECT_EQ(compact(posted[1]), R"({"at":"2023-11-14T22:13:20Z","count":2,"kind":"B"})");
  EXPECT_EQ(compact(posted[2]), R"({"at":"2023-11-14T22:13:20Z","count":1,"kind":"A"})");
}

TEST_F(Service, TenThousandAndOneEntriesAreTwoRequests) {
  std::string lines;
  for (int i = 0; i < 10'001; ++i) lines += reporter::write_line(activity("agent.tool.low", 5, std::to_string(i))) + "\n";
  PassFixture::write(f_.files.outbox, lines);
  auto result = pass();
  EXPECT_FALSE(result.error);
  auto posted = bodies();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(member(posted[0], "count"), json::Value{uint64_t{10'000}});
  EXPECT_EQ(member(posted[1], "count"), json::Value{uint64_t{1}});
}

TEST_F(Service, AReportFromAnAuditEntryIsStoredWithTheSameHash) {
  auto report = agent::build_report(parsed(
      R"({"id":"e1","event":"run","severity":"high","reasons":["deletes files"],"command":"rm -rf build \u00e9\t",)"
      R"("who":"Claude","client":"claude-code","item":"Deploy key","exit":0,"seconds":3,"max_minutes":2,)"
      R"("stdout_bytes":99999,"time":1700000000})"));
  ASSERT_TRUE(report);
  f_.enqueue(*report);
  f_.enqueue(request("e2", R"({"title":"  padded title\u3000","facts":{"b":"1","a":"\u0001"},"impact":"x"})"));
  auto result = pass();
  EXPECT_FALSE(result.error) << *result.error;
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_EQ(std::get<Reported>(result.notes[0]).entry, "e1");
  EXPECT_TRUE(canon::is_uuid(std::get<Reported>(result.notes[0]).id));
  EXPECT_EQ(std::get<Reported>(result.notes[1]).entry, "e2");
  json::Value const posted = bodies()[0];
  EXPECT_EQ(member(posted, "choices"), json::Value{std::string("(absent)")});
  EXPECT_EQ(member(posted, "expires_in"), json::Value{std::string("(absent)")});
  EXPECT_EQ(member(posted, "mode"), json::Value{std::string("notice")});
  EXPECT_EQ(member(member(posted, "result"), "status"), json::Value{std::string("done")});
}

TEST_F(Service, TheHeadersCarryTheKeyAndTheOvixOrganisation) {
  f_.enqueue(activity("A", 1, "1"));
  auto endpoint_owner = https("ovix_pat_abc", "");
  platform::Clock c = f_.clock.clock();
  (void)reporter::run_pass(f_.config, transport::https_transport(endpoint_owner), f_.files,
                           reporter::deadline_after(c, 20'000), false, c);
  json::Value const log = control("log");
  json::Value const headers = member(items(member(log, "log")).at(0), "headers");
  std::vector<std::string> pairs;
  json::Array const& raw = items(headers);
  for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
    pairs.push_back(std::get<std::string>(raw[i].data) + ": " + std::get<std::string>(raw[i + 1].data));
  std::vector<std::string> const expected = {"Host: 127.0.0.1:" + std::to_string(service_->port()),
                                             "User-Agent: Kelvane/0.17.2",
                                             "Authorization: Source ovix_pat_abc",
                                             "Content-Type: application/json",
                                             "Accept: application/json",
                                             "X-Ovix-Org: jux",
                                             "Content-Length: 50"};
  EXPECT_EQ(pairs, expected);
}

TEST_F(Service, NoticeAnswersThatFailTheChecksAreRefused) {
  struct Case {
    std::string mutate, refusal;
  } const cases[] = {
      {"id-upper", "Vetora's request id or time stamp is malformed."},
      {"stamp-offset", "Vetora's request id or time stamp is malformed."},
      {"stamp-month-13", "Vetora stamped the notice with a time in the future."},
      {"stamp-future", "Vetora stamped the notice with a time in the future."},
      {"hash-upper", "Vetora stored something other than what was sent (the content hash differs)."},
      {"hash-other", "Vetora stored something other than what was sent (the content hash differs)."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.mutate);
    control("reset");
    control("set", R"({"now":)" + std::to_string(f_.clock.now_ms / 1000) + "}");
    knob(R"({"endpoint":"requests","mutate":")" + c.mutate + "\"}");
    f_.enqueue(request("bent"));
    f_.enqueue(request("fine"));
    auto result = pass();
    EXPECT_FALSE(result.error);
    ASSERT_EQ(result.notes.size(), 2u);
    EXPECT_EQ(result.notes[0], PassNote(Refused{"bent", c.refusal}));
    EXPECT_EQ(std::get<Reported>(result.notes[1]).entry, "fine");
    EXPECT_EQ(result.waiting, 0u);
  }
}

TEST_F(Service, PermanentAndPassingFailures) {
  struct Case {
    std::string name, knob;
    std::optional<std::string> refusal;  // the first entry is refused and the second still sent
    std::optional<std::string> error;    // or the pass stops and both go back to the outbox
  } const cases[] = {
      {"409", R"({"endpoint":"requests","status":409,"body":"{\"error\":\"conflict\",\"message\":\"seen it\"}"})",
       "Vetora answered 409 conflict: seen it", std::nullopt},
      {"404 with no body", R"({"endpoint":"requests","status":404})", "Vetora answered 404 http", std::nullopt},
      {"500", R"({"endpoint":"requests","status":500,"body":"{\"error\":\"busy\",\"message\":\"later\"}"})",
       std::nullopt, "Vetora answered 500 busy: later"},
      {"200 that is not JSON", R"({"endpoint":"requests","status":200,"body":"<html>ok</html>"})", std::nullopt,
       "Vetora's answer was not JSON."},
      {"an answer without the request", R"({"endpoint":"requests","mutate":"no-request"})", std::nullopt,
       "Vetora's answer had no request."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    control("reset");
    control("set", R"({"now":)" + std::to_string(f_.clock.now_ms / 1000) + "}");
    knob(c.knob);
    f_.enqueue(request("first"));
    f_.enqueue(request("second"));
    auto result = pass();
    EXPECT_EQ(result.error, c.error);
    if (c.refusal) {
      ASSERT_EQ(result.notes.size(), 2u);
      EXPECT_EQ(result.notes[0], PassNote(Refused{"first", *c.refusal}));
      EXPECT_EQ(result.waiting, 0u);
    } else {
      EXPECT_TRUE(result.notes.empty());
      EXPECT_EQ(result.waiting, 2u);
      EXPECT_EQ(PassFixture::read(f_.files.outbox),
                reporter::write_line(request("first")) + "\n" + reporter::write_line(request("second")) + "\n");
      (void)std::filesystem::remove(f_.files.outbox);
    }
  }
}

TEST_F(Service, ASlowServiceIsNoAnswerAndTheEntriesWait) {
  knob(R"({"endpoint":"activity","delay_ms":4000,"mutate":"none"})");
  f_.enqueue(activity("A", 1, "1"));
  auto result = pass();
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("Vetora could not be reached: ")) << *result.error;
  EXPECT_EQ(result.waiting, 1u);
}

TEST_F(Service, AWrongSourceKeyStopsThePass) {
  control("set", R"({"source_key":"vsk_right"})");
  f_.enqueue(activity("A", 1, "1"));
  auto refused = pass(false, "vsk_wrong");
  EXPECT_EQ(refused.error, "Vetora answered 401 unauthorized: unknown source key");
  EXPECT_EQ(refused.waiting, 1u);
  EXPECT_EQ(pass(false, "vsk_right").notes, (Notes{Counted{{"1"}}}));
}

// The HTTPS transport with something done after each request it carries.
struct Wrapped {
  reporter::Transport inner;
  std::function<void()> after;

  reporter::Transport transport() {
    return reporter::Transport{[](void* self, std::string_view method, std::string_view path,
                                  std::optional<std::string_view> body) {
                                 auto& w = *static_cast<Wrapped*>(self);
                                 auto answer = reporter::send(w.inner, method, path, body);
                                 w.after();
                                 return answer;
                               },
                               this};
  }
};

TEST_F(Service, TheDeadlineAndWriteBackAfterNewAppends) {
  f_.enqueue(activity("A", 1, "1"));
  f_.enqueue(activity("B", 1, "2"));
  f_.enqueue(activity("C", 1, "3"));
  transport::HttpsTransport owner = https();
  Wrapped slow{transport::https_transport(owner), [&] {
                 f_.clock.advance_ms(12'000);  // each request seems to take 12 s of the 20
                 ASSERT_TRUE(reporter::enqueue(f_.files, activity("N", 1, "new")));
               }};
  platform::Clock c = f_.clock.clock();
  auto result = reporter::run_pass(f_.config, slow.transport(), f_.files, reporter::deadline_after(c, 20'000), true, c);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.notes, (Notes{Counted{{"1"}}, Counted{{"2"}}}));
  EXPECT_EQ(sent(), std::vector<std::string>(2, "POST /api/v1/activity"));  // no third request, no poll
  EXPECT_EQ(PassFixture::read(f_.files.outbox), reporter::write_line(activity("N", 1, "new")) + "\n" +
                                                    reporter::write_line(activity("N", 1, "new")) + "\n" +
                                                    reporter::write_line(activity("C", 1, "3")) + "\n");
  EXPECT_EQ(result.waiting, 3u);
}

TEST_F(Service, TheLockAndALeftSendingFile) {
  f_.enqueue(activity("NEW", 1, "new"));
  PassFixture::write(reporter::sending_path(f_.files), reporter::write_line(activity("OLD", 1, "old")) + "\n");
  PassFixture::write(reporter::lock_path(f_.files), "");
  auto age = [&](int64_t seconds) {
    auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(f_.clock.now_ms - seconds * 1000));
    std::filesystem::last_write_time(reporter::lock_path(f_.files), std::chrono::file_clock::from_sys(when));
  };
  age(119);
  auto held = pass();
  EXPECT_TRUE(held.busy);
  EXPECT_EQ(held.waiting, 2u);
  EXPECT_TRUE(sent().empty());
  age(121);
  EXPECT_EQ(pass().notes, (Notes{Counted{{"old"}}}));
  EXPECT_EQ(pass().notes, (Notes{Counted{{"new"}}}));
  EXPECT_EQ(sent(), std::vector<std::string>(2, "POST /api/v1/activity"));
}

// The service's events for records the reporter raised, and the outcome that follows.
class ServiceDecisions : public Service {
 protected:
  // A raised record for a request the service knows (or, with known false, does not).
  json::Value raise(std::string const& key, bool with_outcome = true, bool known = true) {
    std::string id = "0000000" + std::to_string(records_++) + "-0000-4000-8000-000000000000";
    std::string hash = std::string(63, 'e') + key.back();
    if (known) control("store", R"({"id":")" + id + R"(","hash":")" + hash + "\"}");
    json::Object record{{"id", json::Value{id}}, {"hash", json::Value{hash}},
                        {"at", json::Value{static_cast<uint64_t>(f_.clock.now_ms / 1000 - 30)}}};
    if (with_outcome) record.push_back({"outcome", parsed(R"({"status":"done","text":"Ran."})")});
    raised_.push_back({key, json::Value{record}});
    return json::Value{std::move(record)};
  }
  void seed(int64_t cursor = 0) { reporter::save_state(f_.files.state, reporter::ReporterState{cursor, raised_}); }
  void decide(json::Value const& record, std::string_view choice, std::string_view comment = "") {
    control("decide", R"({"id":")" + text_of(record, "id") + R"(","content_hash":")" + text_of(record, "hash") +
                          R"(","choice":")" + std::string(choice) + R"(","comment":")" + std::string(comment) + "\"}");
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (auto const& m : reporter::load_state(f_.files.state).raised) out.push_back(m.key);
    return out;
  }
  int records_ = 1;
  json::Object raised_;
};

TEST_F(ServiceDecisions, ApprovalsDenialsAndExpiries) {
  json::Value approved = raise("e1");
  json::Value denied = raise("e2");
  json::Value expired = raise("e3");
  json::Value waiting = raise("e4");
  seed();
  decide(approved, "approve", "looks fine");
  decide(denied, "deny", "why was this run?");
  control("expire", R"({"id":")" + text_of(expired, "id") + "\"}");
  decide(approved, "deny", "a second answer");  // skipped: e1 is answered already
  auto result = pass(/*poll=*/true);
  EXPECT_FALSE(result.error) << *result.error;
  EXPECT_EQ(result.notes, (Notes{Decided{"e1", "looks fine", canon::Effect::Approve},
                                 Decided{"e2", "why was this run?", canon::Effect::Deny}, Expired{"e3"},
                                 OutcomeSent{"e1"}}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/decisions?after=0&limit=100",
                                              "GET /api/v1/decisions?after=4&limit=100",
                                              "POST /api/v1/requests/" + text_of(approved, "id") + "/outcome"}));
  json::Value const log = control("log");
  json::Array const& outcomes = items(member(log, "outcomes"));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(text_of(outcomes[0], "body"), R"({"status":"done","text":"Ran."})");
  EXPECT_EQ(keys(), std::vector<std::string>{"e4"});
  EXPECT_EQ(reporter::load_state(f_.files.state).cursor, 4);
  (void)waiting;
}

TEST_F(ServiceDecisions, TheCursorPagesThroughTheStream) {
  json::Value record = raise("e1", false);
  seed();
  control("event", R"({"count":150,"raw":"{\"kind\":\"other\",\"request\":{\"id\":\"x\"}}"})");
  decide(record, "deny");
  auto result = pass(true);
  EXPECT_EQ(result.notes, (Notes{Decided{"e1", "", canon::Effect::Deny}}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/decisions?after=0&limit=100",
                                              "GET /api/v1/decisions?after=100&limit=100",
                                              "GET /api/v1/decisions?after=151&limit=100"}));
  EXPECT_EQ(reporter::load_state(f_.files.state).cursor, 151);
  EXPECT_TRUE(keys().empty());
}

TEST_F(ServiceDecisions, AForgedAnswerIsIgnoredAndTheRealOneApplies) {
  json::Value record = raise("e1", false);
  seed();
  control("decide", R"({"id":")" + text_of(record, "id") + R"(","content_hash":")" + text_of(record, "hash") +
                        R"(","choice":"approve","device":"stranger"})");
  decide(record, "deny", "real");
  EXPECT_EQ(pass(true).notes, (Notes{Unverified{"e1"}, Decided{"e1", "real", canon::Effect::Deny}}));
}

TEST_F(ServiceDecisions, AnOutcomeTheServiceRefusesWith404IsNotPostedAgain) {
  json::Value unknown = raise("e1", true, /*known=*/false);
  seed();
  decide(unknown, "approve");
  auto first = pass(true);
  EXPECT_FALSE(first.error);
  EXPECT_EQ(first.notes, (Notes{Decided{"e1", "", canon::Effect::Approve}, OutcomeSent{"e1"}}));
  EXPECT_TRUE(keys().empty());
  auto second = pass(true);
  EXPECT_TRUE(second.notes.empty());
  std::size_t outcome_posts = 0;
  for (auto const& line : sent()) outcome_posts += line.ends_with("/outcome");
  EXPECT_EQ(outcome_posts, 1u);
}

TEST_F(ServiceDecisions, AnOutcomeThatFailsWaitsForTheNextPoll) {
  json::Value record = raise("e1");
  seed();
  decide(record, "approve");
  knob(R"({"endpoint":"outcome","status":503})");
  auto first = pass(true);
  EXPECT_EQ(first.error, "Vetora answered 503 http");
  EXPECT_EQ(keys(), std::vector<std::string>{"e1"});
  auto second = pass(true);
  EXPECT_FALSE(second.error);
  EXPECT_EQ(second.notes, (Notes{OutcomeSent{"e1"}}));
  EXPECT_TRUE(keys().empty());
}

TEST_F(ServiceDecisions, OldRecordsArePruned) {
  raise("fresh");
  json::Value old = raise("old");
  std::get<json::Object>(raised_.back().value.data)[2].value = json::Value{uint64_t{1}};  // raised in 1970
  seed();
  (void)old;
  (void)pass(true);
  EXPECT_EQ(keys(), std::vector<std::string>{"fresh"});
}

class ServiceUnderAPath : public Service {
 protected:
  ServiceUnderAPath() { base_ = "/gw"; }
};

TEST_F(ServiceUnderAPath, RequestsGoBelowTheBasePath) {
  f_.enqueue(activity("A", 1, "1"));
  EXPECT_EQ(pass(true).notes, (Notes{Counted{{"1"}}}));
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /gw/api/v1/activity", "GET /gw/api/v1/decisions?after=0&limit=100"}));
}

}  // namespace
}  // namespace kelvane::support
