#include "kelvane/client/client_key.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelvane/agent/sign_sealed.hpp"
#include "kelvane/agent/win_identity.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;

TEST(ClientId, LowerCaseLettersDigitsAndHyphensUpToForty) {
  struct Case { std::string id; bool ok; } const cases[] = {
      {"a", true},
      {std::string(40, 'x'), true},
      {"claude-code-2", true},
      {"", false},
      {std::string(41, 'x'), false},
      {"Claude", false},
      {"claude_code", false},
      {"claude code", false},
      {"é", false},
  };
  for (auto const& c : cases) EXPECT_EQ(client::valid_client_id(c.id), c.ok) << c.id;
}

TEST(ClientKeyPath, InTheAgentClientsFolder) {
  EXPECT_EQ(client::client_key_path("/data", "default"), fs::path("/data/agent-clients/default.key"));
}

class ClientKeyFile : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
  fs::path path = dir / "agent-clients" / "c.key";

  void write(std::span<uint8_t const> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
};

TEST_F(ClientKeyFile, ASealedSeedOpensToItsKey) {
  std::array<uint8_t, 32> seed;
  seed.fill(3);
  auto key = *sign::signing_key_from_seed(seed);
  write(*sign::protect_signing_key(key));
  auto read = client::read_client_key(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->public_key, key.public_key);
}

TEST_F(ClientKeyFile, EachWayAKeyFileFails) {
  EXPECT_EQ(client::read_client_key(path).error().fault, client::KeyFault::Missing);

  std::array<uint8_t, 16> short_seed{};
  write(*win::dpapi_protect(short_seed));
  EXPECT_EQ(client::read_client_key(path).error().fault, client::KeyFault::Damaged);

  std::vector<uint8_t> long_plain(300, 1);  // longer than any seed: damaged, not unopenable
  write(*win::dpapi_protect(long_plain));
  EXPECT_EQ(client::read_client_key(path).error().fault, client::KeyFault::Damaged);

  std::array<uint8_t, 32> seed{};
  auto sealed = *win::dpapi_protect(seed);
  sealed.resize(10);
  write(sealed);
  auto cut = client::read_client_key(path);
  EXPECT_EQ(cut.error().fault, client::KeyFault::DoesNotOpen);
  EXPECT_EQ(cut.error().protection.kind, platform::DpError::DoesNotOpen);

  fs::remove(path);
  fs::create_directories(path);  // something there that cannot be read as a file
  auto unreadable = client::read_client_key(path);
  EXPECT_EQ(unreadable.error().fault, client::KeyFault::Unreadable);
  EXPECT_EQ(unreadable.error().code, EISDIR);
}

}  // namespace
}  // namespace kelvane::support
