// The desktop's only door to the sync server. One SyncClient is built for each operation from
// the server settings and dropped when the operation ends; its calls block (8 s to connect,
// 30 s for a whole request) and run on the worker thread that owns it.
//
// It admits only two kinds of address: "https://" with at least one pin, where the server's
// certificate is accepted only when the SHA-256 digest of its public key (SubjectPublicKeyInfo)
// equals a pin, over TLS 1.3 with no root store; and plain "http://" to 127.0.0.1 or localhost
// with an explicit port, for a server on this machine, never through a proxy. Calls that act
// for a registered device are signed by the device's key over the method, path, time and body
// digest; every failure becomes one SyncError.
//
// Index: session and pins · admission · the client · answers
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvane/core/id.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/pinned_http.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/sync/error.hpp"
#include "kelvane/wire/records.hpp"

namespace kelvane::sync {

// ---- session and pins ------------------------------------------------------------------------

// What a device-signed request acts with: the session token the server gave at login or
// sign-up, the device's Ed25519 signing seed, and the device id.
struct SyncSession {
  platform::SecretBuffer<32> session_token;
  platform::SecretBuffer<32> device_seed;
  Id device_id{};
};

using Pin = std::array<uint8_t, 32>;

// The certificate check handed to the TLS layer: accepts a certificate whose public key's
// digest equals one of the pins; on any refusal sets `failed`, which the client reads (and
// clears) to tell a pin refusal from other transport failures.
struct Pinned {
  std::vector<Pin> pins;
  std::atomic<bool> failed{false};

  bool verify_server_cert(std::span<uint8_t const> end_entity_der);
};

namespace net {

// "sha256/" then the base64 of 32 bytes in either alphabet, "=" padding allowed.
std::optional<Pin> parse_pin(std::string_view text);
// The valid pins in their order; the others are skipped without a word.
std::vector<Pin> parse_pins(std::span<std::string const> texts);

// ---- admission -------------------------------------------------------------------------------

struct Address {
  platform::PinnedScheme scheme;
  std::string base;  // what paths are appended to
};

// The server address with its trailing "/" removed, when it is "https://..." or a loopback
// "http://" address. For the latter every leading "http://" is removed and what follows must be
// exactly "127.0.0.1" or "localhost", ":", a port of 1 to 5 digits (1 to 65535), then "/" or
// the end, with no "@" anywhere; the base is then built anew from those checked parts, so no
// text around them can move the request to another host.
std::optional<Address> admit_address(std::string_view url);

// The error of an unsuccessful answer: 401 refused credentials, 409 conflict, 502 Ovix failed,
// any other status a server error carrying the ErrorBody's code, or the status number in
// decimal when the body is no ErrorBody.
SyncError error_from_response(uint32_t status, std::string_view body);

}  // namespace net

// ---- the client ------------------------------------------------------------------------------

struct HttpAnswer {
  uint32_t status = 0;
  std::string body;
};

// The answer to a record upload: written (200) or refused as stale (409).
using PutOutcome = std::variant<wire::PutDone, wire::Conflict>;

// A record upload written and signed before its turn: its body, and the time and signature of
// its request (the time claimed when it was signed, a moment before it is sent).
struct SignedPut {
  std::string path;
  std::string body;
  std::string time;
  std::string signature;
};

class SyncClient {
 public:
  // Kind 0 for an address that is not admitted, an https address without a valid pin or a TLS
  // set-up that fails; kind 1 when the HTTP client cannot be built.
  [[nodiscard]] static std::expected<SyncClient, SyncError> create(wire::ServerConfig const& config,
                                                                   platform::Clock clock = platform::system_clock());

  SyncClient(SyncClient&&) noexcept = default;
  SyncClient& operator=(SyncClient&&) noexcept = default;

  std::string const& base() const { return base_; }

  // One device-signed request: the time is the current second, moved by up to ten seconds
  // when this process signed the same method, path, time and body before within 700 s, so no
  // two requests carry the same signature. Answers any status; fails only without an answer.
  [[nodiscard]] std::expected<HttpAnswer, SyncError> signed_request(SyncSession const& session, std::string_view method,
                                                                     std::string_view path,
                                                                     std::optional<std::string_view> body);

