// Building the client and the API calls: each sends one request and reads its answer as the
// record of that call.
#include <utility>

#include "kelvane/sync/client.hpp"
#include "kelvane/wire/codec.hpp"
#include "kelvane/wire/records_json.hpp"

namespace kelvane::sync {
namespace {

bool accept_pinned(void* context, std::span<uint8_t const> certificate) {
  return static_cast<Pinned*>(context)->verify_server_cert(certificate);
}

// The answer to a successful status read as R; any other status through error_from_response.
template <class R>
std::expected<R, SyncError> answer_as(std::expected<HttpAnswer, SyncError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(net::error_from_response(answer->status, answer->body));
  auto record = wire::read<R>(answer->body);
  if (!record) return std::unexpected(sync_error(SyncErrorKind::Unreachable));
  return std::move(*record);
}

std::string vault_path(IdView vault_id) { return "/v1/vaults/" + wire::encode_id(vault_id); }

// The answer to an upload: written, refused as stale, or an error.
std::expected<PutOutcome, SyncError> put_outcome(HttpAnswer const& answer) {
  if (answer.status == 200) {
    auto done = wire::read<wire::PutDone>(answer.body);
    if (!done) return std::unexpected(sync_error(SyncErrorKind::Unreachable));
    return PutOutcome{std::move(*done)};
  }
  if (answer.status == 409) {
    auto conflict = wire::read<wire::Conflict>(answer.body);
    if (!conflict) return std::unexpected(sync_error(SyncErrorKind::Unreachable));
    return PutOutcome{std::move(*conflict)};
  }
  return std::unexpected(net::error_from_response(answer.status, answer.body));
}

}  // namespace

SyncClient::SyncClient(std::unique_ptr<Pinned> pinned, std::string base, platform::PinnedHttpClient http,
                       platform::Clock clock)
    : pinned_(std::move(pinned)), base_(std::move(base)), http_(std::move(http)), clock_(clock) {}

std::expected<SyncClient, SyncError> SyncClient::create(wire::ServerConfig const& config, platform::Clock clock) {
  auto address = net::admit_address(config.url);
  if (!address) return std::unexpected(sync_error(SyncErrorKind::NotVerified));
  auto pinned = std::make_unique<Pinned>();
  platform::PinnedClientSettings settings;
  settings.scheme = address->scheme;
  settings.base = address->base;
  if (address->scheme == platform::PinnedScheme::Https) {
    pinned->pins = net::parse_pins(config.pins);
    if (pinned->pins.empty()) return std::unexpected(sync_error(SyncErrorKind::NotVerified));
    settings.check = platform::ServerCertificateCheck{&accept_pinned, pinned.get()};
  }
  auto http = platform::PinnedHttpClient::create(std::move(settings));
  if (!http) {
    bool const tls = address->scheme == platform::PinnedScheme::Https;
    return std::unexpected(sync_error(tls ? SyncErrorKind::NotVerified : SyncErrorKind::Unreachable));
  }
  return SyncClient(std::move(pinned), std::move(address->base), std::move(*http), clock);
}

SyncError SyncClient::transport_error() {
  // A refused pin ends the handshake like any other transport failure; the flag tells them
  // apart, and is cleared so that the next failure is judged on its own.
  bool const pin_refused = pinned_->failed.exchange(false);
  return sync_error(pin_refused ? SyncErrorKind::NotVerified : SyncErrorKind::Unreachable);
}

std::expected<HttpAnswer, SyncError> SyncClient::send(std::string_view method, std::string_view path,
                                                      std::span<platform::HttpHeaderView const> headers,
                                                      std::optional<std::string_view> body) {
  auto response = http_.send(method, path, headers, body);
  if (!response) return std::unexpected(transport_error());
  return HttpAnswer{response->status, std::move(response->body)};
}

std::expected<HttpAnswer, SyncError> SyncClient::unsigned_request(std::string_view method, std::string_view path,
                                                                  std::string body) {
  std::optional<std::string_view> sent;
  std::vector<platform::HttpHeaderView> headers;
  if (!body.empty()) {
    headers.push_back({"Content-Type", "application/json"});
    sent = body;
  }
  auto answer = send(method, path, headers, sent);
  // Some bodies carry the server authentication key.
  platform::secure_zero(body.data(), body.size());
  return answer;
}

std::expected<wire::Config, SyncError> SyncClient::config() {
  return answer_as<wire::Config>(unsigned_request("GET", "/v1/config", {}));
}

std::expected<wire::PreloginDone, SyncError> SyncClient::prelogin(wire::PreloginBody const& body) {
  return answer_as<wire::PreloginDone>(unsigned_request("POST", "/v1/prelogin", wire::to_json(body)));
}

std::expected<wire::KeysetDone, SyncError> SyncClient::keyset(wire::KeysetBody const& body) {
  return answer_as<wire::KeysetDone>(unsigned_request("POST", "/v1/sessions/keyset", wire::to_json(body)));
}

std::expected<wire::LoginDone, SyncError> SyncClient::login(wire::LoginBody const& body) {
  return answer_as<wire::LoginDone>(unsigned_request("POST", "/v1/sessions", wire::to_json(body)));
}

std::expected<wire::SignupDone, SyncError> SyncClient::create_account(wire::SignupBody const& body) {
  return answer_as<wire::SignupDone>(unsigned_request("POST", "/v1/accounts", wire::to_json(body)));
}

std::expected<wire::ExchangeDone, SyncError> SyncClient::exchange_ovix(wire::ExchangeBody const& body) {
  return answer_as<wire::ExchangeDone>(unsigned_request("POST", "/v1/ovix/exchange", wire::to_json(body)));
}

std::expected<wire::Vaults, SyncError> SyncClient::vaults(SyncSession const& session) {
  return answer_as<wire::Vaults>(signed_request(session, "GET", "/v1/vaults", std::nullopt));
}

std::expected<wire::Devices, SyncError> SyncClient::devices(SyncSession const& session) {
  return answer_as<wire::Devices>(signed_request(session, "GET", "/v1/devices", std::nullopt));
}

std::expected<wire::Changes, SyncError> SyncClient::changes(SyncSession const& session, IdView vault_id,
                                                            uint64_t cursor) {
  std::string const path = vault_path(vault_id) + "/changes?cursor=" + std::to_string(cursor) + "&limit=500";
  return answer_as<wire::Changes>(signed_request(session, "GET", path, std::nullopt));
}

std::expected<wire::Revisions, SyncError> SyncClient::revisions(SyncSession const& session, IdView vault_id,
                                                                IdView item_id, uint64_t revision) {
  std::string const path = vault_path(vault_id) + "/records/" + wire::encode_id(item_id) +
                           "/revisions?revision=" + std::to_string(revision);
  return answer_as<wire::Revisions>(signed_request(session, "GET", path, std::nullopt));
}

std::expected<PutOutcome, SyncError> SyncClient::put_record(SyncSession const& session, IdView vault_id,
                                                            IdView item_id, wire::PutBody const& body) {
  auto put = sign_put(session, vault_id, item_id, body);
  if (!put) return std::unexpected(std::move(put.error()));
  if (auto started = start_put(session, *put); !started) return std::unexpected(std::move(started.error()));
  return finish_put();
}

std::expected<SignedPut, SyncError> SyncClient::sign_put(SyncSession const& session, IdView vault_id,
                                                         IdView item_id, wire::PutBody const& body) {
  SignedPut put{vault_path(vault_id) + "/records/" + wire::encode_id(item_id), wire::to_json(body), {}, {}};
  auto const body_bytes = std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(put.body.data()), put.body.size());
  auto signature = sign(session, "PUT", put.path, sha256(body_bytes));
  if (!signature) return std::unexpected(sync_error(SyncErrorKind::Unreachable));
  put.time = std::move(signature->time);
  put.signature = std::move(signature->signature);
  return put;
}

std::expected<PutOutcome, SyncError> SyncClient::finish_put() {
  auto response = http_.finish();
  if (!response) return std::unexpected(transport_error());
  return put_outcome(HttpAnswer{response->status, std::move(response->body)});
}

}  // namespace kelvane::sync
