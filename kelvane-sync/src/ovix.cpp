// The Ovix browser sign-in. Index: codecs · starting · the browser · the listener
#include "kelvane/sync/ovix.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/hex.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/platform/threads.hpp"
#include "kelvane/platform/url_opener.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/wire/codec.hpp"

namespace kelvane::ovix {

using sync::SyncErrorKind;
using sync::sync_error;

namespace {

void wipe(std::string& text) { platform::secure_zero(text.data(), text.size()); }

}  // namespace

// ---- codecs ----------------------------------------------------------------------------------

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  text::append_percent_encoded(text, out);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      bytes.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && text::hex_value(text[i + 1]) >= 0 &&
               text::hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(text::hex_value(text[i + 1]) * 16 + text::hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  // Invalid UTF-8 sequences become U+FFFD each.
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto decoded = text::decode_utf8(bytes, at)) {
      out.append(bytes, at, decoded->second);
      at += decoded->second;
    } else {
      out.append("\xEF\xBF\xBD");
      ++at;
    }
  }
  return out;
}

// ---- starting --------------------------------------------------------------------------------

PendingSignIn::PendingSignIn(PendingSignIn&& other) noexcept
    : url(std::move(other.url)),
      state(std::move(other.state)),
      verifier(std::move(other.verifier)),
      redirect_uri(std::move(other.redirect_uri)),
      listener(std::exchange(other.listener, -1)) {}

PendingSignIn& PendingSignIn::operator=(PendingSignIn&& other) noexcept {
  if (this != &other) {
    close_listener();
    wipe(verifier);
    wipe(state);
    url = std::move(other.url);
    state = std::move(other.state);
    verifier = std::move(other.verifier);
    redirect_uri = std::move(other.redirect_uri);
    listener = std::exchange(other.listener, -1);
  }
  return *this;
}

PendingSignIn::~PendingSignIn() {
  close_listener();
  wipe(verifier);
  wipe(state);
}

void PendingSignIn::close_listener() {
  if (listener >= 0) ::close(listener);
  listener = -1;
}

