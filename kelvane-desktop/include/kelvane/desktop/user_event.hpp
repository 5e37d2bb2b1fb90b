// The one message that other threads send the UI thread, UserEvent, and the notifier through
// which the long-lived threads send it. Worker threads never touch the App: each reports by
// posting one event, which the event loop hands to its handler in the order posted.
//
// A posted event owns its payload. Once the loop has ended every post is refused and the
// payload destroyed at once: a BrokerRequest inside then closes its reply channel, so the
// waiting agent is answered that nobody did.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "kelvane/broker/request.hpp"
#include "kelvane/desktop/sync_glue.hpp"
#include "kelvane/desktop/watcher.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/shell/events.hpp"

namespace kelvane::main {

enum class UserEventKind : uint8_t {
  TrayCommand = 0,
  AgentRequest = 1,
  SigninScreen = 2,
  FillDone = 3,
  QuickUnlockDone = 4,
  HelloSetupDone = 5,
  HelloVerified = 6,
  PasswordChecked = 7,
  ReporterStatus = 8,
  Sync = 9,
  AgentStoppedWaiting = 10,
};

// The tray's and the control socket's commands. An X11 tray hands its clicks to a thread of its
// own, and a menu can only be opened by the UI thread, so a right click travels as the command
// OpenMenu with the pointer's place.
enum class TrayCommandCode : uint8_t { Open = 0, Lock = 1, Quit = 2, StopAgentAccess = 3, OpenMenu = 4 };

struct TrayCommand {
  TrayCommandCode command = TrayCommandCode::Open;
  int32_t x = 0;  // root-window pixels, for OpenMenu
  int32_t y = 0;
};

struct AgentRequest {
  broker::BrokerRequest request;
};

// The agent of a call the UI thread holds has stopped waiting: the broker takes it down.
struct AgentStoppedWaiting {};

struct SigninScreen {
  std::optional<ScreenInfo> finding;
};

struct FillDone {
  std::string text;
};

// The Windows Hello unlock's result: 0 canceled; 1 the quick-unlock file is missing or does not
// open, or the vault does not open with its key; 2 or 3 another failure; 4 unlocked.
inline constexpr uint8_t QUICK_UNLOCK_CANCELED = 0;
inline constexpr uint8_t QUICK_UNLOCK_RESET = 1;
inline constexpr uint8_t QUICK_UNLOCK_FAILED = 3;
inline constexpr uint8_t QUICK_UNLOCK_OPENED = 4;

struct QuickUnlockDone {
  uint8_t result = QUICK_UNLOCK_FAILED;
  std::unique_ptr<host::Vault> vault;  // with result 4
};

struct HelloSetupDone {
  std::optional<std::string> error;  // none: quick unlock is on
};

enum class VerifyAnswer : uint8_t { Yes, No, Error };

struct HelloVerified {
  VerifyAnswer answer = VerifyAnswer::No;
  std::string error;  // with Error
};

// 0 wrong password, 1 files damaged, 2 keyring unreachable, 3 correct.
inline constexpr uint8_t PASSWORD_CORRECT = 3;

struct PasswordChecked {
  uint8_t result = 0;
};

struct ReporterStatus {
  std::string text;
  uint8_t trouble = 0;
};

// The alternatives in the order of UserEventKind.
using UserEvent = std::variant<TrayCommand, AgentRequest, SigninScreen, FillDone, QuickUnlockDone, HelloSetupDone,
                               HelloVerified, PasswordChecked, ReporterStatus, SyncEvent, AgentStoppedWaiting>;

inline UserEventKind kind_of(UserEvent const& event) { return static_cast<UserEventKind>(event.index()); }

// Posts one event through a proxy; false (the event dropped) when the loop has ended.
bool post_event(platform::shell::EventProxy& proxy, UserEvent event);

// The callable a long-lived or sync thread is given: a shared lock around one clone of the
// loop's proxy, posting one fixed kind of event. Copies share the lock; a post after the loop
// has ended is dropped.
class UiNotifier {
 public:
  UiNotifier(platform::shell::EventProxy proxy, UserEventKind kind);

  UserEventKind kind() const { return kind_; }
  // Posts the event; it must be of the notifier's kind (another kind is dropped, false). The
  // agent requests' notifier also carries the news that an agent stopped waiting, so that news
  // comes after the request it is about.
  bool post(UserEvent event) const;

  static UiNotifier post_tray_command(platform::shell::EventProxy proxy) {
    return {std::move(proxy), UserEventKind::TrayCommand};
  }
  static UiNotifier post_agent_request(platform::shell::EventProxy proxy) {
    return {std::move(proxy), UserEventKind::AgentRequest};
  }
  static UiNotifier post_signin_screen(platform::shell::EventProxy proxy) {
    return {std::move(proxy), UserEventKind::SigninScreen};
  }
  static UiNotifier post_reporter_status(platform::shell::EventProxy proxy) {
    return {std::move(proxy), UserEventKind::ReporterStatus};
  }
  static UiNotifier post_sync(platform::shell::EventProxy proxy) { return {std::move(proxy), UserEventKind::Sync}; }

 private:
  struct Shared {
    explicit Shared(platform::shell::EventProxy p) : proxy(std::move(p)) {}
    std::mutex mutex;
    platform::shell::EventProxy proxy;
  };
  std::shared_ptr<Shared> shared_;
  UserEventKind kind_;
};

// The broker's notifier over a UiNotifier of kind AgentRequest. The notifier it points at must
// live as long as the pipe thread, which is the whole process.
broker::Notifier broker_notifier(UiNotifier const& notifier);

}  // namespace kelvane::main
