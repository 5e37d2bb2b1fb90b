// The transport through the curl program and the settings read from the environment: the
// config text curl is handed, how its output is read, a fake curl first on PATH that records
// what it was given, and the real curl against the fake Vetora service over HTTPS.
#include "kelvane/vetora/curl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "kelvane/core/typed_text.hpp"
#include "kelvane/peers/vetora_service.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view KEY = "vsk_s3cret-key";
// The limit of every curl run here but the one that hangs on purpose: it only ends a run that
// hangs by a fault, so it lies far beyond what a machine busy many times over takes to start a
// script or shake hands with the loopback service.
constexpr std::chrono::seconds PATIENT = 120s;

reporter::ReporterEndpoint endpoint(std::string_view address, std::string_view key = KEY,
                                    std::string_view organization = "") {
  auto made = reporter::new_endpoint(address, key, organization);
  EXPECT_TRUE(made) << made.error();
  return made.value_or(reporter::ReporterEndpoint{});
}

std::string read_text(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_program(fs::path const& path, std::string const& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// ---- the config text and curl's output ----

TEST(Curl, QuotingForAConfigLine) {
  struct Case { std::string_view text, quoted; } const cases[] = {
      {"", R"("")"},
      {"plain value", R"("plain value")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"tab\there", R"("tab\there")"},
      {"line\nbreak\r", R"("line\nbreak\r")"},
      {"caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \xE2\x80\xA8\""},  // other characters as they are
  };
  for (auto const& c : cases) {
    std::string out;
    transport::curl_quote(c.text, out);
    EXPECT_EQ(out, c.quoted) << c.text;
  }
}

TEST(Curl, TheConfigHoldsTheHeadersThenTheBody) {
  reporter::HeaderList const plain = reporter::headers(endpoint("https://v.example", "k\"ey"));
  std::string config;
  transport::curl_config(plain, std::string_view("{\"a\":\"x\\ny\"}\n"), config);
  EXPECT_EQ(config,
            "header = \"Authorization: Source k\\\"ey\"\n"
            "header = \"Content-Type: application/json\"\n"
            "header = \"Accept: application/json\"\n"
            "data-binary = \"{\\\"a\\\":\\\"x\\\\ny\\\"}\\n\"\n");

  // An Ovix token brings the organisation header; no body, no data line; a body that is not
  // UTF-8 goes as text with U+FFFD in place of the bad byte.
  reporter::HeaderList const ovix = reporter::headers(endpoint("https://v.example", "ovix_pat_abc", "team"));
  config.clear();
  transport::curl_config(ovix, std::nullopt, config);
  EXPECT_EQ(config.substr(config.rfind("header")), "header = \"X-Ovix-Org: team\"\n");
  config.clear();
  transport::curl_config(ovix, std::string_view("a\xFF" "b"), config);
  EXPECT_TRUE(config.ends_with("data-binary = \"a\xEF\xBF\xBD" "b\"\n")) << config;
}

TEST(Curl, TheStatusAfterTheLastLineFeed) {
  std::string const no_status(transport::CURL_NO_STATUS);
  struct Case { std::string_view output; uint16_t status; std::string body, error; } const cases[] = {
      {"{\"ok\":true}\n200", 200, "{\"ok\":true}", ""},
      {"\n204", 204, "", ""},
      {"a\nb\n 404 \r", 404, "a\nb", ""},          // the body keeps its own line feeds; the status is trimmed
      {"{}\n+201", 201, "{}", ""},                  // one plus sign is allowed
      {"{}\n\xC2\xA0" "200", 200, "{}", ""},        // trimmed of any Unicode white space
      {"{}\n0000200", 200, "{}", ""},
      {"{}\n65535", 65535, "{}", ""},
      {"{}\n000", 0, "{}", ""},
      {"{}\n65536", 0, "", no_status},
      {"{}\n-1", 0, "", no_status},
      {"{}\n++200", 0, "", no_status},
      {"{}\n+", 0, "", no_status},
      {"{}\n", 0, "", no_status},
      {"{}\n2OO", 0, "", no_status},
      {"{}\n\xFF" "200", 0, "", no_status},
      {"{\"ok\":true}", 0, "", no_status},         // no line feed at all
      {"", 0, "", no_status},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.output);
    auto response = transport::curl_response(c.output);
    if (c.error.empty()) {
      ASSERT_TRUE(response) << response.error();
      EXPECT_EQ(response->status, c.status);
      EXPECT_EQ(response->body, c.body);
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), c.error);
    }
  }
}

