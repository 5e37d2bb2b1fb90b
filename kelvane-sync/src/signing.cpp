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

std::expected<HttpAnswer, SyncError> SyncClient::signed_request(SyncSession const& session, std::string_view method,
                                                                std::string_view path,
                                                                std::optional<std::string_view> body) {
  if (!platform::is_http_token(method)) method = "GET";
  std::span<uint8_t const> const body_bytes =
      body ? std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(body->data()), body->size())
           : std::span<uint8_t const>();
  int64_t const now = platform::unix_seconds(clock_);
  // Twenty identical requests within a few seconds: a twenty-first would repeat a signature,
  // which the server refuses, so it is not sent at all.
  Digest const body_digest = sha256(body_bytes);
  auto time = claim_time(method, path, now, body_digest);
  if (!time) return std::unexpected(sync_error(SyncErrorKind::Unreachable));

  std::vector<uint8_t> input(method.size() + path.size() + 96);
  std::size_t const length = sign_input(method, path, *time, body_digest, input);
  if (!device_key_.made || !crypto::ct_eq(device_key_.seed.span(), session.device_seed.span())) {
    device_key_.key = ed25519_key(session.device_seed.span());
    device_key_.seed = session.device_seed;
    device_key_.made = true;
  }
  auto const signature = ed25519_sign(device_key_.key, std::span<uint8_t const>(input.data(), length));

  std::string authorization = "Bearer " + wire::b64url_encode(session.session_token.span());
  std::string const device = wire::encode_id(session.device_id);
  std::string const time_text = std::to_string(*time);
  std::string const signature_text = wire::b64url_encode(signature);
  std::vector<platform::HttpHeaderView> headers = {
      {"Authorization", authorization},
      {"Kelvane-Device", device},
      {"Kelvane-Time", time_text},
      {"Kelvane-Signature", signature_text},
  };
  bool const has_body = body && !body->empty();
  if (has_body) headers.push_back({"Content-Type", "application/json"});
  auto answer = send(method, path, headers, has_body ? body : std::nullopt);
  platform::secure_zero(authorization.data(), authorization.size());
  return answer;
}

}  // namespace kelvane::sync
