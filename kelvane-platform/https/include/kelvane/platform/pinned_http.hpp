// The sync server's HTTP client: libcurl with HTTP/1.1 and blocking calls (or a call in two
// steps) over one kept connection, redirects never followed, and one of two transports:
//  - HTTPS over TLS 1.3 only, where the server is accepted by the caller's own check of its
//    certificate (the sync client compares the digest of its public key with pinned values).
//    No root store is loaded and no chain, name or date decides anything: the check replaces
//    them all, and it runs on every handshake (no TLS session is resumed). Proxies come from
//    the environment (https_proxy, all_proxy, no_proxy).
//  - plain HTTP to a loopback address the caller has checked, never through a proxy.
//
// The request holds exactly the caller's headers (no Accept, Content-Type or Expect of
// libcurl's own), the Host line and, with a body, Content-Length.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvane/platform/http_client.hpp"

namespace kelvane::platform {

// Handed the DER bytes of the server's own certificate during each TLS handshake; true
// accepts the server, false ends the handshake.
struct ServerCertificateCheck {
  bool (*accept)(void* context, std::span<uint8_t const> certificate_der);
  void* context;
};

// An HTTP token (RFC 9110), the form of a method.
bool is_http_token(std::string_view text);

enum class PinnedScheme : uint8_t { Https, LoopbackHttp };

struct PinnedClientSettings {
  PinnedScheme scheme = PinnedScheme::Https;
  // What every path is appended to: "https://host[:port][/prefix]", or for LoopbackHttp an
  // address the caller built from checked parts ("http://127.0.0.1:8080").
  std::string base;
  ServerCertificateCheck check{};  // must outlive the client; used with Https only
  std::chrono::milliseconds connect{8'000};
  std::chrono::milliseconds total{30'000};  // each whole request, connection included
  std::size_t max_body = 64u << 20;
};

struct PinnedResponse {
  uint32_t status = 0;
  std::string body;
};

enum class [[nodiscard]] PinnedFailure : uint8_t {
  Setup,      // libcurl or its TLS library cannot give what the settings ask for
  BadRequest, // a method that is no token, a path that does not start with "/"
  Transport,  // no answer: connection, handshake (a refused certificate included), time-out,
              // protocol, or an answer body over max_body
};

class PinnedHttpClient {
 public:
  [[nodiscard]] static std::expected<PinnedHttpClient, PinnedFailure> create(PinnedClientSettings settings);

  PinnedHttpClient(PinnedHttpClient&&) noexcept;
  PinnedHttpClient& operator=(PinnedHttpClient&&) noexcept;
  ~PinnedHttpClient();

  // One request, answered with whatever status the server gives. A body, when given, is sent
  // as it is (an empty one with Content-Length 0).
  [[nodiscard]] std::expected<PinnedResponse, PinnedFailure> send(std::string_view method, std::string_view path,
                                                                  std::span<HttpHeaderView const> headers,
                                                                  std::optional<std::string_view> body);

  // send() in two steps, so that the caller can work while the server answers: start() begins
  // the request (on a kept connection it is written before start returns) and finish() waits for
  // its answer. The body's bytes must stay as they are until finish() returns. A start while a
  // request is under way, or a finish without one, is BadRequest.
  [[nodiscard]] std::expected<void, PinnedFailure> start(std::string_view method, std::string_view path,
                                                         std::span<HttpHeaderView const> headers,
                                                         std::optional<std::string_view> body);
  [[nodiscard]] std::expected<PinnedResponse, PinnedFailure> finish();

  struct State;

 private:
  explicit PinnedHttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelvane::platform
