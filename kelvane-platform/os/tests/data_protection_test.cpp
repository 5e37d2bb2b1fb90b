#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/platform/data_protection.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using platform::DpError;
using platform::DpFailure;

std::array<uint8_t, 16> const SECRET = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
std::array<uint8_t, 16> const ENTROPY = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Every test gets its own state and home folders; nothing reaches the real home.
class DataProtection : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
  ScopedEnv home{"HOME", (dir / "home").string()};

  fs::path key_folder() const { return dir / "state/Marloft/Kelvane"; }
  fs::path key_file() const { return key_folder() / platform::DP_KEY_FILE_NAME; }

  std::vector<uint8_t> seal(std::span<uint8_t const> entropy = ENTROPY) {
    auto blob = platform::dp_protect(SECRET, entropy);
    EXPECT_TRUE(blob.has_value());
    return blob.value_or(std::vector<uint8_t>{});
  }

  std::expected<std::size_t, DpFailure> open(std::span<uint8_t const> blob, std::span<uint8_t const> entropy,
                                             std::array<uint8_t, 16>& out) {
    return platform::dp_unprotect(blob, entropy, out);
  }
};

TEST_F(DataProtection, RoundTripMakesAPrivateKeyFile) {
  auto blob = seal();
  EXPECT_EQ(blob.size(), 16 + platform::DP_OVERHEAD);
  std::array<uint8_t, 16> out{};
  ASSERT_EQ(open(blob, ENTROPY, out), 16u);
  EXPECT_EQ(out, SECRET);

  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_folder()), 0700u);
  EXPECT_EQ(mode_of(dir / "state/Marloft"), 0700u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  for (auto const& entry : fs::directory_iterator(key_folder()))
    EXPECT_EQ(entry.path().filename(), platform::DP_KEY_FILE_NAME);  // no temporary key left behind

  auto second = seal();
  EXPECT_NE(second, blob);  // a fresh nonce every time
  ASSERT_EQ(open(second, ENTROPY, out), 16u);
}

TEST_F(DataProtection, WithoutEntropy) {
  auto blob = platform::dp_protect(SECRET);
  ASSERT_TRUE(blob.has_value());
  std::array<uint8_t, 16> out{};
  EXPECT_EQ(platform::dp_unprotect(*blob, {}, out), 16u);
  EXPECT_EQ(open(*blob, ENTROPY, out).error().kind, DpError::DoesNotOpen);
}

TEST_F(DataProtection, KeyFolderRule) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> folder;  // nullopt: no folder
  } const cases[] = {
      {"/s", "/h", "/s/Marloft/Kelvane"},
      {std::nullopt, "/h", "/h/.local/state/Marloft/Kelvane"},
      {"", "/h", "/h/.local/state/Marloft/Kelvane"},          // empty counts as unset
      {"relative", "/h", "/h/.local/state/Marloft/Kelvane"},  // so does a relative folder
      {std::nullopt, "relative", std::nullopt},               // never a key in the working folder
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("<unset>") + " " + c.home.value_or("<unset>"));
    ScopedEnv xdg("XDG_STATE_HOME", c.xdg), home_env("HOME", c.home);
    auto folder = platform::dp_key_folder();
    ASSERT_EQ(folder.has_value(), c.folder.has_value());
    if (c.folder) {
      EXPECT_EQ(*folder, fs::path(*c.folder));
    } else {
      EXPECT_EQ(folder.error().kind, DpError::NoKeyFolder);
    }
  }
}

TEST_F(DataProtection, HomeFallbackHoldsTheKey) {
  ScopedEnv no_xdg("XDG_STATE_HOME", std::nullopt);
  seal();
  EXPECT_EQ(mode_of(dir / "home/.local/state/Marloft/Kelvane" / platform::DP_KEY_FILE_NAME), 0600u);
}

TEST_F(DataProtection, RefusesOtherEntropyAnotherKeyAndEveryChangedByte) {
  auto blob = seal();
  std::array<uint8_t, 16> out{};

  auto other_entropy = ENTROPY;
  other_entropy[15] ^= 1;
  EXPECT_EQ(open(blob, other_entropy, out).error(), (DpFailure{DpError::DoesNotOpen}));
  EXPECT_EQ(out, (std::array<uint8_t, 16>{}));

  for (std::size_t i = 0; i < blob.size(); ++i) {
    auto changed = blob;
    changed[i] ^= 0x40;
    EXPECT_FALSE(open(changed, ENTROPY, out).has_value()) << "byte " << i;
  }
  for (std::size_t cut : {std::size_t{0}, platform::DP_OVERHEAD - 1, blob.size() - 1}) {
    EXPECT_EQ(open(std::span(blob).first(cut), ENTROPY, out).error(), (DpFailure{DpError::DoesNotOpen}));
  }

  {
    ScopedEnv other_user("XDG_STATE_HOME", (dir / "other").string());
    seal();  // makes the other key
    EXPECT_EQ(open(blob, ENTROPY, out).error(), (DpFailure{DpError::DoesNotOpen}));
  }
  EXPECT_EQ(open(blob, ENTROPY, out), 16u);
}

