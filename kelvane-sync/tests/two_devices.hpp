// Two data folders signed into one account on the test server. The account is made once per
// test program (creating a vault, turning sync on and signing in cost three key derivations);
// each test then starts from copies of both folders and of the server's state, so tests do not
// see each other's changes. A fake clock drives the clients and the server, and moves on by
// more than the signing window before every test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "kelvane/core/item.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/peers/sync_server.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/sync/account.hpp"

namespace kelvane::sync::testing {

inline constexpr char const* PASSWORD = "correct horse battery staple";
inline constexpr char const* EMAIL = "owner@example.org";

// Every file of a folder and its bytes, to show that a run left the vault as it was.
inline std::map<std::string, std::string> files_of(std::filesystem::path const& folder) {
  std::map<std::string, std::string> files;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

struct Shared {
  support::TempDir root;
  support::ScopedEnv state_home{"XDG_STATE_HOME", (root / "state").string()};
  support::ScopedEnv computer{"COMPUTERNAME", "Test Desk"};
  support::FakeClock clock{1'700'000'000'000};
  std::unique_ptr<peers::SyncServer> server;
  peers::ServerState snapshot;
  crypto::Key unlock_key;
  std::string secret_key;
  std::filesystem::path a0, b0;  // the vault folders as they were after sign-in
  std::string setup_error;
};

class TwoDevices : public ::testing::Test {
 public:
  static Shared* shared;

  static Services services() { return Services{shared->clock.clock(), platform::os_random()}; }
  static wire::ServerConfig server_config() { return {shared->server->url(), {}}; }

  static void SetUpTestSuite() {
    shared = new Shared;
    auto& s = *shared;
    peers::ServerOptions options;
    options.now = [] { return platform::unix_seconds(shared->clock.clock()); };
    s.server = std::make_unique<peers::SyncServer>(options);
    if (!s.server->ready()) return void(s.setup_error = "no server");
    auto created = host::create_vault(s.root / "a0", EMAIL, PASSWORD, platform::unix_seconds(s.clock.clock()));
    if (!created) return void(s.setup_error = "create_vault failed");
    s.secret_key = std::string(created->secret_key_text.as_str());
    auto& a = *created->vault;
    auto turned_on = account::turn_on_sync(a, server_config(), PASSWORD, std::nullopt, 1, services());
    if (!turned_on) return void(s.setup_error = "turn_on_sync failed: " + std::to_string(int(turned_on.error().kind)));
    s.clock.advance_seconds(1000);
    auto b = account::sign_in(s.root / "b0", server_config(), EMAIL, PASSWORD, s.secret_key, std::nullopt, 1,
                              services());
    if (!b) return void(s.setup_error = "sign_in failed: " + std::to_string(int(b.error().kind)));
    std::copy(a.account_unlock_key().begin(), a.account_unlock_key().end(), s.unlock_key.data());
    s.a0 = a.folder();
    s.b0 = (*b)->folder();
    s.server->with_state([&](peers::ServerState& state) { s.snapshot = state; });
  }

  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(shared->setup_error, "");
    shared->clock.advance_seconds(1000);
    shared->server->with_state([](peers::ServerState& state) { state = shared->snapshot; });
    a = copy_and_open(shared->a0, "a");
    b = copy_and_open(shared->b0, "b");
    ASSERT_TRUE(a && b);
  }

  std::unique_ptr<host::Vault> copy_and_open(std::filesystem::path const& from, std::string const& name) {
    auto const to = folders.path / name / from.filename();
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    auto vault = host::Vault::open(to, shared->unlock_key.span());
    EXPECT_TRUE(vault);
    return vault ? std::move(*vault) : nullptr;
  }

  std::expected<engine::SyncReport, SyncError> sync(host::Vault& vault, Services const& with = services()) {
    shared->clock.advance_seconds(1);
    return account::sync_now(vault, server_config(), with);
  }

  engine::SyncReport synced(host::Vault& vault) {
    auto report = sync(vault);
    EXPECT_TRUE(report) << "kind " << (report ? 0 : int(report.error().kind)) << " "
                        << (report ? "" : report.error().text);
    return report.value_or(engine::SyncReport{});
  }

  // A new sign-in item with this title, saved.
  Id add_item(host::Vault& vault, std::string_view title, std::string_view password = "pw") {
    auto item = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    EXPECT_TRUE(item);
    item->title.set(title);
    item->password.set(password);
    auto saved = vault.save_item(*item);
    EXPECT_TRUE(saved);
    return saved.value_or(Id{});
  }

  // Many new items in one write (saving them one by one rewrites the vault each time).
  void add_items(host::Vault& vault, int count) {
    auto records = vault.sync_snapshot();
    for (int i = 0; i < count; ++i) {
      auto item = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000);
      ASSERT_TRUE(item);
      item->title.set("item " + std::to_string(i));
      item->revision = 1;
      records.push_back(host::SyncedRecord{0, std::move(*item), false});
    }
    auto entry = vault.sync_entry().value_or(store::VaultSyncEntry{{}, vault.vault_id(), 0, 0});
    ASSERT_TRUE(vault.apply_sync(std::move(records), entry));
  }

  item::Item const* find(host::Vault const& vault, Id const& id) {
    for (auto const& item : vault.items())
      if (item.item_id == id) return &item;
    return nullptr;
  }

  item::Item const* find_titled(host::Vault const& vault, std::string_view title) {
    for (auto const& item : vault.items())
      if (item.title.as_str() == title) return &item;
    return nullptr;
  }

  void edit(host::Vault& vault, Id const& id, auto&& change) {
    auto const* found = find(vault, id);
    ASSERT_NE(found, nullptr);
    item::Item copy = *found;
    change(copy);
    ASSERT_TRUE(vault.save_item(copy));
  }

  peers::SyncServer& server() { return *shared->server; }

  support::TempDir folders;
  std::unique_ptr<host::Vault> a, b;
};

inline Shared* TwoDevices::shared = nullptr;

}  // namespace kelvane::sync::testing
