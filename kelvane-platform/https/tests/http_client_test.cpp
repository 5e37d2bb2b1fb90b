#include "kelvane/platform/http_client.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

#include "kelvane/support/tls_peer.hpp"

namespace kelvane::support {
namespace {

using platform::HeaderProblem;
using platform::HttpHeaderView;
using platform::HttpStage;
namespace winhttp = platform::winhttp;
using namespace std::chrono_literals;

TEST(HttpHeaders, JudgedInListOrder) {
  struct Case {
    std::vector<HttpHeaderView> headers;
    std::optional<std::size_t> body_length;
    HeaderProblem expected;
  } const cases[] = {
      {{}, std::nullopt, HeaderProblem::None},
      {{{"Authorization", "Bearer abc"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}}, std::nullopt, HeaderProblem::None},
      {{{"X-Obs", "caf\xC3\xA9"}}, std::nullopt, HeaderProblem::None},  // bytes from 0x80 pass
      {{{"!#$%&'*+-.^_`|~09azAZ", "v"}}, std::nullopt, HeaderProblem::None},
      // Line breaks and a colon in a name: the line-break refusal.
      {{{"X-A", "a\r\nInjected: 1"}}, std::nullopt, HeaderProblem::LineBreak},
      {{{"X-A", "a\nb"}}, std::nullopt, HeaderProblem::LineBreak},
      {{{"X-A", "a\rb"}}, std::nullopt, HeaderProblem::LineBreak},
      {{{"X\r\nA", "b"}}, std::nullopt, HeaderProblem::LineBreak},
      {{{"X:A", "b"}}, std::nullopt, HeaderProblem::LineBreak},
      {{{"X-A:", "b"}}, std::nullopt, HeaderProblem::LineBreak},
      {{{":authority", "b"}}, std::nullopt, HeaderProblem::LineBreak},
      // Names that are no token and control bytes in values.
      {{{"", "b"}}, std::nullopt, HeaderProblem::BadCharacter},
      {{{"X A", "b"}}, std::nullopt, HeaderProblem::BadCharacter},
      {{{"X\tA", "b"}}, std::nullopt, HeaderProblem::BadCharacter},
      {{{"X;A", "b"}}, std::nullopt, HeaderProblem::BadCharacter},  // libcurl reads ';' specially
      {{{"X\xC3\xA9", "b"}}, std::nullopt, HeaderProblem::BadCharacter},
      {{{"X-A", std::string_view("a\0b", 3)}}, std::nullopt, HeaderProblem::BadCharacter},
      {{{"X-A", "a\x7F"}}, std::nullopt, HeaderProblem::BadCharacter},
      {{{"X-A", "a\x0B"}}, std::nullopt, HeaderProblem::BadCharacter},
      // The first offence decides.
      {{{"X A", "b"}, {"X-B", "\n"}}, std::nullopt, HeaderProblem::BadCharacter},
      {{{"X-B", "\n"}, {"X A", "b"}}, std::nullopt, HeaderProblem::LineBreak},
      // Host may only name the target.
      {{{"Host", "api.example.com"}}, std::nullopt, HeaderProblem::None},
      {{{"host", " API.Example.com:8443 "}}, std::nullopt, HeaderProblem::None},
      {{{"Host", "evil.test"}}, std::nullopt, HeaderProblem::ForeignHost},
      {{{"Host", "api.example.com:443"}}, std::nullopt, HeaderProblem::ForeignHost},
      {{{"Host", "api.example.com.evil.test"}}, std::nullopt, HeaderProblem::ForeignHost},
      {{{"Host", ""}}, std::nullopt, HeaderProblem::ForeignHost},
      // The framing of the body is ours.
      {{{"Transfer-Encoding", "chunked"}}, 5, HeaderProblem::Framing},
      {{{"transfer-encoding", "identity"}}, std::nullopt, HeaderProblem::Framing},
      {{{"Content-Length", "5"}}, 5, HeaderProblem::None},
      {{{"Content-Length", " 005 "}}, 5, HeaderProblem::None},
      {{{"Content-Length", "0"}}, std::nullopt, HeaderProblem::None},
      {{{"Content-Length", "4"}}, 5, HeaderProblem::Framing},
      {{{"Content-Length", "5, 5"}}, 5, HeaderProblem::Framing},
      {{{"Content-Length", "+5"}}, 5, HeaderProblem::Framing},
      {{{"Content-Length", ""}}, 0, HeaderProblem::Framing},
      {{{"CONTENT-LENGTH", "18446744073709551621"}}, 5, HeaderProblem::Framing},
  };
  int row = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(row++);
    EXPECT_EQ(platform::check_request_headers(c.headers, "api.example.com", 8443, c.body_length), c.expected);
  }
}

TEST(HttpRequestPath, OnlyWhatARequestLineCannotCarryIsEncoded) {
  struct Case {
    std::string_view path, encoded;
  } const cases[] = {
      {"/", "/"},
      {"/v1/items?q=a&b=%20c", "/v1/items?q=a&b=%20c"},  // '%' stays: it is already encoded
      {"/a b", "/a%20b"},
      {"/a\r\nHost: evil.test", "/a%0D%0AHost:%20evil.test"},
      {"/a\tb", "/a%09b"},
      {std::string_view("/a\0b", 4), "/a%00b"},
      {"/caf\xC3\xA9", "/caf%C3%A9"},
      {"/a\x7F", "/a%7F"},
      {"/a#b", "/a%23b"},
      {"/../a/./b\\c", "/../a/./b\\c"},
      {"/~!$&'()*+,;=:@[]{}|^`\"<>", "/~!$&'()*+,;=:@[]{}|^`\"<>"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(platform::encode_request_path(c.path), c.encoded);
  }
}

// Requests to a loopback peer. The peer's handler records what arrived.
class HttpSend : public testing::Test {
 protected:
  void SetUp() override {
    if (!test_pki().error.empty()) GTEST_SKIP() << test_pki().error;
  }

  template <typename Peer>
  platform::HttpRequest request_to(Peer const& peer, std::string_view method = "GET",
                                   std::string_view path = "/") const {
    platform::HttpRequest request;
    request.method = method;
    request.host = "127.0.0.1";
    request.port = peer.port();
    request.path = path;
    request.user_agent = "Kelvane-Test/1";
    request.ca_file = test_pki().ca_file;
    // Room for a TLS handshake that loads the system's authorities on a machine running several
    // times its core count; the tests of the time-outs set their own.
    request.timeouts = {30s, 30s, 60s};
    return request;
  }

  std::unique_ptr<AnsweringPeer> answering(std::string answer) {
    auto peer = std::make_unique<AnsweringPeer>(std::move(answer));
    EXPECT_TRUE(peer->ready());
    return peer;
  }

  NoProxyEnvironment no_proxy_;
};

std::string host_line(AnsweringPeer const& peer) { return "Host: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"; }

constexpr std::string_view OK_EMPTY = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

TEST_F(HttpSend, SendsTheRequestExactlyAsGiven) {
  auto peer = answering("HTTP/1.1 201 Created\r\nX-Reply: yes\r\nContent-Length: 5\r\n\r\nhello");
  HttpHeaderView const headers[] = {
      {"Authorization", "Bearer tok"}, {"X-Empty", ""}, {"x-lower", "  spaced value"}, {"X-Twice", "1"},
      {"X-Twice", "2"},
  };
  auto request = request_to(*peer, "GET", "/v1/a b?q=1&r=%41");
  request.headers = headers;
  auto response = platform::http_send(request);
  ASSERT_TRUE(response.has_value()) << int(response.error().stage) << " " << response.error().code;
  EXPECT_EQ(peer->received(), "GET /v1/a%20b?q=1&r=%41 HTTP/1.1\r\n" + host_line(*peer) +
                            "User-Agent: Kelvane-Test/1\r\n"
                            "Authorization: Bearer tok\r\nX-Empty:\r\nx-lower:   spaced value\r\n"
                            "X-Twice: 1\r\nX-Twice: 2\r\n\r\n");
  EXPECT_EQ(response->status, 201u);
  EXPECT_EQ(response->headers, "HTTP/1.1 201 Created\r\nX-Reply: yes\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "hello");
  EXPECT_FALSE(response->body_cut);
}

TEST_F(HttpSend, ThePathGoesOnTheRequestLineAsGiven) {
  struct Case {
    std::string_view path, request_line;
  } const cases[] = {
      {"", "GET / HTTP/1.1"},
      {"/", "GET / HTTP/1.1"},
      {"/a/../b/./c", "GET /a/../b/./c HTTP/1.1"},  // no dot segments removed
      {"//evil.test/x", "GET //evil.test/x HTTP/1.1"},
      {"/\\evil.test", "GET /\\evil.test HTTP/1.1"},
      {"/~!$&'()*+,;=:@[]{}|^`\"<>", "GET /~!$&'()*+,;=:@[]{}|^`\"<> HTTP/1.1"},
      {"/?a=b?c&d=%zz", "GET /?a=b?c&d=%zz HTTP/1.1"},
      {"/a b\r\nX-Injected: 1", "GET /a%20b%0D%0AX-Injected:%201 HTTP/1.1"},
      {"/caf\xC3\xA9?q=\xC3\xA9", "GET /caf%C3%A9?q=%C3%A9 HTTP/1.1"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    auto peer = answering(std::string(OK_EMPTY));
    auto response = platform::http_send(request_to(*peer, "GET", c.path));
    ASSERT_TRUE(response.has_value()) << int(response.error().stage) << " " << response.error().code;
    std::string const received = peer->received();
    EXPECT_EQ(received.substr(0, received.find("\r\n")), c.request_line);
  }
}

TEST_F(HttpSend, ABodyGoesWithItsLengthAndNothingElse) {
  struct Case {
    std::string_view method;
    std::optional<std::string> body;
    std::vector<HttpHeaderView> headers;
    std::string expected_head_tail;  // after Host and User-Agent
  };
  std::string const large(1'500'000, 'x');  // libcurl would ask for 100-continue at this size
  Case const cases[] = {
      {"POST", std::string("{\"a\":1}"), {}, "Content-Length: 7\r\n\r\n{\"a\":1}"},
      {"POST", std::string("{}"), {{"Content-Type", "application/json"}},
       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
      {"PUT", std::string(""), {}, "Content-Length: 0\r\n\r\n"},
      {"POST", std::nullopt, {}, "Content-Length: 0\r\n\r\n"},
      {"PATCH", std::nullopt, {{"Content-Length", "0"}}, "Content-Length: 0\r\n\r\n"},
      {"DELETE", std::nullopt, {}, "\r\n"},
      {"GET", std::string("q"), {}, "Content-Length: 1\r\n\r\nq"},
      {"PROPFIND", std::nullopt, {{"Accept", "*/*"}}, "Accept: */*\r\n\r\n"},
      {"POST", large, {}, "Content-Length: 1500000\r\n\r\n" + large},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.body ? c.body->size() : 0));
    auto peer = answering(std::string(OK_EMPTY));
    auto request = request_to(*peer, c.method, "/x");
    request.headers = c.headers;
    if (c.body) request.body = std::string_view(*c.body);
    auto response = platform::http_send(request);
    ASSERT_TRUE(response.has_value()) << int(response.error().stage) << " " << response.error().code;
    EXPECT_EQ(peer->received(), std::string(c.method) + " /x HTTP/1.1\r\n" + host_line(*peer) +
                              "User-Agent: Kelvane-Test/1\r\n" + c.expected_head_tail);
  }
}

TEST_F(HttpSend, HeadReadsNoBody) {
  struct Case {
    std::optional<std::string_view> body;
    std::string expected_head_tail;  // after Host and User-Agent
  } const cases[] = {
      {std::nullopt, "\r\n"},
      // A body sent with HEAD still gets an answer without one.
      {std::string_view(""), "Content-Length: 0\r\n\r\n"},
      {std::string_view("q"), "Content-Length: 1\r\n\r\nq"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.expected_head_tail);
    auto peer = answering("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-After: 1\r\n\r\n");
    auto request = request_to(*peer, "HEAD");
    request.body = c.body;
    auto response = platform::http_send(request);
    ASSERT_TRUE(response.has_value()) << int(response.error().stage) << " " << response.error().code;
    EXPECT_EQ(peer->received(),
              "HEAD / HTTP/1.1\r\n" + host_line(*peer) + "User-Agent: Kelvane-Test/1\r\n" + c.expected_head_tail);
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->headers, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nX-After: 1\r\n\r\n");
    EXPECT_TRUE(response->body.empty());
  }
}

TEST_F(HttpSend, ARedirectComesBackAsItIs) {
  auto peer = answering(
      "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\nContent-Length: 3\r\n\r\nbye");
  auto response = platform::http_send(request_to(*peer));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 302u);
  EXPECT_NE(response->headers.find("\r\nLocation: https://127.0.0.1:1/elsewhere\r\n"), std::string::npos);
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "bye");
  EXPECT_EQ(peer->connections(), 1);
}

TEST_F(HttpSend, TheHeaderBlockIsTheFinalAnswersOnly) {
  auto peer = answering(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nTrailer: X-Trailer\n\n"
      "3\r\nabc\r\n0\r\nX-Trailer: late\r\n\r\n");
  auto response = platform::http_send(request_to(*peer));
  ASSERT_TRUE(response.has_value()) << int(response.error().stage) << " " << response.error().code;
  // Bare LF line ends come back as CR LF.
  EXPECT_EQ(response->headers, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Trailer\r\n\r\n");
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "abc");
}

TEST_F(HttpSend, TheBodyIsCutAtTheLimitWhileReading) {
  constexpr std::size_t limit = 100'000;
  struct Case {
    std::size_t sent;
    std::size_t kept;
    bool cut;
  } const cases[] = {
      {0, 0, false},
      {limit - 1, limit - 1, false},
      {limit, limit, false},
      {limit + 1, limit, true},
      {40 * limit, limit, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.sent);
    TlsPeer peer(test_pki().server_cert, test_pki().server_key, [&](PeerConnection& connection) {
      connection.read_request();
      std::string body(c.sent, 'b');
      if (!body.empty()) body.back() = 'z';
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.sent) + "\r\n\r\n" + body);
    });
    auto request = request_to(peer);
    request.max_body = limit;
    auto response = platform::http_send(request);
    ASSERT_TRUE(response.has_value()) << int(response.error().stage) << " " << response.error().code;
    EXPECT_EQ(response->body.size(), c.kept);
    EXPECT_EQ(response->body_cut, c.cut);
    EXPECT_EQ(response->status, 200u);
    if (c.sent > 0) {
      EXPECT_EQ(response->body.back(), c.sent == c.kept ? 'z' : 'b');
    }
  }
}

