// A child process saves item after item while the parent kills it at random moments; after
// every kill the vault must open with exactly the items of one completed or interrupted save.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "kelvane/host/vault.hpp"
#include "vault_fixture.hpp"

namespace kelvane::support {
namespace {

constexpr int CHILD_CANNOT_OPEN = 2;
constexpr int CHILD_SAVE_FAILED = 3;

// Runs in the child: each save adds the item whose title is the number of items before it.
// One byte on `started` tells the parent that the saves begin, and one more after each save
// completed (never waiting for the parent to read them).
[[noreturn]] void save_until_killed(fs::path const& folder, int started) {
  auto vault = host::Vault::open(folder, test_account().account_unlock_key.span());
  if (!vault) _exit(CHILD_CANNOT_OPEN);
  char const go = 1;
  if (write(started, &go, 1) != 1) _exit(CHILD_CANNOT_OPEN);
  (void)fcntl(started, F_SETFL, O_NONBLOCK);
  for (int i = 0; i < 100000; ++i) {
    auto& v = **vault;
    if (!v.save_item(sign_in(v, std::to_string(v.len()), "pw " + std::to_string(i)))) _exit(CHILD_SAVE_FAILED);
    (void)!write(started, &go, 1);
  }
  _exit(0);
}

TEST(Crash, KilledInTheMiddleOfSavesTheVaultOpensWithTheOldOrTheNewItems) {
  JoinedVault v;
  {
    auto vault = v.open();  // the first manifest, so that every round starts from a vault on disk
    ASSERT_TRUE(vault);
    ASSERT_TRUE(vault->save_item(sign_in(*vault, "0")).has_value());
  }
  unsigned const seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  // A save takes some tens of milliseconds here; the pause covers the first few.
  std::uniform_int_distribution<int> pause_us(0, 80000);

  std::size_t on_disk = 1;
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int rounds = 0;
  // At least 8 rounds however slow the machine, and more while time allows.
  for (; rounds < 8 || (rounds < 40 && std::chrono::steady_clock::now() < deadline); ++rounds) {
    SCOPED_TRACE(testing::Message() << "round " << rounds);
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_until_killed(v.folder, started[1]);
    close(started[1]);
    char go = 0;
    ASSERT_EQ(read(started[0], &go, 1), 1) << "the child could not open the vault";
    // Until one save has completed, a round waits for one before its pause: a busy machine may
    // take longer over a save than any pause lasts.
    if (on_disk == 1) {
      ASSERT_EQ(read(started[0], &go, 1), 1) << "the child's first save did not complete";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    close(started[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

    auto vault = host::Vault::open(v.folder, test_account().account_unlock_key.span());
    ASSERT_TRUE(vault.has_value()) << "the vault does not open after a kill";
    std::set<std::string> titles;
    for (auto const& it : (*vault)->items()) titles.insert(std::string(it.title.as_str()));
    std::set<std::string> expected;
    for (std::size_t i = 0; i < titles.size(); ++i) expected.insert(std::to_string(i));
    ASSERT_EQ(titles, expected) << "items of no single save";
    ASSERT_GE(titles.size(), on_disk) << "a completed save was lost";
    on_disk = titles.size();
  }
  EXPECT_GT(on_disk, 1u) << "no save completed in any round";
}

}  // namespace
}  // namespace kelvane::support
