// kelvane-hook in direct mode, run as the agent's hook runs it: the real program with the real
// curl against the fake Vetora service over HTTPS, a fake curl first on PATH, curls planted
// where a relative PATH entry would find them, overlapping runs, and where the settings come
// from. The real curl trusts the service's test authority through the test seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "kelvane/hook/direct.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/vetora_service.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/tls_peer.hpp"
#include "kelvane/vetora/reporter.hpp"
#include "log_lines.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::text_of;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view KEY = "vsk_direct-s3cret";

std::string read_event(std::string_view file) {
  return R"({"session_id":"s1","cwd":"/work/project","tool_name":"Read","tool_input":{"file_path":")" +
         std::string(file) + R"("},"tool_response":{}})";
}
// A forced push: rated above low, so it is posted as a notice rather than counted.
constexpr std::string_view PUSH_EVENT =
    R"({"session_id":"s1","cwd":"/work/project","tool_name":"Bash","tool_input":{"command":"git push --force origin main","description":"publish"},"tool_response":{"stdout":"","stderr":""}})";

json::Array array_of(json::Value const& value, std::string_view key) {
  auto const* object = std::get_if<json::Object>(&value.data);
  json::Value const* member = object != nullptr ? json::find(*object, key) : nullptr;
  auto const* array = member != nullptr ? std::get_if<json::Array>(&member->data) : nullptr;
  return array != nullptr ? *array : json::Array{};
}

void write_program(fs::path const& path, std::string const& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

void expect_silent(peers::ProgramResult const& result) {
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(result.timed_out);
}

class DirectHook : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
    service_ = std::make_unique<peers::VetoraService>(test_pki().server_cert, test_pki().server_key,
                                                      test_pki().ca_file, "/gw");
    ASSERT_EQ(service_->error(), "");
    control("set", R"({"source_key":")" + std::string(KEY) + R"("})");
    json::Value const device = control("device");
    device_keys_ = text_of(device, "id") + " " + text_of(device, "key");
  }

  json::Value control(std::string_view command, std::string const& body = "{}") {
    json::Value answer = service_->control(command, body);
    EXPECT_EQ(text_of(answer, "error"), "") << command;
    return answer;
  }

  // What the service was sent below its API root: "METHOD path".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (json::Value const& entry : array_of(control("log"), "log"))
      out.push_back(text_of(entry, "method") + " " + text_of(entry, "path"));
    return out;
  }

  // The settings in the environment, curl told to trust the test authority through the test
  // build's seam (its certificate checks stay on), PATH as the test's. The seam also gives the
  // pass and curl room: with an agent's limits, a machine loaded many times over reaches the
  // pass's 2.5 s deadline before the service answers, and the entry waits for a later run.
  Environment environment() const {
    Environment env = peers::test_environment(home.data, home.state);
    env.emplace_back("VETORA_URL", service_->address());
    env.emplace_back("VETORA_SOURCE_KEY", std::string(KEY));
    env.emplace_back("VETORA_TRUSTED_KEYS", device_keys_);
    env.emplace_back("KELVANE_TEST_CA_FILE", test_pki().ca_file);
    env.emplace_back("KELVANE_TEST_PASS_SECONDS", "120");
    return env;
  }

  static void set(Environment& env, std::string const& name, std::optional<std::string> value) {
    std::erase_if(env, [&](auto const& variable) { return variable.first == name; });
    if (value) env.emplace_back(name, *value);
  }

  peers::ProgramResult hook(std::string input, std::vector<std::string> arguments, Environment env,
                            fs::path working_folder = {}) {
    peers::ProgramRun run;
    run.program = KELVANE_HOOK_PROGRAM;
    run.arguments = std::move(arguments);
    run.environment = std::move(env);
    run.input = std::move(input);
    run.working_folder = working_folder.empty() ? home.dir.path : working_folder;
    return peers::run_program(run);
  }

  peers::ProgramResult hook(std::string input, std::vector<std::string> arguments = {}) {
    return hook(std::move(input), std::move(arguments), environment());
  }

  std::vector<std::string> direct_args() const { return {"--direct", "--log", log.string(), "--name", "Builder"}; }

  // The note lines of the log, as "entry kind text".
  std::vector<std::string> notes() const {
    std::vector<std::string> out;
    for (json::Value const& line : json_lines(log))
      if (text_of(line, "event") == "note")
        out.push_back(text_of(line, "entry") + " " + text_of(line, "kind") + " " + text_of(line, "text"));
    return out;
  }
  std::vector<std::string> audit_ids() const {
    std::vector<std::string> out;
    for (json::Value const& line : json_lines(log))
      if (text_of(line, "event") == "tool") out.push_back(text_of(line, "id"));
    return out;
  }

  peers::ConsoleHome home;
  fs::path log = home.dir / "agent" / "audit.jsonl";
  reporter::ReporterPaths paths = hook::log_paths(log);
  fs::path marker = hook::poll_marker_path(paths);
  NoProxyEnvironment no_proxy_;
  std::unique_ptr<peers::VetoraService> service_;
  std::string device_keys_;
};

