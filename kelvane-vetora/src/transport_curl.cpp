// The hook's transport through the curl program (curl.hpp). Like the settings readers in
// transport.cpp, it needs no HTTPS client in this process.
#include <cerrno>
#include <vector>

#include "kelvane/agent/url.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/program_output.hpp"
#include "kelvane/platform/url_opener.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/vetora/curl.hpp"

namespace kelvane::transport {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
// Room after the longest answer for the line feed and the status curl writes behind it.
constexpr std::size_t STATUS_ROOM = 16;

// Wipes a text that held a secret when the scope ends, on every path.
struct WipeOnExit {
  std::string& text;
  ~WipeOnExit() { platform::secure_zero(text.data(), text.size()); }
};

// The bytes as text: each byte that starts no well-formed character becomes U+FFFD.
std::string lossy_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t const valid = text::valid_utf8_prefix(bytes.substr(at));
    text.append(bytes.substr(at, valid));
    at += valid;
    if (at < bytes.size()) {
      text.append(REPLACEMENT);
      ++at;
    }
  }
  return text;
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// curl reads "[...]" and "{...}" in an address as a pattern of many addresses, and refuses
// spaces and control characters; written as percent escapes they reach the service as the one
// path they are.
void append_url_path(std::string_view path, std::string& url) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char c : path) {
    auto const byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '[' || c == ']' || c == '{' || c == '}') {
      url += '%';
      url += HEX[byte >> 4];
      url += HEX[byte & 0x0F];
    } else {
      url += c;
    }
  }
}

std::string request_url(reporter::ReporterEndpoint const& endpoint, std::string_view path) {
  std::string url = "https://" + endpoint.host;
  if (endpoint.port != 443) url.append(":").append(std::to_string(endpoint.port));
  append_url_path(reporter::object_name(endpoint, path), url);
  return url;
}

// Of this process's environment, curl gets the proxy settings and nothing else. The hook's
// environment may come from an agent's project settings, so anything curl would read from it
// is the project's choice: its own config file (CURL_HOME, HOME, XDG_CONFIG_HOME; "-q" turns
// that off as well), the authorities it trusts (CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR),
// OpenSSL's configuration and modules, a file for the TLS session keys (SSLKEYLOGFILE), the
// libraries the loader adds. A proxy on its own sees the service's name and carries bytes it
// cannot read, because the service's certificate is checked against the system's authorities;
// a proxy together with an authority of its choosing would read the source key. So the proxy
// settings, which some networks need, stay, and the choice of authorities goes.
bool passed_to_curl(std::string_view name) {
  for (std::string_view proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    if (name == proxy) return true;
  return false;
}

struct CurlEnvironment {
  std::vector<platform::EnvVar> variables;
  CurlEnvironment() {
    for (auto& variable : platform::current_environment()) {
      // What stays behind is wiped: the source key may be among it.
      if (passed_to_curl(variable.name)) variables.push_back(std::move(variable));
      else platform::secure_zero(variable.value.data(), variable.value.size());
    }
  }
  CurlEnvironment(CurlEnvironment const&) = delete;
  CurlEnvironment& operator=(CurlEnvironment const&) = delete;
};

// "-q" must come first to keep curl from reading a config file of the user's (or of whoever
// chose HOME or CURL_HOME): such a file could send the request elsewhere (--resolve,
// --connect-to, --proxy) and trust whatever answers there (--cacert, --insecure).
std::vector<std::string> curl_arguments(CurlTransport const& transport, std::string_view method, std::string url) {
  std::vector<std::string> arguments = {"-q", "-sS", "--proto", "=https", "--max-redirs", "0",
                                        "--max-time", std::to_string(std::max<int64_t>(1, transport.time_limit.count())),
                                        "-X", std::string(method), "-K", "-", "-w", "\n%{http_code}"};
  if (!transport.ca_file.empty()) arguments.insert(arguments.end(), {"--cacert", transport.ca_file});
  arguments.push_back(std::move(url));
  return arguments;
}

void append_escaped(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
}

std::optional<uint16_t> status_number(std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  return url::read_port(text::trim_white_space(text));
}

}  // namespace

