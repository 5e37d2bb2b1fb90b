#include "kelvane/vetora/transport.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvane/core/typed_text.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view DEVICE_A = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view DEVICE_B = "0f8fad5b-d9cb-469f-a165-70867728950e";
// 32 bytes in base64, and two that are one byte short and one byte long.
constexpr std::string_view KEY_1 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr std::string_view KEY_2 = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";
constexpr std::string_view KEY_31 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==";
constexpr std::string_view KEY_33 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB";

TEST(Endpoint, AddressKeyAndOrganisation) {
  struct Case {
    std::string_view address, key, organization;
    std::string_view host, base_path;
    uint16_t port;
    std::string_view error = {};
  } const cases[] = {
      {"https://vetora.example/gw//?x=1#f", "k", "", "vetora.example", "/gw", 443},
      {"https://Vetora.Example", "k", "", "vetora.example", "", 443},
      {"https://vetora.example/", "k", "", "vetora.example", "", 443},
      {"https://vetora.example:8443/a/b/", "k", "", "vetora.example", "/a/b", 8443},
      {"  https://vetora.example/x#/y  ", "k", "  org  ", "vetora.example", "/x", 443},
      {"http://vetora.example", "k", "", "", "", 0, "The Vetora address: only https:// URLs are allowed"},
      {"https://user@vetora.example", "k", "", "", "", 0,
       "The Vetora address: a URL with a user name in it is not allowed"},
      {"https://vetora.example:99999", "k", "", "", "", 0, "The Vetora address: bad port"},
      {"https://bad_host", "k", "", "", "", 0, "The Vetora address: bad host name"},
      {"http://vetora.example", "   ", "", "", "", 0, "The Vetora address: only https:// URLs are allowed"},
      {"https://vetora.example", " \t ", "", "", "", 0, "The Vetora source key is empty."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.address));
    auto endpoint = reporter::new_endpoint(c.address, c.key, c.organization);
    if (!c.error.empty()) {
      ASSERT_FALSE(endpoint);
      EXPECT_EQ(endpoint.error(), c.error);
      continue;
    }
    ASSERT_TRUE(endpoint) << endpoint.error();
    EXPECT_EQ(endpoint->host, c.host);
    EXPECT_EQ(endpoint->base_path, c.base_path);
    EXPECT_EQ(endpoint->port, c.port);
    EXPECT_EQ(endpoint->organization, std::string(text::trim_white_space(c.organization)));
    EXPECT_EQ(reporter::object_name(*endpoint, "events"), std::string(c.base_path) + "/api/v1/events");
  }
}

TEST(Endpoint, KeysAreTrimmedAndNeverCut) {
  auto trimmed = reporter::new_endpoint("https://v.example", "  vsk_abc \n", "");
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->source_key.as_str(), "vsk_abc");
  auto longest = reporter::new_endpoint("https://v.example", std::string(1024, 'k'), "");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->source_key.size(), 1024u);
  auto too_long = reporter::new_endpoint("https://v.example", std::string(1025, 'k'), "");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), reporter::LONG_SOURCE_KEY);
}

