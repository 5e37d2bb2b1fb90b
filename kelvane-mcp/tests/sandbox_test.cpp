// The sandbox of README.md's "Running an agent away from your display", run as the README writes
// it: the server inside reaches the agent socket and finds an item through it, while a program
// inside reaches neither the owner's X server nor their session bus, even when it names them
// itself, though both answer outside; the sandbox has a network of its own, through which the
// services on the owner's loopback stay out of reach. Skipped where bubblewrap or slirp4netns is
// missing or the machine allows no namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/support/child_process.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char const* BWRAP = "/usr/bin/bwrap";
constexpr char const* SLIRP4NETNS = "/usr/bin/slirp4netns";
constexpr char const* CLIENT = "sandboxed";

// The shell function of the README's code block that starts with "kelvane_sandbox() {", up to
// its closing brace; empty when the README has none.
std::string readme_recipe() {
  std::ifstream in(KELVANE_README);
  std::string recipe;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside && !line.starts_with("    kelvane_sandbox() {")) continue;
    inside = true;
    recipe += line.substr(std::min<std::size_t>(4, line.size())) + "\n";
    if (line == "    }") return recipe;
  }
  return {};
}

class Sandbox : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(BWRAP, X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed (Debian package bubblewrap)";
    if (::access(SLIRP4NETNS, X_OK) != 0) GTEST_SKIP() << "slirp4netns is not installed (Debian package slirp4netns)";
    peers::ProgramRun probe;
    probe.program = "/usr/bin/unshare";
    probe.arguments = {"--user", "--map-current-user", "--net", BWRAP, "--unshare-all", "--ro-bind", "/", "/", "/bin/true"};
    auto const probed = peers::run_program(probe);
    if (probed.exit_code != 0)
      GTEST_SKIP() << "this machine allows bubblewrap no namespaces (user namespaces off?): " << probed.err;
    recipe_ = readme_recipe();
    ASSERT_NE(recipe_, "") << "README.md has no kelvane_sandbox recipe";

    std::string why_not;
    server_ = XServer::start(why_not);
    ASSERT_TRUE(server_) << why_not;
    ASSERT_TRUE(start_session_bus());

    peers::write_client_key(home_.data, CLIENT, 7);
    fs::create_directories(project_);
    // The server as the owner installed it, reached from the project folder the sandbox shares.
    fs::copy_file(KELVANE_MCP_PROGRAM, project_ / "kelvane-mcp");
    auto fake = peers::FakeDesktop::start(home_.data);
    ASSERT_TRUE(fake.has_value()) << fake.error();
    fake_ = std::move(*fake);
  }
  void TearDown() override {
    if (child_running(bus_pid_)) XServer::stop_process(bus_pid_);
    if (loopback_service_ >= 0) ::close(loopback_service_);
  }

  // A service of the owner's on the loopback (a local database, a development server): a TCP
  // socket that listens on 127.0.0.1, reached when a connection to it is taken. Its port.
  int listen_on_loopback() {
    loopback_service_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool const listening = loopback_service_ >= 0 &&
                           ::bind(loopback_service_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(loopback_service_, 16) == 0 &&
                           ::getsockname(loopback_service_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    EXPECT_TRUE(listening) << "no loopback service: " << std::strerror(errno);
    return listening ? ntohs(address.sin_port) : 0;
  }

  // A session bus of the owner's on an abstract address, as D-Bus may listen: reached through
  // the network namespace, whatever files a program sees.
  bool start_session_bus() {
    std::string const printed = (home_.dir / "bus-address").string();
    bus_pid_ = spawn_child("/usr/bin/dbus-daemon",
                           {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                            "--address=unix:abstract=/tmp/kelvane-test-bus-" + std::to_string(::getpid())},
                           {"PATH=/usr/bin:/bin"}, printed);
    EXPECT_GT(bus_pid_, 0) << "dbus-daemon is not installed (Debian package dbus-daemon)";
    // The address comes once it listens; its complaints (the file limit root may not raise in a
    // container) may come before it in the same file.
    bool const listening = wait_for_state([&] {
      std::ifstream in(printed);
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("unix:")) {
          bus_address_ = line;
          return true;
        }
      return !child_running(bus_pid_);
    });
    EXPECT_TRUE(listening && child_running(bus_pid_)) << "the session bus did not start:" << output_tail(printed);
    return listening && child_running(bus_pid_);
  }

  // The owner's environment, as a terminal of their session has it.
  std::vector<std::pair<std::string, std::string>> owner_environment() const {
    auto env = peers::test_environment(home_.data, home_.state);
    env.emplace_back("DISPLAY", server_->display_name());
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    return env;
  }

  // The command in the project folder, in the owner's environment; inside the sandbox when
  // `sandboxed`, else beside it.
  peers::ProgramResult run(bool sandboxed, std::vector<std::string> const& command, std::string input = "",
                           std::size_t lines = 0) const {
    peers::ProgramRun run;
    run.program = "/bin/bash";
    run.arguments = {"-c", recipe_ + (sandboxed ? "kelvane_sandbox \"$@\"\n" : "shift; \"$@\"\n"), "bash", CLIENT};
    run.arguments.insert(run.arguments.end(), command.begin(), command.end());
    run.environment = owner_environment();
    run.working_folder = project_;
    run.input = std::move(input);
    run.input_open_until_lines = lines;
    return peers::run_program(run);
  }

  peers::ConsoleHome home_;
  fs::path project_ = home_.dir / "project";
  std::string recipe_;
  std::unique_ptr<XServer> server_;
  pid_t bus_pid_ = -1;
  std::string bus_address_;
  int loopback_service_ = -1;
  std::unique_ptr<peers::FakeDesktop> fake_;  // the desktop's end of the agent socket
};

