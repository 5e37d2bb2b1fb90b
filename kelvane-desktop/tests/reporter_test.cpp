// The desktop's reporting glue: VETORA.JSON, the settings item's check and the candidates, the
// reporter's rules a step at a time (passes, back-off, busy, notes, the status line), and the
// reporter thread against the fake Vetora service over HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/core/b32.hpp"
#include "kelvane/desktop/reporter_thread.hpp"
#include "kelvane/desktop/reporting_glue.hpp"
#include "kelvane/peers/vetora_service.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace kelvane::vetora {
namespace {

using namespace std::chrono_literals;

// Two device keys the service could pin: base64 of 32 bytes each.
constexpr std::string_view DEVICE_A = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view DEVICE_B = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view KEY_1 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr std::string_view KEY_2 = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
constexpr std::string_view DOT = "\xC2\xB7";

std::string read_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(std::filesystem::path const& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

std::string member_text(json::Value const& value, std::string_view key) {
  auto const* object = std::get_if<json::Object>(&value.data);
  json::Value const* found = object != nullptr ? json::find(*object, key) : nullptr;
  auto const* text = found != nullptr ? std::get_if<std::string>(&found->data) : nullptr;
  return text != nullptr ? *text : "(absent)";
}

// The notes of the audit log as "entry kind from: text".
std::vector<std::string> notes_in(std::filesystem::path const& log) {
  std::vector<std::string> notes;
  std::istringstream lines(read_text(log));
  for (std::string line; std::getline(lines, line);) {
    json::Value const value = parsed(line);
    if (member_text(value, "event") != "note") continue;
    notes.push_back(member_text(value, "entry") + " " + member_text(value, "kind") + " " + member_text(value, "from") +
                    ": " + member_text(value, "text"));
  }
  return notes;
}

item::Item settings_item(std::string_view website, std::string_view key,
                         std::vector<std::pair<std::string_view, std::string_view>> fields) {
  item::Item item;
  item.title.set("Vetora");
  item.website.set(website);
  item.password.set(key);
  for (auto const& [label, value] : fields) {
    item.extra_fields[item.extra_count].label.set(label);
    item.extra_fields[item.extra_count].value.set(value);
    ++item.extra_count;
  }
  return item;
}

std::string keys_line(std::string_view device, std::string_view key) {
  return std::string(device) + " " + std::string(key);
}

// ---- VETORA.JSON ------------------------------------------------------------------------------

TEST(VetoraSettings, WrittenPrettyInItsOrderWithoutAFinalLineFeed) {
  support::TempDir dir;
  save_settings(dir.path, Settings{true, "0123456789abcdefghjkmnpqrs"});
  EXPECT_EQ(read_text(dir.path / "VETORA.JSON"), "{\n  \"on\": true,\n  \"item\": \"0123456789abcdefghjkmnpqrs\"\n}");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "VETORA.TMP"));
  EXPECT_EQ(load_settings(dir.path), (Settings{true, "0123456789abcdefghjkmnpqrs"}));
  save_settings(dir.path, Settings{});
  EXPECT_EQ(read_text(dir.path / "VETORA.JSON"), "{\n  \"on\": false,\n  \"item\": \"\"\n}");
}

TEST(VetoraSettings, AnythingButBothMembersOnceReadsAsTheDefaults) {
  struct Case {
    std::string_view file;
    Settings expected;
  } const cases[] = {
      {R"({"item":"x","on":true,"other":[1]})", {true, "x"}},
      {R"({"on":true})", {}},
      {R"({"item":"x"})", {}},
      {R"({"on":"true","item":"x"})", {}},
      {R"({"on":true,"item":5})", {}},
      {R"({"on":true,"on":true,"item":"x"})", {}},
      {R"({"on":true,"item":"x","item":"x"})", {}},
      {R"([true,"x"])", {}},
      {R"({"on":true,"item":"x"} trailing)", {}},
      {"", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.file);
    support::TempDir dir;
    write_text(dir.path / "VETORA.JSON", c.file);
    EXPECT_EQ(load_settings(dir.path), c.expected);
  }
  support::TempDir empty;
  EXPECT_EQ(load_settings(empty.path), Settings{});
}

