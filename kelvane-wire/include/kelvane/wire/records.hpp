// The records that cross the wire to the sync server: the request bodies the client writes and
// the answers it reads, and ServerConfig, the record of SERVER.JSON.
//
// Every text, id and base64url field is held as text exactly as it travels; the code that uses
// a field decodes it (codec.hpp) and checks its length. Optional request fields that have no
// value are left out of the JSON; an optional answer field that is missing or null is none.
//
// Index: shared parts · request bodies · answers · local settings
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::wire {

// ---- shared parts ----------------------------------------------------------------------------

// Argon2id parameters: memory in KiB, passes, lanes.
struct Kdf {
  uint32_t m_kib = 0;
  uint32_t t = 0;
  uint32_t p = 0;
  friend bool operator==(Kdf const&, Kdf const&) = default;
};

// One device's registration: its id, its Ed25519 public key, the account's signature over its
// certificate message, its platform number, when it registered and its sealed label.
struct DeviceBody {
  std::string device_id;
  std::string dev_sig_pub;  // b64(32)
  std::string device_cert;  // b64(64)
  uint16_t platform = 0;
  int64_t created = 0;
  std::string label_ct;     // b64, at most 104 bytes
};

struct VaultBody {
  std::string vault_id;
  uint32_t vk_version = 0;
  std::string sealed_vk;  // b64(104)
};

// ---- request bodies --------------------------------------------------------------------------

struct PreloginBody {
  std::string email;
};

// ak is the base64url of the server authentication key: the body's writer leaves a copy in
// the bytes it returns, which the caller wipes after sending.
struct KeysetBody {
  std::string email;
  std::string ak;  // b64(32)
};

// Exactly one of ak (password sign-in) and ovix_ticket (Ovix sign-in) is set.
struct LoginBody {
  std::string email;
  std::optional<std::string> ak;
  std::optional<std::string> ovix_ticket;
  DeviceBody device;
};

struct SignupBody {
  std::string email;
  std::string account_id;
  std::string kdf_salt;  // b64(16)
  Kdf kdf_params;
  std::string ak;            // b64(32)
  std::string keyset_blob;   // b64(135)
  std::string account_cert;  // b64(64)
  int64_t created = 0;
  uint32_t cert_seq = 0;
  std::string acct_enc_pub;  // b64(32)
  std::string acct_sig_pub;  // b64(32)
  DeviceBody device;
  VaultBody personal_vault;
  std::optional<std::string> brumelace_token;  // this program never sets it
  std::optional<std::string> ovix_ticket;
};

struct ExchangeBody {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};

struct PutBody {
  uint64_t revision = 0;
  uint64_t parent_revision = 0;
  uint64_t seq = 0;
  std::string record;  // b64 of the record envelope
  bool deleted = false;
  std::string head;      // b64(32)
  std::string head_sig;  // b64(64)
};

// ---- answers ---------------------------------------------------------------------------------

struct OvixConfig {
  std::string issuer;
  std::string client_id;
  std::string authorization_endpoint;
  std::string redirect_uri;
  std::string scopes;
};

struct Config {
  std::string version;
  std::optional<OvixConfig> ovix;
};

struct PreloginDone {
  std::string kdf_salt;
  Kdf kdf_params;
  std::string account_id;
};

struct Account {
  std::string account_id;
  std::string email;
  std::string kdf_salt;
  Kdf kdf_params;
  std::string acct_enc_pub;
  std::string acct_sig_pub;
  std::string account_cert;
  int64_t created = 0;
  uint32_t cert_seq = 0;
  std::string keyset_blob;
};

struct KeysetDone {
  Account account;
};

struct DeviceInfo {
  std::string device_id;
  uint16_t platform = 0;
  int64_t created = 0;
  int64_t last_seen = 0;
  std::string label_ct;
  std::string dev_sig_pub;
  std::string device_cert;
};

struct LoginDone {
  std::string session_token;  // b64(32)
  Account account;
  std::vector<DeviceInfo> devices;
};

struct SignupDone {
  std::string session_token;
  std::string account_id;
  bool verified = false;
};

struct ExchangeDone {
  std::string state;
  std::string ticket;
  std::string email;
  std::optional<Account> account;  // none while the Ovix identity is linked to no account
};

struct VaultInfo {
  std::string vault_id;
  uint32_t vk_version = 0;
  std::string sealed_vk;
  uint64_t change_seq = 0;
  std::string head;
};

struct Vaults {
  std::vector<VaultInfo> vaults;
};

struct Devices {
  std::vector<DeviceInfo> devices;
};

struct Head {
  uint64_t seq = 0;
  std::string head;
};

// One stored revision of one record.
struct RecordOut {
  std::string item_id;
  uint64_t revision = 0;
  uint64_t change_seq = 0;
  std::string record;
  bool deleted = false;
  std::string head;
  std::string head_sig;
  std::string device_id;
};

struct Changes {
  std::vector<RecordOut> records;
  uint64_t next_cursor = 0;
  Head head;
};

struct Revisions {
  std::vector<RecordOut> revisions;
};

struct PutDone {
  uint64_t change_seq = 0;
  std::string head;
};

struct Conflict {
  std::string error;
  std::string message;
  uint64_t revision = 0;
  uint64_t change_seq = 0;
  std::string head;
};

struct ErrorBody {
  std::string error;
  std::string message;
};

// ---- local settings --------------------------------------------------------------------------

// SERVER.JSON: the sync server's base address and its public-key pins.
struct ServerConfig {
  std::string url;
  std::vector<std::string> pins;
};

}  // namespace kelvane::wire
