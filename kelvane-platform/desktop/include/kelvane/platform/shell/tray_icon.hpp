// The notification-area icon over X11: a system-tray icon by the XEmbed protocol.
//
// The desktop's tray (its "manager") owns the selection _NET_SYSTEM_TRAY_S<screen>. The icon is
// a small window of its own, which asks the manager to dock it (SYSTEM_TRAY_REQUEST_DOCK); the
// manager takes it in as a child of its own window. The icon counts as added only when that
// has happened. When a manager starts later, or another replaces it, it says so on the root
// window (the MANAGER message) and the icon asks that manager, once, to dock it. Without any
// manager nothing pretends: icon_added is false and no window shows anywhere.
//
// The icon has its own connection and thread, so clicks are seen whatever the UI thread does;
// they reach the handler on that thread, which must pass them on to the UI thread (by posting
// an event) and return. The menu is the desktop's own (popup.hpp). X11 trays have no common
// tooltip; the tip text becomes the icon window's name, which some trays show.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "kelvane/platform/shell/shell.hpp"

namespace kelvane::platform::shell {

enum class TrayClickKind : uint8_t {
  Left,    // the left button released over the icon
  Double,  // the second left press of a double click (its release is a Left as well)
  Right,   // the right button released over the icon: the desktop shows its menu
};

struct TrayClick {
  TrayClickKind kind = TrayClickKind::Left;
  int32_t x = 0;  // the pointer, in root-window pixels
  int32_t y = 0;
};

// Called on the tray's own thread.
struct TrayHandler {
  void (*click)(void* context, TrayClick click);
  void* context;
};

// Two left presses at most this far apart in time and place make a double click.
inline constexpr std::chrono::milliseconds TRAY_DOUBLE_CLICK_TIME{400};
inline constexpr int32_t TRAY_DOUBLE_CLICK_DISTANCE = 4;

struct TrayOptions {
  std::string_view tip;  // the icon window's name
  IconImage icon;        // copied; drawn scaled to the size the tray gives the icon
  TrayHandler handler;
  // How long start waits for a running tray manager to dock the icon.
  std::chrono::milliseconds dock_wait{1000};
};

enum class [[nodiscard]] TrayError : uint8_t {
  NoDisplay,  // no X display answers
  NoThread,   // the tray's thread could not be started
};

class TrayIcon {
 public:
  // Creates the icon and asks the running tray manager, if any, to dock it, waiting at most
  // dock_wait for it to happen.
  [[nodiscard]] static std::expected<std::unique_ptr<TrayIcon>, TrayError> start(TrayOptions const& options);
  // Removes the icon from the tray.
  ~TrayIcon();
  TrayIcon(TrayIcon const&) = delete;
  TrayIcon& operator=(TrayIcon const&) = delete;

  // Whether a tray manager had docked the icon when start returned.
  bool icon_added() const { return added_at_start_; }
  // Whether a tray manager holds it now.
  bool docked() const;
  // Removes the icon now (quitting); later calls do nothing.
  void remove();
  // The icon's own window, for tests.
  uint64_t native_window() const;

  struct Server;

 private:
  TrayIcon() = default;
  std::unique_ptr<Server> server_;
  bool added_at_start_ = false;
};

}  // namespace kelvane::platform::shell