// ---- the settings item ------------------------------------------------------------------------

TEST(SettingsItem, PrefixTestTrimsAndLowersAsciiOnly) {
  struct Case {
    std::string_view text;
    bool device_key;
  } const cases[] = {
      {"Device keys", true},     {"  device key backup", true}, {"\xE3\x80\x80" "DEVICE KEY", true},
      {"device", false},         {"", false},                   {"   ", false},
      {"Devicekey", false},      {"my device key", false},      {"\xC3\x90" "evice key", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(starts_with_ignore_case(c.text, "device key"), c.device_key);
  }
}

TEST(SettingsItem, RefusalsInTheirOrder) {
  std::string const keys = keys_line(DEVICE_A, KEY_1);
  struct Case {
    std::string_view name;
    item::Item item;
    std::string_view error;
  } const cases[] = {
      {"upper-case scheme", settings_item("HTTPS://vetora.example", "vsk", {{"Device keys", keys}}),
       "The item's website must be the Vetora address, starting with https://."},
      {"plain http", settings_item("http://vetora.example", "vsk", {{"Device keys", keys}}),
       "The item's website must be the Vetora address, starting with https://."},
      {"website before key", settings_item("", "", {}),
       "The item's website must be the Vetora address, starting with https://."},
      {"blank key", settings_item(" https://vetora.example ", " \t ", {{"Device keys", keys}}),
       "The item has no key: put the Vetora source key in it."},
      {"empty device keys", settings_item("https://vetora.example", "vsk", {{"Device keys", ""}}),
       "The item's Device keys field is empty: pin at least one device key."},
      {"no device keys at all", settings_item("https://vetora.example", "vsk", {{"Source", "ci"}}),
       "The item's Device keys field is empty: pin at least one device key."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_item(c.item);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
  }
  // The device-key reader's and the address admission's own sentences come through as they are.
  auto bad_key = validate_item(settings_item("https://vetora.example", "vsk", {{"Device keys", "not a key line"}}));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), reporter::parse_device_keys("not a key line").error());
  auto bad_address = validate_item(settings_item("https://", "vsk", {{"Device keys", keys}}));
  ASSERT_FALSE(bad_address);
  EXPECT_EQ(bad_address.error(), reporter::new_endpoint("https://", "vsk", "").error());
}

TEST(SettingsItem, FieldsByTheirFirstMatchingRule) {
  auto checked = validate_item(settings_item(
      "  https://vetora.example/gw  ", "  vsk_secret  ",
      {{"Device keys", keys_line(DEVICE_A, KEY_1) + "\n" + keys_line(DEVICE_B, KEY_1)},
       {"Source key", " first "},
       {"Device key backup", keys_line(DEVICE_B, KEY_2)},
       {"Source", " ci-runner "},
       {"OVIX ORG", " acme "},
       {"Notes", "ignored"}}));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->address, "https://vetora.example/gw");
  EXPECT_EQ(checked->source_key.as_str(), "vsk_secret");
  EXPECT_EQ(checked->source, "ci-runner");
  EXPECT_EQ(checked->organization, "acme");
  EXPECT_EQ(checked->device_keys,
            (canon::DeviceKeys{{std::string(DEVICE_A), std::string(KEY_1)}, {std::string(DEVICE_B), std::string(KEY_2)}}));

  auto plain = validate_item(settings_item("https://vetora.example", "vsk", {{"device key", keys_line(DEVICE_A, KEY_1)}}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->source, "kelvane");
  EXPECT_EQ(plain->organization, "");
}