TEST(Headers, FixedOrderAndTheOvixOrganisation) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view key, organization;
    Pairs expected;
  } const cases[] = {
      {"vsk_1", "", {{"Authorization", "Source vsk_1"}, {"Content-Type", "application/json"},
                     {"Accept", "application/json"}}},
      {"vsk_1", "acme", {{"Authorization", "Source vsk_1"}, {"Content-Type", "application/json"},
                         {"Accept", "application/json"}}},
      {"ovix_pat_x", "", {{"Authorization", "Source ovix_pat_x"}, {"Content-Type", "application/json"},
                          {"Accept", "application/json"}, {"X-Ovix-Org", "jux"}}},
      {"ovix_pat_x", " acme ", {{"Authorization", "Source ovix_pat_x"}, {"Content-Type", "application/json"},
                                {"Accept", "application/json"}, {"X-Ovix-Org", "acme"}}},
      {"OVIX_PAT_x", "acme", {{"Authorization", "Source OVIX_PAT_x"}, {"Content-Type", "application/json"},
                              {"Accept", "application/json"}}},  // the prefix is compared exactly
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    auto endpoint = reporter::new_endpoint("https://v.example", c.key, c.organization);
    ASSERT_TRUE(endpoint);
    reporter::HeaderList list = reporter::headers(*endpoint);
    Pairs got;
    for (auto const& header : list.items) got.emplace_back(header.name, header.value);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(DeviceKeys, JsonOrLines) {
  using Keys = canon::DeviceKeys;
  auto a = std::string(DEVICE_A), b = std::string(DEVICE_B), k1 = std::string(KEY_1), k2 = std::string(KEY_2);
  struct Case {
    std::string name;
    std::string text;
    std::optional<Keys> keys;
    std::string error = {};
  } const cases[] = {
      {"empty", "  \n ", Keys{}},
      {"json", "{\"" + a + "\": \" " + k1 + " \", \" " + b + "\": \"" + k2 + "\"}", Keys{{a, k1}, {b, k2}}},
      {"json, one id twice", "{\"" + a + "\":\"" + k1 + "\",\"" + a + "\":\"" + k2 + "\"}", Keys{{a, k2}}},
      {"json, not json", "{\"a\":", std::nullopt, "The device keys are not valid JSON."},
      {"json, a number", "{\"" + a + "\":5}", std::nullopt, "Each device key must be text."},
      {"lines", a + "=" + k1 + "\r\n" + b + " " + k2 + "\n", Keys{{a, k1}, {b, k2}}},
      {"lines, several spaces and a tab", a + "   \t" + k1, Keys{{a, k1}}},
      {"lines, comments and blanks", "# pinned\n\n  " + a + " = " + k1, std::nullopt,
       "The key for " + a + " is not a base64 Ed25519 public key."},  // the space splits; "= key" is the key
      {"lines, comment skipped", "# " + b + " nonsense\n" + a + "=" + k1, Keys{{a, k1}}},
      {"lines, the second key wins", a + " " + k1 + "\n" + a + " " + k2, Keys{{a, k2}}},
      {"line without a separator", a, std::nullopt, "Can't read the device key line \u201c" + a + "\u201d."},
      {"upper-case id", "7C9E6679-7425-40DE-944B-E07FC1F90AE7 " + k1, std::nullopt,
       "\u201c7C9E6679-7425-40DE-944B-E07FC1F90AE7\u201d is not a device id (a lowercase UUID)."},
      {"31 bytes", a + " " + std::string(KEY_31), std::nullopt,
       "The key for " + a + " is not a base64 Ed25519 public key."},
      {"33 bytes", a + " " + std::string(KEY_33), std::nullopt,
       "The key for " + a + " is not a base64 Ed25519 public key."},
      {"checked in id order", a + " bad\n" + b + " bad", std::nullopt,
       "The key for " + b + " is not a base64 Ed25519 public key."},
      {"no brace first: read as lines", "[1]", std::nullopt, "Can't read the device key line \u201c[1]\u201d."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = reporter::parse_device_keys(c.text);
    if (c.keys) {
      ASSERT_TRUE(keys) << keys.error();
      EXPECT_EQ(*keys, *c.keys);
    } else {
      ASSERT_FALSE(keys);
      EXPECT_EQ(keys.error(), c.error);
    }
  }
  auto empty_object = reporter::parse_device_keys("{}");
  ASSERT_TRUE(empty_object);
  EXPECT_TRUE(empty_object->empty());
  auto not_object = reporter::parse_device_keys("{\"x\"}");
  ASSERT_FALSE(not_object);
  EXPECT_EQ(not_object.error(), "The device keys are not valid JSON.");
}

TEST(EnvFile, KeyValueLines) {
  auto map = transport::read_env_file(
      "# comment\n"
      "VETORA_URL = https://v.example \r\n"
      "export VETORA_SOURCE_KEY=\"vsk_1\"\n"
      "exportX=1\n"
      "  QUOTED='a b'\n"
      "HALF=\"x'\n"
      "ONE=\"\n"
      "EMPTY=\n"
      "no equals sign\n"
      "=nameless\n"
      "EQ=a=b\n"
      "VETORA_URL=https://second.example");
  std::vector<std::pair<std::string, std::string>> got(map.values.begin(), map.values.end());
  std::vector<std::pair<std::string, std::string>> const expected = {
      {"", "nameless"}, {"EMPTY", ""},   {"EQ", "a=b"},          {"HALF", "\"x'"},
      {"ONE", "\""},    {"QUOTED", "a b"}, {"VETORA_SOURCE_KEY", "vsk_1"},
      {"VETORA_URL", "https://second.example"}, {"exportX", "1"}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(map.find("EQ"), std::optional<std::string_view>("a=b"));
  EXPECT_EQ(map.find("MISSING"), std::nullopt);
}

// ---- the HTTPS transport against a loopback peer ----

class HttpsTransport : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
  }

  transport::HttpsTransport owner(uint16_t port, std::string_view key = "vsk_secret", std::string_view path = "/gw/") {
    auto endpoint = reporter::new_endpoint("https://127.0.0.1:" + std::to_string(port) + std::string(path), key, "");
    EXPECT_TRUE(endpoint);
    transport::HttpsTransport made{std::move(*endpoint)};
    made.settings.ca_file = test_pki().ca_file;
    made.settings.timeouts = {5000ms, 5000ms, 10000ms};
    return made;
  }

  NoProxyEnvironment no_proxy_;
};

TEST_F(HttpsTransport, SendsBelowTheApiRootWithTheFixedHeaders) {
  AnsweringPeer peer("HTTP/1.1 201 Created\r\nContent-Length: 11\r\nX-Other: 1\r\n\r\n{\"ok\":true}");
  ASSERT_TRUE(peer.ready());
  auto made = owner(peer.port());
  reporter::Transport transport = transport::https_transport(made);
  auto answer = reporter::send(transport, "POST", "activity", std::string_view("{\"count\":1}"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "{\"ok\":true}");
  std::string const port = std::to_string(peer.port());
  EXPECT_EQ(peer.received(), "POST /gw/api/v1/activity HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                 "\r\nUser-Agent: Kelvane/0.17.2\r\nAuthorization: Source vsk_secret\r\n"
                                 "Content-Type: application/json\r\nAccept: application/json\r\n"
                                 "Content-Length: 11\r\n\r\n{\"count\":1}");
}

TEST_F(HttpsTransport, EveryStatusIsAnAnswerAndAQueryPasses) {
  AnsweringPeer peer("HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\noops");
  ASSERT_TRUE(peer.ready());
  auto made = owner(peer.port(), "vsk_secret", "");
  auto answer = reporter::send(transport::https_transport(made), "GET", "decisions?after=5&limit=100", std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "oops");
  EXPECT_TRUE(peer.received().starts_with("GET /api/v1/decisions?after=5&limit=100 HTTP/1.1\r\n")) << peer.received();
}

TEST_F(HttpsTransport, AnUntrustedCertificateIsNoAnswer) {
  AnsweringPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(peer.ready());
  auto made = owner(peer.port());
  made.settings.ca_file = test_pki().other_ca_file;
  auto answer = reporter::send(transport::https_transport(made), "GET", "decisions", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "sending failed (Windows error 12175)");
  EXPECT_EQ(peer.received(), "");
}

TEST_F(HttpsTransport, NobodyListeningIsNoAnswer) {
  uint16_t port;
  {
    AnsweringPeer gone("");
    port = gone.port();
  }
  auto made = owner(port);
  auto answer = reporter::send(transport::https_transport(made), "GET", "decisions", std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "sending failed (Windows error 12029)");
}

}  // namespace
}  // namespace kelvane::support
