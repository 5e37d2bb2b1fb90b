// Registering a device, storing a session, signing in on a new device, turning sync on, and one
// sync run.
#include "kelvane/core/secret_key.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/sync/account.hpp"
#include "kelvane/wire/codec.hpp"

namespace kelvane::account {

using sync::SyncErrorKind;
using sync::sync_error;

namespace {

SyncError unreadable() { return sync_error(SyncErrorKind::Unreachable); }

uint64_t now_seconds(sync::Services const& services) {
  return static_cast<uint64_t>(platform::unix_seconds(services.clock));  // the clock gives 0 before 1970
}

// The base64url of a secret, for a request body: the caller wipes the body it goes into.
std::string secret_text(crypto::KeyView key) { return wire::b64url_encode(key); }

void wipe(std::string& text) { platform::secure_zero(text.data(), text.size()); }

// The account's key-derivation data, checked: its id and 16-byte salt.
struct KdfData {
  Id account_id{};
  Id salt{};
  crypto::Argon2Params params{};
};

std::expected<KdfData, SyncError> kdf_data(std::string const& account_id, std::string const& salt,
                                           wire::Kdf const& kdf) {
  KdfData data;
  auto id = wire::parse_id(account_id);
  if (!id || !wire::b64url_decode_exact(salt, data.salt)) return std::unexpected(unreadable());
  data.account_id = *id;
  data.params = crypto::Argon2Params{kdf.m_kib, kdf.t, kdf.p};
  return data;
}

// The session a device-signed request acts with, from a registration and its token.
std::expected<sync::SyncSession, SyncError> session_of(DeviceRegistration const& registration, IdView device_id,
                                                       std::string_view token) {
  sync::SyncSession session;
  if (!wire::b64url_decode_exact(token, session.session_token.span())) return std::unexpected(unreadable());
  session.device_seed = registration.seed;
  std::copy(device_id.begin(), device_id.end(), session.device_id.begin());
  return session;
}

wire::SignupBody signup_body(host::LocalAccount const& identity, crypto::Keyset const& keyset,
                             crypto::KeyView server_auth, DeviceRegistration const& registration, std::string email,
                             std::optional<std::string> ticket) {
  auto const signing_public = sync::ed25519_public_key(keyset.signing_seed.span());
  auto const certificate = sync::ed25519_sign(
      keyset.signing_seed.span(), sync::account_cert_message(identity.account_id, keyset.x25519.public_key,
                                                             signing_public, keyset.created, 1));
  wire::SignupBody body;
  body.email = std::move(email);
  body.account_id = wire::encode_id(identity.account_id);
  body.kdf_salt = wire::b64url_encode(identity.kdf_salt);
  body.kdf_params = wire::Kdf{identity.kdf.memory_kib, identity.kdf.passes, identity.kdf.lanes};
  body.ak = secret_text(server_auth);
  body.keyset_blob = wire::b64url_encode(identity.keyset_record);
  body.account_cert = wire::b64url_encode(certificate);
  body.created = static_cast<int64_t>(keyset.created);
  body.cert_seq = 1;
  body.acct_enc_pub = wire::b64url_encode(keyset.x25519.public_key);
  body.acct_sig_pub = wire::b64url_encode(signing_public);
  body.device = registration.body;
  body.personal_vault = wire::VaultBody{wire::encode_id(identity.vault_id), identity.vault_key_epoch,
                                        wire::b64url_encode(identity.vault_key_box)};
  body.ovix_ticket = std::move(ticket);
  return body;
}

}  // namespace

std::expected<DeviceRegistration, SyncError> register_device(IdView account_id, IdView device_id,
                                                             std::span<uint8_t const, 32> account_signing_seed,
                                                             crypto::KeyView account_unlock_key, uint16_t platform,
                                                             sync::Services const& services) {
  DeviceRegistration registration;
  if (!platform::random_fill(services.random, registration.seed.span())) return std::unexpected(sync::no_randomness());
  auto const public_key = sync::ed25519_public_key(registration.seed.span());
  uint64_t const created = now_seconds(services);
  auto message = sync::device_cert_message(account_id, device_id, public_key, platform, created);
  registration.certificate = sync::ed25519_sign(account_signing_seed, message);
  platform::secure_zero(message);

  std::array<uint8_t, sync::MAX_SEALED_DEVICE_LABEL> label{};
  auto const name = device_name();
  auto sealed = sync::seal_device_label(services.random, account_unlock_key, account_id, device_id, name.as_str(),
                                        label);
  if (!sealed) return std::unexpected(sync::from_core(sealed.error()));
  registration.body = wire::DeviceBody{wire::encode_id(device_id),
                                       wire::b64url_encode(public_key),
                                       wire::b64url_encode(registration.certificate),
                                       platform,
                                       static_cast<int64_t>(created),
                                       wire::b64url_encode(std::span<uint8_t const>(label.data(), *sealed))};
  return registration;
}

std::expected<void, SyncError> store_session(host::Vault& vault, DeviceRegistration const& registration,
                                             std::string_view session_token, sync::Services const& services) {
  store::SyncState state;
  if (!wire::b64url_decode_exact(session_token, state.session_token.span())) return std::unexpected(unreadable());
  state.device_signing_seed = registration.seed;
  state.device_certificate_signature = registration.certificate;
  state.stored_time = now_seconds(services);
  if (auto written = vault.write_sync_state(state); !written) return std::unexpected(sync::from_storage(written.error()));
  return {};
}

std::expected<std::unique_ptr<host::Vault>, SyncError> sign_in(std::filesystem::path const& data_folder,
                                                               wire::ServerConfig const& server, std::string_view email,
                                                               std::string_view password,
                                                               std::string_view secret_key_text,
                                                               std::optional<wire::ExchangeDone> const& exchange,
                                                               uint16_t platform, sync::Services const& services) {
  auto secret_key = crypto::parse_secret_key(secret_key_text);
  if (!secret_key) return std::unexpected(sync::from_core(secret_key.error()));
  auto client = sync::SyncClient::create(server, services.clock);
  if (!client) return std::unexpected(client.error());

  // The key-derivation data: the Ovix identity's account, or the server's answer for the e-mail.
  std::expected<KdfData, SyncError> kdf = std::unexpected(unreadable());
  if (exchange) {
    if (!exchange->account) return std::unexpected(sync_error(SyncErrorKind::OvixNotLinked, exchange->email));
    kdf = kdf_data(exchange->account->account_id, exchange->account->kdf_salt, exchange->account->kdf_params);
  } else {
    auto prelogin = client->prelogin({std::string(email)});
    if (!prelogin) return std::unexpected(prelogin.error());
    kdf = kdf_data(prelogin->account_id, prelogin->kdf_salt, prelogin->kdf_params);
  }
  if (!kdf) return std::unexpected(kdf.error());
  // Parameters outside the accepted window are refused here, before any further request.
  auto keys = host::derive_checked(password, kdf->salt, kdf->params, secret_key->span(), kdf->account_id);
  if (!keys) return std::unexpected(SyncError{SyncErrorKind::Local, {}, 1});

  wire::Account account;
  if (exchange) {
    account = *exchange->account;
  } else {
    wire::KeysetBody body{std::string(email), secret_text(keys->server_auth.span())};
    auto answer = client->keyset(body);
    wipe(body.ak);
    if (!answer) return std::unexpected(answer.error());
    account = std::move(answer->account);
  }
  auto account_id = wire::parse_id(account.account_id);
  std::array<uint8_t, crypto::KEYSET_RECORD_BYTES> keyset_record{};
  if (!account_id || !wire::b64url_decode_exact(account.keyset_blob, keyset_record)) return std::unexpected(unreadable());
  auto keyset = crypto::open_keyset(keys->account_unlock.span(), *account_id, keyset_record);
  if (!keyset) return std::unexpected(sync_error(SyncErrorKind::CredentialsRefused));

  Id device_id{};
  if (!platform::random_fill(services.random, device_id)) return std::unexpected(sync::no_randomness());
  auto registration = register_device(*account_id, device_id, keyset->signing_seed.span(),
                                      keys->account_unlock.span(), platform, services);
  if (!registration) return std::unexpected(registration.error());

  wire::LoginBody login{exchange ? exchange->email : account.email, std::nullopt, std::nullopt, registration->body};
  if (exchange) login.ovix_ticket = exchange->ticket;
  else login.ak = secret_text(keys->server_auth.span());
  auto session_answer = client->login(login);
  if (login.ak) wipe(*login.ak);
  if (!session_answer) return std::unexpected(session_answer.error());
  auto session = session_of(*registration, device_id, session_answer->session_token);
  if (!session) return std::unexpected(session.error());

  auto vaults = client->vaults(*session);
  if (!vaults) return std::unexpected(vaults.error());
  if (vaults->vaults.empty()) return std::unexpected(sync_error(SyncErrorKind::ServerError, "no_vault"));
  auto const& personal = vaults->vaults.front();
  host::LocalAccount local;
  auto vault_id = wire::parse_id(personal.vault_id);
  if (!vault_id || !wire::b64url_decode_exact(personal.sealed_vk, local.vault_key_box))
    return std::unexpected(unreadable());
  if (!crypto::open_vault_key(keyset->x25519, local.vault_key_box, *vault_id, *account_id, personal.vk_version))
    return std::unexpected(sync_error(SyncErrorKind::HistoryMismatch));
  if (!wire::b64url_decode_exact(account.kdf_salt, local.kdf_salt)) return std::unexpected(unreadable());

  local.account_email.set(account.email);
  local.account_id = *account_id;
  local.kdf = crypto::Argon2Params{account.kdf_params.m_kib, account.kdf_params.t, account.kdf_params.p};
  local.vault_id = *vault_id;
  local.vault_key_epoch = personal.vk_version;
  local.keyset_record = keyset_record;
  auto folder = host::join_account(data_folder, local, secret_key->span(), server.url, device_id);
  if (!folder) return std::unexpected(sync::from_storage(folder.error()));
  auto vault = host::Vault::open(*folder, keys->account_unlock.span(), services.random);
  if (!vault) return std::unexpected(sync::from_storage(vault.error()));

  if (auto stored = store_session(**vault, *registration, session_answer->session_token, services); !stored)
    return std::unexpected(stored.error());
  auto first = engine::run_sync(**vault, *client, services);
  if (!first) return std::unexpected(first.error());
  return std::move(*vault);
}

std::expected<engine::SyncReport, SyncError> turn_on_sync(host::Vault& vault, wire::ServerConfig const& server,
                                                          std::string_view password,
                                                          std::optional<wire::ExchangeDone> const& exchange,
                                                          uint16_t platform, sync::Services const& services) {
  auto keys = vault.check_password(password);
  if (!keys) return std::unexpected(sync::from_storage(keys.error()));
  auto client = sync::SyncClient::create(server, services.clock);
  if (!client) return std::unexpected(client.error());
  host::LocalAccount const identity = vault.sync_identity();
  auto registration = register_device(identity.account_id, vault.header().device_id, vault.keyset().signing_seed.span(),
                                      keys->account_unlock.span(), platform, services);
  if (!registration) return std::unexpected(registration.error());

  auto create = [&](std::string email, std::optional<std::string> ticket) -> std::expected<std::string, SyncError> {
    auto body = signup_body(identity, vault.keyset(), keys->server_auth.span(), *registration, std::move(email),
                            std::move(ticket));
    auto done = client->create_account(body);
    wipe(body.ak);
    if (!done) return std::unexpected(done.error());
    return std::move(done->session_token);
  };
  auto login = [&](wire::LoginBody body) -> std::expected<std::string, SyncError> {
    auto done = client->login(body);
    if (body.ak) wipe(*body.ak);
    if (!done) return std::unexpected(done.error());
    return std::move(done->session_token);
  };

  std::expected<std::string, SyncError> token = std::unexpected(unreadable());
  if (exchange && !exchange->account) {
    token = create(exchange->email, exchange->ticket);
  } else if (exchange) {
    auto linked = wire::parse_id(exchange->account->account_id);
    if (!linked || *linked != identity.account_id)
      return std::unexpected(sync_error(SyncErrorKind::OvixOtherAccount));
    token = login({exchange->email, std::nullopt, exchange->ticket, registration->body});
  } else {
    std::string const email(identity.account_email.as_str());
    token = login({email, secret_text(keys->server_auth.span()), std::nullopt, registration->body});
    // The server does not know these credentials: the account is not on it yet.
    if (!token && token.error().kind == SyncErrorKind::CredentialsRefused) token = create(email, std::nullopt);
  }
  if (!token) return std::unexpected(token.error());

  if (auto stored = store_session(vault, *registration, *token, services); !stored) return std::unexpected(stored.error());
  wipe(*token);
  if (auto recorded = vault.set_header_text(server.url); !recorded)
    return std::unexpected(sync::from_storage(recorded.error()));
  return engine::run_sync(vault, *client, services);
}

std::expected<engine::SyncReport, SyncError> sync_now(host::Vault& vault, wire::ServerConfig const& server,
                                                      sync::Services const& services) {
  auto client = sync::SyncClient::create(server, services.clock);
  if (!client) return std::unexpected(client.error());
  return engine::run_sync(vault, *client, services);
}

engine::RunOnCopy sync_now(host::SyncCopy& copy, wire::ServerConfig const& server, sync::Services const& services) {
  auto client = sync::SyncClient::create(server, services.clock);
  if (!client) return {std::unexpected(client.error()), std::nullopt};
  return engine::run_sync(copy, *client, services);
}

}  // namespace kelvane::account
