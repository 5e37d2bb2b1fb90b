// The vault core's formats, frozen. Every record below is made from fixed inputs and a
// deterministic random source and compared byte for byte with a stored copy. A difference
// means a label or a layout changed, and with it every vault, Secret Key check and signature
// made before: that is never a test to update casually.
//
// To write the stored copies for a NEW format only: KELVANE_UPDATE_GOLDEN=1 and run this test.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/secret_key.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/bytes.hpp"
#include "kelvane/support/random.hpp"

using namespace kelvane;
using support::id_of;
using support::key_of;

namespace {

std::string golden_path(std::string const& name) { return std::string(KELVANE_FIXTURES) + "/golden/" + name + ".hex"; }

// Hex, 64 characters a line, so a diff shows where a format moved.
std::string as_lines(std::span<uint8_t const> bytes) {
  std::string hex = support::to_hex(bytes), out;
  for (std::size_t i = 0; i < hex.size(); i += 64) out += hex.substr(i, 64) + "\n";
  return out;
}

void expect_golden(std::string const& name, std::span<uint8_t const> bytes) {
  std::string actual = as_lines(bytes);
  if (std::getenv("KELVANE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden_path(name)) << actual;
    return;
  }
  std::ifstream in(golden_path(name));
  ASSERT_TRUE(in) << "no stored copy of " << name;
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), actual) << "The bytes of " << name
                                  << " changed. These formats are frozen: a changed label or layout makes "
                                     "every existing vault, Secret Key and signature unreadable.";
}



}  // namespace

TEST(FrozenFormats, KeyHierarchyRecords) {
  support::DeterministicRandom random(11);
  auto account = id_of(0xA1);
  auto unlock = key_of(0x01);

  crypto::Keyset keyset;
  std::fill_n(keyset.x25519.secret.data(), 32, 0x22);
  std::array<uint8_t, 32> secret_copy;
  secret_copy.fill(0x22);
  keyset.x25519 = crypto::x25519_keypair_from_secret(secret_copy);
  std::fill_n(keyset.signing_seed.data(), 32, 0x33);
  keyset.created = 1'700'000'000;
  keyset.epoch = 1;
  std::array<uint8_t, crypto::KEYSET_RECORD_BYTES> record{};
  ASSERT_TRUE(crypto::seal_keyset(random.source(), unlock, account, keyset, record));
  expect_golden("keyset", record);

  std::array<uint8_t, crypto::VAULT_KEY_BOX_BYTES> vault_box{};
  ASSERT_TRUE(crypto::seal_vault_key(random.source(), keyset.x25519.public_key, key_of(0x44), id_of(0xB1), account, 1,
                                   vault_box));
  expect_golden("vault-key-box", vault_box);

  auto item_box = crypto::seal_item_key(random.source(), key_of(0x44), key_of(0x55), id_of(0xB1), id_of(0xC1), 1);
  ASSERT_TRUE(item_box);
  expect_golden("item-key-box", *item_box);

  std::array<uint8_t, 16> secret_key;
  for (int i = 0; i < 16; ++i) secret_key[i] = uint8_t(i * 17);
  auto text = crypto::format_secret_key(secret_key);
  std::string_view view(text.as_str());
  expect_golden("secret-key-text", {reinterpret_cast<uint8_t const*>(view.data()), view.size()});

  auto keys = crypto::derive_account_keys(key_of(0x66), std::span<uint8_t const, 16>(secret_key), account);
  auto storage = crypto::derive_local_storage_key(keys.account_unlock.span(), account);
  std::vector<uint8_t> derived(keys.account_unlock.data(), keys.account_unlock.data() + 32);
  derived.insert(derived.end(), keys.server_auth.data(), keys.server_auth.data() + 32);
  derived.insert(derived.end(), storage.data(), storage.data() + 32);
  expect_golden("derived-keys", derived);
}