// ---- settings from the environment ----

struct MapLookup {
  std::map<std::string, std::string, std::less<>> values;
  transport::SettingLookup lookup() {
    return {[](void* self, std::string_view name) -> std::optional<std::string> {
              auto const& values = static_cast<MapLookup*>(self)->values;
              auto found = values.find(name);
              if (found == values.end()) return std::nullopt;
              return found->second;
            },
            this};
  }
};

TEST(Curl, SettingsFromTheirNames) {
  std::string const device = "3f2b8c1e-0d4a-4c55-9e61-2a7b9c0d1e2f";
  std::string const device_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  std::string const keys = device + " " + device_key;
  std::map<std::string, std::string, std::less<>> const base = {
      {"VETORA_URL", " https://vetora.example/gw "}, {"VETORA_SOURCE_KEY", "\tvsk_1 "}, {"VETORA_TRUSTED_KEYS", keys}};
  struct Case {
    std::string name;
    std::map<std::string, std::string, std::less<>> changes;  // an empty value removes the name
    bool accepted;
    std::string source, organization;
  } const cases[] = {
      {"the address and key trimmed, the default source", {}, true, "kelvane", ""},
      {"a source trimmed, an organisation as found", {{"VETORA_SOURCE", " ci "}, {"VETORA_OVIX_ORG", " team "}},
       true, "ci", " team "},
      {"a blank source is the default", {{"VETORA_SOURCE", "   "}}, true, "kelvane", ""},
      {"no device keys at all", {{"VETORA_TRUSTED_KEYS", ""}}, true, "kelvane", ""},
      {"no address", {{"VETORA_URL", ""}}, false, "", ""},
      {"a blank address", {{"VETORA_URL", " \t "}}, false, "", ""},
      {"no key", {{"VETORA_SOURCE_KEY", ""}}, false, "", ""},
      {"a blank key", {{"VETORA_SOURCE_KEY", "  "}}, false, "", ""},
      {"device keys refused", {{"VETORA_TRUSTED_KEYS", "not-a-uuid " + device_key}}, false, "", ""},
      {"a line feed inside the key", {{"VETORA_SOURCE_KEY", "vsk_1\nX-Other: 1"}}, false, "", ""},
      {"a carriage return inside the key", {{"VETORA_SOURCE_KEY", "vsk_1\rX"}}, false, "", ""},
      {"a line feed inside the organisation", {{"VETORA_OVIX_ORG", "team\nX-Other: 1"}}, false, "", ""},
      {"line breaks around the organisation are trimmed away", {{"VETORA_OVIX_ORG", "\nteam\r\n"}}, true, "kelvane",
       "\nteam\r\n"},
      {"a key longer than it can be kept", {{"VETORA_SOURCE_KEY", std::string(1025, 'k')}}, false, "", ""},
      {"a key of exactly 1024 bytes", {{"VETORA_SOURCE_KEY", std::string(1024, 'k')}}, true, "kelvane", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    MapLookup settings{base};
    for (auto const& [name, value] : c.changes) {
      if (value.empty()) settings.values.erase(name);
      else settings.values[name] = value;
    }
    auto config = transport::config_from_env(settings.lookup());
    ASSERT_EQ(config.has_value(), c.accepted);
    if (!config) continue;
    EXPECT_EQ(config->address, "https://vetora.example/gw");
    EXPECT_EQ(config->source_key.as_str(), text::trim_white_space(settings.values["VETORA_SOURCE_KEY"]));
    EXPECT_EQ(config->source, c.source);
    EXPECT_EQ(config->organization, c.organization);
    EXPECT_EQ(config->device_keys.size(), settings.values["VETORA_TRUSTED_KEYS"].empty() ? 0u : 1u);
  }
}

// ---- a fake curl first on PATH ----

// Records its arguments (one per NUL-ended record), its command line as the system shows it to
// every other process (/proc/<pid>/cmdline), its standard input and its environment in the
// folder it lies in, then does what the test's script says.
std::string fake_curl(fs::path const& folder, std::string_view behaviour) {
  return "#!/bin/sh\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + (folder / "args").string() + "'\n"
         "cat /proc/$$/cmdline > '" + (folder / "cmdline").string() + "'\n"
         "cat > '" + (folder / "stdin").string() + "'\n"
         "env > '" + (folder / "env").string() + "'\n" + std::string(behaviour) + "\n";
}

std::vector<std::string> recorded_arguments(fs::path const& file) {
  std::vector<std::string> arguments;
  std::string const text = read_text(file);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    arguments.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

class FakeCurl : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path bin = dir / "bin";
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  ScopedEnv key_in_environment{"VETORA_SOURCE_KEY", std::string(KEY)};
  transport::CurlTransport transport{endpoint("https://vetora.example:8443/gw/"), PATIENT};

  std::expected<reporter::TransportResponse, std::string> send(std::string_view behaviour,
                                                               std::optional<std::string_view> body = "{\"a\":1}") {
    write_program(bin / "curl", fake_curl(bin, behaviour));
    return transport::curl_send(transport, "POST", "requests", body);
  }
};

TEST_F(FakeCurl, ItIsGivenTheRequestOnlyThroughItsInput) {
  auto response = send("printf '{\"ok\":true}\\n201'");
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "{\"ok\":true}");

  // "-q" first, or curl reads a config file before anything else.
  std::vector<std::string> const expected = {
      "-q", "-sS", "--proto", "=https", "--max-redirs", "0", "--max-time", "120", "-X", "POST", "-K", "-",
      "-w", "\n%{http_code}", "https://vetora.example:8443/gw/api/v1/requests"};
  auto const arguments = recorded_arguments(bin / "args");
  EXPECT_EQ(arguments, expected);
  for (auto const& argument : arguments) EXPECT_EQ(argument.find(KEY), std::string::npos) << argument;
  // What ps shows of the running curl: the interpreter, the script, then the same arguments.
  std::vector<std::string> shown = {"/bin/sh", (bin / "curl").string()};
  shown.insert(shown.end(), expected.begin(), expected.end());
  EXPECT_EQ(recorded_arguments(bin / "cmdline"), shown);
  EXPECT_EQ(read_text(bin / "cmdline").find(KEY), std::string::npos);
  EXPECT_EQ(read_text(bin / "stdin"),
            "header = \"Authorization: Source vsk_s3cret-key\"\n"
            "header = \"Content-Type: application/json\"\n"
            "header = \"Accept: application/json\"\n"
            "data-binary = \"{\\\"a\\\":1}\"\n");
  // The key in this process's environment does not reach curl's.
  std::string const environment = read_text(bin / "env");
  EXPECT_EQ(environment.find(KEY), std::string::npos);
  EXPECT_EQ(environment.find("VETORA_"), std::string::npos);
}

