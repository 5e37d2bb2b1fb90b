#include "kelvane/agent/sign_sealed.hpp"

#include "kelvane/agent/win_identity.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::sign {

std::expected<std::vector<uint8_t>, platform::DpFailure> protect_signing_key(SigningKey const& key) {
  return win::dpapi_protect(key.seed.span());
}

std::expected<SigningKey, platform::DpFailure> unprotect_signing_key(std::span<uint8_t const> sealed) {
  platform::SecretBuffer<SEED_BYTES> seed;
  auto opened = win::dpapi_unprotect(sealed, seed.span());
  if (!opened) {
    if (opened.error().kind != platform::DpError::NoSpace) return std::unexpected(opened.error());
    return std::unexpected(platform::DpFailure{platform::DpError::DoesNotOpen});
  }
  if (*opened != SEED_BYTES) return std::unexpected(platform::DpFailure{platform::DpError::DoesNotOpen});
  return *signing_key_from_seed(seed.span());
}

}  // namespace kelvane::sign