TEST_F(HttpSend, TheRestOfALongBodyIsNeverRead) {
  constexpr std::size_t announced = 256u << 20;
  std::atomic<std::size_t> written{0};
  TlsPeer peer(test_pki().server_cert, test_pki().server_key, [&](PeerConnection& connection) {
    connection.read_request();
    if (!connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n")) return;
    std::string const chunk(1 << 16, 'b');
    while (written < announced && connection.write(chunk)) written += chunk.size();
  });
  auto request = request_to(peer);
  request.max_body = 1000;
  auto response = platform::http_send(request);
  ASSERT_TRUE(response.has_value()) << int(response.error().stage) << " " << response.error().code;
  EXPECT_EQ(response->body.size(), 1000u);
  peer.stop();
  // The client closed the connection once it had enough: what got through is what the two
  // sockets' buffers held, nowhere near the whole answer.
  EXPECT_LT(written.load(), announced / 8);
}

TEST_F(HttpSend, CertificatesAreAlwaysChecked) {
  struct Case {
    char const* name;
    std::string cert, key, ca_file;
  };
  auto const& pki = test_pki();
  Case const cases[] = {
      {"the system's authorities do not know the test authority", pki.server_cert, pki.server_key, ""},
      {"another authority", pki.server_cert, pki.server_key, pki.other_ca_file},
      {"a certificate for another name", pki.wrong_name_cert, pki.wrong_name_key, pki.ca_file},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> handled{false};
    // The request must never reach a peer whose certificate is refused.
    TlsPeer peer(c.cert, c.key, [&](PeerConnection& connection) { handled = connection.read_request().has_value(); });
    ASSERT_TRUE(peer.ready());
    auto request = request_to(peer);
    request.ca_file = c.ca_file;
    auto response = platform::http_send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), (platform::HttpFailure{HttpStage::Send, winhttp::SECURE_FAILURE}));
    peer.stop();
    EXPECT_FALSE(handled.load());
  }
}