TEST_F(Sandbox, TheServerInsideFindsAnItem) {
  fake_->push(peers::reply_step(true, "Found 1 item.", R"([{"item":"it1","title":"Service","hosts":["example.com"]}])"));
  auto const found = run(true, {"./kelvane-mcp", "--client", CLIENT},
                         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_find",)"
                         R"("arguments":{"query":"service","why":"check the sandbox"}}})"
                         "\n",
                         1);
  EXPECT_NE(found.out.find("Found 1 item."), std::string::npos) << found.out << found.err;
  EXPECT_NE(found.out.find(R"(\"title\": \"Service\")"), std::string::npos) << found.out;
  auto const received = fake_->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].call.has_value()) << received[0].refusal;
}

// Each way to the display or the session bus, tried beside the sandbox (where it must work, or
// the case proves nothing) and inside it, where it must fail.
TEST_F(Sandbox, NeitherTheDisplayNorTheSessionBusCanBeReachedInside) {
  struct Case {
    char const* what;
    std::vector<std::string> command;
    char const* refusal;  // what the program says inside, where it fails to connect
  };
  std::string const display = server_->display_name();
  std::vector<std::string> const list_names = {"--print-reply", "--dest=org.freedesktop.DBus", "/",
                                               "org.freedesktop.DBus.ListNames"};
  auto bus_call = [&](std::string bus) {
    std::vector<std::string> command = {"dbus-send", std::move(bus)};
    command.insert(command.end(), list_names.begin(), list_names.end());
    return command;
  };
  std::vector<Case> const cases = {
      {"xdotool on DISPLAY as given", {"xdotool", "getmouselocation"}, "Can't open display"},
      {"xdotool naming the display itself", {"env", "DISPLAY=" + display, "xdotool", "getmouselocation"},
       "Can't open display"},
      {"the session bus as given", bus_call("--session"), "Failed to open connection"},
      {"the session bus named by its address", bus_call("--bus=" + bus_address_), "Failed to open connection"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const beside = run(false, c.command);
    EXPECT_EQ(beside.exit_code, 0) << "outside the sandbox it should work: " << beside.err;
    auto const inside = run(true, c.command);
    EXPECT_NE(inside.exit_code, 0) << "inside the sandbox it worked: " << inside.out;
    EXPECT_NE(inside.err.find(c.refusal), std::string::npos) << "it failed for another reason: " << inside.err;
  }
  // Nothing of the session is named inside either.
  auto const env = run(true, {"env"});
  ASSERT_EQ(env.exit_code, 0) << env.err;
  for (char const* name : {"DISPLAY=", "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR="})
    EXPECT_EQ(("\n" + env.out).find(std::string("\n") + name), std::string::npos) << env.out;
  auto const runtime = run(true, {"ls", "/tmp/.X11-unix", "/run/user"});
  EXPECT_NE(runtime.exit_code, 0) << runtime.out;
}

// The sandbox's network is its own: an interface with an address and a default route through
// slirp4netns, which leads to no service on the owner's loopback, neither by the address that
// stands for the host nor by the sandbox's own loopback, though the service answers beside it.
TEST_F(Sandbox, HasANetworkOfItsOwnThatReachesNothingOnTheOwnersLoopback) {
  auto const routes = run(true, {"ip", "-4", "route", "show", "default"});
  ASSERT_EQ(routes.exit_code, 0) << routes.err;
  EXPECT_NE(routes.out.find("default via 10.0.2.2 dev tap0"), std::string::npos) << routes.out;
  auto const addresses = run(true, {"ip", "-4", "-o", "address", "show", "dev", "tap0"});
  ASSERT_EQ(addresses.exit_code, 0) << addresses.err;
  EXPECT_NE(addresses.out.find("inet 10.0.2.100/24"), std::string::npos) << addresses.out;

  int const port = listen_on_loopback();
  ASSERT_NE(port, 0);
  auto connect_to = [&](std::string host) {
    return std::vector<std::string>{"bash", "-c", "exec 3<>/dev/tcp/" + host + "/" + std::to_string(port)};
  };
  auto const beside = run(false, connect_to("127.0.0.1"));
  ASSERT_EQ(beside.exit_code, 0) << "the loopback service should answer beside the sandbox: " << beside.err;
  struct Case {
    char const* host;
    char const* refusal;  // how the connection fails inside
  };
  // slirp4netns answers for the host's loopback as a router with no way there would.
  for (Case const& c : {Case{"10.0.2.2", "Network is unreachable"}, Case{"127.0.0.1", "Connection refused"}}) {
    SCOPED_TRACE(c.host);
    auto const inside = run(true, connect_to(c.host));
    EXPECT_NE(inside.exit_code, 0) << "the owner's loopback service answered inside the sandbox";
    EXPECT_NE(inside.err.find(c.refusal), std::string::npos) << "it failed for another reason: " << inside.err;
  }
}

}  // namespace
}  // namespace kelvane::support