void curl_quote(std::string_view text, std::string& out) {
  out += '"';
  append_escaped(text, out);
  out += '"';
}

void curl_config(reporter::HeaderList const& headers, std::optional<std::string_view> body, std::string& out) {
  std::string repaired;
  if (body && !text::is_utf8(*body)) repaired = lossy_text(*body);
  std::string_view const text_body = repaired.empty() && body ? *body : std::string_view(repaired);
  // Every character is written as at most two; the fixed part of a line is under 32 bytes.
  std::size_t room = out.size() + 32 + 2 * text_body.size();
  for (auto const& header : headers.items) room += 32 + 2 * (header.name.size() + header.value.size());
  out.reserve(room);
  for (auto const& header : headers.items) {
    out += "header = \"";
    append_escaped(header.name, out);
    append_escaped(": ", out);
    append_escaped(header.value, out);
    out += "\"\n";
  }
  if (body) {
    out += "data-binary = ";
    curl_quote(text_body, out);
    out += '\n';
  }
}

std::expected<reporter::TransportResponse, std::string> curl_response(std::string_view output) {
  std::size_t const last = output.rfind('\n');
  if (last == std::string_view::npos) return std::unexpected(std::string(CURL_NO_STATUS));
  auto status = status_number(output.substr(last + 1));
  if (!status) return std::unexpected(std::string(CURL_NO_STATUS));
  return reporter::TransportResponse{*status, std::string(output.substr(0, last))};
}

std::expected<reporter::TransportResponse, std::string> curl_send(CurlTransport const& transport,
                                                                  std::string_view method, std::string_view path,
                                                                  std::optional<std::string_view> body) {
  reporter::HeaderList const headers = reporter::headers(transport.endpoint);
  for (auto const& header : headers.items)
    if (holds_line_break(header.name) || holds_line_break(header.value))
      return std::unexpected(std::string(win::HEADER_LINE_BREAK));
  std::string config;
  WipeOnExit const wipe_config{config};
  curl_config(headers, body, config);

  auto program = platform::find_in_path("curl");
  if (!program) return std::unexpected(std::string(CURL_NOT_STARTED) + platform::system_error_text(ENOENT));
  auto const arguments = curl_arguments(transport, method, request_url(transport.endpoint, path));
  CurlEnvironment const environment;
  platform::OutputRequest request;
  request.program = *program;
  request.arguments = arguments;
  request.environment = environment.variables;
  request.working_folder = "/";
  request.input = config;
  request.output_cap = CURL_MAX_ANSWER + STATUS_ROOM;
  request.error_cap = 65'536;
  request.time_limit = transport.time_limit + CURL_GRACE;

  auto run = platform::run_for_output(request);
  if (!run) {
    std::string text = platform::system_error_text(run.error().code);
    return std::unexpected(run.error().started ? text : std::string(CURL_NOT_STARTED) + text);
  }
  if (run->timed_out)
    return std::unexpected("curl did not end within " + std::to_string(request.time_limit.count() / 1000) + " s");
  if (run->exit_code != 0)
    return std::unexpected("curl: " + std::string(text::trim_white_space(lossy_text(run->error))));
  if (run->output_cut)
    return std::unexpected("the answer was longer than " + std::to_string(CURL_MAX_ANSWER) + " bytes");
  return curl_response(run->output);
}

reporter::Transport curl_transport(CurlTransport& owner) {
  auto send = [](void* context, std::string_view method, std::string_view path,
                 std::optional<std::string_view> body) {
    return curl_send(*static_cast<CurlTransport const*>(context), method, path, body);
  };
  return reporter::Transport{send, &owner};
}

}  // namespace kelvane::transport
