#include "kelvane/platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

#include "curl_support.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform {
namespace {

// Far beyond any real header block; a peer that sends more is not answering sensibly.
constexpr std::size_t MAX_HEADER_BLOCK = 256 * 1024;

using curl::is_token;

bool is_host_name(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// HTAB, visible ASCII, space and bytes from 0x80 (RFC 9110 field-value); CR and LF are judged
// before this.
bool is_field_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bool names_target(std::string_view value, std::string_view host, uint16_t port) {
  value = trim_blanks(value);
  if (same_ignoring_case(value, host)) return true;
  if (value.size() <= host.size() + 1 || !same_ignoring_case(value.substr(0, host.size()), host)) return false;
  return value[host.size()] == ':' && value.substr(host.size() + 1) == std::to_string(port);
}

// A decimal number (leading zeros allowed) equal to expected.
bool is_decimal_equal(std::string_view text, std::size_t expected) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text == std::to_string(expected);
}

uint32_t winhttp_code(CURLcode code) {
  switch (code) {
    case CURLE_OUT_OF_MEMORY: return winhttp::NOT_ENOUGH_MEMORY;
    case CURLE_OPERATION_TIMEDOUT: return winhttp::TIMEOUT;
    case CURLE_URL_MALFORMAT: return winhttp::INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return winhttp::NAME_NOT_RESOLVED;
    case CURLE_ABORTED_BY_CALLBACK: return winhttp::OPERATION_CANCELLED;
    case CURLE_COULDNT_CONNECT: return winhttp::CANNOT_CONNECT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return winhttp::CONNECTION_ERROR;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return winhttp::INVALID_SERVER_RESPONSE;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return winhttp::SECURE_FAILURE;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED: return winhttp::SECURE_CHANNEL_ERROR;
    default: return winhttp::INTERNAL_ERROR;
  }
}

struct Transfer {
  Transfer(CURL* handle, std::size_t limit, std::chrono::milliseconds stall_time, bool head, std::stop_token stopping)
      : curl(handle), max_body(limit), stall(stall_time), ends_with_headers(head), stop(std::move(stopping)) {}

  CURL* curl;
  std::size_t max_body;
  std::chrono::milliseconds stall;
  // A HEAD answer has no body whatever its Content-Length says. libcurl knows that only when it
  // sends HEAD without a body of its own, so with a body the transfer is ended here.
  bool ends_with_headers;
  std::stop_token stop;
  HttpResponse response;
  std::string block;  // the header block being read
  uint32_t block_status = 0;
  bool headers_done = false;
  bool header_overflow = false;
  bool stalled = false;
  int socket_error = 0;  // why the last socket could not be made
  curl_off_t uploaded = 0;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();

  void moved() { last_progress = std::chrono::steady_clock::now(); }
};

bool tls_established(CURL* curl) {
  curl_off_t at = 0;
  return curl::api()->easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &at) == CURLE_OK && at > 0;
}

// The Windows client's send and receive time-outs: once connected, the request ends when no
// byte has moved either way for the stall time. (Until then the connect time-out applies.) A
// stop asked for ends the request at any step.
int on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<Transfer*>(context);
  if (transfer.stop.stop_requested()) return 1;  // aborted: OPERATION_CANCELLED
  if (uploaded != transfer.uploaded || !tls_established(transfer.curl)) {
    transfer.uploaded = uploaded;
    transfer.moved();
    return 0;
  }
  if (std::chrono::steady_clock::now() - transfer.last_progress < transfer.stall) return 0;
  transfer.stalled = true;
  return 1;
}

// The connection's socket, made as libcurl would make it (and closed in the programs this
// process starts); when it cannot be, why is kept, so that a want of descriptors is told apart.
curl_socket_t open_socket(void* context, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(context);
  int const fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) transfer.socket_error = errno;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

uint32_t status_of(std::string_view status_line) {
  // "HTTP/1.1 200 OK": the three digits after the first space.
  auto space = status_line.find(' ');
  if (space == std::string_view::npos || status_line.size() < space + 4) return 0;
  uint32_t status = 0;
  for (char c : status_line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + static_cast<uint32_t>(c - '0');
  }
  return status;
}

