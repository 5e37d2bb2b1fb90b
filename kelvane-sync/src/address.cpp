// Which servers the client speaks to: pins, the server key check, the address admission, and
// what an unsuccessful answer means.
#include <algorithm>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/sync/client.hpp"
#include "kelvane/wire/codec.hpp"
#include "kelvane/wire/der.hpp"
#include "kelvane/wire/records_json.hpp"

namespace kelvane::sync {

bool Pinned::verify_server_cert(std::span<uint8_t const> end_entity_der) {
  // Nothing but the public key is looked at: not the chain, the issuer, the name or the dates.
  if (auto spki = wire::spki_of_certificate(end_entity_der)) {
    Digest const digest = sync::sha256(*spki);
    for (auto const& pin : pins)
      if (crypto::ct_eq(digest, pin)) return true;
  }
  failed.store(true);
  return false;
}

namespace net {

std::optional<Pin> parse_pin(std::string_view text) {
  constexpr std::string_view PREFIX = "sha256/";
  if (!text.starts_with(PREFIX)) return std::nullopt;
  text.remove_prefix(PREFIX.size());
  while (text.ends_with('=')) text.remove_suffix(1);
  std::string url_safe(text);
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  Pin pin{};
  if (!wire::b64url_decode_exact(url_safe, pin)) return std::nullopt;
  return pin;
}

std::vector<Pin> parse_pins(std::span<std::string const> texts) {
  std::vector<Pin> pins;
  for (auto const& text : texts)
    if (auto pin = parse_pin(text)) pins.push_back(*pin);
  return pins;
}

std::optional<Address> admit_address(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.size() > 7 && url.starts_with("https://")) return Address{platform::PinnedScheme::Https, std::string(url)};

  while (url.starts_with("http://")) url.remove_prefix(7);
  if (url.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host;
  for (std::string_view loopback : {"127.0.0.1:", "localhost:"})
    if (url.starts_with(loopback)) host = loopback.substr(0, loopback.size() - 1);
  if (host.empty()) return std::nullopt;
  url.remove_prefix(host.size() + 1);

  std::size_t digits = 0;
  uint32_t port = 0;
  while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9' && digits < 6) {
    port = port * 10 + static_cast<uint32_t>(url[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > 5 || port == 0 || port > 65535) return std::nullopt;
  std::string_view const path = url.substr(digits);
  if (!path.empty() && !path.starts_with('/')) return std::nullopt;
  return Address{platform::PinnedScheme::LoopbackHttp,
                 "http://" + std::string(host) + ":" + std::to_string(port) + std::string(path)};
}

SyncError error_from_response(uint32_t status, std::string_view body) {
  auto error = wire::read<wire::ErrorBody>(body);
  if (status == 401) return sync_error(SyncErrorKind::CredentialsRefused);
  if (status == 409) return sync_error(SyncErrorKind::Conflict);
  if (status == 502) return sync_error(SyncErrorKind::OvixFailed);
  return sync_error(SyncErrorKind::ServerError, error ? error->error : std::to_string(status));
}

}  // namespace net
}  // namespace kelvane::sync
