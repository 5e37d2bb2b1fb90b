#include "kelvane/platform/hello.hpp"

#include <array>

#include <gtest/gtest.h>

namespace kelvane::platform {
namespace {

// This system has no Windows Hello, and its provider must never pretend otherwise.
TEST(SystemHello, ReportsNotAvailable) {
  HelloProvider hello = system_hello();
  EXPECT_FALSE(hello.supported(hello.context));

  auto created = hello.create_key(hello.context);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), HelloError::failed("Windows Hello: not available on this system"));

  std::array<uint8_t, HELLO_MAX_SIGNATURE> signature;
  signature.fill(0xEE);
  std::array<uint8_t, 55> challenge{};
  auto signed_challenge = hello.sign(hello.context, challenge, signature);
  ASSERT_FALSE(signed_challenge.has_value());
  EXPECT_EQ(signed_challenge.error().kind, HelloErrorKind::Failed);
  EXPECT_EQ(signed_challenge.error().text, HELLO_NOT_AVAILABLE);

  hello.delete_key(hello.context);  // nothing to delete; no harm

  auto verified = hello.verify(hello.context, 0, "Confirm to show the password");
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error(), "Windows Hello is not available on this computer.");
}

}  // namespace
}  // namespace kelvane::platform