size_t on_header_line(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  size_t const length = size * count;
  transfer.moved();
  if (transfer.headers_done) return length;  // trailers after a chunked body
  std::string_view line(data, length);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    transfer.block.clear();  // an interim 1xx answer is replaced by the next one
    transfer.block_status = status_of(line);
  }
  if (transfer.block.size() + line.size() + 2 > MAX_HEADER_BLOCK) {
    transfer.header_overflow = true;
    return 0;
  }
  transfer.block.append(line).append("\r\n");
  if (line.empty() && (transfer.block_status >= 200 || transfer.block_status == 0)) {
    transfer.headers_done = true;
    transfer.response.headers = std::move(transfer.block);
    if (transfer.ends_with_headers) return 0;
  }
  return length;
}

size_t on_body_bytes(char* data, size_t size, size_t count, void* context) {
  auto& transfer = *static_cast<Transfer*>(context);
  size_t const length = size * count;
  transfer.moved();
  auto& body = transfer.response.body;
  size_t const room = transfer.max_body - body.size();
  if (length <= room) {
    body.insert(body.end(), data, data + length);
    return length;
  }
  // More than the limit: keep exactly the limit and stop; the rest is never read.
  body.insert(body.end(), data, data + room);
  transfer.response.body_cut = true;
  return 0;
}

// Header lines as libcurl takes them. "Name;" sends an empty value: "Name:" alone would tell
// libcurl to drop a header of its own instead.
std::string header_line(HttpHeaderView const& header) {
  bool const blank = trim_blanks(header.value).empty();
  std::string line;
  line.reserve(header.name.size() + 2 + header.value.size());
  line.append(header.name);
  if (blank) line.push_back(';');
  else line.append(": ").append(header.value);
  return line;
}

using curl::EasyHandle;
using curl::HeaderList;

bool has_header(std::span<HttpHeaderView const> headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](HttpHeaderView const& h) { return same_ignoring_case(h.name, name); });
}

bool sends_empty_length(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

HttpFailure failure(HttpStage stage, uint32_t code) { return HttpFailure{stage, code, HeaderProblem::None}; }

}  // namespace

HeaderProblem check_request_headers(std::span<HttpHeaderView const> headers, std::string_view host,
                                    uint16_t port, std::optional<std::size_t> body_length) {
  for (auto const& header : headers) {
    if (header.name.find_first_of(":\r\n") != std::string_view::npos ||
        header.value.find_first_of("\r\n") != std::string_view::npos)
      return HeaderProblem::LineBreak;
    if (!is_token(header.name) || !is_field_value(header.value)) return HeaderProblem::BadCharacter;
    // A Host header naming another site would reach that site's configuration on a shared
    // server with this site's credential: the domain-fronting road out.
    if (same_ignoring_case(header.name, "Host") && !names_target(header.value, host, port))
      return HeaderProblem::ForeignHost;
    // The body's framing is ours: a length that disagrees with the bytes sent would make the
    // rest of the body a second request on the same connection.
    if (same_ignoring_case(header.name, "Transfer-Encoding")) return HeaderProblem::Framing;
    if (same_ignoring_case(header.name, "Content-Length") &&
        !is_decimal_equal(trim_blanks(header.value), body_length.value_or(0)))
      return HeaderProblem::Framing;
  }
  return HeaderProblem::None;
}

std::string encode_request_path(std::string_view path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      encoded.push_back('%');
      encoded.push_back(HEX[c >> 4]);
      encoded.push_back(HEX[c & 0x0F]);
    } else {
      encoded.push_back(ch);
    }
  }
  return encoded;
}

