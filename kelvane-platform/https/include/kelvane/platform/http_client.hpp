// One HTTPS request, where Windows would use its HTTP client (WinHTTP): libcurl with HTTP/1.1,
// TLS 1.2 or later with the certificate and host name always checked, proxies from the
// environment (https_proxy, all_proxy, no_proxy), redirects never followed, a connection of its
// own that is closed afterwards, and the response body cut at a limit while it is read.
//
// The request line and header block hold exactly what the caller gives: the method, the path
// (bytes a request line cannot carry raw are percent-encoded), the caller's headers in order and
// Host, User-Agent and, with a body, Content-Length. No Accept, Content-Type or Expect of
// libcurl's own is added.
//
// Failures name the step of the Windows client at which the same condition shows there, with
// the WinHTTP error number of that condition, so the texts built from them read the same on
// every system.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform {

struct HttpHeaderView {
  std::string_view name;
  std::string_view value;
};

// The Windows client's defaults: 60 s to connect, 30 s for each wait while sending or
// receiving (here: no byte moved either way for that long, checked about once a second). The
// whole request is bounded too, so a peer that trickles a byte now and then cannot hold a
// thread for ever.
struct HttpTimeouts {
  std::chrono::milliseconds connect{60'000};  // name lookup, TCP and the TLS handshake
  std::chrono::milliseconds stall{30'000};
  std::chrono::milliseconds total{300'000};
};

struct HttpRequest {
  std::string_view method;  // a token: letters, digits and !#$%&'*+-.^_`|~
  std::string_view host;    // letters, digits, '-' and '.'
  uint16_t port = 443;      // 1 to 65535
  std::string_view path = "/";
  std::span<HttpHeaderView const> headers;
  std::optional<std::string_view> body;  // none: no body (and for GET and HEAD no length)
  std::string_view user_agent;
  std::size_t max_body = 1'048'576;
  HttpTimeouts timeouts{};
  // A PEM file of the certificate authorities to trust instead of the system's; tests pass
  // their own test authority here. Checks are never switched off.
  std::string_view ca_file;
  // Once asked for, the request is aborted at whatever step it is, within about a second (the
  // client looks at least that often while it waits): OPERATION_CANCELLED at that step.
  std::stop_token stop;
};

struct HttpResponse {
  uint32_t status = 0;  // 0 when no status line could be read
  // The final response's status line and header lines, each ended by CR LF, then the empty
  // line; interim 1xx answers, a proxy's answer and trailers are not part of it.
  std::string headers;
  std::vector<uint8_t> body;  // at most max_body bytes
  bool body_cut = false;      // the answer held more than max_body bytes; the rest was not read
};

// The steps of the Windows client, in their order.
enum class HttpStage : uint8_t { Open, Connect, OpenRequest, AddHeaders, Send, Receive, Read };

// Why a header list is refused. Checked in list order; the first offence decides.
enum class HeaderProblem : uint8_t {
  None,
  LineBreak,     // CR or LF in a name or value, or ':' in a name
  BadCharacter,  // an empty name, a name that is no token, another control byte in a value
  ForeignHost,   // a Host header that names another host than the one connected to
  Framing,       // Transfer-Encoding, or a Content-Length other than the body's length
};

// WinHTTP error numbers for the conditions reported here.
namespace winhttp {
inline constexpr uint32_t NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t INVALID_PARAMETER = 87;
inline constexpr uint32_t TIMEOUT = 12002;
inline constexpr uint32_t INTERNAL_ERROR = 12004;
inline constexpr uint32_t INVALID_URL = 12005;
inline constexpr uint32_t NAME_NOT_RESOLVED = 12007;
inline constexpr uint32_t OPERATION_CANCELLED = 12017;
inline constexpr uint32_t CANNOT_CONNECT = 12029;
inline constexpr uint32_t CONNECTION_ERROR = 12030;
inline constexpr uint32_t INVALID_SERVER_RESPONSE = 12152;
inline constexpr uint32_t INVALID_HEADER = 12153;
inline constexpr uint32_t SECURE_CHANNEL_ERROR = 12157;
inline constexpr uint32_t SECURE_FAILURE = 12175;
inline constexpr uint32_t HEADER_SIZE_OVERFLOW = 12182;
}  // namespace winhttp

struct [[nodiscard]] HttpFailure {
  HttpStage stage = HttpStage::Open;
  uint32_t code = 0;  // a winhttp:: number
  HeaderProblem header = HeaderProblem::None;  // set when stage is AddHeaders
  // This process, or the system, had no descriptor left for the connection (EMFILE, ENFILE):
  // nothing was sent, and the request may go once other work has given descriptors back.
  bool out_of_files = false;
  friend bool operator==(HttpFailure const&, HttpFailure const&) = default;
};

// Judges a header list for a request to host:port that carries body_length bytes of body
// (none: no body). http_send applies the same judgement and refuses before anything is sent.
HeaderProblem check_request_headers(std::span<HttpHeaderView const> headers, std::string_view host,
                                    uint16_t port, std::optional<std::size_t> body_length);

// The path as it goes on the request line: bytes up to and including space, DEL, bytes from
// 0x80 and '#' become %XX (upper-case hexadecimal); everything else, '%' included, stays.
std::string encode_request_path(std::string_view path);

// Sends one request and reads its answer. Every HTTP status is a response, not a failure.
// The connection is closed before it returns; nothing is kept between calls.
[[nodiscard]] std::expected<HttpResponse, HttpFailure> http_send(HttpRequest const& request);

}  // namespace kelvane::platform