// The hook's environment may be an agent project's choice. curl keeps the proxies, which some
// networks need and which cannot read what goes through them, and nothing that could choose
// the authorities it trusts, give away the session's keys or change curl itself.
TEST_F(FakeCurl, OnlyTheProxySettingsReachCurl) {
  fs::path const home = dir / "home";
  struct Case {
    std::string name, value;
    bool reaches;
  } const cases[] = {
      {"https_proxy", "http://127.0.0.1:3128", true},
      {"HTTPS_PROXY", "http://127.0.0.1:3129", true},
      {"all_proxy", "socks5h://127.0.0.1:1080", true},
      {"ALL_PROXY", "socks5h://127.0.0.1:1081", true},
      {"no_proxy", "localhost", true},
      {"NO_PROXY", "127.0.0.1", true},
      {"http_proxy", "http://127.0.0.1:3130", false},  // for plain http only, which curl never speaks here
      {"CURL_CA_BUNDLE", "/tmp/planted-ca.pem", false},
      {"SSL_CERT_FILE", "/tmp/planted-ca.pem", false},
      {"SSL_CERT_DIR", "/tmp/planted-certs", false},
      {"SSLKEYLOGFILE", "/tmp/session-keys.txt", false},
      {"OPENSSL_CONF", "/tmp/planted-openssl.cnf", false},
      {"CURL_HOME", home.string(), false},
      {"HOME", home.string(), false},
      {"XDG_CONFIG_HOME", home.string(), false},
      {"LD_LIBRARY_PATH", "/tmp/planted-libs", false},
      {"VETORA_SOURCE_KEY", std::string(KEY), false},
  };
  std::deque<ScopedEnv> set;
  for (auto const& c : cases) set.emplace_back(c.name, c.value);
  ASSERT_TRUE(send("printf '{}\\n200'"));
  std::string const environment = "\n" + read_text(bin / "env");
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(environment.find("\n" + c.name + "=" + c.value + "\n") != std::string::npos, c.reaches);
    EXPECT_EQ(environment.find("\n" + c.name + "="), c.reaches ? environment.find("\n" + c.name + "=" + c.value)
                                                                : std::string::npos);
  }
}

