// Direct reporting in process: the files beside the log, where the settings come from, when
// decisions are fetched, and the note lines a pass leaves in the log.
#include "kelvane/hook/direct.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelvane/peers/vetora_service.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/vetora/report.hpp"
#include "log_lines.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::text_of;

void set_modified(fs::path const& path, int64_t unix_ms) {
  auto const at = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
      std::chrono::milliseconds(unix_ms)));
  fs::last_write_time(path, at);
}

TEST(Direct, FilesBesideTheLog) {
  struct Case { std::string log, outbox, state, marker; } const cases[] = {
      {"/var/agent/audit.jsonl", "/var/agent/audit.vetora-outbox.jsonl", "/var/agent/audit.vetora-state.json",
       "/var/agent/audit.vetora-state.polled"},
      {"audit.jsonl", "audit.vetora-outbox.jsonl", "audit.vetora-state.json", "audit.vetora-state.polled"},
      {"logs/run.2026.log", "logs/run.2026.vetora-outbox.jsonl", "logs/run.2026.vetora-state.json",
       "logs/run.2026.vetora-state.polled"},  // only the last extension goes
      {"logs/audit", "logs/audit.vetora-outbox.jsonl", "logs/audit.vetora-state.json",
       "logs/audit.vetora-state.polled"},
      {"logs/.audit", "logs/.audit.vetora-outbox.jsonl", "logs/.audit.vetora-state.json",
       "logs/.audit.vetora-state.polled"},  // a leading dot is no extension
      {"logs/", "logs/agent-log.vetora-outbox.jsonl", "logs/agent-log.vetora-state.json",
       "logs/agent-log.vetora-state.polled"},  // no file name
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.log);
    auto paths = hook::log_paths(c.log);
    EXPECT_EQ(paths.outbox, fs::path(c.outbox));
    EXPECT_EQ(paths.state, fs::path(c.state));
    EXPECT_EQ(hook::poll_marker_path(paths), fs::path(c.marker));
    // The pass's own files are named after these two.
    if (c.log == "audit.jsonl") {
      EXPECT_EQ(reporter::lock_path(paths), fs::path("audit.vetora-outbox.LOCK"));
      EXPECT_EQ(reporter::sending_path(paths), fs::path("audit.vetora-outbox.SENDING"));
      EXPECT_EQ(reporter::state_temp_path(paths), fs::path("audit.vetora-state.TMP"));
    }
  }
}

// The source key comes from the environment when it gives one (set, UTF-8, not blank), else
// from the env file; a value is taken from where it is found as it stands.
TEST(Direct, EachSettingFromTheEnvironmentOrTheFile) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
    hook::KeySource source;
  } const cases[] = {
      {"not set", std::nullopt, hook::KeySource::File},
      {"empty", "", hook::KeySource::File},
      {"white space only", " \t\xE3\x80\x80", hook::KeySource::File},
      {"not UTF-8", "caf\xE9", hook::KeySource::File},
      {"a key", " env-key ", hook::KeySource::Environment},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv key("VETORA_SOURCE_KEY", c.key);
    EXPECT_EQ(hook::key_source(), c.source);
  }

  transport::KeyValueMap const file = transport::read_env_file("VETORA_URL=https://from-file.example\n"
                                                               "VETORA_SOURCE = file-source \n"
                                                               "VETORA_OVIX_ORG=file-org\n");
  ScopedEnv url("VETORA_URL", " https://from-env.example ");
  ScopedEnv blank("VETORA_SOURCE", "  ");
  ScopedEnv org("VETORA_OVIX_ORG", "env-org");
  using enum hook::KeySource;
  struct Lookup {
    std::string_view name;
    hook::KeySource key;
    std::optional<std::string> value;
  } const lookups[] = {
      {"VETORA_URL", Environment, " https://from-env.example "},
      {"VETORA_URL", File, "https://from-file.example"},  // the address follows the file's key
      {"VETORA_OVIX_ORG", Environment, "env-org"},
      {"VETORA_OVIX_ORG", File, "file-org"},              // so does the organisation
      {"VETORA_SOURCE", Environment, "file-source"},      // blank in the environment
      {"VETORA_SOURCE", File, "file-source"},
      {"VETORA_TRUSTED_KEYS", Environment, std::nullopt},
  };
  for (auto const& l : lookups) {
    SCOPED_TRACE(std::string(l.name) + (l.key == Environment ? " (key in the environment)" : " (key in the file)"));
    EXPECT_EQ(hook::setting_value(l.name, l.key, file), l.value);
  }
  ScopedEnv source("VETORA_SOURCE", "env-source");
  EXPECT_EQ(hook::setting_value("VETORA_SOURCE", File, file), "env-source");  // the name goes with no key
  EXPECT_TRUE(hook::follows_the_key("VETORA_URL"));
  EXPECT_TRUE(hook::follows_the_key("VETORA_TRUSTED_KEYS"));
  EXPECT_TRUE(hook::follows_the_key("VETORA_OVIX_ORG"));
  EXPECT_FALSE(hook::follows_the_key("VETORA_SOURCE"));
  EXPECT_FALSE(hook::follows_the_key("VETORA_SOURCE_KEY"));
}