TEST(SettingsItem, TheFirstSixCandidatesAreOfferedAndTheChosenOneCheckedWherEverItIs) {
  std::vector<item::Item> items;
  for (int i = 0; i < 9; ++i) {
    item::Item item = i == 4 ? settings_item("", "", {{"Notes", "x"}})  // no candidate
                             : settings_item("https://vetora.example", "vsk", {{"Device keys", keys_line(DEVICE_A, KEY_1)}});
    item.title.set("item " + std::to_string(i));
    item.item_id[0] = static_cast<uint8_t>(i + 1);
    items.push_back(item);
  }
  auto id = [&](int i) { return std::string(b32::id_view(b32::encode_id(items[static_cast<std::size_t>(i)].item_id))); };

  Candidates listed = find_candidates(items, id(2));
  EXPECT_EQ(listed.titles, (std::vector<std::string>{"item 0", "item 1", "item 2", "item 3", "item 5", "item 6"}));
  EXPECT_EQ(listed.ids.size(), 6u);
  EXPECT_EQ(listed.ids[4], id(5));
  EXPECT_EQ(listed.selected, 2);
  ASSERT_TRUE(listed.chosen && *listed.chosen);

  Candidates eighth = find_candidates(items, id(8));
  EXPECT_EQ(eighth.selected, 255);
  ASSERT_TRUE(eighth.chosen && *eighth.chosen);  // still checked and used

  Candidates not_candidate = find_candidates(items, id(4));
  EXPECT_EQ(not_candidate.selected, 255);
  ASSERT_TRUE(not_candidate.chosen);
  EXPECT_FALSE(*not_candidate.chosen);

  EXPECT_FALSE(find_candidates(items, "").chosen);
  EXPECT_FALSE(find_candidates(items, "nothing-like-it").chosen);
  EXPECT_FALSE(find_candidates({}, id(2)).chosen);
}

// ---- the rules of the loop, a step at a time ------------------------------------------------

// A service in memory: every request is answered by the test's function.
struct Scripted {
  std::function<std::expected<reporter::TransportResponse, std::string>(std::string_view path)> answer =
      [](std::string_view path) -> std::expected<reporter::TransportResponse, std::string> {
    if (path.starts_with("decisions")) return reporter::TransportResponse{200, R"({"events":[],"cursor":0})"};
    return reporter::TransportResponse{200, "{}"};
  };
  std::vector<std::string> paths;

  reporter::Transport transport() {
    return {[](void* self, std::string_view, std::string_view path, std::optional<std::string_view>) {
              auto& s = *static_cast<Scripted*>(self);
              s.paths.emplace_back(path);
              return s.answer(path);
            },
            this};
  }
};

reporter::ReporterConfig test_config(std::string address = "https://vetora.example/gw") {
  reporter::ReporterConfig config;
  config.address = std::move(address);
  config.source_key.set("vsk_test");
  config.source = "kelvane";
  config.device_keys = {{std::string(DEVICE_A), std::string(KEY_1)}};
  return config;
}

json::Value low_tool_use(std::string_view id) {
  return parsed(R"({"id":")" + std::string(id) + R"(","event":"tool","severity":"low","time":1700000000})");
}

class Loop : public testing::Test {
 protected:
  void SetUp() override {
    ReporterOptions options;
    options.clock = clock.clock();
    options.transport = service.transport();
    core = new_core(dir.path, now, options);
  }

  void step(ReporterMessage message) { handle(core, std::move(message), now); }
  bool pass() {
    return run_due_pass(core, [this] { return now; });
  }
  void switched_on_and_configured() {
    step(EnabledMessage{true});
    step(ConfigureMessage{test_config()});
  }

  support::TempDir dir;
  support::FakeClock clock{1'700'000'000'000};
  Scripted service;
  ReporterCore core;
  int64_t now = 10'000;
};