TEST_F(DirectHook, ToolUsesAreCountedOrPostedAndNotedInTheLog) {
  // Without a client key the hook reports directly even without --direct; with a key, --direct
  // still chooses the service over the desktop.
  expect_silent(hook(read_event("/src/a.cpp"), {"--log", log.string(), "--name", "Builder"}));
  peers::write_client_key(home.data, "claude-code", 7);
  expect_silent(hook(std::string(PUSH_EVENT), direct_args()));

  auto const ids = audit_ids();
  ASSERT_EQ(ids.size(), 2u);
  auto const note_lines = notes();
  ASSERT_EQ(note_lines.size(), 2u);
  EXPECT_EQ(note_lines[0], ids[0] + " vetora Counted in Vetora");
  EXPECT_TRUE(note_lines[1].starts_with(ids[1] + " vetora Reported to Vetora (")) << note_lines[1];
  for (json::Value const& line : json_lines(log)) {
    EXPECT_EQ(text_of(line, text_of(line, "event") == "note" ? "from" : "client"),
              text_of(line, "event") == "note" ? "vetora" : "Builder");
  }

  // The first run polled (there was no marker yet) and left the marker; the second, a moment
  // later, did not poll.
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /gw/api/v1/activity", "GET /gw/api/v1/decisions?after=0&limit=100",
                                              "POST /gw/api/v1/requests"}));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(reporter::count_waiting(paths), 0u);
  EXPECT_TRUE(fs::exists(paths.state));
  EXPECT_FALSE(fs::exists(reporter::lock_path(paths)));
  std::string const posted = text_of(array_of(control("log"), "log")[2], "body");
  EXPECT_NE(posted.find("git push --force origin main"), std::string::npos);
  EXPECT_NE(posted.find("\"mode\":\"notice\""), std::string::npos);
}

TEST_F(DirectHook, DecisionsOnRaisedRequestsBecomeNotes) {
  std::string const approved = "0d3c4b5a-1111-4a2b-8c3d-000000000001";
  std::string const denied = "0d3c4b5a-1111-4a2b-8c3d-000000000002";
  std::string const hash(64, 'a');
  int64_t const now = platform::unix_seconds(platform::system_clock());
  fs::create_directories(log.parent_path());
  std::ofstream(paths.state) << R"({"cursor":0,"raised":{"entry-ok":{"at":)" << now << R"(,"choices":null,"hash":")"
                             << hash << R"(","id":")" << approved << R"(","outcome":{"status":"done"}},"entry-no":{"at":)"
                             << now << R"(,"choices":null,"hash":")" << hash << R"(","id":")" << denied << R"("}}})";
  control("store", R"({"id":")" + approved + "\"}");
  control("decide", R"({"id":")" + approved + R"(","content_hash":")" + hash + R"(","choice":"approve"})");
  control("decide", R"({"id":")" + denied + R"(","content_hash":")" + hash +
                        R"(","choice":"deny","comment":"Not on main, please."})");

  std::string const ok_note = "entry-ok vetora OK in Vetora";
  std::string const concern_note = "entry-no concern Not on main, please.";
  expect_silent(hook(read_event("/src/a.cpp"), direct_args()));
  auto const ids = audit_ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(notes(), (std::vector<std::string>{ids[0] + " vetora Counted in Vetora", ok_note, concern_note}));
  json::Array const outcomes = array_of(control("log"), "outcomes");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(text_of(outcomes[0], "id"), approved);
  EXPECT_EQ(read_text(paths.state), R"({"cursor":2,"raised":{}})");
}

