#include <gtest/gtest.h>

#include <array>

#include "kelvane/host/data_protection.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

std::array<uint8_t, 16> const SECRET_KEY = {0x53, 0x4B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
std::array<uint8_t, 16> const ACCOUNT_ID = {0xAC, 0xC0, 0x07, 0x17, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

class Dpapi : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
};

TEST_F(Dpapi, SealAndOpen) {
  auto blob = host::dpapi_seal(SECRET_KEY, ACCOUNT_ID);
  ASSERT_TRUE(blob.has_value());
  auto opened = host::dpapi_open(*blob, ACCOUNT_ID);
  ASSERT_TRUE(opened.has_value());
  ASSERT_EQ(opened->size, 16u);
  EXPECT_TRUE(std::equal(SECRET_KEY.begin(), SECRET_KEY.end(), opened->view().begin()));
}

TEST_F(Dpapi, ABlobOpensOnlyForItsAccountItsUserAndUnchanged) {
  auto blob = host::dpapi_seal(SECRET_KEY, ACCOUNT_ID).value();

  auto other_account = ACCOUNT_ID;
  other_account[0] ^= 0x01;
  EXPECT_EQ(host::dpapi_open(blob, other_account).error().kind, platform::DpError::DoesNotOpen);

  for (std::size_t i = 0; i < blob.size(); ++i) {
    auto changed = blob;
    changed[i] ^= 0x01;
    EXPECT_FALSE(host::dpapi_open(changed, ACCOUNT_ID).has_value()) << "byte " << i;
  }

  ScopedEnv other_user("XDG_STATE_HOME", (dir / "other-user").string());
  ASSERT_TRUE(host::dpapi_seal(SECRET_KEY, ACCOUNT_ID).has_value());  // gives that user a key
  EXPECT_EQ(host::dpapi_open(blob, ACCOUNT_ID).error().kind, platform::DpError::DoesNotOpen);
}

TEST_F(Dpapi, ALongerPlaintextIsReportedByLength) {
  std::array<uint8_t, 40> longer{};
  longer.fill(0x33);
  auto blob = platform::dp_protect(longer, ACCOUNT_ID).value();
  auto opened = host::dpapi_open(blob, ACCOUNT_ID);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size, 40u);  // the caller, expecting 16, refuses it

  std::array<uint8_t, host::OpenedSecret::CAPACITY + 1> too_long{};
  blob = platform::dp_protect(too_long, ACCOUNT_ID).value();
  EXPECT_EQ(host::dpapi_open(blob, ACCOUNT_ID).error().kind, platform::DpError::NoSpace);
}

}  // namespace
}  // namespace kelvane::support
