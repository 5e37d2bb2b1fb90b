// The real program, started as its own process on the test's X server: one instance per data
// folder (a second start shows the first and ends with 0), "--background" with and without a
// tray, keeping running without a tray, the ends of a run (Ctrl-C, the control socket's quit) that save and lock first, a data
// folder refused before anything is served from it, its memory kept from the user's other
// programs, and no D-Bus session bus started for its display.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/shell/single_instance.hpp"
#include "desktop_fixture.hpp"
#include "running_program.hpp"
#include "kelvane/support/memory_probe.hpp"
#include "kelvane/support/test_iconifier.hpp"
#include "kelvane/support/test_tray_manager.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace kelvane::main::apptest {
namespace {

using Clock = std::chrono::steady_clock;

class Program : public DesktopTest {
 protected:
  // The program's main windows, found by their title and size among the root's children (the
  // tray icon's own window carries the same name); and whether one is shown.
  std::vector<::Window> main_windows() {
    ::Window root = None;
    ::Window parent = None;
    ::Window* kids = nullptr;
    unsigned count = 0;
    std::vector<::Window> found;
    if (XQueryTree(x_.display, DefaultRootWindow(x_.display), &root, &parent, &kids, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(x_.display, kids[i], &name) != 0 && name != nullptr) {
        XWindowAttributes attributes{};
        if (std::string_view(name) == "Kelvane" && XGetWindowAttributes(x_.display, kids[i], &attributes) != 0 &&
            attributes.width >= 900)
          found.push_back(kids[i]);
        XFree(name);
      }
    }
    if (kids != nullptr) XFree(kids);
    return found;
  }

  std::optional<::Window> main_window() {
    std::vector<::Window> const found = main_windows();
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  bool shown(::Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x_.display, window, &attributes) != 0 && attributes.map_state == IsViewable;
  }

  // Whether the window holds the keyboard focus. With no window manager the program gives it to
  // its window itself, a moment after the window is shown.
  bool has_keyboard(::Window window) {
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(x_.display, &focus, &revert);
    return focus == window;
  }

