#include "kelvane/host/data_protection.hpp"

namespace kelvane::host {

std::expected<std::vector<uint8_t>, platform::DpFailure> dpapi_seal(std::span<uint8_t const, 16> secret,
                                                                    std::span<uint8_t const, 16> entropy) {
  return platform::dp_protect(secret, entropy);
}

std::expected<OpenedSecret, platform::DpFailure> dpapi_open(std::span<uint8_t const> blob,
                                                            std::span<uint8_t const, 16> entropy) {
  OpenedSecret opened;
  auto size = platform::dp_unprotect(blob, entropy, opened.bytes.span());
  if (!size) return std::unexpected(size.error());
  opened.size = *size;
  return opened;
}

}  // namespace kelvane::host
