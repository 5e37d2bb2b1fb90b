// The agent policy's text form, its host patterns, and the host of a URL.
#include "kelvane/core/item.hpp"
#include "kelvane/core/typed_text.hpp"

namespace kelvane::item {

bool is_default(AgentPolicy const& policy) { return policy == AgentPolicy{}; }

FixedText<POLICY_TEXT_MAX> format_agent_policy(AgentPolicy const& policy) {
  FixedText<POLICY_TEXT_MAX> out;
  out.push_str(policy.allow ? "allow=1" : "allow=0");
  switch (policy.auth) {
    case AgentAuth::Basic: out.push_str(";auth=basic"); break;
    case AgentAuth::Header: out.push_str(";auth=header"); break;
    default: out.push_str(";auth=bearer"); break;
  }
  out.push_str(";header=");
  out.push_str(policy.header.as_str());
  out.push_str(";hosts=");
  out.push_str(policy.hosts.as_str());
  return out;
}

std::expected<AgentPolicy, CoreError> parse_agent_policy(std::string_view text) {
  AgentPolicy policy;
  // Splitting at every ";" means a trailing ";" leaves one more, empty, segment, which has no
  // "=" and so makes the text unreadable.
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(';', start);
    std::string_view segment = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos) return std::unexpected(CoreError::Damaged);
    std::string_view key = segment.substr(0, eq);
    std::string_view value = segment.substr(eq + 1);
    if (key == "allow") {
      policy.allow = value == "1";
    } else if (key == "auth") {
      policy.auth = value == "basic" ? AgentAuth::Basic : value == "header" ? AgentAuth::Header : AgentAuth::Bearer;
    } else if (key == "header") {
      if (auto e = policy.header.set_from_utf8(value); !e) return std::unexpected(e.error());
    } else if (key == "hosts") {
      if (auto e = policy.hosts.set_from_utf8(value); !e) return std::unexpected(e.error());
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return policy;
}

namespace {

HostPieces::iterator piece_from(std::string_view rest) {
  HostPieces::iterator it;
  std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) {
    it.piece = rest;
    it.rest = {};
    it.last = true;
  } else {
    it.piece = rest.substr(0, comma);
    it.rest = rest.substr(comma + 1);
  }
  return it;
}

}  // namespace

HostPieces::iterator& HostPieces::iterator::operator++() {
  if (last) {
    done = true;
    piece = {};
  } else {
    *this = piece_from(rest);
  }
  return *this;
}

HostPieces::iterator HostPieces::begin() const { return piece_from(text); }

HostPieces policy_hosts(AgentPolicy const& policy) { return HostPieces{policy.hosts.as_str()}; }

// The authority is taken whole before the user information is dropped and only then cut at
// the port, so "https://bank.example:x@evil.example/" names evil.example and never the text
// before a ":" inside user information.
std::string_view url_host(std::string_view text) {
  std::string_view s = text::trim_white_space(text);
  if (std::size_t scheme = s.find("://"); scheme != std::string_view::npos) s.remove_prefix(scheme + 3);
  s = s.substr(0, s.find_first_of("/?#"));
  if (std::size_t at = s.rfind('@'); at != std::string_view::npos) s.remove_prefix(at + 1);
  std::size_t close = s.starts_with('[') ? s.find(']') : std::string_view::npos;
  s = close != std::string_view::npos ? s.substr(0, close + 1) : s.substr(0, s.find(':'));
  if (s.starts_with("www.")) s.remove_prefix(4);
  return s;
}

std::string_view website_host(Item const& item) { return url_host(item.website.as_str()); }

}  // namespace kelvane::item