TEST_F(Loop, NothingRunsOrIsKeptWhileOffOrUnconfigured) {
  EXPECT_EQ(wait_ms(core, now), IDLE_WAIT_MS);
  EXPECT_EQ(status_line(core), StatusLine{});
  step(ConfigureMessage{test_config()});
  step(EntryMessage{low_tool_use("e1")});  // off: dropped
  EXPECT_FALSE(pass());
  EXPECT_EQ(reporter::count_waiting(core.paths), 0u);
  EXPECT_EQ(status_line(core), StatusLine{});

  // Lines waiting from before are not sent while off.
  ASSERT_TRUE(reporter::enqueue(core.paths, reporter::Activity{"agent.tool.low", 1, "old"}));
  EXPECT_FALSE(pass());
  EXPECT_TRUE(service.paths.empty());

  // On but not configured: entries wait, counted in the line, and nothing is sent.
  step(EnabledMessage{true});
  step(ConfigureMessage{std::string()});
  step(EntryMessage{low_tool_use("e2")});
  EXPECT_FALSE(pass());
  EXPECT_EQ(wait_ms(core, now), IDLE_WAIT_MS);
  EXPECT_EQ(status_line(core), (StatusLine{"Not sending: choose the item that holds the Vetora settings. 2 waiting.", true}));
  step(ConfigureMessage{std::string(LOCKED_TEXT)});
  EXPECT_EQ(status_line(core), (StatusLine{"Not sending: Kelvane is locked. 2 waiting.", true}));
  EXPECT_TRUE(service.paths.empty());
}

