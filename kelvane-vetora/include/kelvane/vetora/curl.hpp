// The hook program's transport: each request runs the system's curl program, so that the hook
// links no HTTPS client of its own.
//
// curl is found by name only in the absolute folders of PATH: a curl in the agent's project
// folder, or in any folder PATH names relatively, is never run. The source key never stands
// among curl's arguments: the headers and the body go to curl as a config text on its standard
// input ("-K -"), one quoted value a line, and that text is wiped once written.
//
// Nothing of the environment chooses where the request goes together with whom curl trusts
// there: curl reads no config file ("-q"), and its environment holds only the proxy settings
// (https_proxy, all_proxy, no_proxy, either case). It trusts the system's authorities; a caller
// may name one authority file in their place (the tests' own).
//
// curl's own time limit bounds each request; should curl outlive it anyway, it is ended with
// its process group a second later, so a request never holds the hook longer than that.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/vetora/transport.hpp"

namespace kelvane::transport {

inline constexpr std::chrono::seconds CURL_TIME_LIMIT{2};
// How long past its own time limit curl may take before it is ended.
inline constexpr std::chrono::seconds CURL_GRACE{1};
// The longest answer taken, as the desktop's transport takes it; curl's output beyond this is
// not read into memory.
inline constexpr std::size_t CURL_MAX_ANSWER = win::MAX_RESPONSE_BODY;

inline constexpr std::string_view CURL_NO_STATUS = "curl gave no status";
inline constexpr std::string_view CURL_NOT_STARTED = "curl could not start: ";

struct CurlTransport {
  reporter::ReporterEndpoint endpoint;  // its key is wiped with it
  std::chrono::seconds time_limit = CURL_TIME_LIMIT;
  std::string ca_file = {};  // the authorities curl trusts in place of the system's; empty: the system's
};

// One HTTPS request through curl: "https://" + host (+ ":" + port unless 443) + base path +
// "/api/v1/" + path. Every HTTP status is a response; the error texts are "curl could not
// start: <system text>", the system's text when waiting failed, "curl: <curl's standard error>"
// for an exit code other than 0, "curl gave no status", "curl did not end within <n> s", the
// answer-length refusal and the header line-break refusal.
[[nodiscard]] std::expected<reporter::TransportResponse, std::string> curl_send(
    CurlTransport const& transport, std::string_view method, std::string_view path,
    std::optional<std::string_view> body);

// The record a pass sends through; `owner` must outlive it.
reporter::Transport curl_transport(CurlTransport& owner);

// Appends a value for a curl config line: in double quotes, with TAB, LF, CR, the double quote
// and the backslash written as \t, \n, \r, \" and \\, every other character unchanged.
void curl_quote(std::string_view text, std::string& out);

// The config text of one request: a "header = " line for each header, in order, then, with a
// body, a "data-binary = " line (the body made into text, ill-formed UTF-8 replaced by U+FFFD).
// It holds the source key: the caller wipes it. Sized up front, so it never leaves a copy
// behind by growing.
void curl_config(reporter::HeaderList const& headers, std::optional<std::string_view> body, std::string& out);

// curl's standard output after an exit code of 0: the status after the last line feed (valid
// UTF-8, trimmed, an unsigned decimal below 65536 with one optional leading "+") and the body
// before it; otherwise CURL_NO_STATUS.
[[nodiscard]] std::expected<reporter::TransportResponse, std::string> curl_response(std::string_view output);

}  // namespace kelvane::transport
