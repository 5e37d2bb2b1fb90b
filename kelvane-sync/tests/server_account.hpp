// An account made straight from the vault core's pieces and registered on the test server
// through the client, for the tests of the client itself (the account flows have their own).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/sync/client.hpp"
#include "kelvane/wire/codec.hpp"

namespace kelvane::sync::testing {

struct TestAccount {
  Id account_id{};
  Id vault_id{};
  Id kdf_salt{};
  crypto::Key unlock_key;
  crypto::Key server_auth;
  crypto::Keyset keyset;
  crypto::Key vault_key;
  std::array<uint8_t, crypto::KEYSET_RECORD_BYTES> keyset_record{};
  std::array<uint8_t, crypto::VAULT_KEY_BOX_BYTES> vault_key_box{};
  std::string email;
};

inline void fill(support::DeterministicRandom& random, std::span<uint8_t> out) {
  ASSERT_TRUE(platform::random_fill(random.source(), out));
}

inline TestAccount make_account(support::DeterministicRandom& random, std::string email) {
  TestAccount a;
  a.email = std::move(email);
  fill(random, a.account_id);
  fill(random, a.vault_id);
  fill(random, a.kdf_salt);
  fill(random, a.unlock_key.span());
  fill(random, a.server_auth.span());
  fill(random, a.vault_key.span());
  auto pair = crypto::new_x25519_keypair(random.source());
  EXPECT_TRUE(pair);
  a.keyset.x25519 = *pair;
  fill(random, a.keyset.signing_seed.span());
  a.keyset.created = 1'700'000'000;
  EXPECT_TRUE(crypto::seal_keyset(random.source(), a.unlock_key.span(), a.account_id, a.keyset, a.keyset_record));
  EXPECT_TRUE(crypto::seal_vault_key(random.source(), a.keyset.x25519.public_key, a.vault_key.span(), a.vault_id,
                                   a.account_id, 1, a.vault_key_box));
  return a;
}

// A device of the account: its registration body and the session it will act with.
struct TestDevice {
  wire::DeviceBody body;
  SyncSession session;
};

inline TestDevice make_device(support::DeterministicRandom& random, TestAccount const& account) {
  TestDevice d;
  fill(random, d.session.device_id);
  fill(random, d.session.device_seed.span());
  auto const pub = ed25519_public_key(d.session.device_seed.span());
  auto const cert = ed25519_sign(account.keyset.signing_seed.span(),
                                 device_cert_message(account.account_id, d.session.device_id, pub, 1, 1'700'000'000));
  d.body = wire::DeviceBody{wire::encode_id(d.session.device_id), wire::b64url_encode(pub), wire::b64url_encode(cert),
                            1, 1'700'000'000, wire::b64url_encode(std::vector<uint8_t>(45, 7))};
  return d;
}

inline wire::SignupBody signup_body(TestAccount const& a, TestDevice const& device) {
  auto const sig_pub = ed25519_public_key(a.keyset.signing_seed.span());
  auto const cert = ed25519_sign(a.keyset.signing_seed.span(),
                                 account_cert_message(a.account_id, a.keyset.x25519.public_key, sig_pub, a.keyset.created, 1));
  wire::SignupBody body;
  body.email = a.email;
  body.account_id = wire::encode_id(a.account_id);
  body.kdf_salt = wire::b64url_encode(a.kdf_salt);
  body.kdf_params = wire::Kdf{65536, 3, 1};
  body.ak = wire::b64url_encode(a.server_auth.span());
  body.keyset_blob = wire::b64url_encode(a.keyset_record);
  body.account_cert = wire::b64url_encode(cert);
  body.created = static_cast<int64_t>(a.keyset.created);
  body.cert_seq = 1;
  body.acct_enc_pub = wire::b64url_encode(a.keyset.x25519.public_key);
  body.acct_sig_pub = wire::b64url_encode(sig_pub);
  body.device = device.body;
  body.personal_vault = wire::VaultBody{wire::encode_id(a.vault_id), 1, wire::b64url_encode(a.vault_key_box)};
  return body;
}

// Takes the session token of a login or sign-up answer into the device's session.
inline void take_token(TestDevice& device, std::string const& token) {
  ASSERT_TRUE(wire::b64url_decode_exact(token, device.session.session_token.span()));
}

}  // namespace kelvane::sync::testing