bool safe_to_open(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://127.0.0.1:")) return false;
  for (char ch : url) {
    auto const c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;  // it starts with "h", so never with "-"
}

namespace {

// The port of "http://127.0.0.1:<digits>[/...]", or none.
std::optional<uint16_t> redirect_port(std::string_view uri) {
  constexpr std::string_view PREFIX = "http://127.0.0.1:";
  if (uri.size() <= 16 || !uri.starts_with(PREFIX)) return std::nullopt;
  std::string_view digits = uri.substr(PREFIX.size());
  digits = digits.substr(0, digits.find('/'));
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

int bind_listener(uint16_t port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int const on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a port in TIME_WAIT from a last sign-in
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::expected<PendingSignIn, SyncError> start_sign_in(wire::OvixConfig const& config, sync::Services const& services) {
  auto port = redirect_port(config.redirect_uri);
  if (!port) return std::unexpected(sync_error(SyncErrorKind::NoOvix));
  if (!safe_to_open(config.authorization_endpoint)) return std::unexpected(sync_error(SyncErrorKind::OvixFailed));
  PendingSignIn pending;
  pending.listener = bind_listener(*port);
  if (pending.listener < 0) return std::unexpected(sync_error(SyncErrorKind::OvixFailed));

  platform::SecretBuffer<32> verifier_bytes;
  std::array<uint8_t, 16> state_bytes{};
  if (!platform::random_fill(services.random, verifier_bytes.span()) ||
      !platform::random_fill(services.random, state_bytes))
    return std::unexpected(sync::no_randomness());
  pending.verifier = wire::b64url_encode(verifier_bytes.span());
  pending.state = wire::b64url_encode(state_bytes);
  pending.redirect_uri = config.redirect_uri;
  auto const challenge = sync::sha256(std::span<uint8_t const>(
      reinterpret_cast<uint8_t const*>(pending.verifier.data()), pending.verifier.size()));
  pending.url = config.authorization_endpoint + "?response_type=code&client_id=" + percent_encode(config.client_id) +
                "&redirect_uri=" + percent_encode(config.redirect_uri) + "&scope=" + percent_encode(config.scopes) +
                "&state=" + percent_encode(pending.state) +
                "&code_challenge=" + percent_encode(wire::b64url_encode(challenge)) + "&code_challenge_method=S256";
  return pending;
}

// ---- the browser -----------------------------------------------------------------------------

bool open_in_browser(std::string_view url) {
  if (!safe_to_open(url)) return false;
  auto opener = platform::start_url_opener(url);
  if (!opener) return false;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    auto exit = opener->poll_exit();
    if (!exit) return false;
    if (*exit) return **exit == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Still running: a thread of its own waits for it, so it is reaped whenever it ends. Without
  // that thread the opener is ended with its tree as it goes, and the browser counts as not opened.
  auto waiter = platform::start_detached([child = std::move(*opener)]() mutable { (void)child.wait_exit(); });
  return waiter.has_value();
}

// ---- the listener ----------------------------------------------------------------------------

namespace {

constexpr std::size_t LINE_BUFFER = 8192;
constexpr auto READ_TIME = std::chrono::seconds(5);

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t const n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the browser went away: nothing to do about it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The request's first line, read within 5 s in all and through 8 KiB at most: a longer line is
// taken as its first 8 KiB. None on a read error, the time-out or a close before any line.
std::optional<std::string> read_first_line(int fd) {
  std::string line;
  char buffer[LINE_BUFFER];
  auto const deadline = std::chrono::steady_clock::now() + READ_TIME;
  while (line.size() < LINE_BUFFER) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    int const polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    ssize_t const n = ::recv(fd, buffer, LINE_BUFFER - line.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    line.append(buffer, static_cast<std::size_t>(n));
    if (auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
  }
  return line;
}

struct Query {
  std::optional<std::string> code;
  std::optional<std::string> state;
  bool error = false;
  ~Query() {
    if (code) wipe(*code);
  }
};

Query read_query(std::string_view query) {
  Query result;
  while (true) {
    auto const amp = query.find('&');
    std::string_view const piece = query.substr(0, amp);
    auto const eq = piece.find('=');
    std::string_view const key = piece.substr(0, eq);
    std::string_view const value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "code") result.code = percent_decode(value);
    else if (key == "state") result.state = percent_decode(value);
    else if (key == "error") result.error = true;
    if (amp == std::string_view::npos) return result;
    query.remove_prefix(amp + 1);
  }
}

std::string page_answer(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

enum class Handled { WaitOn, Success, Failure };

// One connection: answered and closed. Fills the code on success.
Handled handle_connection(int fd, PendingSignIn const& pending, std::string& code) {
  auto line = read_first_line(fd);
  if (!line) return Handled::WaitOn;
  std::string_view rest = *line;
  auto word = [&rest]() {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    auto const end = rest.find_first_of(" \t");
    std::string_view const found = rest.substr(0, end);
    rest.remove_prefix(found.size());
    return found;
  };
  (void)word();  // the method is not looked at
  std::string_view const target = word();
  constexpr std::string_view CALLBACK = "/callback?";
  if (target.size() <= 10 || !target.starts_with(CALLBACK)) {
    write_all(fd, ANSWER_404);
    return Handled::WaitOn;
  }
  Query query = read_query(target.substr(CALLBACK.size()));
  auto as_bytes = [](std::string const& text) {
    return std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(text.data()), text.size());
  };
  if (!query.state || !crypto::ct_eq(as_bytes(*query.state), as_bytes(pending.state))) {
    write_all(fd, ANSWER_400);
    return Handled::WaitOn;
  }
  bool const success = query.code && !query.error;
  write_all(fd, page_answer(success ? SUCCESS_PAGE : FAILURE_PAGE));
  if (!success) return Handled::Failure;
  code = *query.code;
  return Handled::Success;
}

}  // namespace

std::expected<wire::ExchangeBody, SyncError> await_redirect(PendingSignIn pending, std::chrono::nanoseconds timeout,
                                                            std::atomic<bool> const& cancel) {
  int const flags = ::fcntl(pending.listener, F_GETFL);
  if (pending.listener < 0 || flags < 0 || ::fcntl(pending.listener, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(sync_error(SyncErrorKind::OvixFailed));
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  while (!cancel.load()) {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(sync_error(SyncErrorKind::OvixCancelled));
    int const fd = ::accept4(pending.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      return std::unexpected(sync_error(SyncErrorKind::OvixFailed));
    }
    std::string code;
    Handled const handled = handle_connection(fd, pending, code);
    ::close(fd);
    if (handled == Handled::WaitOn) continue;
    pending.close_listener();
    if (handled == Handled::Failure) return std::unexpected(sync_error(SyncErrorKind::OvixFailed));
    wire::ExchangeBody body{std::move(code), pending.verifier, pending.redirect_uri};
    return body;
  }
  return std::unexpected(sync_error(SyncErrorKind::OvixCancelled));
}

}  // namespace kelvane::ovix
