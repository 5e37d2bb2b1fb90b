#include "kelvane/host/desktop_services.hpp"

namespace kelvane::host {

namespace {

std::expected<std::size_t, QuickUnlockError> sign_with_hello(
    void* context, std::span<uint8_t const> message,
    std::span<uint8_t, QUICK_UNLOCK_MAX_SIGNATURE> signature) {
  auto const& hello = *static_cast<platform::HelloProvider const*>(context);
  auto signed_message = hello.sign(hello.context, message, signature);
  if (signed_message) return *signed_message;
  switch (signed_message.error().kind) {
    case platform::HelloErrorKind::Canceled: return std::unexpected(QuickUnlockError::canceled());
    case platform::HelloErrorKind::NotFound: return std::unexpected(QuickUnlockError::key_changed());
    case platform::HelloErrorKind::Failed: break;
  }
  return std::unexpected(QuickUnlockError::failed(signed_message.error().text));
}

}  // namespace

QuickUnlockError QuickUnlockError::unstable() {
  return {QuickUnlockErrorKind::Unstable,
          FixedText<256>("Windows Hello gives a different answer each time on this computer")};
}

QuickUnlockSigner hello_quick_unlock_signer(platform::HelloProvider const& hello) {
  // The context is only ever read through a pointer to const.
  return QuickUnlockSigner{&sign_with_hello, const_cast<platform::HelloProvider*>(&hello)};
}

}  // namespace kelvane::host