TEST_F(DirectHook, WithoutALogNothingHappensAnywhere) {
  expect_silent(hook(read_event("/src/a.cpp"), {"--direct"}));
  EXPECT_TRUE(sent().empty());
  for (auto const& entry : fs::recursive_directory_iterator(home.dir.path))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// A curl of the test's own, first on PATH, that records what it was given and answers as its
// behaviour says. The pass's error is written nowhere: a failed request shows as the entry
// still waiting in the outbox, no note, and no poll marker.
TEST_F(DirectHook, AFakeCurlFirstOnPath) {
  fs::path const bin = home.dir / "fake-bin";
  auto install = [&](std::string_view behaviour) {
    write_program(bin / "curl", "#!/bin/sh\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> '" + (bin / "args").string() + "'\n"
                                "cat /proc/$$/cmdline >> '" + (bin / "cmdline").string() + "'\n"
                                "cat >> '" + (bin / "stdin").string() + "'\n"
                                "env >> '" + (bin / "env").string() + "'\n" + std::string(behaviour) + "\n");
  };
  struct Case {
    std::string name, behaviour;
    bool delivered;
  } const cases[] = {
      {"answers", "printf '{}\\n200'", true},
      {"gives no status", "printf 'half an answer'", false},
      {"fails", "printf 'curl: (7) Failed to connect\\n' >&2; exit 7", false},
      {"cannot start", "", false},
      {"hangs past its limit", "sleep 30; touch '" + (bin / "woke").string() + "'", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log.parent_path());
    fs::remove_all(bin);
    if (c.name == "cannot start") write_program(bin / "curl", "\x7f" "ELF, or so it says");
    else install(c.behaviour);
    Environment env = environment();
    set(env, "PATH", bin.string() + ":/usr/bin:/bin");
    // The curl that hangs gets a limit it outruns, but one long enough for a busy machine to run
    // the lines of its script that record what it was given.
    if (c.name == "hangs past its limit") set(env, "KELVANE_TEST_PASS_SECONDS", "10");

    auto const result = hook(read_event("/src/a.cpp"), direct_args(), env);
    expect_silent(result);
    EXPECT_FALSE(fs::exists(bin / "woke"));  // a curl that hangs is ended at its limit, not waited for
    EXPECT_EQ(notes().size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(reporter::count_waiting(paths), c.delivered ? 0u : 1u);
    EXPECT_EQ(fs::exists(marker), c.delivered);
    if (c.name == "cannot start") continue;
    std::string const arguments = read_text(bin / "args");
    EXPECT_NE(arguments.find(std::string("-K") + '\0' + "-" + '\0'), std::string::npos);
    EXPECT_EQ(arguments.find(KEY), std::string::npos);  // the key is never an argument
    // nor in the command line the system shows every other process of the running curl
    std::string const command_line = read_text(bin / "cmdline");
    EXPECT_NE(command_line.find("/gw/api/v1/"), std::string::npos) << command_line;
    EXPECT_EQ(command_line.find(KEY), std::string::npos);
    EXPECT_NE(read_text(bin / "stdin").find("header = \"Authorization: Source " + std::string(KEY) + "\"\n"),
              std::string::npos);
    EXPECT_EQ(read_text(bin / "env").find(KEY), std::string::npos);  // nor in curl's environment
  }
  EXPECT_TRUE(sent().empty());
}

// A curl in the agent's project folder, or in any folder PATH names relatively, is never run:
// the real curl in /usr/bin is.
TEST_F(DirectHook, ACurlInTheProjectFolderIsNeverRun) {
  fs::path const project = home.dir / "project";
  fs::path const planted = home.dir / "planted";
  for (fs::path const& curl : {project / "curl", project / "bin" / "curl", project / "node_modules" / ".bin" / "curl"})
    write_program(curl, "#!/bin/sh\necho \"$0\" >> '" + planted.string() + "'\nprintf '{}\\n200'\n");
  Environment env = environment();
  set(env, "PATH", ":.:bin:node_modules/.bin:/usr/bin:/bin");
  expect_silent(hook(read_event("/src/a.cpp"), direct_args(), env, project));
  EXPECT_FALSE(fs::exists(planted)) << read_text(planted);
  EXPECT_EQ(notes().size(), 1u);  // the real curl delivered it
  EXPECT_FALSE(sent().empty());

  // With only relative entries there is no curl at all, and the report waits.
  set(env, "PATH", ".:bin:node_modules/.bin");
  expect_silent(hook(read_event("/src/b.cpp"), direct_args(), env, project));
  EXPECT_FALSE(fs::exists(planted)) << read_text(planted);
  EXPECT_EQ(reporter::count_waiting(paths), 1u);
}

// A hook that finds another hook's pass under way (its lock on the outbox held) leaves its entry
// in the outbox and returns without waiting; a later run delivers it. The test holds the lock
// itself, as the other pass would: two programs started one after the other on a busy machine
// overlap by chance, not by design.
TEST_F(DirectHook, AHookDuringAnotherPassLeavesItsEntryForLater) {
  expect_silent(hook(read_event("/src/first.cpp"), direct_args()));
  auto ids = audit_ids();
  ASSERT_EQ(ids.size(), 1u);
  std::string const first_id = ids[0];
  EXPECT_EQ(notes(), std::vector<std::string>{first_id + " vetora Counted in Vetora"});
  EXPECT_EQ(array_of(control("log"), "log").size(), 2u);  // the first's count and its poll

  fs::path const lock = reporter::lock_path(paths);
  std::ofstream(lock).flush();
  ASSERT_TRUE(fs::exists(lock));
  // Had the second waited for the lock, it would still be waiting: the lock is never let go.
  expect_silent(hook(read_event("/src/second.cpp"), direct_args()));
  EXPECT_TRUE(fs::exists(lock));  // another's lock is left alone
  ids = audit_ids();
  ASSERT_EQ(ids.size(), 2u);
  std::string const second_id = ids[1];  // the runs follow one another
  EXPECT_EQ(notes(), std::vector<std::string>{first_id + " vetora Counted in Vetora"});
  EXPECT_EQ(reporter::count_waiting(paths), 1u);
  EXPECT_EQ(array_of(control("log"), "log").size(), 2u);  // nothing sent by the second

  fs::remove(lock);  // the other pass is over
  expect_silent(hook(read_event("/src/third.cpp"), direct_args()));
  ids = audit_ids();
  ASSERT_EQ(ids.size(), 3u);
  auto const note_lines = notes();
  ASSERT_EQ(note_lines.size(), 3u);
  EXPECT_EQ(note_lines[1], second_id + " vetora Counted in Vetora");
  EXPECT_EQ(note_lines[2], ids[2] + " vetora Counted in Vetora");
  EXPECT_EQ(reporter::count_waiting(paths), 0u);
}

// Where the settings come from, against the one service: it takes only the right key at its own
// address, so a report counted shows that the key went there. An address nothing listens at
// stands for one the project chose.
TEST_F(DirectHook, TheKeyGoesOnlyWhereItsOwnSourceSays) {
  fs::path const env_file = home.dir / "vetora.env";
  std::string const address = service_->address();
  std::string const elsewhere = "https://127.0.0.1:1/gw";
  std::string const right(KEY);
  std::string const file_settings = "VETORA_URL=" + address + "\nVETORA_SOURCE_KEY=" + right;
  struct Case {
    std::string name;
    std::optional<std::string> url, key;  // in the environment
    std::string file;                    // the env file's lines; empty: no --env-file
    bool counted;
  } const cases[] = {
      {"all in the environment", address, right, "", true},
      {"all in the file", std::nullopt, std::nullopt, file_settings, true},
      {"another address in the environment beside the file's key: the file's address", elsewhere, std::nullopt,
       file_settings, true},
      {"a key of spaces in the environment: all from the file", elsewhere, "   ", file_settings, true},
      {"the environment's key without an address: the file's address", std::nullopt, right, file_settings, true},
      {"the environment's key beside the file's address elsewhere: sent there, so not counted", std::nullopt,
       right, "VETORA_URL=" + elsewhere + "\nVETORA_SOURCE_KEY=" + right, false},
      {"the environment's wrong key, not the file's right one", address, "vsk_wrong", file_settings, false},
      {"the file's address refused: no report", std::nullopt, std::nullopt,
       "VETORA_URL=http://" + address.substr(8) + "\nVETORA_SOURCE_KEY=" + right, false},
      {"no address anywhere", std::nullopt, std::nullopt, "VETORA_SOURCE_KEY=" + right, false},
      // A line break would end the header line that carries the key and start one of its own.
      {"a key with a line feed: refused, the file's key not taken instead", address,
       right + "\nX-Injected: 1", file_settings, false},
      {"a key with a carriage return", address, right + "\rX-Injected: 1", "", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log.parent_path());
    Environment env = environment();
    set(env, "VETORA_URL", c.url);
    set(env, "VETORA_SOURCE_KEY", c.key);
    std::vector<std::string> arguments = direct_args();
    if (!c.file.empty()) {
      std::ofstream(env_file) << c.file << "\n";
      arguments.insert(arguments.end(), {"--env-file", env_file.string()});
    }
    expect_silent(hook(read_event("/src/a.cpp"), arguments, env));
    EXPECT_EQ(audit_ids().size(), 1u);
    EXPECT_EQ(notes().size(), c.counted ? 1u : 0u);
  }
}

// Two services, one named by the environment and one by the env file, each taking any key. Each
// setting comes from the environment when it is set there and not blank, else from the file;
// but a key from the file takes the file's address, device keys and organisation with it. A row
// says which service got the report and with which key (from what that service logged), which
// source name the hook used (each service hashes the notice under the row's name, so a notice
// is "Reported" only when the hook used that name), which organisation went with the key (the
// keys are Ovix tokens, which carry it), and whose device keys it trusted: both services hold
// a decision signed by the environment's device and one signed by the file's.
TEST_F(DirectHook, EachSettingFromItsSourceTheKeysAddressFromTheKeys) {
  peers::VetoraService& env_service = *service_;
  peers::VetoraService file_service(test_pki().server_cert, test_pki().server_key, test_pki().ca_file, "/file");
  ASSERT_EQ(file_service.error(), "");
  auto ask = [](peers::VetoraService& service, std::string_view command, std::string const& body = "{}") {
    json::Value answer = service.control(command, body);
    EXPECT_EQ(text_of(answer, "error"), "") << command;
    return answer;
  };
  fs::path const env_file = home.dir / "vetora.env";
  std::string const env_key = "ovix_pat_from-the-environment", file_key = "ovix_pat_from-the-file";
  std::string const env_id = "0d3c4b5a-2222-4a2b-8c3d-000000000001", file_id = "0d3c4b5a-2222-4a2b-8c3d-000000000002";
  std::string const hash(64, 'b');
  enum class From : uint8_t { Neither, TheEnvironment, TheFile };
  using enum From;
  struct Setting {
    std::optional<std::string> env, file;  // what the row puts in each place; "trusted" lists: the
                                           // place's own device ("device") or a text as it stands
  };
  struct Case {
    std::string name;
    Setting url, key, source, org, trusted;
    From to;  // which service gets the report; Neither: refused, nothing sent
    From key_used;
    std::string source_used, org_used;
    From trusted_used;
  } const cases[] = {
      {"the environment's address beside the file's address and key: the file's address",
       {"env", "file"}, {std::nullopt, "file"}, {}, {}, {std::nullopt, "device"},
       TheFile, TheFile, "kelvane", "jux", TheFile},
      {"the environment's key beside the file's address and source: the file's address and source",
       {std::nullopt, "file"}, {"env", std::nullopt}, {std::nullopt, "file-source"}, {}, {std::nullopt, "device"},
       TheFile, TheEnvironment, "file-source", "jux", TheFile},
      {"the environment's address and key beside the file's source: the environment's, the file's source",
       {"env", std::nullopt}, {"env", std::nullopt}, {std::nullopt, "file-source"}, {}, {},
       TheEnvironment, TheEnvironment, "file-source", "jux", Neither},
      {"the environment's key beside malformed device keys in the file: refused",
       {std::nullopt, "file"}, {"env", std::nullopt}, {}, {}, {std::nullopt, "not a device key list"},
       Neither, Neither, "", "", Neither},
      {"the environment's device keys and organisation beside the file's key: the file's",
       {std::nullopt, "file"}, {std::nullopt, "file"}, {}, {"env-org", "file-org"}, {"device", "device"},
       TheFile, TheFile, "kelvane", "file-org", TheFile},
      {"the environment's device keys and organisation beside a file with none: none",
       {std::nullopt, "file"}, {std::nullopt, "file"}, {}, {"env-org", std::nullopt}, {"device", std::nullopt},
       TheFile, TheFile, "kelvane", "jux", Neither},
      {"the environment's source name beside the file's key: the environment's name",
       {std::nullopt, "file"}, {std::nullopt, "file"}, {"env-source", "file-source"}, {}, {},
       TheFile, TheFile, "env-source", "jux", Neither},
      {"an address of spaces in the environment beside the file's key: the file's address",
       {"   ", "file"}, {std::nullopt, "file"}, {}, {}, {}, TheFile, TheFile, "kelvane", "jux", Neither},
      {"an address of spaces in the environment beside its key: the file's address",
       {" \t ", "file"}, {"env", "file"}, {}, {}, {}, TheFile, TheEnvironment, "kelvane", "jux", Neither},
      {"everything in both places: all of it the environment's",
       {"env", "file"}, {"env", "file"}, {"env-source", "file-source"}, {"env-org", "file-org"},
       {"device", "device"}, TheEnvironment, TheEnvironment, "env-source", "env-org", TheEnvironment},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(log.parent_path());
    fs::create_directories(log.parent_path());
    for (peers::VetoraService* service : {&env_service, &file_service}) {
      ask(*service, "reset");
      ask(*service, "set", R"({"source":")" + c.source_used + "\"}");
    }
    json::Value const env_device = ask(env_service, "device"), file_device = ask(file_service, "device");
    // Both decisions in both services' streams, each signed by the device it names.
    for (auto [signer, id, comment] : {std::tuple{&env_service, env_id, "Signed by the environment's device."},
                                       std::tuple{&file_service, file_id, "Signed by the file's device."}}) {
      json::Value const event = ask(*signer, "sign", R"({"id":")" + id + R"(","content_hash":")" + hash +
                                                         R"(","choice":"deny","comment":")" + comment + "\"}");
      std::string raw, body = R"({"raw":)";
      json::write_value(event, raw);
      json::write_string(raw, body);
      for (peers::VetoraService* service : {&env_service, &file_service}) ask(*service, "event", body + "}");
    }
    int64_t const now = platform::unix_seconds(platform::system_clock());
    std::ofstream(paths.state) << R"({"cursor":0,"raised":{"entry-env":{"at":)" << now << R"(,"choices":null,"hash":")"
                               << hash << R"(","id":")" << env_id << R"("},"entry-file":{"at":)" << now
                               << R"(,"choices":null,"hash":")" << hash << R"(","id":")" << file_id << R"("}}})";

    auto value = [&](std::string const& name, std::string const& given, bool in_file) {
      if (name == "VETORA_URL" && given == (in_file ? "file" : "env"))
        return (in_file ? file_service : env_service).address();
      if (name == "VETORA_SOURCE_KEY") return in_file ? file_key : env_key;
      if (name == "VETORA_TRUSTED_KEYS" && given == "device") {
        json::Value const& device = in_file ? file_device : env_device;
        return text_of(device, "id") + " " + text_of(device, "key");
      }
      return given;
    };
    Environment env = environment();
    std::string file_text;
    for (auto const& [name, setting] : {std::pair{"VETORA_URL", &c.url}, std::pair{"VETORA_SOURCE_KEY", &c.key},
                                        std::pair{"VETORA_SOURCE", &c.source}, std::pair{"VETORA_OVIX_ORG", &c.org},
                                        std::pair{"VETORA_TRUSTED_KEYS", &c.trusted}}) {
      set(env, name, setting->env ? std::optional(value(name, *setting->env, false)) : std::nullopt);
      if (setting->file) file_text += std::string(name) + "=" + value(name, *setting->file, true) + "\n";
    }
    std::ofstream(env_file, std::ios::trunc) << file_text;
    std::vector<std::string> arguments = direct_args();
    arguments.insert(arguments.end(), {"--env-file", env_file.string()});
    // The poll marker of the case before goes, so that this run polls at once.
    fs::remove(marker);
    expect_silent(hook(std::string(PUSH_EVENT), arguments, env));
    auto const ids = audit_ids();
    ASSERT_FALSE(ids.empty());
    json::Array const env_log = array_of(ask(env_service, "log"), "log");
    json::Array const file_log = array_of(ask(file_service, "log"), "log");
    From const to = !env_log.empty() ? TheEnvironment : !file_log.empty() ? TheFile : Neither;
    EXPECT_EQ(to, c.to);
    EXPECT_TRUE(env_log.empty() || file_log.empty());  // never some to each
    if (c.to == Neither) {
      EXPECT_EQ(notes(), std::vector<std::string>{});
      continue;
    }
    // Every request carries the key and the organisation the row expects.
    for (json::Value const& request : to == TheEnvironment ? env_log : file_log) {
      json::Array const headers = array_of(request, "headers");
      auto text = [](json::Value const& item) {
        auto const* string = std::get_if<std::string>(&item.data);
        return string != nullptr ? *string : std::string();
      };
      std::map<std::string, std::string> named;
      for (std::size_t i = 0; i + 1 < headers.size(); i += 2) named[text(headers[i])] = text(headers[i + 1]);
      EXPECT_EQ(named["Authorization"], "Source " + (c.key_used == TheEnvironment ? env_key : file_key));
      EXPECT_EQ(named["X-Ovix-Org"], c.org_used);
    }
    // The first run's notice reported (each run's is), and each decision noted once.
    auto const lines = notes();
    auto first = [&](std::string_view start) {
      auto found = std::ranges::find_if(lines, [&](std::string const& line) { return line.starts_with(start); });
      return found != lines.end() ? *found : std::string();
    };
    EXPECT_NE(first(ids[0] + " vetora Reported to Vetora ("), "") << ::testing::PrintToString(lines);
    std::string const unverified = " vetora An answer from Vetora did not verify and was ignored";
    EXPECT_EQ(first("entry-env "), c.trusted_used == TheEnvironment ? "entry-env concern Signed by the environment's device."
                                                                   : "entry-env" + unverified);
    EXPECT_EQ(first("entry-file "), c.trusted_used == TheFile ? "entry-file concern Signed by the file's device."
                                                             : "entry-file" + unverified);
    EXPECT_EQ(std::ranges::count_if(lines, [](std::string const& line) { return line.starts_with("entry-"); }), 2);
  }
}

}  // namespace
}  // namespace kelvane::support
