// Agent HTTPS requests: one request on behalf of an agent or of the reporting service, sent
// through the platform's HTTP client with the user agent "Kelvane/0.17.2", TLS with full
// certificate checks, the system's proxy settings and no redirects followed. The answer's
// status, raw header block and at most 1 MiB of body come back; every HTTP status is an
// answer. Failures are texts: the header refusals below, OUT_OF_FILES, or "<stage> failed
// (Windows error <code>)" naming the step of the Windows client at which the same condition
// shows.
//
// The module word stays `win` on every system: it names the module, not the platform.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/platform/http_client.hpp"

namespace kelvane::win {

// One request header: name and value. The broker's credential header is one of these, so the
// broker wipes its lists when it is done with them.
using HttpHeader = proto::Header;

struct HttpOutcome {
  std::string headers;         // status line first, CR LF line ends; empty when unreadable
  std::vector<uint8_t> body;   // at most MAX_RESPONSE_BODY bytes
  uint32_t status = 0;         // 0 when no status line could be read
  bool operator==(HttpOutcome const&) const = default;
};

inline constexpr std::string_view USER_AGENT = "Kelvane/0.17.2";
inline constexpr std::size_t MAX_RESPONSE_BODY = 1'048'576;

inline constexpr std::string_view HEADER_LINE_BREAK = "a header name or value contains a line break";
inline constexpr std::string_view HEADER_BAD_CHARACTER =
    "a header name or value holds a character that is not allowed";
inline constexpr std::string_view HEADER_FOREIGN_HOST = "a Host header must name the request's own host";
inline constexpr std::string_view HEADER_FRAMING =
    "a Content-Length header must match the body, and Transfer-Encoding is not allowed";

// A request that could not have a connection for want of descriptors, which other agents'
// commands and requests hold: nothing was sent.
inline constexpr std::string_view OUT_OF_FILES =
    "Kelvane cannot open any more files right now, so it could not send this request. Try again when some of the "
    "requests running in Kelvane have finished.";

// The steps, in their order, as failure texts name them.
inline constexpr std::string_view STAGE_OPEN = "WinHttpOpen";
inline constexpr std::string_view STAGE_CONNECT = "connecting";
inline constexpr std::string_view STAGE_OPEN_REQUEST = "opening the request";
inline constexpr std::string_view STAGE_ADD_HEADERS = "adding headers";
inline constexpr std::string_view STAGE_SEND = "sending";
inline constexpr std::string_view STAGE_RECEIVE = "receiving";
inline constexpr std::string_view STAGE_READ = "reading";

// What the desktop leaves at its defaults; tests trust their own certificate authority and
// shorten the waits.
struct HttpSettings {
  std::string ca_file;  // empty: the system's trusted authorities
  platform::HttpTimeouts timeouts{};
};

// "<stage> failed (Windows error <code>)". There is no thread-wide last error here, so the
// code is passed in: the WinHTTP number the platform's client reports for the condition.
std::string stage_failed(std::string_view stage, uint32_t code);

// Sends method to host:port with path (the path and query as url::check_https_url gives them),
// the headers in order and the body, if any. Host, method and path are checked again here, so
// nothing a caller passes can change where the request goes or add a line to it. When `stop` is
// asked for, the request is aborted within about a second, at whatever step it is: the failure
// names that step with the Windows client's number for a cancelled operation (12017).
[[nodiscard]] std::expected<HttpOutcome, std::string> http_request(std::string_view method, std::string_view host,
                                                     uint16_t port, std::string_view path,
                                                     std::span<HttpHeader const> headers,
                                                     std::optional<std::string_view> body,
                                                     HttpSettings const& settings = {},
                                                     std::stop_token stop = {});

}  // namespace kelvane::win