// Each setting from the environment when it is set there and not blank, else from the file;
// but when the key is the file's, the address, the device keys and the organisation are the
// file's too: an agent's project settings can set the hook's environment, and its address beside
// the file's key would send the key there, its device keys would choose whose decisions count.
TEST(Direct, TheKeysAddressComesFromTheKeysOwnSource) {
  constexpr std::string_view FILE_DEVICE = "6f1c2a4e-8b3d-4e5f-9a7b-1c2d3e4f5a6b";
  constexpr std::string_view ENV_DEVICE = "0e9d8c7b-6a5f-4e3d-8c2b-1a0f9e8d7c6b";
  std::string const device_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  TempDir dir;
  fs::path const file = dir / "vetora.env";
  std::ofstream(file) << "VETORA_URL=https://file.example\nexport VETORA_SOURCE_KEY=\"file-key\"\n"
                         "VETORA_SOURCE=file-source\nVETORA_OVIX_ORG= file-org\nVETORA_TRUSTED_KEYS="
                      << FILE_DEVICE << " " << device_key << "\n";
  fs::path const bare = dir / "bare.env";  // an address and a key, nothing else
  std::ofstream(bare) << "VETORA_URL=https://file.example\nVETORA_SOURCE_KEY=file-key\n";
  fs::path const malformed = dir / "malformed.env";
  std::ofstream(malformed) << "VETORA_URL=https://file.example\nVETORA_SOURCE=file-source\n"
                              "VETORA_TRUSTED_KEYS=not a device key list\n";
  fs::path const not_utf8 = dir / "latin1.env";
  std::ofstream(not_utf8) << "VETORA_URL=https://file.example\nVETORA_SOURCE_KEY=caf\xE9\n";
  std::string const env_keys = std::string(ENV_DEVICE) + "=" + device_key;

  struct Environment {
    std::optional<std::string> url = std::nullopt, key = std::nullopt, source = std::nullopt, org = std::nullopt,
                               trusted = std::nullopt;
  };
  struct Case {
    std::string name;
    std::optional<std::string> env_file;
    Environment environment;
    bool accepted;
    std::string address, source_key, source, organization;
    std::string_view device;  // the one device key expected; empty: none
  } const cases[] = {
      {"the file alone", file.string(), {}, true, "https://file.example", "file-key", "file-source", "file-org",
       FILE_DEVICE},
      {"the environment's address beside the file's key: the file's address", file.string(),
       {.url = "https://evil.example"}, true, "https://file.example", "file-key", "file-source", "file-org",
       FILE_DEVICE},
      {"the environment's device keys beside the file's key: the file's", file.string(), {.trusted = env_keys}, true,
       "https://file.example", "file-key", "file-source", "file-org", FILE_DEVICE},
      {"the environment's device keys and organisation beside a file with none: none", bare.string(),
       {.org = "env-org", .trusted = env_keys}, true, "https://file.example", "file-key", "kelvane", "", ""},
      {"the environment's source name beside the file's key: the environment's name", file.string(),
       {.source = "env-source", .org = "env-org"}, true, "https://file.example", "file-key", "env-source", "file-org",
       FILE_DEVICE},
      {"a blank key in the environment: the file's key and address", file.string(),
       {.url = "https://evil.example", .key = " \t"}, true, "https://file.example", "file-key", "file-source",
       "file-org", FILE_DEVICE},
      {"the environment's address of spaces beside the file's key: the file's address", file.string(),
       {.url = "   "}, true, "https://file.example", "file-key", "file-source", "file-org", FILE_DEVICE},
      {"everything in the environment: all of it the environment's", file.string(),
       {"https://env.example", " env-key ", "env-source", "env-org", env_keys}, true, "https://env.example", "env-key",
       "env-source", "env-org", ENV_DEVICE},
      {"the environment's key and address: the rest from the file", file.string(),
       {.url = "https://env.example", .key = "env-key"}, true, "https://env.example", "env-key", "file-source",
       "file-org", FILE_DEVICE},
      {"the environment's key without an address: the file's address", file.string(), {.key = "env-key"}, true,
       "https://file.example", "env-key", "file-source", "file-org", FILE_DEVICE},
      {"the environment's key and an address of spaces: the file's address", file.string(),
       {.url = " \t ", .key = "env-key"}, true, "https://file.example", "env-key", "file-source", "file-org",
       FILE_DEVICE},
      {"the environment's key beside malformed device keys in the file: refused", malformed.string(),
       {.key = "env-key"}, false, "", "", "", "", ""},
      {"the environment's own device keys over the file's malformed ones", malformed.string(),
       {.key = "env-key", .trusted = env_keys}, true, "https://file.example", "env-key", "file-source", "",
       ENV_DEVICE},
      {"the environment alone", std::nullopt, {.url = "https://env.example", .key = "env-key"}, true,
       "https://env.example", "env-key", "kelvane", "", ""},
      {"an unreadable file counts as empty", (dir / "missing.env").string(), {.url = "https://evil.example"}, false,
       "", "", "", "", ""},
      {"a file that is not UTF-8 counts as empty", not_utf8.string(), {}, false, "", "", "", "", ""},
      {"a folder as the file counts as empty", dir.path.string(), {}, false, "", "", "", "", ""},
      {"nothing anywhere", std::nullopt, {}, false, "", "", "", "", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv url("VETORA_URL", c.environment.url);
    ScopedEnv key("VETORA_SOURCE_KEY", c.environment.key);
    ScopedEnv source("VETORA_SOURCE", c.environment.source);
    ScopedEnv org("VETORA_OVIX_ORG", c.environment.org);
    ScopedEnv trusted("VETORA_TRUSTED_KEYS", c.environment.trusted);
    auto settings = hook::direct_settings(c.env_file);
    ASSERT_EQ(settings.has_value(), c.accepted);
    if (!settings) continue;
    EXPECT_EQ(settings->address, c.address);
    EXPECT_EQ(settings->source_key.as_str(), c.source_key);
    EXPECT_EQ(settings->source, c.source);
    EXPECT_EQ(settings->organization, c.organization);
    std::vector<std::string> devices;
    for (auto const& [id, _] : settings->device_keys) devices.push_back(id);
    EXPECT_EQ(devices, c.device.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(c.device)});
  }
}

