#include "kelvane/agent/sign_sealed.hpp"
#include "kelvane/agent/win_identity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/identity.hpp"
#include "kelvane/platform/memory_privacy.hpp"
#include "kelvane/support/memory_probe.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/scripted_hello.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using platform::DpError;
using platform::DpFailure;
using platform::HelloError;
using platform::HelloErrorKind;

TEST(UserName, DomainBackslashUserOrTheUserAlone) {
  struct Case {
    std::optional<std::string_view> domain;
    std::string_view user;
    std::string_view name;
  } const cases[] = {
      {"OFFICE", "alice", "OFFICE\\alice"},
      {"", "alice", "alice"},              // an empty domain is no domain
      {std::nullopt, "alice", "alice"},
      {"\xFF\xFE", "alice", "alice"},      // a domain that is not UTF-8 is no domain
      {"OFFICE", "", "OFFICE\\"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win::join_user_name(c.domain, c.user), c.name);
  }
}

TEST(UserName, ReadsTheEnvironment) {
  {
    ScopedEnv domain("USERDOMAIN", "OFFICE"), user("USERNAME", "alice");
    EXPECT_EQ(win::user_name(), "OFFICE\\alice");
  }
  {
    ScopedEnv domain("USERDOMAIN", ""), user("USERNAME", "alice");
    EXPECT_EQ(win::user_name(), "alice");
  }
  {
    // Linux sets USER rather than USERNAME.
    ScopedEnv domain("USERDOMAIN", std::nullopt), user("USERNAME", std::nullopt), login("USER", "bob");
    EXPECT_EQ(win::user_name(), "bob");
  }
  {
    ScopedEnv domain("USERDOMAIN", std::nullopt), user("USERNAME", "\xC3\x28"), login("USER", "bob");
    EXPECT_EQ(win::user_name(), "bob");  // a name that is not UTF-8 is passed over
  }
}

TEST(MachineName, IsTheHostNameAsText) {
  std::string name = win::machine_name();
  EXPECT_FALSE(name.empty());
  EXPECT_TRUE(text::is_utf8(name));
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && text::is_utf8(host))
    EXPECT_EQ(name, host);
  else
    EXPECT_EQ(name, win::UNKNOWN_MACHINE);
}

TEST(ProcessImagePath, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  TempDir dir;
  fs::path program = dir / "sleeper\xFF";
  fs::copy_file("/bin/sleep", program);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(program.c_str(), "sleeper", "10", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // The child's image is ours once exec has happened.
  std::optional<std::string> path;
  for (int i = 0; i < 200; ++i) {
    path = win::process_image_path(static_cast<uint32_t>(child));
    if (path && path->find("sleeper") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, (dir / "sleeper").string() + "\xEF\xBF\xBD");
  EXPECT_EQ(win::process_image_path(static_cast<uint32_t>(child)), std::nullopt);  // gone
}

// A console program closes its memory to the user's other programs, which also hides its
// program's path from the desktop; the approval card still names it.
TEST(ProcessImagePath, AProgramThatHidesItsPathIsNamedAsTheKernelNamesIt) {
  support::give_up_tracing_power();  // as root, the desktop would otherwise read any path
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_NAME, "kelvane-mcp", 0, 0, 0);
    if (!platform::close_memory_to_other_programs()) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  char byte = 0;
  bool const waiting = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  std::optional<std::string> const hidden = platform::process_image_path(static_cast<uint32_t>(child));
  std::optional<std::string> const named = win::process_image_path(static_cast<uint32_t>(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(waiting);
  if (hidden) GTEST_SKIP() << "this system shows every program's path: " << *hidden;
  EXPECT_EQ(named, "kelvane-mcp");
}

// Data protection under a state folder of the test's own.
class IdentityKey : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
  ScopedEnv home{"HOME", (dir / "home").string()};
};

TEST_F(IdentityKey, SealedSeedOpensToTheSameKey) {
  DeterministicRandom random;
  auto key = sign::new_signing_key(random.source());
  ASSERT_TRUE(key);
  auto sealed = sign::protect_signing_key(*key);
  ASSERT_TRUE(sealed);
  // The seed does not stand in the sealed bytes.
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), key->seed.bytes, key->seed.bytes + 32), sealed->end());

  auto opened = sign::unprotect_signing_key(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->public_key, key->public_key);
  EXPECT_TRUE(std::equal(opened->seed.bytes, opened->seed.bytes + 32, key->seed.bytes));
}

TEST_F(IdentityKey, SealedBytesOfTheWrongSizeOrChangedDoNotOpen) {
  DpFailure const does_not_open{DpError::DoesNotOpen};
  for (std::size_t size : {std::size_t{31}, std::size_t{33}, std::size_t{0}}) {
    SCOPED_TRACE(size);
    auto sealed = win::dpapi_protect(std::vector<uint8_t>(size, 9));
    ASSERT_TRUE(sealed);
    auto opened = sign::unprotect_signing_key(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), does_not_open);
  }
  auto sealed = sign::protect_signing_key(*sign::signing_key_from_seed(std::array<uint8_t, 32>{}));
  ASSERT_TRUE(sealed);
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    auto changed = *sealed;
    changed[i] ^= 0x20;
    auto opened = sign::unprotect_signing_key(changed);
    ASSERT_FALSE(opened) << "byte " << i;
    EXPECT_EQ(opened.error(), does_not_open);
  }
}

