// Device-signed requests and the process-wide list of recently signed inputs, which keeps two
// requests of this process from ever carrying the same signature (the server refuses a repeat).
#include <map>
#include <mutex>
#include <unordered_set>

#include "kelvane/core/sync.hpp"
#include "kelvane/sync/client.hpp"
#include "kelvane/wire/codec.hpp"

namespace kelvane::sync {
namespace {

constexpr int64_t WINDOW_SECONDS = 700;

struct DigestHash {
  std::size_t operator()(Digest const& digest) const {
    std::size_t value = 0;
    for (std::size_t i = 0; i < sizeof value; ++i) value = (value << 8) | digest[i];
    return value;
  }
};

// Searched by digest and pruned by time, so a long run of uploads does not slow down as the
// list grows.
struct RecentRequests {
  std::mutex mutex;
  std::multimap<int64_t, Digest> by_time;
  std::unordered_set<Digest, DigestHash> digests;
};

RecentRequests& recent_requests() {
  static RecentRequests list;
  return list;
}

// The sign input's length for (method, path, time) and the body's digest, written into out.
std::size_t sign_input(std::string_view method, std::string_view path, int64_t time, Digest const& body_digest,
                       std::span<uint8_t> out) {
  auto length = request_sign_input_of_digest(method, path, time, body_digest, out);
  return length ? *length : 0;  // a failure counts as an empty input
}

// The body is hashed once by the caller: an upload's body is tens of kilobytes, and each time
// tried and the signature itself need its digest.
std::optional<int64_t> claim_time(std::string_view method, std::string_view path, int64_t now,
                                  Digest const& body_digest) {
  std::vector<uint8_t> input(method.size() + path.size() + 96);
  auto& list = recent_requests();
  std::lock_guard lock(list.mutex);
  while (!list.by_time.empty() && list.by_time.begin()->first <= now - WINDOW_SECONDS) {
    list.digests.erase(list.by_time.begin()->second);
    list.by_time.erase(list.by_time.begin());
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    // 0, +1, -1, +2, -2, ..., +9, -9, +10
    int64_t const offset = attempt % 2 == 1 ? (attempt + 1) / 2 : -(attempt / 2);
    int64_t const time = now + offset;
    std::size_t const length = sign_input(method, path, time, body_digest, input);
    Digest const digest = sha256(std::span<uint8_t const>(input.data(), length));
    if (list.digests.insert(digest).second) {
      list.by_time.emplace(time, digest);
      return time;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> claim_signing_time(std::string_view method, std::string_view path, int64_t now,
                                          std::span<uint8_t const> body) {
  return claim_time(method, path, now, sha256(body));
}

std::optional<SyncClient::RequestSignature> SyncClient::sign(SyncSession const& session, std::string_view method,
                                                              std::string_view path, Digest const& body_digest) {
  int64_t const now = platform::unix_seconds(clock_);
  // Twenty identical requests within a few seconds: a twenty-first would repeat a signature,
  // which the server refuses, so it is not sent at all.
  auto time = claim_time(method, path, now, body_digest);
  if (!time) return std::nullopt;

  std::vector<uint8_t> input(method.size() + path.size() + 96);
  std::size_t const length = sign_input(method, path, *time, body_digest, input);
  if (!device_key_.made || !crypto::ct_eq(device_key_.seed.span(), session.device_seed.span())) {
    device_key_.key = ed25519_key(session.device_seed.span());
    device_key_.seed = session.device_seed;
    device_key_.made = true;
  }
  auto const signature = ed25519_sign(device_key_.key, std::span<uint8_t const>(input.data(), length));
  return RequestSignature{std::to_string(*time), wire::b64url_encode(signature)};
}

namespace {

// The headers of a device-signed request; the line with the session token is wiped when they go.
struct SignedHeaders {
  SignedHeaders(SyncSession const& session, std::string_view time, std::string_view signature, bool has_body)
      : authorization("Bearer " + wire::b64url_encode(session.session_token.span())),
        device(wire::encode_id(session.device_id)),
        list{{"Authorization", authorization},
             {"Kelvane-Device", device},
             {"Kelvane-Time", time},
             {"Kelvane-Signature", signature}} {
    if (has_body) list.push_back({"Content-Type", "application/json"});
  }
  SignedHeaders(SignedHeaders const&) = delete;
  SignedHeaders& operator=(SignedHeaders const&) = delete;
  ~SignedHeaders() { platform::secure_zero(authorization.data(), authorization.size()); }

  std::string authorization;
  std::string device;
  std::vector<platform::HttpHeaderView> list;
};

std::span<uint8_t const> bytes_of(std::string_view text) {
  return {reinterpret_cast<uint8_t const*>(text.data()), text.size()};
}

}  // namespace

std::expected<HttpAnswer, SyncError> SyncClient::signed_request(SyncSession const& session, std::string_view method,
                                                                std::string_view path,
                                                                std::optional<std::string_view> body) {
  if (!platform::is_http_token(method)) method = "GET";
  auto const signature = sign(session, method, path, sha256(bytes_of(body.value_or(std::string_view()))));
  if (!signature) return std::unexpected(sync_error(SyncErrorKind::Unreachable));
  bool const has_body = body && !body->empty();
  SignedHeaders const headers(session, signature->time, signature->signature, has_body);
  return send(method, path, headers.list, has_body ? body : std::nullopt);
}

std::expected<void, SyncError> SyncClient::start_put(SyncSession const& session, SignedPut const& put) {
  SignedHeaders const headers(session, put.time, put.signature, !put.body.empty());
  if (!http_.start("PUT", put.path, headers.list, put.body)) return std::unexpected(transport_error());
  return {};
}

}  // namespace kelvane::sync