TEST_F(HttpSend, WaitsEndAtTheirTimeOuts) {
  struct Case {
    char const* name;
    TlsPeer::Mode mode;
    std::function<void(PeerConnection&)> handler;
    platform::HttpTimeouts timeouts;
    HttpStage stage;
  };
  Case const cases[] = {
      {"no TLS handshake", TlsPeer::Mode::Tcp, [](PeerConnection& c) { c.wait_for_close(); },
       {300ms, 30s, 30s}, HttpStage::Send},
      {"no answer", TlsPeer::Mode::Tls,
       [](PeerConnection& c) {
         c.read_request();
         c.wait_for_close();
       },
       {30s, 500ms, 30s}, HttpStage::Receive},
      {"half a header block", TlsPeer::Mode::Tls,
       [](PeerConnection& c) {
         c.read_request();
         c.write("HTTP/1.1 200 OK\r\nContent-Le");
         c.wait_for_close();
       },
       {30s, 500ms, 30s}, HttpStage::Receive},
      {"half a body", TlsPeer::Mode::Tls,
       [](PeerConnection& c) {
         c.read_request();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
         c.wait_for_close();
       },
       {30s, 500ms, 30s}, HttpStage::Read},
      {"a trickle that never stalls", TlsPeer::Mode::Tls,
       [](PeerConnection& c) {
         c.read_request();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
         for (int i = 0; i < 100 && c.write("x"); ++i) std::this_thread::sleep_for(50ms);
       },
       {30s, 30s, 800ms}, HttpStage::Read},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer(test_pki().server_cert, test_pki().server_key, c.handler, c.mode);
    ASSERT_TRUE(peer.ready());
    auto request = request_to(peer);
    request.timeouts = c.timeouts;
    auto const started = std::chrono::steady_clock::now();
    auto response = platform::http_send(request);
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), (platform::HttpFailure{c.stage, winhttp::TIMEOUT}));
    EXPECT_LT(waited, 15s);  // the defaults would wait 30 s and more
  }
}