  [[nodiscard]] std::expected<wire::Config, SyncError> config();
  [[nodiscard]] std::expected<wire::PreloginDone, SyncError> prelogin(wire::PreloginBody const& body);
  [[nodiscard]] std::expected<wire::KeysetDone, SyncError> keyset(wire::KeysetBody const& body);
  [[nodiscard]] std::expected<wire::LoginDone, SyncError> login(wire::LoginBody const& body);
  [[nodiscard]] std::expected<wire::SignupDone, SyncError> create_account(wire::SignupBody const& body);
  [[nodiscard]] std::expected<wire::ExchangeDone, SyncError> exchange_ovix(wire::ExchangeBody const& body);
  [[nodiscard]] std::expected<wire::Vaults, SyncError> vaults(SyncSession const& session);
  [[nodiscard]] std::expected<wire::Devices, SyncError> devices(SyncSession const& session);
  [[nodiscard]] std::expected<wire::Changes, SyncError> changes(SyncSession const& session, IdView vault_id,
                                                                uint64_t cursor);
  [[nodiscard]] std::expected<wire::Revisions, SyncError> revisions(SyncSession const& session, IdView vault_id,
                                                                    IdView item_id, uint64_t revision);
  // The body is written once, and those exact bytes are signed and sent.
  [[nodiscard]] std::expected<PutOutcome, SyncError> put_record(SyncSession const& session, IdView vault_id,
                                                                IdView item_id, wire::PutBody const& body);
  // put_record() in three steps, so that the next upload can be made while one is in flight:
  // sign_put writes and signs it, start_put sends it (the put must stay as it is until
  // finish_put returns) and finish_put takes its answer. One upload is under way at a time.
  [[nodiscard]] std::expected<SignedPut, SyncError> sign_put(SyncSession const& session, IdView vault_id,
                                                             IdView item_id, wire::PutBody const& body);
  [[nodiscard]] std::expected<void, SyncError> start_put(SyncSession const& session, SignedPut const& put);
  [[nodiscard]] std::expected<PutOutcome, SyncError> finish_put();

 private:
  SyncClient(std::unique_ptr<Pinned> pinned, std::string base, platform::PinnedHttpClient http,
             platform::Clock clock);

  [[nodiscard]] std::expected<HttpAnswer, SyncError> send(std::string_view method, std::string_view path,
                                                          std::span<platform::HttpHeaderView const> headers,
                                                          std::optional<std::string_view> body);
  // A transport failure as the error it is: a refused pin or an unreachable server.
  SyncError transport_error();
  // The time and signature of a device-signed request of (method, path) with that body digest;
  // none when every time near now is taken.
  struct RequestSignature {
    std::string time;
    std::string signature;
  };
  [[nodiscard]] std::optional<RequestSignature> sign(SyncSession const& session, std::string_view method,
                                                     std::string_view path, Digest const& body_digest);
  [[nodiscard]] std::expected<HttpAnswer, SyncError> unsigned_request(std::string_view method,
                                                                      std::string_view path, std::string body);

  std::unique_ptr<Pinned> pinned_;  // on the heap: the TLS layer holds its address
  std::string base_;
  platform::PinnedHttpClient http_;
  platform::Clock clock_;
  // The device key made from the session's seed once, for every request that signs with it.
  struct DeviceKey {
    platform::SecretBuffer<32> seed;
    sync::Ed25519Key key;
    bool made = false;
  };
  DeviceKey device_key_;
};

// ---- signing ---------------------------------------------------------------------------------

// The time a request of (method, path, body) is signed with at `now`: the first of now, now+1,
// now-1, ..., now+9, now-9, now+10 whose sign input this process has not signed within the last
// 700 s, which is then remembered. None when all twenty were taken. Process-wide, behind one
// mutex held only while the list is pruned, searched and appended.
std::optional<int64_t> claim_signing_time(std::string_view method, std::string_view path, int64_t now,
                                          std::span<uint8_t const> body);

}  // namespace kelvane::sync