TEST_F(IdentityKey, DataProtectionUsesNoEntropy) {
  std::array<uint8_t, 4> const plain = {1, 2, 3, 4};
  auto sealed = win::dpapi_protect(plain);
  ASSERT_TRUE(sealed);
  std::array<uint8_t, 4> out{};
  EXPECT_EQ(platform::dp_unprotect(*sealed, {}, out), 4u);  // the platform's call without entropy
  EXPECT_EQ(out, plain);
  std::array<uint8_t, 1> const entropy = {0};
  auto with_entropy = platform::dp_protect(plain, entropy);
  ASSERT_TRUE(with_entropy);
  auto opened = win::dpapi_unprotect(*with_entropy, out);
  ASSERT_FALSE(opened);
  EXPECT_EQ(out, (std::array<uint8_t, 4>{}));  // zeroed on failure
}

TEST(DataProtectionText, OneSentencePerFailure) {
  EXPECT_EQ(win::dpapi_error_text({DpError::KeyFile, EACCES}),
            "The data-protection key could not be read or made: Permission denied (os error 13).");
  EXPECT_EQ(win::dpapi_error_text({DpError::DoesNotOpen}), "The protected data does not open for this user.");
  for (DpError kind : {DpError::NoKeyFolder, DpError::KeyFile, DpError::KeyRefused, DpError::NoRandomness,
                       DpError::DoesNotOpen, DpError::NoSpace}) {
    std::string text = win::dpapi_error_text({kind, EIO});
    EXPECT_EQ(text.back(), '.') << text;
  }
}

TEST(HelloStatus, EveryStatusHasItsError) {
  struct Case {
    uint32_t status;
    HelloError error;
  } const cases[] = {
      {2, HelloError::not_found()},
      {3, HelloError::canceled()},
      {4, HelloError::canceled()},
      {6, HelloError::failed("Windows Hello is locked after too many wrong tries; unlock it and try again")},
      {1, HelloError::failed("Windows Hello failed (status 1)")},
      {7, HelloError::failed("Windows Hello failed (status 7)")},
      {4294967295u, HelloError::failed("Windows Hello failed (status 4294967295)")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(win::hello_status_text(c.status), c.error);
  }
  EXPECT_EQ(win::error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(win::hello_error_text(ENOENT), HelloError::failed("Windows Hello: No such file or directory"));
}

TEST(Hello, ThisSystemSaysItIsNotAvailable) {
  EXPECT_FALSE(win::hello_supported());
  auto created = win::hello_create_key();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), HelloError::failed(platform::HELLO_NOT_AVAILABLE));

  std::array<uint8_t, platform::HELLO_MAX_SIGNATURE> signature;
  signature.fill(0xAA);
  std::array<uint8_t, 32> const challenge{};
  auto signed_size = win::hello_sign(challenge, signature);
  ASSERT_FALSE(signed_size);
  EXPECT_EQ(signed_size.error().kind, HelloErrorKind::Failed);
  EXPECT_TRUE(std::all_of(signature.begin(), signature.end(), [](uint8_t b) { return b == 0; }));

  auto verified = win::hello_verify(0, "Confirm it is you.");
  ASSERT_FALSE(verified);  // an error, never a confirmation
  EXPECT_EQ(verified.error(), platform::HELLO_VERIFY_NOT_AVAILABLE);
  win::hello_delete_key();
}

TEST(Hello, KeyCredentialKeptAcrossCreatesAndMissingAfterDelete) {
  ScriptedHello scripted;
  auto hello = scripted.provider();
  std::array<uint8_t, 32> const challenge = {1, 2, 3};
  std::array<uint8_t, platform::HELLO_MAX_SIGNATURE> first{}, second{};

  ASSERT_TRUE(win::hello_create_key(hello));
  auto first_size = win::hello_sign(challenge, first, hello);
  ASSERT_TRUE(first_size);
  ASSERT_TRUE(win::hello_create_key(hello));  // the existing credential stays
  auto second_size = win::hello_sign(challenge, second, hello);
  ASSERT_TRUE(second_size);
  EXPECT_EQ(*first_size, *second_size);
  EXPECT_EQ(first, second);

  win::hello_delete_key(hello);
  auto after_delete = win::hello_sign(challenge, second, hello);
  ASSERT_FALSE(after_delete);
  EXPECT_EQ(after_delete.error(), HelloError::not_found());

  scripted.verify_answer = false;
  EXPECT_EQ(win::hello_verify(7, "Confirm it is you.", hello), false);  // canceled: not an error
  EXPECT_EQ(scripted.last_verify_message, "Confirm it is you.");
}

}  // namespace
}  // namespace kelvane::support
