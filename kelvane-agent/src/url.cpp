#include "kelvane/agent/url.hpp"

#include <array>
#include <optional>
#include <vector>

namespace kelvane::url {
namespace {

constexpr std::string_view SCHEME = "https://";
constexpr uint64_t BEYOND_IPV4 = uint64_t{1} << 32;

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  for (;;) {
    auto dot = host.find('.');
    labels.push_back(host.substr(0, dot));
    if (dot == std::string_view::npos) return labels;
    host.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address as URL readers take it: 0x for hexadecimal, a leading 0 for
// octal, else decimal; "0x" alone is 0. Values past 32 bits stay past 32 bits, never wrap.
std::optional<uint64_t> read_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && part[1] == 'x') {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return std::nullopt;
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > BEYOND_IPV4) value = BEYOND_IPV4;
  }
  return value;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

HostReading read_host(std::string_view host) {
  auto labels = split_labels(host);
  if (labels.back().empty() && labels.size() > 1) labels.pop_back();
  std::string_view last = labels.back();
  if (!all_digits(last) && !read_ipv4_number(last)) return {};

  HostReading bad{HostKind::BadAddress, 0};
  if (labels.size() > 4) return bad;
  std::array<uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    auto number = read_ipv4_number(labels[i]);
    if (!number) return bad;
    numbers[i] = *number;
  }
  std::size_t const leading = labels.size() - 1;
  uint64_t address = numbers[leading];
  // The last part fills every byte the others leave: 127.1 is 127.0.0.1.
  if (address >= (uint64_t{1} << (8 * (4 - leading)))) return bad;
  for (std::size_t i = 0; i < leading; ++i) {
    if (numbers[i] > 255) return bad;
    address += numbers[i] << (8 * (3 - i));
  }
  return {HostKind::Ipv4, static_cast<uint32_t>(address)};
}

std::expected<HttpsTarget, std::string> check_https_url(std::string_view url) {
  if (!url.starts_with(SCHEME)) return std::unexpected(std::string(NOT_HTTPS));
  std::string_view const rest = url.substr(SCHEME.size());
  std::size_t const authority_end = rest.find_first_of("/?#");
  std::string_view const authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(std::string(USER_NAME_IN_URL));

  HttpsTarget target;
  std::string_view host_text = authority;
  if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    auto port = read_port(authority.substr(colon + 1));
    if (!port) return std::unexpected(std::string(BAD_PORT));
    target.port = *port;
  }

  if (host_text.empty()) return std::unexpected(std::string(BAD_HOST_NAME));
  target.host.reserve(host_text.size());
  for (char c : host_text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!is_host_character(c)) return std::unexpected(std::string(BAD_HOST_NAME));
    target.host.push_back(c);
  }
  // Browsers and the resolver send 0x7f.1, 2130706433 and 127.1 all to 127.0.0.1: the admitted
  // host names the address they reach, so the owner, the host list and the risk rules all see
  // where the request really goes. A host that only looks like an address goes nowhere in a
  // browser and is refused here too.
  HostReading const reading = read_host(target.host);
  if (reading.kind == HostKind::BadAddress) return std::unexpected(std::string(BAD_HOST_NAME));
  if (reading.kind == HostKind::Ipv4) {
    uint32_t const a = reading.address;
    target.host = std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
                  std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF);
  }

  std::string_view path = authority_end == std::string_view::npos ? std::string_view{}
                                                                  : rest.substr(authority_end);
  path = path.substr(0, path.find('#'));
  if (!path.starts_with('/')) target.path.push_back('/');
  target.path.append(path);
  return target;
}

}  // namespace kelvane::url
