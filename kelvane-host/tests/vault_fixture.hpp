// Vaults for tests without an Argon2 run each. The test account's keys are drawn once per
// test program and its vault folders are laid out the way joining an account does: the
// header carries the real key-derivation parameters, but the account unlock key is known
// directly, so a test opens the vault with Vault::open. Tests of the password itself create
// real vaults with create_vault.
//
// The program's data-protection key lives in a temporary state folder for the whole run.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/host/data_protection.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {

namespace fs = std::filesystem;

// HOME and XDG_STATE_HOME in a temporary folder for the whole program, and the
// data-protection key made before any test counts file operations.
class HostEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    home_ = std::make_unique<ScopedEnv>("HOME", (dir_->path / "home").string());
    state_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", (dir_->path / "state").string());
    std::array<uint8_t, 16> nothing{};
    ASSERT_TRUE(host::dpapi_seal(nothing, nothing).has_value());
  }
  void TearDown() override {
    state_.reset();
    home_.reset();
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> home_;
  std::unique_ptr<ScopedEnv> state_;
};

inline ::testing::Environment* const host_environment =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

inline void draw(std::span<uint8_t> out) { ASSERT_TRUE(platform::random_fill(platform::os_random(), out)); }

// One account per program: its keys and what joining needs.
struct TestAccount {
  crypto::Key account_unlock_key;
  crypto::Key local_storage_key;
  crypto::SecretKey secret_key;
  host::LocalAccount account;
  Id device_id{};

  TestAccount() {
    auto random = platform::os_random();
    draw(account_unlock_key.span());
    draw(secret_key.span());
    draw(account.account_id);
    draw(account.kdf_salt);
    draw(account.vault_id);
    draw(device_id);
    account.account_email.set("owner@example.com");
    account.kdf = host::CREATION_KDF;
    account.vault_key_epoch = 1;
    local_storage_key = crypto::derive_local_storage_key(account_unlock_key.span(), account.account_id);

    crypto::Keyset keyset;
    keyset.x25519 = crypto::new_x25519_keypair(random).value();
    draw(keyset.signing_seed.span());
    keyset.created = 1'700'000'000;
    EXPECT_TRUE(crypto::seal_keyset(random, account_unlock_key.span(), account.account_id, keyset, account.keyset_record));
    crypto::Key vault_key;
    draw(vault_key.span());
    EXPECT_TRUE(crypto::seal_vault_key(random, keyset.x25519.public_key, vault_key.span(), account.vault_id,
                                     account.account_id, 1, account.vault_key_box));
  }
};

inline TestAccount const& test_account() {
  static TestAccount const account;
  return account;
}

// A vault folder of the test account in a temporary data folder, with no manifest yet.
struct JoinedVault {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path folder;

  JoinedVault() {
    auto const& t = test_account();
    auto joined = host::join_account(data, t.account, t.secret_key.span(), "", t.device_id);
    EXPECT_TRUE(joined.has_value());
    if (joined) folder = *joined;
  }

  std::unique_ptr<host::Vault> open() const {
    auto vault = host::Vault::open(folder, test_account().account_unlock_key.span());
    EXPECT_TRUE(vault.has_value());
    return vault ? std::move(*vault) : nullptr;
  }
};

// The whole vault folder copied into another temporary folder.
struct VaultCopy {
  TempDir dir;
  fs::path folder;

  explicit VaultCopy(fs::path const& from) : folder(dir / from.filename()) {
    fs::copy(from, folder, fs::copy_options::recursive);
  }
  std::unique_ptr<host::Vault> open() const {
    auto vault = host::Vault::open(folder, test_account().account_unlock_key.span());
    EXPECT_TRUE(vault.has_value());
    return vault ? std::move(*vault) : nullptr;
  }
};

inline item::Item sign_in(host::Vault const& vault, std::string_view title, std::string_view password = "") {
  auto it = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000).value();
  it.title.set(title);
  it.password.set(password);
  return it;
}

// An item whose record fills the largest size bucket, so few of them fill a segment.
inline item::Item large_item(host::Vault const& vault, std::string_view title) {
  auto it = sign_in(vault, title, std::string(1000, 'p'));
  it.note.set(std::string(4000, 'n'));
  it.website.set(std::string(500, 'w'));
  it.username.set(std::string(250, 'u'));
  for (int i = 0; i < 4; ++i) {
    auto index = item::add_extra_field(it, platform::os_random(), "label", item::FieldValueType::Text, false);
    item::extra_fields(it)[*index].value.set(std::string(500, 'x'));
  }
  return it;
}

inline std::vector<std::string> titles_of(std::span<item::Item const> items) {
  std::vector<std::string> titles;
  for (auto const& it : items) titles.emplace_back(it.title.as_str());
  return titles;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The names of the segment files in a folder, sorted.
inline std::vector<std::string> segment_files(fs::path const& folder) {
  std::vector<std::string> names;
  for (auto const& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".SEG") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> segment_names(store::Manifest const& manifest) {
  std::vector<std::string> names;
  for (uint32_t n : store::manifest_segments(manifest)) names.emplace_back(store::segment_file_name(n).as_str());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<uint8_t> file_bytes(fs::path const& path) {
  auto bytes = platform::read_file(path);
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// A manifest sealed with the test account's keys, written straight into a slot.
inline void put_manifest(fs::path const& path, store::Manifest const& manifest) {
  auto const& t = test_account();
  std::array<uint8_t, store::MANIFEST_SIZE> bytes{};
  ASSERT_TRUE(store::write_manifest(manifest, platform::os_random(), t.local_storage_key.span(), t.account.account_id,
                                  bytes));
  ASSERT_TRUE(platform::replace_file(path, path.string() + ".put", bytes, platform::Flush::No).has_value());
}

inline void put_bytes(fs::path const& path, std::span<uint8_t const> bytes) {
  ASSERT_TRUE(platform::replace_file(path, path.string() + ".put", bytes, platform::Flush::No).has_value());
}

}  // namespace kelvane::support
