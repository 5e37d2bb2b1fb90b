#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include <sodium.h>

#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/host/vault.hpp"
#include "vault_fixture.hpp"

namespace kelvane::support {
namespace {

using host::UnlockError;
using host::UnlockErrorKind;

// "Crème brûlée 42" composed, and the same characters with the accents as combining marks.
constexpr std::string_view PASSWORD_NFC = "Cr\u00E8me br\u00FBl\u00E9e 42";
constexpr std::string_view PASSWORD_NFD = "Cre\u0300me bru\u0302le\u0301e 42";

std::array<uint8_t, 16> const SALT = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(PasswordKey, SameCharactersInAnyCompositionGiveOneKey) {
  // Small parameters: this checks the normalisation, not Argon2.
  crypto::Argon2Params const small{64, 1, 1};
  auto composed = host::derive_password_key(PASSWORD_NFC, SALT, small);
  auto decomposed = host::derive_password_key(PASSWORD_NFD, SALT, small);
  auto other = host::derive_password_key("Creme brulee 42", SALT, small);
  ASSERT_TRUE(composed && decomposed && other);
  EXPECT_TRUE(crypto::ct_eq(composed->span(), decomposed->span()));
  EXPECT_FALSE(crypto::ct_eq(composed->span(), other->span()));

  EXPECT_FALSE(host::derive_password_key("\xC3", SALT, small).has_value());  // not UTF-8
}

// Unlock's own work memory gives Argon2id's standard output: the key of a new account's
// parameters equals libsodium's, for a password in normalisation form C already.
TEST(PasswordKey, NewAccountParametersGiveTheStandardKey) {
  auto ours = host::derive_password_key(PASSWORD_NFC, SALT, host::CREATION_KDF);
  ASSERT_TRUE(ours.has_value());
  std::array<uint8_t, 32> theirs{};
  ASSERT_EQ(sodium_init() < 0, false);
  ASSERT_EQ(crypto_pwhash(theirs.data(), theirs.size(), PASSWORD_NFC.data(), PASSWORD_NFC.size(), SALT.data(),
                          host::CREATION_KDF.passes, std::size_t{host::CREATION_KDF.memory_kib} * 1024,
                          crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_TRUE(crypto::ct_eq(ours->span(), theirs));
}

TEST(PasswordKey, ParameterWindow) {
  struct Case {
    crypto::Argon2Params params;
    bool safe;
  } const cases[] = {
      {{65536, 3, 1}, true},
      {{65535, 3, 1}, false},   // under 64 MiB
      {{4194304, 64, 1}, true},  // 4 GiB and 64 passes are the top
      {{4194305, 3, 1}, false},
      {{65536, 2, 1}, false},
      {{65536, 65, 1}, false},
      {{65536, 3, 2}, false},  // one lane only
      {{65536, 3, 0}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params.memory_kib << "/" << c.params.passes << "/" << c.params.lanes);
    EXPECT_EQ(host::kdf_params_safe(c.params), c.safe);
    if (!c.safe) {
      auto const& t = test_account();
      auto keys = host::derive_checked("pw", SALT, c.params, t.secret_key.span(), t.account.account_id);
      EXPECT_EQ(keys.error(), UnlockErrorKind::Damaged);
    }
  }
}

// A header with unsafe parameters is refused before any key is derived: a derivation would
// give a key that does not open the keyset, that is WrongPassword rather than Damaged.
TEST(AccountFiles, UnsafeHeaderParametersAreDamaged) {
  crypto::Argon2Params const unsafe[] = {{65535, 3, 1}, {65536, 2, 1}, {65536, 65, 1}, {65536, 3, 2}};
  for (auto const& params : unsafe) {
    SCOPED_TRACE(testing::Message() << params.memory_kib << "/" << params.passes << "/" << params.lanes);
    JoinedVault v;
    auto header = store::read_header(file_bytes(v.folder / host::VAULT_HEAD_FILE)).value();
    header.memory_kib = params.memory_kib;
    header.passes = params.passes;
    header.lanes = params.lanes;
    std::array<uint8_t, store::HEADER_SIZE> bytes{};
    ASSERT_TRUE(store::write_header(header, bytes));
    put_bytes(v.folder / host::VAULT_HEAD_FILE, bytes);

    EXPECT_EQ(host::read_account_files(v.folder).error(), UnlockErrorKind::Damaged);
    EXPECT_EQ(host::read_account_files(v.folder).error().cause, host::StorageCause::NotOurs);
    EXPECT_EQ(host::unlock_with_password(v.folder, "anything").error(), UnlockErrorKind::Damaged);
    EXPECT_EQ(host::Vault::open(v.folder, test_account().account_unlock_key.span()).error(), UnlockErrorKind::Damaged);
  }
}

TEST(AccountFiles, SecretKeyFileMustOpenToSixteenBytesForThisAccount) {
  auto const& t = test_account();
  auto other_account = t.account.account_id;
  other_account[0] ^= 1;
  std::array<uint8_t, 17> seventeen{};
  struct Case {
    char const* name;
    std::vector<uint8_t> file;  // empty: no file
  } const cases[] = {
      {"15 bytes", platform::dp_protect(std::span(seventeen).first(15), t.account.account_id).value()},
      {"17 bytes", platform::dp_protect(seventeen, t.account.account_id).value()},
      {"sealed for another account", platform::dp_protect(t.secret_key.span(), other_account).value()},
      {"not a blob", std::vector<uint8_t>(57, 0x42)},
      {"missing", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    JoinedVault v;
    ASSERT_TRUE(host::read_account_files(v.folder).has_value());
    if (c.file.empty())
      fs::remove(v.folder / host::SECRET_KEY_FILE);
    else
      put_bytes(v.folder / host::SECRET_KEY_FILE, c.file);
    EXPECT_EQ(host::read_account_files(v.folder).error(), UnlockErrorKind::Damaged);
  }
}

TEST(AccountFiles, EveryAccountFileIsNeeded) {
  for (char const* name : {host::VAULT_HEAD_FILE, host::KEYS_FILE, host::SECRET_KEY_FILE}) {
    SCOPED_TRACE(name);
    JoinedVault v;
    fs::remove(v.folder / name);
    auto read = host::read_account_files(v.folder);
    ASSERT_FALSE(read.has_value());
    // The person is told the vault is damaged; the standard-error line says which call failed.
    EXPECT_EQ(read.error(), UnlockErrorKind::Damaged);
    EXPECT_EQ(read.error().cause, host::StorageCause::FileFailed);
    EXPECT_EQ(read.error().file.code, ENOENT);
    EXPECT_EQ(host::storage_cause_text(read.error()),
              "a file of the vault could not be opened: No such file or directory");
  }
  JoinedVault v;
  auto files = host::read_account_files(v.folder);
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(crypto::ct_eq(files->secret_key.span(), test_account().secret_key.span()));
  EXPECT_EQ(files->header.account_id, test_account().account.account_id);
  EXPECT_TRUE(files->keys.slots[0].has_value());
}

// A FIFO put where an account file belongs would make the read wait for a writer that never
// comes; it is refused at once instead.
TEST(AccountFiles, AFifoInPlaceOfAFileIsRefusedWithoutWaiting) {
  for (char const* name : {host::VAULT_HEAD_FILE, host::KEYS_FILE, host::SECRET_KEY_FILE}) {
    SCOPED_TRACE(name);
    JoinedVault v;
    fs::remove(v.folder / name);
    ASSERT_EQ(::mkfifo((v.folder / name).c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [&] { return host::read_account_files(v.folder); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      int writer = ::open((v.folder / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ADD_FAILURE() << "the read waited on the FIFO";
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(read.get().error(), UnlockErrorKind::Damaged);
    if (std::string_view(name) == host::VAULT_HEAD_FILE) {
      EXPECT_EQ(host::read_account_name(v.folder), std::nullopt);
    }
  }
}

TEST(AccountFiles, AnotherKeyDoesNotOpenTheVault) {
  JoinedVault v;
  crypto::Key wrong;
  EXPECT_EQ(host::Vault::open(v.folder, wrong.span()).error(), UnlockErrorKind::Damaged);
}

// One real vault: the password as typed, in decomposed form, and a wrong one.
TEST(Unlock, ThePasswordInAnyCompositionUnlocksAndAWrongOneIsToldApart) {
  TempDir dir;
  auto created = host::create_vault(dir / "data", "owner@example.com", PASSWORD_NFC, 1'700'000'000);
  ASSERT_TRUE(created.has_value());
  auto& vault = *created->vault;
  auto saved = vault.save_item(sign_in(vault, "Mail", "hunter22"));
  ASSERT_TRUE(saved.has_value());

  auto key = host::unlock_with_password(vault.folder(), PASSWORD_NFD);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(crypto::ct_eq(key->span(), vault.account_unlock_key()));

  EXPECT_EQ(host::unlock_with_password(vault.folder(), "Creme brulee 42").error(), UnlockErrorKind::WrongPassword);

  auto opened = host::unlock(vault.folder(), PASSWORD_NFC);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(titles_of((*opened)->items()), std::vector<std::string>{"Mail"});
  EXPECT_EQ((*opened)->items()[0].password.as_str(), "hunter22");
}

TEST(Unlock, CheckPasswordAnswersBothAccountKeysOnlyForTheRightPassword) {
  TempDir dir;
  auto created = host::create_vault(dir / "data", "owner@example.com", PASSWORD_NFC, 1'700'000'000);
  ASSERT_TRUE(created.has_value());
  auto& vault = *created->vault;

  auto keys = vault.check_password(PASSWORD_NFD);
  ASSERT_TRUE(keys.has_value());
  EXPECT_TRUE(crypto::ct_eq(keys->account_unlock.span(), vault.account_unlock_key()));
  EXPECT_FALSE(crypto::ct_eq(keys->server_auth.span(), keys->account_unlock.span()));

  EXPECT_EQ(vault.check_password("not it").error(), UnlockErrorKind::WrongPassword);
}

}  // namespace
}  // namespace kelvane::support
