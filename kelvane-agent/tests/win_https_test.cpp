#include "kelvane/agent/win_https.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include "kelvane/agent/url.hpp"
#include "kelvane/support/tls_peer.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;
using win::HttpHeader;

TEST(StageFailed, NamesTheStepAndTheCode) {
  EXPECT_EQ(win::stage_failed("sending", 12175), "sending failed (Windows error 12175)");
  EXPECT_EQ(win::stage_failed("WinHttpOpen", 4294967295u), "WinHttpOpen failed (Windows error 4294967295)");
}

class HttpRequest : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
    settings_.ca_file = test_pki().ca_file;
    settings_.timeouts = {5000ms, 5000ms, 10000ms};
  }

  std::unique_ptr<AnsweringPeer> answering(std::string answer) {
    auto peer = std::make_unique<AnsweringPeer>(std::move(answer));
    EXPECT_TRUE(peer->ready());
    return peer;
  }

  template <typename Peer>
  auto send(Peer const& peer, std::string_view method, std::string_view path,
            std::span<HttpHeader const> headers = {}, std::optional<std::string_view> body = std::nullopt) {
    return win::http_request(method, "127.0.0.1", peer.port(), path, headers, body, settings_);
  }

  NoProxyEnvironment no_proxy_;
  win::HttpSettings settings_;
};

TEST_F(HttpRequest, SendsAnAdmittedUrlWithTheAgentsHeaders) {
  auto peer = answering("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
  auto target = url::check_https_url("https://127.0.0.1:" + std::to_string(peer->port()) + "/v1/items?limit=5#top");
  ASSERT_TRUE(target.has_value());
  std::vector<HttpHeader> const headers = {
      {"Authorization", "Bearer credential-value"}, {"Accept", "application/json"}, {"X-Repeat", "a"}, {"X-Repeat", "b"}};
  auto outcome = win::http_request("POST", target->host, target->port, target->path, headers,
                                   std::string_view("{\"n\":1}"), settings_);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(peer->received(), "POST /v1/items?limit=5 HTTP/1.1\r\n"
                        "Host: 127.0.0.1:" + std::to_string(peer->port()) + "\r\n"
                        "User-Agent: Kelvane/0.17.2\r\n"
                        "Authorization: Bearer credential-value\r\nAccept: application/json\r\n"
                        "X-Repeat: a\r\nX-Repeat: b\r\n"
                        "Content-Length: 7\r\n\r\n{\"n\":1}");
  EXPECT_EQ(outcome->status, 200u);
  EXPECT_EQ(outcome->headers, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(outcome->body, (std::vector<uint8_t>{'{', '}'}));
}

TEST_F(HttpRequest, AnAddressWrittenAnotherWayGoesWhereItsAdmittedFormSays) {
  for (std::string_view written : {"0x7f.1", "2130706433", "127.1", "0177.0.0.01", "127.0.0.1."}) {
    SCOPED_TRACE(std::string(written));
    auto peer = answering("HTTP/1.1 204 No Content\r\n\r\n");
    auto target = url::check_https_url("https://" + std::string(written) + ":" + std::to_string(peer->port()) + "/x");
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->host, "127.0.0.1");
    auto outcome = win::http_request("GET", target->host, target->port, target->path, {}, std::nullopt, settings_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(peer->received(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer->port()) +
                                    "\r\nUser-Agent: Kelvane/0.17.2\r\n\r\n");
  }
}

// With every descriptor this process may have in use, the request cannot have its connection:
// it says so in a sentence, nothing reaches the server, and the next request goes out as before.
TEST_F(HttpRequest, ARequestWithoutADescriptorLeftSaysSo) {
  auto peer = answering("HTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_TRUE(send(*peer, "GET", "/").has_value());  // the client library is loaded and set up
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int const lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit full = old;
  full.rlim_cur = static_cast<rlim_t>(lowest_free);  // no number is left below it
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
  auto outcome = send(*peer, "POST", "/deploy");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), win::OUT_OF_FILES);
  EXPECT_EQ(peer->connections(), 1);
  EXPECT_TRUE(send(*peer, "GET", "/").has_value());
}

TEST_F(HttpRequest, AnAgentsUserAgentReplacesOurs) {
  auto peer = answering("HTTP/1.1 204 No Content\r\n\r\n");
  std::vector<HttpHeader> const headers = {{"User-Agent", "agent/2"}};
  auto outcome = send(*peer, "GET", "/", headers);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->status, 204u);
  EXPECT_EQ(peer->received(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer->port()) +
                            "\r\nUser-Agent: agent/2\r\n\r\n");
}