TEST_F(Loop, AnEntryIsSentAtOnceAndNotedInTheAuditLog) {
  switched_on_and_configured();
  EXPECT_EQ(wait_ms(core, now), 0);
  EXPECT_TRUE(pass());  // nothing queued yet: it polls decisions
  ASSERT_EQ(service.paths.size(), 1u);
  EXPECT_TRUE(service.paths[0].starts_with("decisions?")) << service.paths[0];
  EXPECT_EQ(wait_ms(core, now), POLL_PERIOD_MS);  // the next poll, a minute on

  now += 1000;
  step(EntryMessage{low_tool_use("e1")});
  step(EntryMessage{low_tool_use("e2")});
  EXPECT_EQ(wait_ms(core, now), 0);
  EXPECT_TRUE(pass());
  EXPECT_EQ(service.paths.back(), "activity");
  EXPECT_EQ(core.reported, 2u);
  EXPECT_EQ(notes_in(dir.path / "AGENT-AUDIT.LOG"),
            (std::vector<std::string>{"e1 vetora vetora: Counted in Vetora (low)", "e2 vetora vetora: Counted in Vetora (low)"}));
  EXPECT_EQ(status_line(core), (StatusLine{"Sending to vetora.example as kelvane " + std::string(DOT) +
                                               " 2 reported since Kelvane started " + std::string(DOT) + " 0 waiting",
                                           false}));
  EXPECT_EQ(core.next_pass, 10'000 + POLL_PERIOD_MS);  // the poll's minute, not a new one
}

TEST_F(Loop, FailuresBackOffAndTheLineNamesTheNextWait) {
  service.answer = [](std::string_view) -> std::expected<reporter::TransportResponse, std::string> {
    return std::unexpected(std::string("the service could not be reached"));
  };
  switched_on_and_configured();
  step(EntryMessage{low_tool_use("e1")});
  struct Expect {
    int64_t delay_s;
    int64_t named_s;
  } const rounds[] = {{5, 10}, {10, 20}, {20, 40}, {40, 80}};
  for (auto const& r : rounds) {
    SCOPED_TRACE(r.delay_s);
    ASSERT_TRUE(pass());
    EXPECT_EQ(core.next_pass - now, r.delay_s * 1000);
    ASSERT_TRUE(core.last_error.has_value());
    EXPECT_EQ(status_line(core).text, "Not sent yet: " + *core.last_error + ". Trying again within " +
                                          std::to_string(r.named_s) + " s. 1 waiting.");
    EXPECT_TRUE(status_line(core).trouble);
    now += 1000;
    EXPECT_FALSE(pass());  // not before its time
    now = core.next_pass;
  }
  // A new configuration starts over: at once, and from 5 s.
  step(ConfigureMessage{test_config()});
  EXPECT_FALSE(core.last_error);
  EXPECT_EQ(wait_ms(core, now), 0);
  ASSERT_TRUE(pass());
  EXPECT_EQ(core.next_pass - now, 5000);
}

TEST_F(Loop, TheDelaysStopGrowingAtFifteenMinutes) {
  service.answer = [](std::string_view) -> std::expected<reporter::TransportResponse, std::string> {
    return reporter::TransportResponse{503, "{}"};
  };
  switched_on_and_configured();
  step(EntryMessage{low_tool_use("e1")});
  std::vector<int64_t> delays;
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(pass());
    delays.push_back((core.next_pass - now) / 1000);
    now = core.next_pass;
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{5, 10, 20, 40, 80, 160, 320, 640, 900, 900, 900}));
  EXPECT_EQ(wait_ms(core, now - 900'000), LONGEST_CONFIGURED_WAIT_MS);  // it wakes every minute anyway
}

TEST_F(Loop, APassHeldOffByAnotherProcessTriesAgainInTwoSeconds) {
  switched_on_and_configured();
  step(EntryMessage{low_tool_use("e1")});
  core.backoff_s = 20;
  core.last_error = "earlier";
  write_text(reporter::lock_path(core.paths), "");  // fresh by the system's clock
  core.options.clock = platform::system_clock();
  ASSERT_TRUE(pass());
  EXPECT_TRUE(service.paths.empty());
  EXPECT_EQ(core.next_pass - now, BUSY_RETRY_MS);
  EXPECT_EQ(core.backoff_s, 20);
  EXPECT_EQ(core.last_error, "earlier");
}

TEST_F(Loop, LinesStillWaitingAfterAGoodPassSendAgainAtOnce) {
  switched_on_and_configured();
  step(EntryMessage{low_tool_use("e1")});
  // A line is appended while the pass sends: it waits for the next pass, which is due at once.
  service.answer = [this](std::string_view path) -> std::expected<reporter::TransportResponse, std::string> {
    if (path == "activity") (void)reporter::enqueue(core.paths, reporter::Activity{"agent.tool.low", 1, "late"});
    if (path.starts_with("decisions")) return reporter::TransportResponse{200, R"({"events":[],"cursor":0})"};
    return reporter::TransportResponse{200, "{}"};
  };
  ASSERT_TRUE(pass());
  EXPECT_EQ(reporter::count_waiting(core.paths), 1u);
  EXPECT_EQ(core.next_pass, now);
}

TEST(Notes, EachPassNoteAndWhatItCounts) {
  support::TempDir dir;
  ReporterCore core = new_core(dir.path, 0);
  reporter::PassResult result;
  result.notes = {reporter::Reported{"r1", "00000000-0000-4000-8000-000000000001"},
                  reporter::Counted{{"c1", "c2"}},
                  reporter::Decided{"d1", "Why touch production?", canon::Effect::Deny},
                  reporter::Decided{"d2", "fine", canon::Effect::Approve},
                  reporter::Unverified{"u1"},
                  reporter::Expired{"x1"},
                  reporter::OutcomeSent{"o1"},
                  reporter::Refused{"f1", "Vetora refused the report (422)."}};
  EXPECT_EQ(write_notes(core, result), 3u);
  EXPECT_EQ(notes_in(dir.path / "AGENT-AUDIT.LOG"),
            (std::vector<std::string>{
                "r1 vetora vetora: Reported to Vetora",
                "c1 vetora vetora: Counted in Vetora (low)",
                "c2 vetora vetora: Counted in Vetora (low)",
                "d1 concern vetora: Why touch production?",
                "d1 vetora vetora: Concern raised in Vetora",
                "d2 vetora vetora: OK in Vetora",
                "u1 vetora vetora: An answer came back that did not verify; it was ignored",
                "x1 vetora vetora: No answer in Vetora",
                "f1 vetora vetora: Could not report: Vetora refused the report (422).",
            }));
}

TEST(StatusLine, TheHostAsTheAddressShowsIt) {
  EXPECT_EQ(address_host("https://Vetora.example:8443/gw/x"), "Vetora.example:8443");
  EXPECT_EQ(address_host("https://vetora.example"), "vetora.example");
  EXPECT_EQ(address_host("vetora.example/gw"), "vetora.example/gw");
}

TEST(Channel, ClosedWhenTheAppsEndGoes) {
  ReporterChannel& channel = new_channel();
  EXPECT_TRUE(channel.send(EnabledMessage{true}));
  auto first = channel.receive(0ms);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::get<EnabledMessage>(*first).on);
  EXPECT_FALSE(channel.receive(10ms));
  EXPECT_FALSE(channel.closed());
  channel.close();
  EXPECT_FALSE(channel.send(EnabledMessage{true}));
  EXPECT_FALSE(channel.receive(10ms));
  EXPECT_TRUE(channel.closed());
}

