// The four short threads of Windows Hello and the password check. Each owns copies of what it
// needs (a clone of the loop's proxy, the vault folder, the password or the message), shares
// nothing with the UI thread, wipes its secrets on every path and ends by posting one event.
// On this system Windows Hello is not available: the provider says so, and the threads pass
// that on as a failure, never as a success.
#include <unistd.h>

#include <cstdio>

#include "kelvane/desktop/app.hpp"
#include "kelvane/host/quick_unlock.hpp"
#include "kelvane/host/unlock.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::main {

namespace {

inline constexpr std::string_view HELLO_UNSTABLE_TEXT = "This computer's Windows Hello can't be used to unlock Kelvane.";

QuickUnlockDone quick_unlock(std::filesystem::path const& folder, platform::HelloProvider const& hello) {
  host::QuickUnlockSigner const signer = host::hello_quick_unlock_signer(hello);
  auto key = host::open_quick_unlock(folder, signer);
  if (!key) return QuickUnlockDone{static_cast<uint8_t>(key.error().kind), nullptr};
  auto vault = host::Vault::open(folder, key->span());
  // The key wipes itself as it goes.
  if (!vault) return QuickUnlockDone{QUICK_UNLOCK_RESET, nullptr};
  return QuickUnlockDone{QUICK_UNLOCK_OPENED, std::move(*vault)};
}

std::optional<std::string> hello_setup(std::filesystem::path const& folder, std::string_view password,
                                       platform::HelloProvider const& hello) {
  auto key = host::unlock_with_password(folder, password);
  if (!key) {
    log_storage_failure("the vault could not be opened", key.error());
    return std::string(unlock_error_text(key.error()));
  }
  if (auto created = hello.create_key(hello.context); !created)
    return std::string(created.error().kind == platform::HelloErrorKind::Canceled ? HELLO_CANCELED_TEXT
                                                                                  : HELLO_FAILED_TEXT);
  host::QuickUnlockSigner const signer = host::hello_quick_unlock_signer(hello);
  auto enabled = host::enable_quick_unlock(folder, signer, key->span());
  if (enabled) return std::nullopt;
  switch (enabled.error().kind) {
    case host::QuickUnlockErrorKind::Canceled: return std::string(HELLO_CANCELED_TEXT);
    case host::QuickUnlockErrorKind::Unstable: return std::string(HELLO_UNSTABLE_TEXT);
    default: return std::string(HELLO_FAILED_TEXT);
  }
}

}  // namespace

void stop_for_thread_failure(App& app) {
  // The program cannot go on without its threads; it locks first, so no secret stays on the
  // clipboard or in memory.
  lock(app);
  std::fputs("kelvane: failed to spawn thread\n", stderr);
  ::_exit(1);
}

void start_or_stop(App& app, std::move_only_function<void()> body) {
  if (!platform::start_detached(std::move(body))) stop_for_thread_failure(app);
}

void spawn_quick_unlock(App& app) {
  start_or_stop(app, [proxy = *app.proxy, folder = *app.vault_dir, hello = app.services.hello]() mutable {
    post_event(proxy, quick_unlock(folder, hello));
  });
}

void spawn_hello_setup(App& app, FixedText<256> password) {
  start_or_stop(app, [proxy = *app.proxy, folder = *app.vault_dir, hello = app.services.hello,
                       password = std::move(password)]() mutable {
    std::optional<std::string> error = hello_setup(folder, password.as_str(), hello);
    password.clear();
    post_event(proxy, HelloSetupDone{std::move(error)});
  });
}

void spawn_password_check(App& app, FixedText<256> password) {
  start_or_stop(app, [proxy = *app.proxy, folder = *app.vault_dir, password = std::move(password)]() mutable {
    auto key = host::unlock_with_password(folder, password.as_str());
    password.clear();
    if (!key) log_storage_failure("the password could not be checked", key.error());
    uint8_t const result = key ? PASSWORD_CORRECT : static_cast<uint8_t>(key.error().kind);
    key = std::unexpected(host::UnlockError{host::UnlockErrorKind::Damaged});  // the key, if any, wipes itself now
    post_event(proxy, PasswordChecked{result});
  });
}

void spawn_hello_confirm(App& app, std::string message) {
  uint64_t const owner = app.main_window ? app.main_window->native_id() : 0;
  start_or_stop(app, [proxy = *app.proxy, hello = app.services.hello, message = std::move(message), owner]() mutable {
    auto verified = hello.verify(hello.context, owner, message);
    HelloVerified result;
    if (!verified)
      result = HelloVerified{VerifyAnswer::Error, std::move(verified.error())};
    else
      result = HelloVerified{*verified ? VerifyAnswer::Yes : VerifyAnswer::No, {}};
    post_event(proxy, std::move(result));
  });
}

}  // namespace kelvane::main
