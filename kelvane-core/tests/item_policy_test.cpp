#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/core/item.hpp"

namespace kelvane::support {
namespace {

using item::AgentAuth;
using item::AgentPolicy;

TEST(AgentPolicyText, Reads) {
  struct Case {
    std::string_view text;
    bool ok;
    CoreError error;
    bool allow;
    AgentAuth auth;
    std::string_view header;
    std::string_view hosts;
  } const cases[] = {
      {"allow=1;auth=header;header=X;hosts=a.example,*.b.example", true, {}, true, AgentAuth::Header, "X",
       "a.example,*.b.example"},
      {"allow=1;auth=basic;header=;hosts=", true, {}, true, AgentAuth::Basic, "", ""},
      {"allow=yes", true, {}, false, AgentAuth::Bearer, "", ""},           // only "1" allows
      {"auth=Basic", true, {}, false, AgentAuth::Bearer, "", ""},          // keys and words match exactly
      {"Allow=1", true, {}, false, AgentAuth::Bearer, "", ""},             // an unknown key is ignored
      {"allow=1;allow=0", true, {}, false, AgentAuth::Bearer, "", ""},     // the last value wins
      {"allow=1=1", true, {}, false, AgentAuth::Bearer, "", ""},           // the value is "1=1"
      {"hosts=a=b;header=h", true, {}, false, AgentAuth::Bearer, "h", "a=b"},
      {"x=", true, {}, false, AgentAuth::Bearer, "", ""},
      {"allow=1;", false, CoreError::Damaged, {}, {}, {}, {}},              // trailing empty segment
      {"", false, CoreError::Damaged, {}, {}, {}, {}},                      // one empty segment
      {"allow=1;;hosts=a", false, CoreError::Damaged, {}, {}, {}, {}},
      {"allow", false, CoreError::Damaged, {}, {}, {}, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto policy = item::parse_agent_policy(c.text);
    ASSERT_EQ(policy.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(policy.error(), c.error);
      continue;
    }
    EXPECT_EQ(policy->allow, c.allow);
    EXPECT_EQ(policy->auth, c.auth);
    EXPECT_EQ(policy->header.as_str(), c.header);
    EXPECT_EQ(policy->hosts.as_str(), c.hosts);
  }
}

TEST(AgentPolicyText, RefusesTextsOverTheirCapacity) {
  std::string header64 = "header=" + std::string(64, 'h');
  std::string hosts256 = "hosts=" + std::string(256, 'a');
  EXPECT_TRUE(item::parse_agent_policy(header64).has_value());
  EXPECT_TRUE(item::parse_agent_policy(hosts256).has_value());
  EXPECT_EQ(item::parse_agent_policy(header64 + "h").error(), CoreError::NoSpace);
  EXPECT_EQ(item::parse_agent_policy(hosts256 + "a").error(), CoreError::NoSpace);
}

TEST(AgentPolicyText, Writes) {
  AgentPolicy policy;
  EXPECT_EQ(item::format_agent_policy(policy).as_str(), "allow=0;auth=bearer;header=;hosts=");
  policy.allow = true;
  policy.auth = AgentAuth::Header;
  policy.header.set("X-Api-Key");
  policy.hosts.set("api.vendor.example");
  EXPECT_EQ(item::format_agent_policy(policy).as_str(),
            "allow=1;auth=header;header=X-Api-Key;hosts=api.vendor.example");
  policy.auth = AgentAuth::Basic;
  EXPECT_EQ(item::format_agent_policy(policy).as_str(),
            "allow=1;auth=basic;header=X-Api-Key;hosts=api.vendor.example");
}

TEST(AgentPolicyText, FullPolicyFitsAndReadsBack) {
  AgentPolicy policy;
  policy.allow = true;
  policy.auth = AgentAuth::Header;
  policy.header.set(std::string(64, 'h'));
  policy.hosts.set(std::string(256, 'a'));
  auto text = item::format_agent_policy(policy);
  EXPECT_LE(text.size(), item::POLICY_TEXT_MAX);
  auto back = item::parse_agent_policy(text.as_str());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, policy);
}

TEST(AgentPolicy, HostsAreThePiecesBetweenCommas) {
  struct Case {
    std::string_view hosts;
    std::vector<std::string_view> pieces;
  } const cases[] = {
      {"a.example,*.b.example", {"a.example", "*.b.example"}},
      {"", {""}},                         // an empty text is one empty piece
      {"a", {"a"}},
      {" a , b", {" a ", " b"}},          // untrimmed
      {"a,,b,", {"a", "", "b", ""}},      // empty pieces stay, a trailing comma gives one more
      {",", {"", ""}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.hosts);
    AgentPolicy policy;
    policy.hosts.set(c.hosts);
    std::vector<std::string_view> pieces;
    for (std::string_view piece : item::policy_hosts(policy)) pieces.push_back(piece);
    EXPECT_EQ(pieces, c.pieces);
  }
}

TEST(UrlHost, Table) {
  struct Case {
    std::string_view text;
    std::string_view host;
  } const cases[] = {
      {"https://example.com/login", "example.com"},
      {"https://www.example.com/", "example.com"},
      {"https://WWW.Example.com/", "WWW.Example.com"},   // nothing is lower-cased, "www." only in lower case
      {"example.com", "example.com"},
      {"example.com:8443/path", "example.com"},         // a bare host with a port and a path
      {"www.example.com", "example.com"},
      {"https://example.com:8443?q=1", "example.com"},
      {"https://example.com#frag", "example.com"},
      {"https://example.com?next=https://evil.example/", "example.com"},
      {"https://example.com/a@b", "example.com"},       // an "@" in the path is not user information
      {"  \t https://example.com/ \n", "example.com"},
      {"\u00a0https://example.com\u3000", "example.com"},  // Unicode white space at the ends
      {"ftp://files.example", "files.example"},
      {"https://", ""},
      {"", ""},
      // User information is dropped before the port is cut, so what stands before a ":" in it
      // is never taken for the host.
      {"https://user@example.com/", "example.com"},
      {"https://user:pw@example.com/", "example.com"},
      {"https://bank.example:x@evil.example/", "evil.example"},
      {"https://a@b:c@evil.example:443/", "evil.example"},  // the last "@" ends the user information
      {"https://user:pw@www.example.com:8080/x", "example.com"},
      {"user:pw@example.com", "example.com"},
      {"https://user@/", ""},
      // An IPv6 literal stays whole, brackets included.
      {"https://[2001:db8::1]:8443/", "[2001:db8::1]"},
      {"https://user:pw@[::1]/", "[::1]"},
      {"https://[::1", "["},                            // no closing bracket: cut at the first ":"
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(item::url_host(c.text), c.host);
  }
}

}  // namespace
}  // namespace kelvane::support