  template <class Done>
  // The real program under AddressSanitizer starts slowly on a machine running several times
  // its core count: the limits are for a program that never gets there.
  bool wait_for(Done done, std::chrono::milliseconds limit = 60s) {
    auto const deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::optional<int> second_start(std::filesystem::path const& errors = {}) {
    RunningProgram second({}, errors);
    return second.wait(60s);
  }

  std::string errors_file_text() {
    std::ifstream in(errors_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path errors_path() const { return data_dir().parent_path() / "errors.txt"; }
};

TEST_F(Program, ASecondStartShowsTheFirstAndEndsWithZero) {
  support::TestTrayManager tray(1100, 760);
  RunningProgram first({"--background"});
  ASSERT_TRUE(first.started());
  // Docked in the tray, the window stays hidden.
  ASSERT_TRUE(wait_for([&] { return !tray.children().empty(); }));
  ASSERT_TRUE(wait_for([&] { return main_window().has_value(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(shown(*main_window()));

  EXPECT_EQ(second_start(), 0);
  EXPECT_TRUE(wait_for([&] { return shown(*main_window()); }, 30s));
  EXPECT_EQ(first.wait(100ms), std::nullopt);  // the first one runs on
}

TEST_F(Program, BackgroundWithoutATrayStillShowsTheWindow) {
  RunningProgram program({"--background"});
  ASSERT_TRUE(program.started());
  EXPECT_TRUE(wait_for([&] {
    auto window = main_window();
    return window && shown(*window);
  }));
}

TEST_F(Program, CtrlCQuitsAfterSavingAndLocking) {
  RunningProgram program({});
  ASSERT_TRUE(wait_for([&] { return main_window().has_value(); }));
  ASSERT_FALSE(std::filesystem::exists(data_dir() / host::PREFS_FILE));
  program.signal(SIGINT);
  EXPECT_EQ(program.wait(60s), 0);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / host::PREFS_FILE));
}

TEST_F(Program, TheControlSocketsQuit) {
  RunningProgram program({});
  ASSERT_TRUE(wait_for([&] { return main_window().has_value(); }));
  auto sent = shell::send_control_command(shell::control_socket_path(data_dir()), shell::ControlCommand::Quit);
  EXPECT_TRUE(sent.has_value());
  EXPECT_EQ(program.wait(60s), 0);
}

// A data folder that others may change is refused before the program claims its instance: it
// ends with 1 without ever having served the control socket in that folder.
TEST_F(Program, AFolderOthersMayChangeIsRefusedBeforeTheInstanceIsClaimed) {
  std::filesystem::create_directories(data_dir());
  std::filesystem::permissions(data_dir(), std::filesystem::perms::all);  // 0777
  RunningProgram program({});
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(20s), 1);
  EXPECT_FALSE(std::filesystem::exists(shell::control_socket_path(data_dir()).parent_path()));
  EXPECT_FALSE(std::filesystem::exists(shell::instance_lock_path(data_dir())));
}

// The data folder's control socket cannot be served (in three ways): the first start
// still claims the folder and runs, and a second start ends with 0 instead of running beside it.
TEST_F(Program, AControlFolderThatCannotBeUsedStillAllowsOneInstanceOnly) {
  struct Case {
    std::string_view what;
    void (*plant)(std::filesystem::path const& data);
    bool needs_root;
  } const cases[] = {
      {"a link",
       [](std::filesystem::path const& data) {
         std::filesystem::create_directories(data.parent_path() / "elsewhere");
         std::filesystem::create_directory_symlink(data.parent_path() / "elsewhere", data / "control");
       },
       false},
      {"another user's",
       [](std::filesystem::path const& data) {
         std::filesystem::create_directory(data / "control");
         EXPECT_EQ(::chown((data / "control").c_str(), 65534, 65534), 0);
       },
       true},
      {"holding another user's lock file",
       [](std::filesystem::path const& data) {
         std::filesystem::create_directory(data / "control", data);
         auto const lock = platform::socket_lock_path(shell::control_socket_path(data));
         std::fclose(std::fopen(lock.c_str(), "w"));
         EXPECT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
    std::filesystem::remove_all(data_dir());
    std::filesystem::remove_all(data_dir().parent_path() / "elsewhere");
    std::filesystem::create_directories(data_dir());
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all);
    c.plant(data_dir());
    RunningProgram first({}, errors_path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_for([&] { return main_window().has_value(); }));
    EXPECT_NE(errors_file_text().find("Kelvane runs without its control socket in " + (data_dir() / "control").string()),
              std::string::npos)
        << errors_file_text();

    EXPECT_EQ(second_start(errors_path()), 0);
    EXPECT_NE(errors_file_text().find("Kelvane already runs for the folder " + data_dir().string()), std::string::npos)
        << errors_file_text();
    EXPECT_EQ(main_windows().size(), 1u);
    EXPECT_EQ(first.wait(100ms), std::nullopt);  // the first one runs on
  }
}

// A data folder whose instance lock cannot be had is not used at all: the program names the
// folder and why, and ends with 1 before it serves anything there.
TEST_F(Program, ADataFolderWhoseLockCannotBeHadIsRefused) {
  std::filesystem::create_directories(data_dir());
  std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(data_dir() / "elsewhere.lck", shell::instance_lock_path(data_dir()));
  RunningProgram program({}, errors_path());
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait(60s), 1);
  EXPECT_NE(errors_file_text().find("kelvane: Kelvane can't use the folder " + data_dir().string() +
                                    ": INSTANCE.LCK there is a link, so it can't make sure that it runs only once for "
                                    "this folder.\n"),
            std::string::npos)
      << errors_file_text();
  EXPECT_FALSE(std::filesystem::exists(shell::control_socket_path(data_dir()).parent_path()));
  EXPECT_FALSE(std::filesystem::exists(platform::agent_socket_path(data_dir())));
}

// On a desktop without a tray, "Keep running" in the close question keeps the program and its
// agent socket for the AI clients: the window is minimised, and a second start shows it again.
TEST_F(Program, KeepRunningWithoutATrayMinimisesAndASecondStartShowsTheWindow) {
  support::TestIconifier iconifier;
  RunningProgram program({});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_for([&] {
    auto window = main_window();
    return window && shown(*window);
  }));
  ::Window const window = *main_window();
  // The keys go where the focus is when the server takes them.
  ASSERT_TRUE(wait_for([&] { return has_keyboard(window); }));

  // The window manager's close button, then Enter: "Keep running" in the close question.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(x_.display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x_.display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_.display, window, False, NoEventMask, &close);
  KeyCode const enter = XKeysymToKeycode(x_.display, XK_Return);
  XTestFakeKeyEvent(x_.display, enter, True, CurrentTime);
  XTestFakeKeyEvent(x_.display, enter, False, CurrentTime);
  XSync(x_.display, False);

  ASSERT_TRUE(wait_for([&] { return iconifier.iconified() == std::vector<::Window>{window}; }, 30s));
  EXPECT_EQ(program.wait(500ms), std::nullopt);  // still running
  EXPECT_TRUE(platform::connect_local_socket(platform::agent_socket_path(data_dir())).has_value());
  EXPECT_FALSE(shown(window));

  EXPECT_EQ(second_start(), 0);
  EXPECT_TRUE(wait_for([&] { return shown(window); }, 30s));
  EXPECT_EQ(program.wait(100ms), std::nullopt);
}

// The vault's keys and the items live in the desktop's memory: the user's other programs, the
// agents' commands among them, can neither trace it nor read it.
TEST_F(Program, OtherProgramsOfTheUserCannotReadItsMemory) {
  support::give_up_tracing_power();
  RunningProgram program({});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_for([&] { return main_window().has_value(); }));
  EXPECT_EQ(support::probe_memory(program.pid()), support::MemoryProbe::Closed);
}

// Started with no D-Bus session bus (none in the environment, none at $XDG_RUNTIME_DIR/bus), the
// program starts none for its display. Asked for one, libdbus would start one through
// dbus-launch (Debian's dbus-x11): dbus-launch takes a selection of the display named after the
// user and the machine, notes the bus's address under $HOME/.dbus, and stays with the bus after
// the program ends.
TEST_F(Program, StartedWithoutASessionBusLeavesNoBusBehind) {
  if (::access("/usr/bin/dbus-launch", X_OK) != 0)
    GTEST_SKIP() << "dbus-launch is not installed (Debian package dbus-x11): nothing could start a bus";
  support::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  {
    RunningProgram program({});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for([&] {
      auto window = main_window();
      return window && shown(*window);
    }));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(60s), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir().parent_path() / "home" / ".dbus"));
  std::vector<std::string> users;
  if (char const* user = std::getenv("USER")) users.emplace_back(user);
  if (passwd const* entry = ::getpwuid(::getuid())) users.emplace_back(entry->pw_name);
  for (char const* file : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::string machine;
    std::ifstream(file) >> machine;
    for (std::string const& user : users) {
      std::string const selection = "_DBUS_SESSION_BUS_SELECTION_" + user + "_" + machine;
      SCOPED_TRACE(selection);
      // The name was never made, or nobody holds the selection.
      Atom const atom = XInternAtom(x_.display, selection.c_str(), True);
      if (atom != None) {
        EXPECT_EQ(XGetSelectionOwner(x_.display, atom), static_cast<::Window>(None));
      }
    }
  }
}

// Text recognition and the HTTPS client, with the many libraries they bring, are opened when a
// run first uses them; so are ICU and OpenSSL. Linked, the dynamic loader would map and relocate
// them all before the first frame.
TEST(ProgramStart, LoadsNoLibraryThatARunMayNotUse) {
  std::string const command = std::string("/usr/bin/readelf --dynamic ") + KELVANE_DESKTOP_PROGRAM;
  std::string listing;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) listing.append(chunk, got);
    ::pclose(pipe);
  }
  ASSERT_NE(listing.find("libSDL2"), std::string::npos) << listing;  // the listing is the one we mean
  for (auto const* library : {"libtesseract", "liblept", "libcurl", "libssl", "libicu"})
    EXPECT_EQ(listing.find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace kelvane::main::apptest
