// The D-Bus session bus of a desktop started without one.
//
// Asked for the session bus while DBUS_SESSION_BUS_ADDRESS is unset and no bus of this user
// listens at $XDG_RUNTIME_DIR/bus, libdbus starts a bus of its own for the X display
// ("autolaunch", through dbus-launch where Debian's dbus-x11 is installed). That bus and the
// dbus-launch process that keeps a window on the display outlive the program, and every later
// program on the display finds them. SDL2 asks for the session bus once, as its video starts,
// for two things only: to ask the desktop to hold off its screen saver, which a password manager
// has no business doing, and to reach the IBus and Fcitx input methods directly, which reach it
// through the X input method (XIM) as well. So the window shell is started with the session bus switched
// off for this process ("disabled:", libdbus's address for no session bus); SDL2 does not ask
// again once it failed, and the environment is put back at once, so the programs the desktop
// starts (the URL opener and the browser it starts, an agent's commands) get the environment
// the desktop was started with.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace kelvane::main {

// What libdbus finds in the environment when asked for the session bus.
struct SessionBusSetting {
  std::optional<std::string> address;                // DBUS_SESSION_BUS_ADDRESS
  std::optional<std::filesystem::path> runtime_dir;  // XDG_RUNTIME_DIR
};

SessionBusSetting session_bus_setting();

// Whether asking for the session bus would start a bus of its own: no address is set (an empty
// one is an address, a wrong one), and $XDG_RUNTIME_DIR/bus is not a socket of this user.
bool session_bus_would_autolaunch(SessionBusSetting const& setting);

// While it lives, this process's environment switches the session bus off if asking for it
// would start one; its end puts the environment back. Made only where no other thread reads the
// environment.
class NoSessionBusAutolaunch {
 public:
  NoSessionBusAutolaunch();
  ~NoSessionBusAutolaunch();
  NoSessionBusAutolaunch(NoSessionBusAutolaunch const&) = delete;
  NoSessionBusAutolaunch& operator=(NoSessionBusAutolaunch const&) = delete;

 private:
  bool switched_off_ = false;
};

}  // namespace kelvane::main