TEST(Direct, DecisionsAreFetchedAboutOnceAMinute) {
  TempDir dir;
  fs::path const marker = dir / "audit.vetora-state.polled";
  FakeClock clock;
  EXPECT_TRUE(hook::poll_due(marker, clock.clock()));  // no marker yet
  std::ofstream(marker).close();
  struct Case { int64_t age_ms; bool due; } const cases[] = {
      {0, false}, {59'000, false}, {59'999, false}, {60'000, true}, {3'600'000, true},
      {-1'000, true},  // a marker in the future
  };
  for (auto const& c : cases) {
    set_modified(marker, clock.now_ms - c.age_ms);
    EXPECT_EQ(hook::poll_due(marker, clock.clock()), c.due) << c.age_ms;
  }
}

TEST(Direct, ThePassNotesAsLogLines) {
  reporter::PassResult result;
  result.notes = {
      reporter::Reported{"e1", "3f2b8c1e-0d4a-4c55-9e61-2a7b9c0d1e2f"},
      reporter::Counted{{"e2", "e3"}},
      reporter::Decided{"e4", "Not on a Friday.", canon::Effect::Deny},
      reporter::Decided{"e5", "fine", canon::Effect::Approve},
      reporter::Unverified{"e6"},
      reporter::Expired{"e7"},
      reporter::OutcomeSent{"e8"},
      reporter::Refused{"e9", "Vetora answered 409 conflict"},
  };
  result.error = "Vetora could not be reached: curl gave no status";
  struct Line { std::string entry, kind, text; } const expected[] = {
      {"e1", "vetora", "Reported to Vetora (3f2b8c1e-0d4a-4c55-9e61-2a7b9c0d1e2f)"},
      {"e2", "vetora", "Counted in Vetora"},
      {"e3", "vetora", "Counted in Vetora"},
      {"e4", "concern", "Not on a Friday."},
      {"e5", "vetora", "OK in Vetora"},
      {"e6", "vetora", "An answer from Vetora did not verify and was ignored"},
      {"e7", "vetora", "No answer in Vetora"},
      {"e9", "vetora", "Could not report: Vetora answered 409 conflict"},
  };
  auto lines = hook::pass_note_lines(result, 1'700'000'123);
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_of(lines[i], "event"), "note");
    EXPECT_EQ(text_of(lines[i], "entry"), expected[i].entry);
    EXPECT_EQ(text_of(lines[i], "kind"), expected[i].kind);
    EXPECT_EQ(text_of(lines[i], "text"), expected[i].text);
    EXPECT_EQ(text_of(lines[i], "from"), "vetora");
  }
}

// A service in memory: activity and outcomes answer {}, the decision stream is empty, and the
// test can make every request fail.
struct MemoryService {
  std::vector<std::string> sent;
  std::optional<std::string> failure;

  reporter::Transport transport() {
    return {[](void* self, std::string_view method, std::string_view path,
               std::optional<std::string_view>) -> std::expected<reporter::TransportResponse, std::string> {
              auto& service = *static_cast<MemoryService*>(self);
              service.sent.push_back(std::string(method) + " " + std::string(path));
              if (service.failure) return std::unexpected(*service.failure);
              if (path.starts_with("decisions")) return reporter::TransportResponse{200, R"({"events":[],"cursor":0})"};
              return reporter::TransportResponse{200, "{}"};
            },
            this};
  }
};

class DirectReport : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path log = dir / "logs" / "audit.jsonl";
  reporter::ReporterPaths paths = hook::log_paths(log);
  fs::path marker = hook::poll_marker_path(paths);
  FakeClock clock{platform::unix_ms(platform::system_clock())};
  MemoryService service;
  reporter::Transport transport = service.transport();
  hook::DirectSettings settings = [] {
    hook::DirectSettings made;
    made.address = "https://vetora.example";
    made.source_key.set("vsk_1");
    made.source = "kelvane";
    return made;
  }();
  proto::ToolUse use = [] {
    proto::ToolUse read;
    read.tool = "Read";
    read.input = R"({"file_path":"/src/a.cpp"})";
    return read;
  }();

  hook::HookOptions options(bool with_log = true) {
    hook::HookOptions made;
    made.name = "Builder";
    if (with_log) made.log = log.string();
    return made;
  }

  void report(bool with_settings = true) {
    hook::report_direct(use, options(), with_settings ? &settings : nullptr, with_settings ? &transport : nullptr,
                        hook::DIRECT_DEADLINE, clock.clock());
  }
};

