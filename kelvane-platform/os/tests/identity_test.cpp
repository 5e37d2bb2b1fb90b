#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/platform/identity.hpp"

namespace kelvane::support {
namespace {

constexpr std::string_view HEADER =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// The gateway column as the kernel prints it: the hexadecimal of the word holding the
// address's bytes in network order, so the test holds on either byte order.
std::string word_hex(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t const bytes[4] = {a, b, c, d};
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  char text[9];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

std::string route(std::string_view destination, std::string const& gateway, std::string_view flags,
                  int metric, std::string_view mask) {
  return "eth0\t" + std::string(destination) + "\t" + gateway + "\t" + std::string(flags) + "\t0\t0\t" +
         std::to_string(metric) + "\t" + std::string(mask) + "\t0\t0\t0\n";
}

TEST(DefaultGateway, LowestMetricOfTheDefaultRoutesThatAreUp) {
  std::string const a = word_hex(192, 168, 1, 1);
  std::string const b = word_hex(10, 0, 0, 254);
  struct Case {
    std::string_view why;
    std::string rows;
    std::optional<std::string> gateway;
  } const cases[] = {
      {"one default route", route("00000000", a, "0003", 100, "00000000"), "192.168.1.1"},
      {"the lower metric wins though it comes second",
       route("00000000", a, "0003", 25, "00000000") + route("00000000", b, "0003", 5, "00000000"), "10.0.0.254"},
      {"on equal metrics the first wins",
       route("00000000", a, "0003", 7, "00000000") + route("00000000", b, "0003", 7, "00000000"), "192.168.1.1"},
      {"a route that is down is no route",
       route("00000000", b, "0002", 1, "00000000") + route("00000000", a, "0003", 9, "00000000"), "192.168.1.1"},
      {"a network route is not the default",
       route("000200C0", b, "0001", 0, "00FFFFFF") + route("00000000", b, "0003", 0, "FFFFFFFF"), std::nullopt},
      {"a default route on the link itself", route("00000000", "00000000", "0001", 0, "00000000"), "0.0.0.0"},
      {"lines that do not read are skipped", "eth0\tzz\n" + route("00000000", a, "0003", 1, "00000000"),
       "192.168.1.1"},
      {"no routes", "", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(platform::default_gateway_in(std::string(HEADER) + c.rows), c.gateway);
  }
  EXPECT_EQ(platform::default_gateway_in(""), std::nullopt);
}

TEST(ProcessImagePath, NamesOurOwnProgramAndNothingForAnEndedProcess) {
  auto own = platform::process_image_path(static_cast<uint32_t>(::getpid()));
  ASSERT_TRUE(own);
  char expected[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  EXPECT_EQ(*own, expected);

  EXPECT_EQ(platform::process_image_path(0), std::nullopt);
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(platform::process_image_path(static_cast<uint32_t>(child)), std::nullopt);
}

TEST(AccountName, IsTheEffectiveUsersEntry) {
  auto name = platform::account_name();
  if (::geteuid() == 0) {
    EXPECT_EQ(name, "root");
  } else if (name) {
    EXPECT_FALSE(name->empty());
  }
}

}  // namespace
}  // namespace kelvane::support
