// The client's decisions that need no server: which addresses and pins it admits, what an
// unsuccessful answer means, and the order of signing times.
#include <gtest/gtest.h>

#include "kelvane/core/sync.hpp"
#include "kelvane/sync/client.hpp"
#include "kelvane/wire/codec.hpp"

namespace kelvane::sync {
namespace {

using platform::PinnedScheme;

TEST(Admission, AddressTable) {
  struct Case { std::string_view url; std::optional<PinnedScheme> scheme; std::string_view base; } const cases[] = {
      {"https://sync.example.org", PinnedScheme::Https, "https://sync.example.org"},
      {"https://sync.example.org/", PinnedScheme::Https, "https://sync.example.org"},
      {"https://sync.example.org//", PinnedScheme::Https, "https://sync.example.org"},
      {"https://sync.example.org:8443/api/", PinnedScheme::Https, "https://sync.example.org:8443/api"},
      {"https://", std::nullopt, ""},
      {"HTTPS://sync.example.org", std::nullopt, ""},  // the scheme's case is exact
      {"http://127.0.0.1:8080", PinnedScheme::LoopbackHttp, "http://127.0.0.1:8080"},
      {"http://localhost:8080/", PinnedScheme::LoopbackHttp, "http://localhost:8080"},
      {"http://127.0.0.1:8080/prefix", PinnedScheme::LoopbackHttp, "http://127.0.0.1:8080/prefix"},
      {"http://http://127.0.0.1:9", PinnedScheme::LoopbackHttp, "http://127.0.0.1:9"},
      {"127.0.0.1:9", PinnedScheme::LoopbackHttp, "http://127.0.0.1:9"},
      {"http://127.0.0.1:65535", PinnedScheme::LoopbackHttp, "http://127.0.0.1:65535"},
      {"http://localhost", std::nullopt, ""},         // no port
      {"http://localhost:", std::nullopt, ""},
      {"http://127.0.0.1:0", std::nullopt, ""},
      {"http://127.0.0.1:65536", std::nullopt, ""},
      {"http://127.0.0.1:123456", std::nullopt, ""},
      {"http://sync.example.org:80", std::nullopt, ""},
      {"http://10.0.0.1:80", std::nullopt, ""},
      {"http://LOCALHOST:80", std::nullopt, ""},
      // The prefix test alone would pass these and send the session to another host.
      {"http://127.0.0.1:1@sync.example.org", std::nullopt, ""},
      {"http://127.0.0.1:80@sync.example.org/v1", std::nullopt, ""},
      {"http://localhost:80.sync.example.org", std::nullopt, ""},
      {"http://127.0.0.1:80:81", std::nullopt, ""},
      {"http://127.0.0.1:80?x", std::nullopt, ""},
      {"http://127.0.0.1:80/a@b", std::nullopt, ""},
      {"ftp://127.0.0.1:21", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.url);
    auto address = net::admit_address(c.url);
    ASSERT_EQ(address.has_value(), c.scheme.has_value());
    if (!address) continue;
    EXPECT_EQ(address->scheme, *c.scheme);
    EXPECT_EQ(address->base, c.base);
  }
}

TEST(Admission, ClientRefusesWithKindZeroBeforeAnyConnection) {
  struct Case { wire::ServerConfig config; char const* why; } const cases[] = {
      {{"https://sync.example.org", {}}, "no pins"},
      {{"https://sync.example.org", {"sha256/short", "sha1/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "garbage"}},
       "only invalid pins"},
      {{"http://sync.example.org:80", {}}, "plain http to another host"},
      {{"http://127.0.0.1:1@sync.example.org", {}}, "a loopback prefix before a user-info"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto client = SyncClient::create(c.config);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind, SyncErrorKind::NotVerified);
  }
  auto one_good = SyncClient::create(
      {"https://sync.example.org", {"garbage", "sha256/" + std::string(43, 'A') + "="}});
  EXPECT_TRUE(one_good) << "one valid pin among invalid ones is enough";
}

TEST(Pins, ParseTable) {
  std::array<uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF8 + i * 9);
  std::string const url_form = wire::b64url_encode(bytes);
  std::string standard = url_form;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  ASSERT_NE(standard, url_form) << "the bytes should need + or /";

  struct Case { std::string text; bool ok; char const* why; } const cases[] = {
      {"sha256/" + url_form, true, "base64url"},
      {"sha256/" + standard + "=", true, "standard alphabet with padding"},
      {"sha256/" + standard + "===", true, "every trailing = removed"},
      {"SHA256/" + url_form, false, "the prefix's case"},
      {url_form, false, "no prefix"},
      {"sha256/" + url_form.substr(0, 42), false, "31 bytes"},
      {"sha256/" + url_form + "AAAA", false, "35 bytes"},
      {"sha256/" + url_form.substr(0, 20) + "=" + url_form.substr(20), false, "= inside"},
      {"sha256/ " + url_form, false, "a space"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto pin = net::parse_pin(c.text);
    ASSERT_EQ(pin.has_value(), c.ok);
    if (pin) {
      EXPECT_EQ(*pin, bytes);
    }
  }
  std::vector<std::string> const texts = {"bad", "sha256/" + url_form, "sha256/" + standard};
  auto pins = net::parse_pins(texts);
  ASSERT_EQ(pins.size(), 2u);
}

TEST(Answers, StatusToKind) {
  std::string const error_body = R"({"error":"rate_limited","message":"slow down"})";
  struct Case {
    uint32_t status;
    std::string body;
    SyncErrorKind kind;
    std::string text;
  } const cases[] = {
      {401, error_body, SyncErrorKind::CredentialsRefused, ""},
      {401, "not json", SyncErrorKind::CredentialsRefused, ""},
      {409, "", SyncErrorKind::Conflict, ""},
      {502, "<html>", SyncErrorKind::OvixFailed, ""},
      {500, error_body, SyncErrorKind::ServerError, "rate_limited"},
      {500, "<html>oops</html>", SyncErrorKind::ServerError, "500"},
      {404, R"({"error":"no_account"})", SyncErrorKind::ServerError, "404"},  // no message: not an ErrorBody
      {201, "", SyncErrorKind::ServerError, "201"},
      {301, "", SyncErrorKind::ServerError, "301"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.status);
    auto error = net::error_from_response(c.status, c.body);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.text, c.text);
  }
}

TEST(Signing, ShiftsTheTimeOfARepeatedRequest) {
  // A path no other test signs, so the process-wide list holds nothing of it yet.
  std::string_view const path = "/v1/test/shifts";
  int64_t const t = 1'800'000'000;
  std::vector<int64_t> times;
  for (int i = 0; i < 20; ++i) {
    auto time = claim_signing_time("GET", path, t, {});
    ASSERT_TRUE(time);
    times.push_back(*time);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{t, t + 1, t - 1, t + 2, t - 2, t + 3, t - 3, t + 4, t - 4, t + 5, t - 5,
                                         t + 6, t - 6, t + 7, t - 7, t + 8, t - 8, t + 9, t - 9, t + 10}));
  EXPECT_FALSE(claim_signing_time("GET", path, t, {})) << "all twenty taken";
  // Another body, method or path is another input.
  uint8_t const body[] = {'{', '}'};
  EXPECT_EQ(claim_signing_time("GET", path, t, body), t);
  EXPECT_EQ(claim_signing_time("PUT", path, t, {}), t);
  // One second later the unshifted time is new again: the list holds inputs, not requests.
  EXPECT_EQ(claim_signing_time("GET", path, t + 11, {}), t + 11);
  // Past the 700 s window the old entries are gone.
  EXPECT_EQ(claim_signing_time("GET", path, t + 710, {}), t + 710);
  // That call dropped everything at or before t+10; t+11 is still held.
  EXPECT_EQ(claim_signing_time("GET", path, t + 11, {}), t + 12);
  EXPECT_EQ(claim_signing_time("GET", path, t + 1, {}), t + 1);
}

}  // namespace
}  // namespace kelvane::sync
