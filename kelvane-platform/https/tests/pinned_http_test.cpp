// The pinned client's own contract: the caller's check sees the server's certificate exactly
// and alone decides; requests are refused before sending when they could not be sent as given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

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

// A plain HTTP peer on the loopback that keeps its connections and answers every request "ok",
// except one whose path is `unanswered`: there it closes the connection without a byte of
// answer. It records every request it read.
struct LoopbackPeer {
  explicit LoopbackPeer(std::string unanswered = {}) : hang_up_at(std::move(unanswered)) {}

  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return requests;
  }
  PinnedClientSettings settings() const {
    PinnedClientSettings settings;
    settings.scheme = PinnedScheme::LoopbackHttp;
    settings.base = "http://127.0.0.1:" + std::to_string(peer.port());
    return settings;
  }

  std::string hang_up_at;
  std::mutex mutex;
  std::vector<std::string> requests;
  support::TlsPeer peer{{}, {}, [this](support::PeerConnection& connection) {
    while (auto request = connection.read_request()) {
      {
        std::lock_guard lock(mutex);
        requests.push_back(*request);
      }
      if (!hang_up_at.empty() && request->find(" " + hang_up_at + " ") != std::string::npos) return;
      if (!connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
    }
  }, support::TlsPeer::Mode::Tcp};
};

// In two steps a request is answered as in one, one at a time, over the kept connection; a
// client that goes away with a request under way ends it.
TEST(PinnedHttp, TwoStepsAnswerOneRequestAtATime) {
  LoopbackPeer loopback;
  support::TlsPeer const& peer = loopback.peer;
  ASSERT_TRUE(peer.ready());
  auto client = PinnedHttpClient::create(loopback.settings());
  ASSERT_TRUE(client);

  EXPECT_EQ(client->finish().error(), PinnedFailure::BadRequest) << "nothing under way";
  std::string const body = "{\"a\":1}";
  for (std::string path : {"/first", "/second"}) {
    ASSERT_TRUE(client->start("PUT", path, {}, body));
    EXPECT_EQ(client->start("GET", "/other", {}, std::nullopt).error(), PinnedFailure::BadRequest);
    auto response = client->finish();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->body, "ok");
  }
  auto const received = loopback.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].starts_with("PUT /first HTTP/1.1\r\n") && received[0].ends_with(body)) << received[0];
  EXPECT_TRUE(received[1].starts_with("PUT /second HTTP/1.1\r\n") && received[1].ends_with(body)) << received[1];
  EXPECT_EQ(peer.connections(), 1) << "the connection is kept between requests";

  ASSERT_TRUE(client->start("GET", "/left", {}, std::nullopt));
  client = std::unexpected(PinnedFailure::Setup);  // dropped with the request under way
}

// A server that drops the kept connection after reading a request, without a byte of answer:
// the request failed, and it went out once. libcurl would send it again on a new connection of
// its own accord, and the server may have acted on the first (a signed request sent twice is a
// replay). The next request goes out on a new connection as usual.
TEST(PinnedHttp, ARequestWhoseKeptConnectionDropsIsSentOnce) {
  for (std::string_view method : {"GET", "PUT"}) {
    SCOPED_TRACE(method);
    LoopbackPeer loopback("/lost");
    ASSERT_TRUE(loopback.peer.ready());
    auto client = PinnedHttpClient::create(loopback.settings());
    ASSERT_TRUE(client);
    std::optional<std::string_view> const body =
        method == "PUT" ? std::optional<std::string_view>("{\"a\":1}") : std::nullopt;

    ASSERT_TRUE(client->send(method, "/first", {}, body));  // the connection is now a kept one
    auto lost = client->send(method, "/lost", {}, body);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), PinnedFailure::Transport);
    auto after = client->send(method, "/after", {}, body);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200u);

    std::vector<std::string> lines;
    for (auto const& request : loopback.received()) lines.push_back(request.substr(0, request.find(" HTTP/1.1")));
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(method) + " /first", std::string(method) + " /lost",
                                               std::string(method) + " /after"}));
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