TEST_F(FakeCurl, WhatCurlsEndsAndOutputsMean) {
  struct Case { std::string name, behaviour, error; } const cases[] = {
      {"a body without a status", "printf 'half an answer'", "curl gave no status"},
      {"a status that is no number", "printf '{}\\nabc'", "curl gave no status"},
      {"a failing exit with its message", "printf 'curl: (7) Failed to connect\\n' >&2; exit 7",
       "curl: curl: (7) Failed to connect"},
      {"a failing exit with a message that is not UTF-8", "printf ' bad \\377 byte \\n' >&2; exit 35",
       "curl: bad \xEF\xBF\xBD byte"},
      {"a failing exit that says nothing", "exit 6", "curl: "},
      {"ended by a signal", "kill -KILL $$", "curl: "},
      {"an answer longer than the desktop would take", "head -c 1048600 /dev/zero; printf '\\n200'",
       "the answer was longer than 1048576 bytes"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = send(c.behaviour);
    ASSERT_FALSE(response) << response->status;
    EXPECT_EQ(response.error(), c.error);
  }
  // An answer of exactly the longest length is taken.
  auto longest = send("head -c 1048576 /dev/zero; printf '\\n200'");
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(longest->body.size(), transport::CURL_MAX_ANSWER);
}

TEST_F(FakeCurl, ACurlThatCannotStart) {
  write_program(bin / "curl", "\x7f" "ELF, or so it says");
  auto response = transport::curl_send(transport, "GET", "decisions?after=0&limit=100", std::nullopt);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "curl could not start: Exec format error");

  // Not on PATH at all.
  ScopedEnv empty_path("PATH", (dir / "nothing-here").string());
  response = transport::curl_send(transport, "GET", "activity", std::nullopt);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "curl could not start: No such file or directory");
}

// Only absolute PATH entries are searched: an empty entry, ".", or a relative folder would all
// mean the folder the agent works in.
TEST_F(FakeCurl, RelativePathEntriesAreNeverSearched) {
  fs::path const project = dir / "project";
  fs::path const planted = project / "planted";
  for (fs::path const& curl : {project / "curl", project / "tools" / "curl"})
    write_program(curl, "#!/bin/sh\ntouch '" + planted.string() + "'\nprintf '{}\\n200'\n");
  write_program(bin / "curl", fake_curl(bin, "printf '{}\\n202'"));
  fs::path const old_folder = fs::current_path();
  fs::current_path(project);
  ScopedEnv relative_first("PATH", ":.:tools:./tools:" + bin.string());
  auto response = transport::curl_send(transport, "POST", "activity", std::string_view("{}"));
  ScopedEnv only_relative("PATH", ".:tools::");
  auto not_found = transport::curl_send(transport, "POST", "activity", std::string_view("{}"));
  fs::current_path(old_folder);

  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 202);  // the absolute entry's curl
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "curl could not start: No such file or directory");
  EXPECT_FALSE(fs::exists(planted));
}

TEST_F(FakeCurl, ACurlThatHangsIsEndedAfterItsLimit) {
  transport.time_limit = 1s;
  auto const started = std::chrono::steady_clock::now();
  auto response = send("sleep 30; touch '" + (bin / "woke").string() + "'");
  auto const took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "curl did not end within 2 s");
  EXPECT_GE(took, 2s);
  EXPECT_FALSE(fs::exists(bin / "woke"));  // ended at its limit, not waited for
}

TEST_F(FakeCurl, AHeaderWithALineBreakNeverReachesCurl) {
  transport.endpoint.organization = "team\r\nX-Injected: 1";
  transport.endpoint.source_key.set("ovix_pat_abc");
  auto response = send("printf '{}\\n200'");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "a header name or value contains a line break");
  EXPECT_FALSE(fs::exists(bin / "args"));
}

// ---- the real curl against the fake service ----

// The requests the service logged below its API root.
json::Array service_log(peers::VetoraService& service) {
  json::Value const answer = service.control("log");
  auto const* object = std::get_if<json::Object>(&answer.data);
  json::Value const* log = object != nullptr ? json::find(*object, "log") : nullptr;
  auto const* entries = log != nullptr ? std::get_if<json::Array>(&log->data) : nullptr;
  return entries != nullptr ? *entries : json::Array{};
}

class RealCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
    service_ = std::make_unique<peers::VetoraService>(test_pki().server_cert, test_pki().server_key,
                                                      test_pki().ca_file, "/gw");
    ASSERT_EQ(service_->error(), "");
  }

  TempDir home_;
  // No curl settings of the machine's user, and no proxy between curl and the loopback service.
  ScopedEnv home_env_{"HOME", home_.path.string()};
  ScopedEnv curl_home_{"CURL_HOME", std::nullopt};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
  NoProxyEnvironment no_proxy_;
  std::unique_ptr<peers::VetoraService> service_;
};

TEST_F(RealCurl, RequestsReachTheServiceWithTheTestAuthorityTrusted) {
  // curl is told to trust the test authority in place of the system's; its certificate checks
  // stay on.
  transport::CurlTransport curl{endpoint(service_->address() + "//?q=1", "ovix_pat_123", ""), PATIENT,
                                test_pki().ca_file};
  auto counted = transport::curl_send(curl, "POST", "activity", std::string_view("{\"count\":1,\"kind\":\"k\"}"));
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->status, 200);
  EXPECT_EQ(counted->body, "{\"ok\":true}");

  service_->control("knob", R"({"endpoint":"decisions","status":503,"body":"{\"error\":\"busy\"}"})");
  auto refused = transport::curl_send(curl, "GET", "decisions?after=0&limit=100", std::nullopt);
  ASSERT_TRUE(refused) << refused.error();  // every status is an answer
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, "{\"error\":\"busy\"}");

  json::Array const entries = service_log(*service_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(peers::text_of(entries[0], "method"), "POST");
  EXPECT_EQ(peers::text_of(entries[0], "path"), "/gw/api/v1/activity");
  EXPECT_EQ(peers::text_of(entries[0], "body"), "{\"count\":1,\"kind\":\"k\"}");
  EXPECT_EQ(peers::text_of(entries[1], "path"), "/gw/api/v1/decisions?after=0&limit=100");
  std::string headers;
  for (auto const& value : std::get<json::Array>(json::find(std::get<json::Object>(entries[0].data), "headers")->data))
    headers += std::get<std::string>(value.data) + "\n";
  EXPECT_NE(headers.find("Authorization\nSource ovix_pat_123\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("X-Ovix-Org\njux\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Type\napplication/json\n"), std::string::npos) << headers;
}

TEST_F(RealCurl, AServiceTheSystemDoesNotTrustIsNoAnswer) {
  // Without the test authority the service's certificate does not verify.
  transport::CurlTransport curl{endpoint(service_->address()), PATIENT, test_pki().other_ca_file};
  auto response = transport::curl_send(curl, "POST", "activity", std::string_view("{}"));
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().starts_with("curl: curl: (60)")) << response.error();
  EXPECT_TRUE(service_log(*service_).empty());
}

// Each of these has the curl program trust the service's authority when it is run as it comes:
// the environment names it, or a config file where curl looks for one does. None is taken.
TEST_F(RealCurl, NeitherTheEnvironmentNorAConfigFileChoosesTheAuthority) {
  // A folder holding a .curlrc that trusts the service's authority.
  auto planted = [&](std::string const& name) {
    fs::path const folder = home_ / name;
    fs::create_directories(folder);
    std::ofstream(folder / ".curlrc") << "cacert = \"" << test_pki().ca_file << "\"\n";
    return folder.string();
  };
  struct Case {
    std::string name, value;
  } const cases[] = {
      {"CURL_CA_BUNDLE", test_pki().ca_file},
      {"CURL_HOME", planted("curl-home")},
      {"XDG_CONFIG_HOME", planted("config-home")},
      {"HOME", planted("user-home")},
  };
  transport::CurlTransport curl{endpoint(service_->address()), PATIENT};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv trust(c.name, c.value);
    auto response = transport::curl_send(curl, "POST", "activity", std::string_view("{}"));
    if (response) ADD_FAILURE() << "the service answered " << response->status;
    else EXPECT_TRUE(response.error().starts_with("curl: curl: (60)")) << response.error();
  }
  EXPECT_TRUE(service_log(*service_).empty());
}

}  // namespace
}  // namespace kelvane::support