TEST_F(DataProtection, OpeningNeverMakesAKey) {
  auto blob = seal();
  fs::remove(key_file());
  std::array<uint8_t, 16> out{};
  EXPECT_EQ(open(blob, ENTROPY, out).error(), (DpFailure{DpError::KeyFile, ENOENT}));
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(DataProtection, SmallBufferIsRefusedAndLeftZero) {
  auto blob = seal();
  std::array<uint8_t, 15> small{};
  small.fill(0xEE);
  EXPECT_EQ(platform::dp_unprotect(blob, ENTROPY, small).error(), (DpFailure{DpError::NoSpace}));
  EXPECT_EQ(small, (std::array<uint8_t, 15>{}));
}

TEST_F(DataProtection, RefusesAKeyFileOthersCouldReadOrPlant) {
  seal();
  std::vector<uint8_t> const key_bytes(33, 0x11);
  struct Case {
    char const* why;
    unsigned mode;
    std::size_t size;
    bool as_link;
    bool as_folder;
  } const cases[] = {
      {"group may read", 0640, 32, false, false},
      {"others may read", 0604, 32, false, false},
      {"group may write", 0620, 32, false, false},
      {"too short", 0600, 31, false, false},
      {"too long", 0600, 33, false, false},
      {"a link to a private key", 0600, 32, true, false},
      {"a folder", 0700, 0, false, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all(key_file());
    if (c.as_folder) {
      fs::create_directory(key_file());
    } else {
      fs::path real = c.as_link ? dir / "elsewhere.key" : key_file();
      fs::remove(real);
      auto file = platform::create_file(real, platform::Create::Exclusive);
      ASSERT_TRUE(file.has_value());
      ASSERT_TRUE(platform::write_all(*file, std::span(key_bytes).first(c.size)).has_value());
      ASSERT_EQ(::fchmod(file->fd(), c.mode), 0);
      if (c.as_link) fs::create_symlink(real, key_file());
    }
    auto blob = platform::dp_protect(SECRET, ENTROPY);
    ASSERT_FALSE(blob.has_value());
    EXPECT_EQ(blob.error(), (DpFailure{DpError::KeyRefused}));
  }
}

TEST_F(DataProtection, RefusesAKeyFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  seal();
  ASSERT_EQ(::chown(key_file().c_str(), 65534, 65534), 0);
  EXPECT_EQ(platform::dp_protect(SECRET, ENTROPY).error(), (DpFailure{DpError::KeyRefused}));
}

// Whoever may write the key's folder may remove the key (every blob sealed under it is lost) or
// put their own in its place: such a folder is refused for sealing and for opening alike.
TEST_F(DataProtection, RefusesAKeyFolderOthersCanChange) {
  struct Case {
    std::string_view why;
    mode_t mode;
    bool other_owner;
  } const cases[] = {
      {"group may write", 0770, false},
      {"anyone may write", 0777, false},
      {"another user's", 0700, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto blob = seal();
    ASSERT_EQ(::chmod(key_folder().c_str(), c.mode), 0);
    if (c.other_owner && ::chown(key_folder().c_str(), 65534, 65534) != 0) {
      std::cout << "[ note ] another user's folder needs root to make; that row is left out\n";
      ASSERT_EQ(::chmod(key_folder().c_str(), 0700), 0);
      continue;
    }
    std::array<uint8_t, 16> out{};
    EXPECT_EQ(open(blob, ENTROPY, out).error(), (DpFailure{DpError::FolderRefused}));
    EXPECT_EQ(platform::dp_protect(SECRET, ENTROPY).error(), (DpFailure{DpError::FolderRefused}));
    ASSERT_EQ(::chown(key_folder().c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(key_folder().c_str(), 0700), 0);
    EXPECT_EQ(open(blob, ENTROPY, out), 16u);
  }
}

TEST_F(DataProtection, NoRandomness) {
  FailingRandom dead_at_once{.fail_on = 1};
  EXPECT_EQ(platform::dp_protect(SECRET, ENTROPY, dead_at_once.source()).error(),
            (DpFailure{DpError::NoRandomness}));
  EXPECT_FALSE(fs::exists(key_file()));  // no key was made from a dead generator

  seal();
  FailingRandom dead_for_nonce{.fail_on = 1};
  EXPECT_EQ(platform::dp_protect(SECRET, ENTROPY, dead_for_nonce.source()).error(),
            (DpFailure{DpError::NoRandomness}));
}

TEST_F(DataProtection, InterruptedKeyCreationLeavesNoKeyOrAWholeOne) {
  uint32_t steps;
  {
    TempDir counting;
    ScopedEnv xdg("XDG_STATE_HOME", counting.path.string());
    platform::ScopedFault count_only(0);
    ASSERT_TRUE(platform::dp_protect(SECRET, ENTROPY).has_value());
    steps = platform::fault_calls_counted();
  }
  ASSERT_EQ(steps, 5u);  // write, sync, link, unlink of the temporary name, folder sync

  for (uint32_t k = 1; k <= steps; ++k) {
    SCOPED_TRACE(k);
    fs::remove_all(dir / "state");
    {
      platform::ScopedFault fault(k);
      // Only the removal of the temporary name may fail without failing the seal: what it leaves
      // is a private copy of the same key.
      EXPECT_EQ(platform::dp_protect(SECRET, ENTROPY).has_value(), k == 4);
    }
    if (fs::exists(key_file())) {
      EXPECT_EQ(fs::file_size(key_file()), 32u);
    }
    auto blob = seal();
    std::array<uint8_t, 16> out{};
    EXPECT_EQ(open(blob, ENTROPY, out), 16u);
  }
}

TEST_F(DataProtection, RacingCreatorsShareOneKey) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir / "state");
    std::vector<std::vector<uint8_t>> blobs(4);
    std::vector<std::thread> threads;
    for (auto& blob : blobs)
      threads.emplace_back([&blob] { blob = platform::dp_protect(SECRET, ENTROPY).value_or(std::vector<uint8_t>{}); });
    for (auto& t : threads) t.join();
    for (auto const& blob : blobs) {
      std::array<uint8_t, 16> out{};
      EXPECT_EQ(open(blob, ENTROPY, out), 16u);
    }
  }
}

}  // namespace
}  // namespace kelvane::support