// A server that took the request and never answers: the request is aborted as soon as its stop
// is asked for (Kelvane quits), long before a time-out would end it, and the failure names the
// step it was at.
TEST_F(HttpSend, AStopAbortsARequestUnderWay) {
  std::promise<void> arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TlsPeer silent(test_pki().server_cert, test_pki().server_key, [&](PeerConnection& c) {
    c.read_request();
    arrived.set_value();
    released.wait_for(60s);
  });
  ASSERT_TRUE(silent.ready());
  std::stop_source quitting;
  auto request = request_to(silent);
  request.timeouts = {30s, 10min, 10min};
  request.stop = quitting.get_token();
  auto sending = std::async(std::launch::async, [&] { return platform::http_send(request); });
  ASSERT_EQ(arrived.get_future().wait_for(60s), std::future_status::ready) << "the request never reached the server";
  auto const asked = std::chrono::steady_clock::now();
  quitting.request_stop();
  auto const response = sending.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);  // its time-outs would take ten minutes
  release.set_value();
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), (platform::HttpFailure{HttpStage::Receive, winhttp::OPERATION_CANCELLED}));
  EXPECT_EQ(silent.connections(), 1);
}

TEST_F(HttpSend, FailuresNameTheirStep) {
  // A port nobody listens on: bind one, note it, close it.
  uint16_t closed_port;
  {
    TlsPeer gone("", "", [](PeerConnection&) {}, TlsPeer::Mode::Tcp);
    closed_port = gone.port();
  }
  TlsPeer garbage(test_pki().server_cert, test_pki().server_key, [](PeerConnection& c) {
    c.read_request();
    c.write("hello\r\n\r\n");
  });
  platform::HttpRequest request = request_to(garbage);
  request.port = closed_port;
  EXPECT_EQ(platform::http_send(request).error(), (platform::HttpFailure{HttpStage::Send, winhttp::CANNOT_CONNECT}));

  EXPECT_EQ(platform::http_send(request_to(garbage)).error(),
            (platform::HttpFailure{HttpStage::Receive, winhttp::INVALID_SERVER_RESPONSE}));

  TlsPeer hang_up(test_pki().server_cert, test_pki().server_key, [](PeerConnection& c) { c.read_request(); });
  EXPECT_EQ(platform::http_send(request_to(hang_up)).error(),
            (platform::HttpFailure{HttpStage::Receive, winhttp::CONNECTION_ERROR}));
  EXPECT_EQ(hang_up.connections(), 1) << "a request whose connection closed unanswered is not sent again";

  TlsPeer short_body(test_pki().server_cert, test_pki().server_key, [](PeerConnection& c) {
    c.read_request();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
  });
  EXPECT_EQ(platform::http_send(request_to(short_body)).error(),
            (platform::HttpFailure{HttpStage::Read, winhttp::CONNECTION_ERROR}));
}