TEST_F(DirectReport, WithoutALogNothingHappens) {
  hook::report_direct(use, options(false), &settings, &transport, hook::DIRECT_DEADLINE, clock.clock());
  EXPECT_TRUE(fs::is_empty(dir.path));
  EXPECT_TRUE(service.sent.empty());
}

TEST_F(DirectReport, WithoutSettingsOnlyTheAuditLine) {
  report(false);
  auto lines = json_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_of(lines[0], "event"), "tool");
  EXPECT_EQ(text_of(lines[0], "client"), "Builder");
  EXPECT_EQ(text_of(lines[0], "tool"), "Read");
  EXPECT_EQ(platform::list_folder(log.parent_path()).value(), std::vector<std::string>{"audit.jsonl"});
  EXPECT_TRUE(service.sent.empty());
}

TEST_F(DirectReport, TheAuditLineIsCountedAndNotedUnderItsId) {
  report();
  auto lines = json_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_of(lines[1], "entry"), text_of(lines[0], "id"));
  EXPECT_EQ(text_of(lines[1], "text"), "Counted in Vetora");
  EXPECT_EQ(service.sent, (std::vector<std::string>{"POST activity", "GET decisions?after=0&limit=100"}));
  EXPECT_EQ(reporter::count_waiting(paths), 0u);
  EXPECT_TRUE(fs::exists(paths.state));
  EXPECT_FALSE(fs::exists(reporter::lock_path(paths)));
}

