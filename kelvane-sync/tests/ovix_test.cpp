// The Ovix browser sign-in on its own: the codecs, the authorization address, and the loopback
// listener answering requests sent over raw sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "free_port.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/sync/ovix.hpp"
#include "kelvane/wire/codec.hpp"

namespace kelvane::ovix {
namespace {

using sync::SyncErrorKind;
using sync::testing::free_port;


wire::OvixConfig config_for(uint16_t port, std::string path = "/callback") {
  return wire::OvixConfig{"https://ovix.test", "kelvane desktop", "https://ovix.test/authorize",
                          "http://127.0.0.1:" + std::to_string(port) + path, "openid email"};
}

// Sends bytes to the listener and reads everything it answers.
std::string exchange_raw(uint16_t port, std::string const& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "(no connection)";
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

std::string get(std::string const& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string page(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(Percent, EncodeAndDecode) {
  EXPECT_EQ(percent_encode("kelvane desktop"), "kelvane%20desktop");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode("aZ09-._~+/=?&"), "aZ09-._~%2B%2F%3D%3F%26");
  struct Case { std::string_view text, decoded; } const cases[] = {
      {"a%2Bb", "a+b"},
      {"a+b", "a b"},
      {"%2b%2B", "++"},
      {"100%G", "100%G"},          // not two hexadecimal digits: stays
      {"end%", "end%"},            // at the end: stays
      {"end%4", "end%4"},
      {"%41%4a", "AJ"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},     // not UTF-8: the replacement character
      {"%C3", "\xEF\xBF\xBD"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode(c.text), c.decoded);
  }
}

TEST(StartSignIn, RedirectAndAuthorizationAddresses) {
  struct Case { std::string redirect; std::string authorize; std::optional<SyncErrorKind> kind; char const* why; };
  uint16_t const port = free_port();
  std::string const good = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  Case const cases[] = {
      {good, "https://ovix.test/authorize", std::nullopt, "the usual"},
      {"http://127.0.0.1:" + std::to_string(free_port()), "https://ovix.test/a", std::nullopt, "a port without a path"},
      {"http://localhost:" + std::to_string(port) + "/callback", "https://ovix.test/a", SyncErrorKind::NoOvix,
       "localhost"},
      {"http://127.0.0.1/callback", "https://ovix.test/a", SyncErrorKind::NoOvix, "no port"},
      {"http://127.0.0.1:65536/callback", "https://ovix.test/a", SyncErrorKind::NoOvix, "port above 65535"},
      {"http://127.0.0.1:8x/callback", "https://ovix.test/a", SyncErrorKind::NoOvix, "a letter in the port"},
      {"https://127.0.0.1:443/callback", "https://ovix.test/a", SyncErrorKind::NoOvix, "https redirect"},
      {good, "file:///etc/passwd", SyncErrorKind::OvixFailed, "a local file"},
      {good, "-e https://ovix.test", SyncErrorKind::OvixFailed, "an option for the opener"},
      {good, "https://ovix.test/a b", SyncErrorKind::OvixFailed, "white space"},
      {good, "https://ovix.test/a\nb", SyncErrorKind::OvixFailed, "a line break"},
      {good, "http://ovix.test/a", SyncErrorKind::OvixFailed, "plain http to another host"},
      {good, "http://127.0.0.1:9/authorize", std::nullopt, "plain http on this machine"},
      {good, "javascript:alert(1)", SyncErrorKind::OvixFailed, "another scheme"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    wire::OvixConfig config = config_for(port);
    config.redirect_uri = c.redirect;
    config.authorization_endpoint = c.authorize;
    auto pending = start_sign_in(config);
    ASSERT_EQ(pending.has_value(), !c.kind.has_value());
    if (!pending) {
      EXPECT_EQ(pending.error().kind, *c.kind);
    }
  }
}

TEST(StartSignIn, BuildsTheAuthorizationAddressWithPkce) {
  support::DeterministicRandom random(9);
  uint16_t const port = free_port();
  auto pending = start_sign_in(config_for(port), sync::Services{platform::system_clock(), random.source()});
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->state.size(), 22u);
  EXPECT_EQ(pending->verifier.size(), 43u);
  std::string const expected_start = "https://ovix.test/authorize?response_type=code&client_id=kelvane%20desktop"
                                     "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) +
                                     "%2Fcallback&scope=openid%20email&state=" + pending->state + "&code_challenge=";
  EXPECT_TRUE(pending->url.starts_with(expected_start)) << pending->url;
  EXPECT_TRUE(pending->url.ends_with("&code_challenge_method=S256"));
  // RFC 7636 appendix B: the S256 challenge of its example verifier.
  EXPECT_EQ(wire::b64url_encode(sync::sha256(std::span<uint8_t const>(
                reinterpret_cast<uint8_t const*>("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), 43))),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  support::FailingRandom no_random;
  auto failed = start_sign_in(config_for(free_port()), sync::Services{platform::system_clock(), no_random.source()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (sync::SyncError{SyncErrorKind::Local, {}, 1}));

  // The port is taken while the sign-in waits.
  auto second = start_sign_in(config_for(port));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, SyncErrorKind::OvixFailed);
}

struct Waiting {
  uint16_t port = free_port();
  std::string state;
  std::atomic<bool> cancel{false};
  std::future<std::expected<wire::ExchangeBody, sync::SyncError>> result;

  explicit Waiting(std::chrono::milliseconds timeout = std::chrono::seconds(20), std::string path = "/callback") {
    auto pending = start_sign_in(config_for(port, std::move(path)));
    EXPECT_TRUE(pending);
    state = pending->state;
    result = std::async(std::launch::async, [this, p = std::move(*pending), timeout]() mutable {
      return await_redirect(std::move(p), timeout, cancel);
    });
  }
};

TEST(Listener, StrayRequestsAreAnsweredAndTheRightStateEndsTheWait) {
  Waiting waiting;
  EXPECT_EQ(exchange_raw(waiting.port, get("/favicon.ico")), ANSWER_404);
  EXPECT_EQ(exchange_raw(waiting.port, get("/callback")), ANSWER_404);
  EXPECT_EQ(exchange_raw(waiting.port, get("/callback?")), ANSWER_404) << "ten bytes are not enough";
  EXPECT_EQ(exchange_raw(waiting.port, "NONSENSE\r\n\r\n"), ANSWER_404) << "no target";
  EXPECT_EQ(exchange_raw(waiting.port, get("/callback?code=abc&state=wrong")), ANSWER_400);
  EXPECT_EQ(exchange_raw(waiting.port, get("/callback?code=abc")), ANSWER_400) << "no state";
  EXPECT_EQ(exchange_raw(waiting.port, get("/other?code=abc&state=" + waiting.state)), ANSWER_404);
  EXPECT_EQ(waiting.result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still waiting";

  EXPECT_EQ(exchange_raw(waiting.port, get("/callback?state=x&code=c%2Bd+e&state=" + waiting.state)),
            page(SUCCESS_PAGE))
      << "a later state overrides an earlier one";
  auto body = waiting.result.get();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->code, "c+d e");
  EXPECT_EQ(body->redirect_uri, "http://127.0.0.1:" + std::to_string(waiting.port) + "/callback");
  EXPECT_EQ(body->code_verifier.size(), 43u);
  EXPECT_EQ(exchange_raw(waiting.port, get("/callback")), "(no connection)") << "the listener is closed";
}

TEST(Listener, AnErrorOrAMissingCodeWithTheRightStateIsKindTen) {
  for (std::string const query : {"error=access_denied&code=abc", "error", "nothing=here"}) {
    SCOPED_TRACE(query);
    Waiting waiting;
    EXPECT_EQ(exchange_raw(waiting.port, get("/callback?" + query + "&state=" + waiting.state)), page(FAILURE_PAGE));
    auto body = waiting.result.get();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, SyncErrorKind::OvixFailed);
  }
}

// The listener looks for a cancel every tenth of a second. The bounds leave room for a machine
// running several times its core count, and are far below the 20 s a missed cancel would wait.
TEST(Listener, CancelAndTimeOutAreKindNineWithinAboutATenthOfASecond) {
  Waiting cancelled;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  auto const start = std::chrono::steady_clock::now();
  cancelled.cancel = true;
  auto body = cancelled.result.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, SyncErrorKind::OvixCancelled);

  auto const began = std::chrono::steady_clock::now();
  Waiting timed_out(std::chrono::milliseconds(300));
  body = timed_out.result.get();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300) + std::chrono::seconds(2));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, SyncErrorKind::OvixCancelled);
}

TEST(Listener, ASilentConnectionDoesNotHoldTheWaitForEver) {
  Waiting waiting;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(waiting.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::send(fd, "GET /callback?st", 16, MSG_NOSIGNAL);  // and nothing more
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  waiting.cancel = true;
  auto const start = std::chrono::steady_clock::now();
  auto body = waiting.result.get();
  // One connection's read time (5 s) and room, half of the wait it would otherwise hold.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "one connection's read time";
  EXPECT_FALSE(body);
  ::close(fd);
}

TEST(Browser, OnlySafeAddressesReachTheOpener) {
  support::TempDir dir;
  auto const seen = dir / "seen";
  auto const script = dir / "browser";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  support::ScopedEnv browser("BROWSER", script.string()), display("DISPLAY", std::nullopt),
      wayland("WAYLAND_DISPLAY", std::nullopt);
  for (std::string_view bad : {"file:///etc/passwd", "-e", "https://a b", "ftp://x"}) {
    EXPECT_FALSE(open_in_browser(bad)) << bad;
    EXPECT_FALSE(std::filesystem::exists(seen)) << bad;
  }
  std::string const url = "https://ovix.test/authorize?a=1&b=%20";
  EXPECT_TRUE(open_in_browser(url));
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), url)
      << "the address reaches the browser as one argument";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nexit 3\n";
  }
  EXPECT_FALSE(open_in_browser(url)) << "an opener that fails";
}

}  // namespace
}  // namespace kelvane::ovix