TEST_F(HttpSend, WhatCouldChangeTheTargetOrAddALineIsRefusedBeforeConnecting) {
  auto peer = answering(std::string(OK_EMPTY));
  HttpHeaderView const injected[] = {{"X-A", "1\r\nX-Injected: 1"}};
  HttpHeaderView const fronted[] = {{"Host", "evil.test"}};
  struct Case {
    char const* name;
    std::function<void(platform::HttpRequest&)> change;
    platform::HttpFailure expected;
  } const cases[] = {
      {"user information in the host", [](auto& r) { r.host = "evil.test@127.0.0.1"; },
       {HttpStage::Connect, winhttp::INVALID_PARAMETER}},
      {"a path in the host", [](auto& r) { r.host = "127.0.0.1/x"; }, {HttpStage::Connect, winhttp::INVALID_PARAMETER}},
      {"a port in the host", [](auto& r) { r.host = "127.0.0.1:1"; }, {HttpStage::Connect, winhttp::INVALID_PARAMETER}},
      {"an empty host", [](auto& r) { r.host = ""; }, {HttpStage::Connect, winhttp::INVALID_PARAMETER}},
      {"port 0", [](auto& r) { r.port = 0; }, {HttpStage::Connect, winhttp::INVALID_PARAMETER}},
      {"a method with a space", [](auto& r) { r.method = "GET / HTTP/1.0\r\nX: y\r\n\r\nGET"; },
       {HttpStage::OpenRequest, winhttp::INVALID_PARAMETER}},
      {"an empty method", [](auto& r) { r.method = ""; }, {HttpStage::OpenRequest, winhttp::INVALID_PARAMETER}},
      {"a path without its slash", [](auto& r) { r.path = "@evil.test/"; },
       {HttpStage::OpenRequest, winhttp::INVALID_PARAMETER}},
      {"a line break in a header", [&](auto& r) { r.headers = injected; },
       {HttpStage::AddHeaders, winhttp::INVALID_HEADER, HeaderProblem::LineBreak}},
      {"a Host header for another site", [&](auto& r) { r.headers = fronted; },
       {HttpStage::AddHeaders, winhttp::INVALID_HEADER, HeaderProblem::ForeignHost}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = request_to(*peer);
    c.change(request);
    auto response = platform::http_send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), c.expected);
  }
  EXPECT_EQ(peer->connections(), 0);
}