TEST_F(HttpRequest, HeadersThatCouldAddALineOrRedirectTheRequestAreRefusedBeforeSending) {
  auto peer = answering("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    std::vector<HttpHeader> headers;
    std::string_view text;
  } const cases[] = {
      {{{"X-A", "1\r\nX-Injected: yes"}}, win::HEADER_LINE_BREAK},
      {{{"X-A", "1\n"}}, win::HEADER_LINE_BREAK},
      {{{"X-A", "\r"}}, win::HEADER_LINE_BREAK},
      {{{"X-A:B", "1"}}, win::HEADER_LINE_BREAK},
      {{{"X\nA", "1"}}, win::HEADER_LINE_BREAK},
      {{{"Fine", "1"}, {"X-A", "2\r\n"}}, win::HEADER_LINE_BREAK},
      {{{"", "1"}}, win::HEADER_BAD_CHARACTER},
      {{{"X A", "1"}}, win::HEADER_BAD_CHARACTER},
      {{{"X-A", std::string("a\0b", 3)}}, win::HEADER_BAD_CHARACTER},
      {{{"Host", "elsewhere.example"}}, win::HEADER_FOREIGN_HOST},
      {{{"Transfer-Encoding", "chunked"}}, win::HEADER_FRAMING},
      {{{"Content-Length", "100"}}, win::HEADER_FRAMING},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto outcome = send(*peer, "GET", "/", c.headers);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.text);
  }
  EXPECT_EQ(peer->connections(), 0);
}

TEST_F(HttpRequest, ARedirectIsAnAnswer) {
  auto peer = answering("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:9/next\r\nContent-Length: 0\r\n\r\n");
  auto outcome = send(*peer, "GET", "/start");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->status, 302u);
  EXPECT_NE(outcome->headers.find("\r\nLocation: https://127.0.0.1:9/next\r\n"), std::string::npos);
  EXPECT_EQ(peer->connections(), 1);
}

TEST_F(HttpRequest, TheBodyIsKeptUpToOneMebibyte) {
  struct Case {
    std::size_t sent, kept;
  } const cases[] = {
      {win::MAX_RESPONSE_BODY, win::MAX_RESPONSE_BODY},
      {win::MAX_RESPONSE_BODY + 1, win::MAX_RESPONSE_BODY},
      {3 * win::MAX_RESPONSE_BODY, win::MAX_RESPONSE_BODY},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.sent);
    TlsPeer peer(test_pki().server_cert, test_pki().server_key, [&](PeerConnection& connection) {
      connection.read_request();
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.sent) + "\r\n\r\n" +
                       std::string(c.sent, 'b'));
    });
    auto outcome = send(peer, "GET", "/big");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->status, 200u);
    EXPECT_EQ(outcome->body.size(), c.kept);
  }
}

TEST_F(HttpRequest, FailuresAreStageTexts) {
  auto const& pki = test_pki();
  struct Case {
    char const* name;
    std::string cert, key;
    TlsPeer::Mode mode;
    std::function<void(PeerConnection&)> handler;
    std::string ca_file;
    std::string_view text;
  } const cases[] = {
      {"an unknown authority", pki.server_cert, pki.server_key, TlsPeer::Mode::Tls, [](PeerConnection&) {},
       pki.other_ca_file, "sending failed (Windows error 12175)"},
      {"no TLS at all", "", "", TlsPeer::Mode::Tcp, [](PeerConnection& c) { c.write("HTTP/1.1 200 OK\r\n\r\n"); },
       pki.ca_file, "sending failed (Windows error 12157)"},
      {"no answer", pki.server_cert, pki.server_key, TlsPeer::Mode::Tls,
       [](PeerConnection& c) {
         c.read_request();
         c.wait_for_close();
       },
       pki.ca_file, "receiving failed (Windows error 12002)"},
      {"a body cut short", pki.server_cert, pki.server_key, TlsPeer::Mode::Tls,
       [](PeerConnection& c) {
         c.read_request();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
       },
       pki.ca_file, "reading failed (Windows error 12030)"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer(c.cert, c.key, c.handler, c.mode);
    ASSERT_TRUE(peer.ready());
    settings_.ca_file = c.ca_file;
    settings_.timeouts.stall = 500ms;
    auto outcome = send(peer, "GET", "/");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.text);
  }
}

TEST_F(HttpRequest, HeaderBytesThatAreNoUtf8BecomeReplacementCharacters) {
  auto peer = answering("HTTP/1.1 200 OK\r\nX-Name: caf\xE9 \xC3\xA9\r\nContent-Length: 0\r\n\r\n");
  auto outcome = send(*peer, "GET", "/");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->headers, "HTTP/1.1 200 OK\r\nX-Name: caf\xEF\xBF\xBD \xC3\xA9\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace kelvane::support
