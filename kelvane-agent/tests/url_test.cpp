#include "kelvane/agent/url.hpp"

#include <gtest/gtest.h>

namespace kelvane::support {
namespace {

using url::BAD_HOST_NAME;
using url::BAD_PORT;
using url::NOT_HTTPS;
using url::USER_NAME_IN_URL;

struct Admitted {
  std::string_view host;
  uint16_t port;
  std::string_view path;
};

struct Case {
  std::string_view url;
  std::string_view refusal;  // empty: admitted as `admitted`
  Admitted admitted{};
};

TEST(CheckHttpsUrl, AdmitsAndRefusesLikeTheTable) {
  Case const cases[] = {
      // The scheme: exactly "https://", in lower case.
      {"https://example.com", {}, {"example.com", 443, "/"}},
      {"HTTPS://example.com/", NOT_HTTPS},
      {"Https://example.com/", NOT_HTTPS},
      {"http://example.com/", NOT_HTTPS},
      {"https:/example.com/", NOT_HTTPS},
      {"https:\\\\example.com/", NOT_HTTPS},
      {" https://example.com/", NOT_HTTPS},  // no trimming
      {"ftp://example.com/", NOT_HTTPS},
      {"", NOT_HTTPS},
      {"https:", NOT_HTTPS},

      // Host, port, path, query and fragment.
      {"https://API.Example.COM:8443/v1/Items?Q=A#Frag", {}, {"api.example.com", 8443, "/v1/Items?Q=A"}},
      {"https://example.com#frag", {}, {"example.com", 443, "/"}},
      {"https://example.com?q=1", {}, {"example.com", 443, "/?q=1"}},
      {"https://example.com?q=1#f", {}, {"example.com", 443, "/?q=1"}},
      {"https://example.com/#", {}, {"example.com", 443, "/"}},
      {"https://example.com/a#b#c", {}, {"example.com", 443, "/a"}},
      {"https://example.com/a?b=/c?d", {}, {"example.com", 443, "/a?b=/c?d"}},
      {"https://example.com//evil.test/", {}, {"example.com", 443, "//evil.test/"}},
      // The path is not examined: a backslash or a space in it stays with the admitted host.
      {"https://example.com/\\evil.test", {}, {"example.com", 443, "/\\evil.test"}},
      {"https://example.com/a b", {}, {"example.com", 443, "/a b"}},
      {"https://my-host.example-1.com", {}, {"my-host.example-1.com", 443, "/"}},
      {"https://xn--bcher-kva.example/", {}, {"xn--bcher-kva.example", 443, "/"}},
      {"https://localhost/", {}, {"localhost", 443, "/"}},
      // A trailing dot names the same host in the DNS; it is kept as written.
      {"https://example.com./", {}, {"example.com.", 443, "/"}},

      // User information: an '@' anywhere in the authority.
      {"https://user@example.com/", USER_NAME_IN_URL},
      {"https://user:pass@example.com/", USER_NAME_IN_URL},
      {"https://example.com@evil.test/", USER_NAME_IN_URL},
      {"https://@example.com/", USER_NAME_IN_URL},
      {"https://example.com:443@evil.test/", USER_NAME_IN_URL},
      {"https://evil.test\\@example.com/", USER_NAME_IN_URL},  // a browser reads the \ as /
      {"https://example.com\\@evil.test/", USER_NAME_IN_URL},
      {"https://exa%40mple.com/", BAD_HOST_NAME},
      {"https://@:99999/", USER_NAME_IN_URL},  // the '@' is looked at before the port
      // An '@' after the authority is admitted.
      {"https://example.com/a@b", {}, {"example.com", 443, "/a@b"}},
      {"https://example.com?to=a@b", {}, {"example.com", 443, "/?to=a@b"}},
      {"https://example.com#@evil.test", {}, {"example.com", 443, "/"}},

      // Ports.
      {"https://example.com:", BAD_PORT},
      {"https://example.com:/", BAD_PORT},
      {"https://example.com:65536/", BAD_PORT},
      {"https://example.com:-1/", BAD_PORT},
      {"https://example.com:+/", BAD_PORT},
      {"https://example.com:-/", BAD_PORT},
      {"https://example.com:++443/", BAD_PORT},
      {"https://example.com:+-443/", BAD_PORT},
      {"https://example.com: 443/", BAD_PORT},
      {"https://example.com:443 /", BAD_PORT},
      {"https://example.com:0x1bb/", BAD_PORT},
      {"https://example.com:4294967739/", BAD_PORT},  // 443 + 2^32 must not wrap to 443
      {"https://example.com:18446744073709552059/", BAD_PORT},
      {"https://example.com:+443/", {}, {"example.com", 443, "/"}},
      {"https://example.com:00443/", {}, {"example.com", 443, "/"}},
      {"https://example.com:65535/", {}, {"example.com", 65535, "/"}},
      {"https://example.com:0/", {}, {"example.com", 0, "/"}},
      {"https://example.com:1:443/", BAD_HOST_NAME},  // split at the last ':'
      {"https://example.com:8443?x", {}, {"example.com", 8443, "/?x"}},
      {"https://example.com:8443#x", {}, {"example.com", 8443, "/"}},

      // Host names.
      {"https://", BAD_HOST_NAME},
      {"https:///example.com", BAD_HOST_NAME},
      {"https://?q", BAD_HOST_NAME},
      {"https://#f", BAD_HOST_NAME},
      {"https://:443/", BAD_HOST_NAME},
      {"https://[::1]:443/", BAD_HOST_NAME},
      {"https://[::1]/", BAD_PORT},
      {"https://[2001:db8::1]/", BAD_PORT},
      {"https://exa_mple.com/", BAD_HOST_NAME},
      {"https://exa mple.com/", BAD_HOST_NAME},
      {"https://exa\tmple.com/", BAD_HOST_NAME},  // a browser would drop the tab
      {"https://exa\nmple.com/", BAD_HOST_NAME},
      {"https://example.com\\evil.test/", BAD_HOST_NAME},
      {"https://example.com\\/", BAD_HOST_NAME},
      {"https://ex%61mple.com/", BAD_HOST_NAME},
      {"https://b\xC3\xBC" "cher.example/", BAD_HOST_NAME},
      {"https://example\xE3\x80\x82" "com/", BAD_HOST_NAME},  // ideographic full stop
      {"https://example\xEF\xBC\x8E" "com/", BAD_HOST_NAME},  // full-width full stop
      {"https://exa*mple.com/", BAD_HOST_NAME},
      {"https://example.com;evil.test/", BAD_HOST_NAME},

      // IPv4 in the forms browsers and the resolver accept is written out as it is reached.
      {"https://127.0.0.1/", {}, {"127.0.0.1", 443, "/"}},
      {"https://127.0.0.1:8443/x", {}, {"127.0.0.1", 8443, "/x"}},
      {"https://127.1/", {}, {"127.0.0.1", 443, "/"}},
      {"https://127.0.1/", {}, {"127.0.0.1", 443, "/"}},
      {"https://2130706433/", {}, {"127.0.0.1", 443, "/"}},
      {"https://0x7f000001/", {}, {"127.0.0.1", 443, "/"}},
      {"https://0X7F.0X1/", {}, {"127.0.0.1", 443, "/"}},
      {"https://0177.0.0.01/", {}, {"127.0.0.1", 443, "/"}},
      {"https://0x7f.1/", {}, {"127.0.0.1", 443, "/"}},
      {"https://127.0.0.1./", {}, {"127.0.0.1", 443, "/"}},
      {"https://0/", {}, {"0.0.0.0", 443, "/"}},
      {"https://0x/", {}, {"0.0.0.0", 443, "/"}},
      {"https://10.0.0.010/", {}, {"10.0.0.8", 443, "/"}},
      {"https://255.255.255.255/", {}, {"255.255.255.255", 443, "/"}},
      {"https://1.16777215/", {}, {"1.255.255.255", 443, "/"}},
      // Hosts that end in a number but are no address: a browser refuses them.
      {"https://256.0.0.1/", BAD_HOST_NAME},
      {"https://1.2.3.256/", BAD_HOST_NAME},
      {"https://1.16777216/", BAD_HOST_NAME},
      {"https://4294967296/", BAD_HOST_NAME},
      {"https://18446744073709551616/", BAD_HOST_NAME},
      {"https://1.2.3.4.5/", BAD_HOST_NAME},
      {"https://1..2/", BAD_HOST_NAME},
      {"https://08.0.0.1/", BAD_HOST_NAME},
      {"https://0x7g.0.0.1/", BAD_HOST_NAME},
      {"https://example.123/", BAD_HOST_NAME},
      {"https://example.0x10/", BAD_HOST_NAME},
      // A number that is not the last label leaves a host name.
      {"https://1.2.3.example/", {}, {"1.2.3.example", 443, "/"}},
      {"https://0x7f.example/", {}, {"0x7f.example", 443, "/"}},
      {"https://example.0xg/", {}, {"example.0xg", 443, "/"}},
      {"https://123abc/", {}, {"123abc", 443, "/"}},
      {"https://./", {}, {".", 443, "/"}},
      {"https://127.0.0.1../", {}, {"127.0.0.1..", 443, "/"}},  // as a browser: a name, never found
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    auto result = url::check_https_url(c.url);
    if (c.refusal.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->host, c.admitted.host);
      EXPECT_EQ(result->port, c.admitted.port);
      EXPECT_EQ(result->path, c.admitted.path);
    } else {
      ASSERT_FALSE(result.has_value()) << result->host;
      EXPECT_EQ(result.error(), c.refusal);
    }
  }
}

TEST(CheckHttpsUrl, AnEmbeddedNulIsPartOfTheText) {
  using namespace std::string_view_literals;
  auto in_host = url::check_https_url("https://example.com\0.evil.test/"sv);
  ASSERT_FALSE(in_host.has_value());
  EXPECT_EQ(in_host.error(), BAD_HOST_NAME);

  auto in_path = url::check_https_url("https://example.com/a\0b"sv);
  ASSERT_TRUE(in_path.has_value());
  EXPECT_EQ(in_path->path, "/a\0b"sv);
}

TEST(CheckHttpsUrl, LongInputIsNotLimited) {
  std::string const host(5000, 'a');
  std::string const path = "/" + std::string(100000, 'p');
  auto result = url::check_https_url("https://" + host + path);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->host, host);
  EXPECT_EQ(result->path, path);
}

}  // namespace
}  // namespace kelvane::support