TEST_F(HttpSend, RequestsOnManyThreadsShareNothing) {
  auto peer = answering("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      auto response = platform::http_send(request_to(*peer));
      if (response && response->status == 200 && response->body.size() == 2) ++answered;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 6);
  EXPECT_EQ(peer->connections(), 6);  // no connection is reused
}

TEST_F(HttpSend, AProxyFromTheEnvironmentIsUsed) {
  std::string connect_request;
  std::mutex seen;
  TlsPeer proxy("", "", [&](PeerConnection& c) {
    auto request = c.read_request();
    std::lock_guard lock(seen);
    connect_request = request.value_or("");
    c.write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
  }, TlsPeer::Mode::Tcp);
  ASSERT_TRUE(proxy.ready());
  ScopedEnv via("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port()));
  platform::HttpRequest request;
  request.method = "GET";
  request.host = "127.0.0.2";  // without the proxy this would stay on this machine too
  request.port = 8443;
  request.user_agent = "Kelvane-Test/1";
  request.ca_file = test_pki().ca_file;
  request.timeouts = {30s, 30s, 60s};
  // The request's own headers are for the service, never for the proxy.
  HttpHeaderView const credential[] = {{"Authorization", "Bearer for-the-service"}};
  request.headers = credential;
  auto response = platform::http_send(request);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().stage, HttpStage::Send);
  EXPECT_EQ(response.error().code, winhttp::CONNECTION_ERROR);  // the proxy refused the tunnel
  std::lock_guard lock(seen);
  EXPECT_TRUE(connect_request.starts_with("CONNECT 127.0.0.2:8443 HTTP/1.1\r\n")) << connect_request;
  EXPECT_EQ(connect_request.find("for-the-service"), std::string::npos) << connect_request;
}

}  // namespace
}  // namespace kelvane::support