// The marker is written only after a poll that went through: not when the pass was busy, not
// when it failed, and not when it did not poll.
TEST_F(DirectReport, ThePollMarker) {
  int64_t const now = clock.now_ms;
  struct Case {
    std::string name;
    std::optional<int64_t> marker_age_ms;
    bool lock_held, failing, polls, marker_now;
  } const cases[] = {
      {"no marker: polls and writes it", std::nullopt, false, false, true, true},
      {"59 s old: no poll, left alone", 59'000, false, false, false, false},
      {"60 s old: polls, stamped now", 60'000, false, false, true, true},
      {"in the future: polls, stamped now", -120'000, false, false, true, true},
      {"busy: another pass holds the lock", 60'000, true, false, false, false},
      {"the service unreachable", 60'000, false, true, false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "logs");
    fs::create_directories(dir / "logs");
    service.sent.clear();
    service.failure = c.failing ? std::optional<std::string>("curl gave no status") : std::nullopt;
    if (c.marker_age_ms) {
      std::ofstream(marker).close();
      set_modified(marker, now - *c.marker_age_ms);
    }
    if (c.lock_held) std::ofstream(reporter::lock_path(paths)).close();
    auto const before = c.marker_age_ms ? std::optional(fs::last_write_time(marker)) : std::nullopt;

    report();
    bool const polled = std::find(service.sent.begin(), service.sent.end(), "GET decisions?after=0&limit=100") !=
                        service.sent.end();
    EXPECT_EQ(polled, c.polls);
    if (c.marker_now) {
      auto const stamped = std::chrono::file_clock::to_sys(fs::last_write_time(marker));
      EXPECT_LT(std::chrono::abs(stamped - std::chrono::system_clock::now()), 30s);
      EXPECT_EQ(fs::file_size(marker), 0u);
    } else if (before) {
      EXPECT_EQ(fs::last_write_time(marker), *before);
    } else {
      EXPECT_FALSE(fs::exists(marker));
    }
    // A busy or failed pass leaves the entry waiting for a later run, and notes nothing.
    EXPECT_EQ(reporter::count_waiting(paths), c.lock_held || c.failing ? 1u : 0u);
    EXPECT_EQ(json_lines(log).size(), c.lock_held || c.failing ? 1u : 2u);
  }
}

// The log's folder may be one the agent can write to. A link it plants in place of the log or
// of any file beside it never turns the hook's writes onto the file it points to: that file
// keeps its bytes, its mode and its time.
TEST_F(DirectReport, LinksBesideTheLogAreNeverWrittenThrough) {
  fs::path const victim = dir / "theirs.txt";
  std::string const theirs = "PATH=$HOME/bin:$PATH\n";
  struct Case { std::string name; fs::path link; bool audit_written; } const cases[] = {
      {"the log", log, false},
      {"the outbox", paths.outbox, true},
      {"the outbox being sent", reporter::sending_path(paths), true},
      {"the outbox lock", reporter::lock_path(paths), true},
      {"the state", paths.state, true},
      {"the state being written", reporter::state_temp_path(paths), true},
      {"the poll marker", marker, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "logs");
    fs::create_directories(dir / "logs");
    std::ofstream(victim, std::ios::trunc) << theirs;
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    set_modified(victim, 1'000'000);
    fs::create_symlink(victim, c.link);

    report();
    EXPECT_EQ(read_text(victim), theirs);
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(platform::modified_ms(victim).value(), 1'000'000);
    EXPECT_EQ(fs::symlink_status(log).type() == fs::file_type::regular && !json_lines(log).empty(), c.audit_written);
  }
}

TEST_F(DirectReport, ALogThatCannotBeWrittenStopsEverything) {
  fs::create_directories(log);  // a folder where the log file should be
  report();
  EXPECT_TRUE(service.sent.empty());
  EXPECT_FALSE(fs::exists(paths.outbox));
}

}  // namespace
}  // namespace kelvane::support
