// URL admission: the one gate every address passes before Kelvane talks HTTPS to it on behalf of
// an agent or of the reporting service. It admits https URLs with a plain host name (letters,
// digits, '-' and '.') and an optional port, and splits an admitted one into the host, port and
// path that the request routine sends to. Nothing is decoded and nothing is looked up.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::url {

// An admitted URL. host: ASCII lower case, only 'a'-'z', '0'-'9', '-' and '.'; an IPv4 address
// always in its four-part decimal form. path: begins with '/', holds the query, never a
// fragment. port: 443 when the URL names none.
struct HttpsTarget {
  std::string host;
  std::string path;
  uint16_t port = 443;
  bool operator==(HttpsTarget const&) const = default;
};

// The broker's name for the same record.
using CheckedUrl = HttpsTarget;

inline constexpr std::string_view NOT_HTTPS = "only https:// URLs are allowed";
inline constexpr std::string_view USER_NAME_IN_URL = "a URL with a user name in it is not allowed";
inline constexpr std::string_view BAD_PORT = "bad port";
inline constexpr std::string_view BAD_HOST_NAME = "bad host name";

// An unsigned decimal below 65536 with one optional leading "+" (a port, or an HTTP status as
// curl writes it); leading zeros are allowed, nothing else is.
std::optional<uint16_t> read_port(std::string_view text);

// Admits or refuses a URL text; a refusal is one of the four texts above, the first that
// applies in that order.
[[nodiscard]] std::expected<HttpsTarget, std::string> check_https_url(std::string_view url);

// How URL readers (browsers, the system's resolver) take a host: a host whose last label is a
// number is an IPv4 address in one of the forms they accept (decimal, octal with a leading 0,
// hexadecimal with 0x, one to four parts, one trailing dot) or, when it is none of those, no
// valid host at all. Takes a host already lower-cased.
enum class HostKind : uint8_t { Name, Ipv4, BadAddress };
struct HostReading {
  HostKind kind = HostKind::Name;
  uint32_t address = 0;  // for Ipv4: the address, most significant part first
};
HostReading read_host(std::string_view host);

}  // namespace kelvane::url