std::expected<HttpResponse, HttpFailure> http_send(HttpRequest const& request) {
  curl::Api const* const api = curl::api();
  if (api == nullptr) return std::unexpected(failure(HttpStage::Open, winhttp::INTERNAL_ERROR));
  EasyHandle easy;
  if (easy.handle == nullptr) return std::unexpected(failure(HttpStage::Open, winhttp::NOT_ENOUGH_MEMORY));
  CURL* const curl = easy.handle;

  // Port 0 is no port a connection can reach (the Windows client would quietly use 443).
  if (!is_host_name(request.host) || request.port == 0)
    return std::unexpected(failure(HttpStage::Connect, winhttp::INVALID_PARAMETER));
  if (!is_token(request.method) || (!request.path.empty() && !request.path.starts_with('/')))
    return std::unexpected(failure(HttpStage::OpenRequest, winhttp::INVALID_PARAMETER));

  bool const head = request.method == "HEAD";
  std::optional<std::string_view> body = request.body;
  if (!body && sends_empty_length(request.method)) body = std::string_view{};
  std::optional<std::size_t> body_length;
  if (body) body_length = body->size();
  if (auto problem = check_request_headers(request.headers, request.host, request.port, body_length);
      problem != HeaderProblem::None)
    return std::unexpected(HttpFailure{HttpStage::AddHeaders, winhttp::INVALID_HEADER, problem});

  HeaderList headers;
  for (auto const& header : request.headers) {
    std::string line = header_line(header);
    bool const added = headers.append(line);
    secure_zero(line.data(), line.size());
    if (!added) return std::unexpected(failure(HttpStage::AddHeaders, winhttp::NOT_ENOUGH_MEMORY));
  }
  // "Name:" removes a header libcurl would add of its own accord.
  for (std::string_view own : {"Accept", "Content-Type", "Expect"})
    if (!has_header(request.headers, own) && !headers.append(std::string(own) + ":"))
      return std::unexpected(failure(HttpStage::AddHeaders, winhttp::NOT_ENOUGH_MEMORY));

  std::string const url = "https://" + std::string(request.host) + ":" + std::to_string(request.port) +
                          encode_request_path(request.path.empty() ? std::string_view("/") : request.path);
  std::string const method(request.method);
  std::string const user_agent(request.user_agent);
  std::string const ca_file(request.ca_file);
  Transfer transfer(curl, request.max_body, request.timeouts.stall, head && request.body.has_value(), request.stop);

  CURLcode set = CURLE_OK;
  auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = api->easy_setopt(curl, name, value);
  };
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_URL, url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  option(CURLOPT_FOLLOWLOCATION, 0L);
  option(CURLOPT_PATH_AS_IS, 1L);
  option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  option(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) {
    option(CURLOPT_CAINFO, ca_file.c_str());
    option(CURLOPT_CAPATH, static_cast<char const*>(nullptr));
  }
  // A connection of its own, closed afterwards. This also keeps a request from going out twice:
  // libcurl sends one again by itself only when a kept connection it reused closed under it.
  option(CURLOPT_FRESH_CONNECT, 1L);
  option(CURLOPT_FORBID_REUSE, 1L);
  option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  option(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeouts.total.count()));
  option(CURLOPT_NOPROGRESS, 0L);
  option(CURLOPT_XFERINFOFUNCTION, &on_progress);
  option(CURLOPT_XFERINFODATA, &transfer);
  option(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  option(CURLOPT_OPENSOCKETDATA, &transfer);
  option(CURLOPT_USERAGENT, user_agent.c_str());
  option(CURLOPT_HTTPHEADER, headers.list);
  if (head && !request.body) {
    option(CURLOPT_NOBODY, 1L);
  } else {
    option(CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body) {
      option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      option(CURLOPT_POSTFIELDS, body->empty() ? "" : body->data());
    }
  }
  option(CURLOPT_HEADERFUNCTION, &on_header_line);
  option(CURLOPT_HEADERDATA, &transfer);
  option(CURLOPT_WRITEFUNCTION, &on_body_bytes);
  option(CURLOPT_WRITEDATA, &transfer);
  if (set != CURLE_OK) return std::unexpected(failure(HttpStage::OpenRequest, winhttp_code(set)));

  CURLcode const result = api->easy_perform(curl);
  long status = 0;
  api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<uint32_t>(std::clamp<long>(status, 0, 999));

  bool const cut_on_purpose = result == CURLE_WRITE_ERROR && (transfer.response.body_cut ||
                                                               (transfer.ends_with_headers && transfer.headers_done));
  if (result == CURLE_OK || cut_on_purpose) {
    if (!transfer.headers_done) transfer.response.headers.clear();
    return std::move(transfer.response);
  }
  if (transfer.header_overflow)
    return std::unexpected(failure(HttpStage::Receive, winhttp::HEADER_SIZE_OVERFLOW));
  uint32_t const code = transfer.stalled ? winhttp::TIMEOUT : winhttp_code(result);
  if (transfer.socket_error == EMFILE || transfer.socket_error == ENFILE)
    return std::unexpected(HttpFailure{HttpStage::Send, code, HeaderProblem::None, true});
  // The Windows client connects, shakes hands and writes the request in its sending step, waits
  // for the header block in its receiving step and reads the body in its reading step.
  if (transfer.headers_done) return std::unexpected(failure(HttpStage::Read, code));
  return std::unexpected(failure(tls_established(curl) ? HttpStage::Receive : HttpStage::Send, code));
}

}  // namespace kelvane::platform
