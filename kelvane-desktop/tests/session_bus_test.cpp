// When the desktop switches the D-Bus session bus off for its window system's start: only where
// asking for the bus would start one (libdbus's rule: no address at all, and no socket of this
// user at $XDG_RUNTIME_DIR/bus), and only for as long as the switch lives.
#include "kelvane/desktop/session_bus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvane/support/temp_dir.hpp"

namespace kelvane::main {
namespace {

// A listening socket at `path`, closed (the name stays) when it goes.
struct SocketAt {
  int fd = -1;
  explicit SocketAt(std::filesystem::path const& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const name = path.string();
    EXPECT_LT(name.size(), sizeof address.sun_path);
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address), 0) << name;
  }
  ~SocketAt() { ::close(fd); }
};

TEST(SessionBus, AutolaunchOnlyWithoutAnAddressOrTheUsersOwnBus) {
  support::TempDir dir;
  std::filesystem::path const with_socket = dir.path / "with-socket";
  std::filesystem::path const with_file = dir.path / "with-file";
  std::filesystem::path const with_link = dir.path / "with-link";
  std::filesystem::path const empty = dir.path / "empty";
  for (auto const& folder : {with_socket, with_file, with_link, empty}) std::filesystem::create_directories(folder);
  SocketAt const bus(with_socket / "bus");
  std::ofstream(with_file / "bus") << "not a socket";
  std::filesystem::create_symlink(with_socket / "bus", with_link / "bus");

  struct Case {
    char const* what;
    std::optional<std::string> address;
    std::optional<std::filesystem::path> runtime_dir;
    bool autolaunch;
  } const cases[] = {
      {"an address", "unix:path=/run/user/1000/bus", std::nullopt, false},
      {"an address beside the user's bus", "unix:path=/elsewhere", with_socket, false},
      {"the bus switched off", "disabled:", std::nullopt, false},
      // libdbus takes an empty address as a wrong one and fails, starting nothing.
      {"an empty address", "", std::nullopt, false},
      {"nothing at all", std::nullopt, std::nullopt, true},
      {"a runtime folder without a bus", std::nullopt, empty, true},
      {"a runtime folder that does not exist", std::nullopt, dir.path / "missing", true},
      {"the user's own bus", std::nullopt, with_socket, false},
      // libdbus does not follow a link at the bus's name, nor take a file that is no socket.
      {"a file at the bus's name", std::nullopt, with_file, true},
      {"a link to a socket at the bus's name", std::nullopt, with_link, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(session_bus_would_autolaunch({c.address, c.runtime_dir}), c.autolaunch);
  }
}

// Switched off for the window system's start only: the programs the desktop starts later get the
// environment it was started with; and a bus the environment names is never switched off.
TEST(SessionBus, TheSwitchLastsAsLongAsItLivesAndLeavesAGivenBusAlone) {
  support::TempDir dir;
  support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path.string());
  {
    support::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    {
      NoSessionBusAutolaunch const off;
      ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
      EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:");
    }
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  }
  {
    support::ScopedEnv given("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus");
    {
      NoSessionBusAutolaunch const off;
      EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    }
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
  }
}

}  // namespace
}  // namespace kelvane::main
