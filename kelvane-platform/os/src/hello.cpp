#include "kelvane/platform/hello.hpp"

namespace kelvane::platform {

namespace {

bool unavailable_supported(void*) { return false; }

std::expected<void, HelloError> unavailable_create_key(void*) {
  return std::unexpected(HelloError::failed(HELLO_NOT_AVAILABLE));
}

std::expected<std::size_t, HelloError> unavailable_sign(void*, std::span<uint8_t const>,
                                                        std::span<uint8_t, HELLO_MAX_SIGNATURE>) {
  return std::unexpected(HelloError::failed(HELLO_NOT_AVAILABLE));
}

void unavailable_delete_key(void*) {}

std::expected<bool, std::string> unavailable_verify(void*, uint64_t, std::string_view) {
  return std::unexpected(std::string(HELLO_VERIFY_NOT_AVAILABLE));
}

}  // namespace

HelloProvider system_hello() {
  return HelloProvider{
      &unavailable_supported, &unavailable_create_key, &unavailable_sign,
      &unavailable_delete_key, &unavailable_verify,    nullptr,
  };
}

}  // namespace kelvane::platform
