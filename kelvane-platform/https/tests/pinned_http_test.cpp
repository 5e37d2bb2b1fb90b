// The pinned client's own contract: the caller's check sees the server's certificate exactly
// and alone decides; requests are refused before sending when they could not be sent as given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kelvane/platform/pinned_http.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace kelvane::platform {
namespace {

struct RecordingCheck {
  bool answer = true;
  int calls = 0;
  std::vector<uint8_t> seen;
  static bool accept(void* context, std::span<uint8_t const> der) {
    auto& self = *static_cast<RecordingCheck*>(context);
    ++self.calls;
    self.seen.assign(der.begin(), der.end());
    return self.answer;
  }
};

std::vector<uint8_t> der_of(std::string const& pem, support::TempDir const& dir) {
  std::string const out = (dir / "cert.der").string();
  std::string const command = "openssl x509 -in '" + pem + "' -outform DER -out '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PinnedHttp, TheCheckSeesTheCertificateAndDecides) {
  support::NoProxyEnvironment no_proxy;
  auto const& pki = support::test_pki();
  ASSERT_EQ(pki.error, "");
  support::AnsweringPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  ASSERT_TRUE(peer.ready());
  support::TempDir dir;
  auto const expected = der_of(pki.server_cert, dir);

  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    RecordingCheck check{answer, 0, {}};
    PinnedClientSettings settings;
    settings.base = "https://127.0.0.1:" + std::to_string(peer.port());
    settings.check = ServerCertificateCheck{&RecordingCheck::accept, &check};
    auto client = PinnedHttpClient::create(settings);
    ASSERT_TRUE(client);
    auto response = client->send("GET", "/x", {}, std::nullopt);
    EXPECT_EQ(check.calls, 1);
    EXPECT_EQ(check.seen, expected);
    if (answer) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 200u);
      EXPECT_EQ(response->body, "ok");
    } else {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error(), PinnedFailure::Transport);
    }
  }
}

TEST(PinnedHttp, RefusesWhatItCannotSendAsGiven) {
  PinnedClientSettings settings;
  settings.scheme = PinnedScheme::LoopbackHttp;
  settings.base = "http://127.0.0.1:9";
  auto client = PinnedHttpClient::create(settings);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->send("G ET", "/x", {}, std::nullopt).error(), PinnedFailure::BadRequest);
  EXPECT_EQ(client->send("GET", "x", {}, std::nullopt).error(), PinnedFailure::BadRequest);
  EXPECT_FALSE(is_http_token(""));
  EXPECT_TRUE(is_http_token("PUT"));

  PinnedClientSettings no_check;
  no_check.base = "https://127.0.0.1:9";
  EXPECT_EQ(PinnedHttpClient::create(no_check).error(), PinnedFailure::Setup) << "https needs a check";
}

}  // namespace
}  // namespace kelvane::platform