// ---- the thread against the fake service ----------------------------------------------------

class AgainstService : public testing::Test {
 protected:
  void SetUp() override {
    if (!support::test_pki().error.empty()) GTEST_SKIP() << support::test_pki().error;
    service_ = std::make_unique<peers::VetoraService>(support::test_pki().server_cert, support::test_pki().server_key,
                                                      support::test_pki().ca_file);
    ASSERT_EQ(service_->error(), "");
    json::Value device = service_->control("device");
    device_id_ = peers::text_of(device, "id");
    device_key_ = peers::text_of(device, "key");
  }

  // The status lines the thread posted so far.
  struct Lines {
    std::mutex mutex;
    std::vector<StatusLine> lines;
    StatusLine last() {
      std::lock_guard<std::mutex> lock(mutex);
      return lines.empty() ? StatusLine{} : lines.back();
    }
  };

  bool wait_for(std::function<bool()> done, std::chrono::milliseconds limit = 20s) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  support::TempDir dir_;
  std::unique_ptr<peers::VetoraService> service_;
  std::string device_id_, device_key_;
};

TEST_F(AgainstService, TheThreadReportsAnEntryAndSaysSo) {
  item::Item item = settings_item(service_->address(), "vsk_test", {{"Device keys", keys_line(device_id_, device_key_)}});
  auto config = validate_item(item);
  ASSERT_TRUE(config) << config.error();

  auto lines = std::make_shared<Lines>();
  ReporterChannel& channel = new_channel();
  ReporterOptions options;
  options.ca_file = support::test_pki().ca_file;
  ASSERT_TRUE(start_reporter(
      dir_.path, channel,
      [lines](StatusLine line) {
        std::lock_guard<std::mutex> lock(lines->mutex);
        lines->lines.push_back(std::move(line));
      },
      [] { return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
      options));

  ASSERT_TRUE(channel.send(EnabledMessage{true}));
  ASSERT_TRUE(wait_for([&] { return lines->last().text.starts_with("Not sending: choose the item"); }));
  ASSERT_TRUE(channel.send(ConfigureMessage{*config}));
  ASSERT_TRUE(channel.send(EntryMessage{parsed(R"({"id":"run1","event":"run","severity":"high","command":"rm -rf build","time":1700000000})")}));
  std::string const expected = "Sending to " + std::string(address_host(service_->address())) + " as kelvane " +
                               std::string(DOT) + " 1 reported since Kelvane started " + std::string(DOT) + " 0 waiting";
  EXPECT_TRUE(wait_for([&] { return lines->last().text == expected; })) << lines->last().text;
  EXPECT_FALSE(lines->last().trouble);
  EXPECT_EQ(notes_in(dir_.path / "AGENT-AUDIT.LOG"), (std::vector<std::string>{"run1 vetora vetora: Reported to Vetora"}));

  // Switched off: an entry is dropped and the line goes empty.
  ASSERT_TRUE(channel.send(EnabledMessage{false}));
  ASSERT_TRUE(channel.send(EntryMessage{low_tool_use("later")}));
  EXPECT_TRUE(wait_for([&] { return lines->last() == StatusLine{}; }));
  EXPECT_EQ(reporter::count_waiting(reporter::paths(dir_.path, "VETORA")), 0u);
  channel.close();  // the thread ends
}

}  // namespace
}  // namespace kelvane::vetora