TEST(FrozenFormats, ItemRecord) {
  support::DeterministicRandom random(12);
  auto item = item::new_item(random.source(), id_of(0xB1), item::ItemKind::SignIn, 1'700'000'000);
  ASSERT_TRUE(item);
  item->title.set("Example bank");
  item->username.set("owner@example.com");
  item->password.set("correct horse battery staple");
  item->website.set("https://bank.example/login");
  item->note.set("Opened in 2019.");
  item->revision = 3;
  std::vector<uint8_t> work(16384), sealed(item::MAX_SEALED);
  auto n = item::seal_item(*item, random.source(), work, sealed);
  ASSERT_TRUE(n);
  expect_golden("item-record", std::span(sealed).first(*n));
}

TEST(FrozenFormats, VaultFiles) {
  support::DeterministicRandom random(13);
  auto account = id_of(0xA1);
  auto storage = key_of(0x77);

  store::VaultHeader header;
  header.account_id = account;
  header.kdf_salt = id_of(0x5A);
  header.device_id = id_of(0xD1);
  header.account_email.set("owner@example.com");
  header.memory_kib = 65536;
  header.passes = 3;
  header.lanes = 1;
  std::array<uint8_t, store::HEADER_SIZE> header_file{};
  ASSERT_TRUE(store::write_header(header, header_file));
  expect_golden("header", header_file);

  store::KeysFile keys;
  keys.keyset_record.fill(0x12);
  keys.slots[0] = store::VaultKeyEntry{id_of(0xB1), {}, 1};
  keys.slots[0]->vault_key_box.fill(0x34);
  std::vector<uint8_t> keys_file(store::keys_file_size(1));
  ASSERT_TRUE(store::write_keys_file(keys, keys_file));
  expect_golden("keys-file", keys_file);

  store::Manifest manifest;
  manifest.counter = 2;
  manifest.segments[0] = 1;
  manifest.segment_count = 1;
  manifest.next_segment = 2;
  store::VaultSyncEntry entry{.vault_id = id_of(0xB1), .cursor = 10, .head_sequence = 4};
  entry.head_hash.fill(0x99);
  manifest.entries[0] = entry;
  std::array<uint8_t, store::MANIFEST_SIZE> manifest_file{};
  ASSERT_TRUE(store::write_manifest(manifest, random.source(), storage, account, manifest_file));
  expect_golden("manifest", manifest_file);

  std::vector<uint8_t> record(100, 0xEE), plaintext(1000);
  store::ItemEntry item_entry;
  item_entry.sealed_record = record;
  item_entry.vault_id = id_of(0xB1);
  item_entry.item_id = id_of(0xC1);
  item_entry.revision = 3;
  item_entry.item_key_box.fill(0x72);
  item_entry.synced_revision = 2;
  item_entry.kind = 1;
  tlv::TlvWriter w(plaintext, true);
  ASSERT_TRUE(store::write_item_entry(item_entry, w));
  std::vector<uint8_t> segment(w.position + store::SEGMENT_OVERHEAD);
  ASSERT_TRUE(store::seal_segment(random.source(), storage, account, 1, std::span(plaintext).first(w.position), segment));
  expect_golden("segment", segment);

  store::SyncState state;
  state.device_certificate_signature.fill(0x61);
  std::fill_n(state.device_signing_seed.data(), 32, 0x62);
  std::fill_n(state.session_token.data(), 32, 0x63);
  state.stored_time = 1'700'000'000;
  std::array<uint8_t, store::SYNC_STATE_SIZE> sync_file{};
  ASSERT_TRUE(store::write_sync_state(state, random.source(), storage, account, sync_file));
  expect_golden("sync-state", sync_file);
}

TEST(FrozenFormats, SyncRecords) {
  support::DeterministicRandom random(14);
  auto block = sync::seal_record_key(random.source(), key_of(0x44), id_of(0xB1), id_of(0xC1), 3, 1, 1, key_of(0x55));
  ASSERT_TRUE(block);
  std::vector<uint8_t> body(50, 0xBB), envelope(50 + sync::ENVELOPE_OVERHEAD);
  ASSERT_TRUE(sync::write_record_envelope(1, *block, body, envelope));
  expect_golden("record-envelope", envelope);

  std::array<uint8_t, 32> zero{};
  auto hash = sync::head_hash(id_of(0xB1), 1, zero, id_of(0xC1), 3, envelope);
  auto message = sync::head_message(id_of(0xB1), 1, hash);
  expect_golden("head-message", message);

  std::string body_text = R"({"x":1})";
  std::vector<uint8_t> input(200);
  auto n = sync::request_sign_input("PUT", "/v1/vaults/x/records/y", 1'700'000'000,
                                    {reinterpret_cast<uint8_t const*>(body_text.data()), body_text.size()}, input);
  ASSERT_TRUE(n);
  expect_golden("request-sign-input", std::span(input).first(*n));

  auto device = sync::device_cert_message(id_of(0xA1), id_of(0xD1), key_of(0xD2), 1, 1'700'000'000);
  auto account = sync::account_cert_message(id_of(0xA1), key_of(0xE1), key_of(0xE2), 1'700'000'000, 1);
  std::vector<uint8_t> certs(device.begin(), device.end());
  certs.insert(certs.end(), account.begin(), account.end());
  expect_golden("certificate-messages", certs);
}
