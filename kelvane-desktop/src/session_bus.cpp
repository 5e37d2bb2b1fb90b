#include "kelvane/desktop/session_bus.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvane::main {

namespace {

constexpr char const* ADDRESS_VARIABLE = "DBUS_SESSION_BUS_ADDRESS";

}  // namespace

SessionBusSetting session_bus_setting() {
  SessionBusSetting setting;
  if (char const* address = std::getenv(ADDRESS_VARIABLE)) setting.address = address;
  if (char const* runtime = std::getenv("XDG_RUNTIME_DIR")) setting.runtime_dir = std::filesystem::path(runtime);
  return setting;
}

bool session_bus_would_autolaunch(SessionBusSetting const& setting) {
  if (setting.address) return false;
  if (!setting.runtime_dir) return true;
  // The user's own bus, as libdbus looks for it: the name itself (a link is not followed), a
  // socket, owned by this user.
  struct stat status {};
  std::filesystem::path const bus = *setting.runtime_dir / "bus";
  if (::lstat(bus.c_str(), &status) != 0) return true;
  return status.st_uid != ::getuid() || !S_ISSOCK(status.st_mode);
}

NoSessionBusAutolaunch::NoSessionBusAutolaunch() {
  if (!session_bus_would_autolaunch(session_bus_setting())) return;
  switched_off_ = ::setenv(ADDRESS_VARIABLE, "disabled:", 1) == 0;
}

NoSessionBusAutolaunch::~NoSessionBusAutolaunch() {
  if (switched_off_) ::unsetenv(ADDRESS_VARIABLE);
}

}  // namespace kelvane::main
