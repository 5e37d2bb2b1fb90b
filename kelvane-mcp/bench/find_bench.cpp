// kelvane_find end to end, as an AI client meets it: from the request leaving the client to the
// reply, through kelvane-mcp and the running desktop program (its own process on a private X
// server, a 10,000-item vault, unlocked, the client paired), one title matching. Beside it, call
// for call, the same request through kelvane-mcp to the fake desktop, which keeps no vault and
// answers at once with the same reply.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvane/broker/files.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/peers/line_process.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/support/temp_dir.hpp"

// The private X server's helper is shared with the tests and reads GoogleTest's names, which
// Xlib's macros (None, Success) would break: GoogleTest first, Xlib after the project's headers.
#include <gtest/gtest.h>
#include "kelvane/support/xvfb.hpp"

extern char** environ;

namespace {

using namespace kelvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view PASSWORD = "bench password";
constexpr std::size_t ITEMS = 10'000;
constexpr std::string_view INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientInfo":{"name":"bench","version":"1"}}})";
constexpr std::string_view FIND =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_find","arguments":{"query":"azure","why":"bench"}}})";
// What the desktop says when exactly one item matches.
constexpr std::string_view ONE_MATCH = "1 item(s).";

// A device's folders: the data folder and the state, home, config and runtime folders beside it.
struct Home {
  support::TempDir dir;
  fs::path data = dir / "data";
  fs::path state = dir / "state";

  Home() {
    for (char const* name : {"data", "state", "home", "config", "run"}) fs::create_directories(dir / name);
    for (char const* name : {"data", "state", "home", "config", "run"})
      fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::replace);
  }
  std::vector<std::pair<std::string, std::string>> environment() const {
    std::vector<std::pair<std::string, std::string>> env = {
        {"KELVANE_HOME", data.string()},         {"HOME", (dir / "home").string()},
        {"XDG_STATE_HOME", state.string()},      {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_RUNTIME_DIR", (dir / "run").string()}};
    if (char const* display = std::getenv("DISPLAY")) env.emplace_back("DISPLAY", display);
    return env;
  }
};

// 10,000 sign-ins agents may use, the owner's list as it grows over years; one title holds the
// query.
bool make_vault(fs::path const& data) {
  auto created = host::create_vault(data, "bench@example.com", PASSWORD, 1'700'000'000);
  if (!created) return false;
  host::Vault& vault = *created->vault;
  std::vector<host::SyncedRecord> records;
  records.reserve(ITEMS);
  for (std::size_t i = 0; i < ITEMS; ++i) {
    auto made = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    if (!made) return false;
    item::Item& it = *made;
    if (i == ITEMS / 2)
      it.title.set("Azure DevOps");
    else
      it.title.write("%s Account %zu", i % 3 == 0 ? "\u00C9cole" : (i % 3 == 1 ? "bank" : "Mail"), (i * 7919) % ITEMS);
    it.username.write("user%zu@example.com", i);
    it.password.write("Bench-%zu-Pass!x", i);
    it.website.write("https://sign-in-%zu.example", i);
    it.agent_policy.allow = true;
    it.agent_policy.hosts.write("api-%zu.example", i);
    records.push_back({0, std::move(it), false});
  }
  store::VaultSyncEntry entry;
  entry.vault_id = vault.vault_id();
  return vault.apply_sync(std::move(records), entry).has_value();
}

// The desktop program as its own process; ended with SIGTERM (then SIGKILL) with the benchmark.
class DesktopProgram {
 public:
  explicit DesktopProgram(Home const& home) {
    std::vector<std::string> texts;
    for (auto const& [name, value] : home.environment()) texts.push_back(name + "=" + value);
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    char const* argv[] = {KELVANE_DESKTOP_PROGRAM, nullptr};
    ::execve(argv[0], const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  ~DesktopProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (auto const until = Clock::now() + 10s; Clock::now() < until;) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  DesktopProgram(DesktopProgram const&) = delete;
  DesktopProgram& operator=(DesktopProgram const&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The program's shown window titled "Kelvane"; 0 while there is none.
Window program_window(Display* display, pid_t pid) {
  Atom const pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *kids = nullptr, found = 0;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &kids, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    if (XFetchName(display, kids[i], &name) == 0 || name == nullptr) continue;
    bool const titled = std::string_view(name) == "Kelvane";
    XFree(name);
    if (!titled || XGetWindowAttributes(display, kids[i], &a) == 0 || a.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    if (XGetWindowProperty(display, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr) {
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid) found = kids[i];
      XFree(value);
    }
  }
  if (kids != nullptr) XFree(kids);
  return found;
}

// The owner types the password on the unlock screen (its password field has the keyboard at
// start) and presses Return, as a person would at the keyboard.
bool unlock(DesktopProgram const& desktop) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  Window window = 0;
  for (auto const until = Clock::now() + 60s; window == 0 && Clock::now() < until;) {
    window = program_window(display, desktop.pid());
    if (window == 0) std::this_thread::sleep_for(20ms);
  }
  if (window != 0) {
    // No window manager here: the window is given the keyboard by hand.
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    KeyCode const shift = XKeysymToKeycode(display, XK_Shift_L);
    auto strike = [&](KeySym sym) {
      KeyCode const code = XKeysymToKeycode(display, sym);
      bool const shifted = XkbKeycodeToKeysym(display, code, 0, 0) != sym;
      if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    };
    for (char c : PASSWORD) strike(c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c)));
    strike(XK_Return);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return window != 0;
}

// Asks until the answer holds the one match (a call before the vault is open is answered
// otherwise, or waits for the unlock); that answer, or none.
std::optional<std::string> first_match(peers::LineProcess& mcp) {
  for (auto const until = Clock::now() + 120s; Clock::now() < until;) {
    auto answer = mcp.ask(FIND);
    if (!answer) return std::nullopt;
    if (answer->find(ONE_MATCH) != std::string::npos) return answer;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_FindOneMatchThroughRunningDesktop(benchmark::State& state) {
  std::string why_not;
  auto x_server = support::XServer::start(why_not, "1280x800");
  if (!x_server) return state.SkipWithError(("no X server: " + why_not).c_str());

  Home real;
  {
    // The vault's and the client's keys are protected under the device's state folder.
    support::ScopedEnv state_env("XDG_STATE_HOME", real.state.string());
    auto client = peers::write_client_key(real.data, "default", 1);
    if (!make_vault(real.data)) return state.SkipWithError("the vault could not be made");
    broker::save_clients(real.data / broker::CLIENTS_FILE,
                         std::vector<broker::Client>{{"Bench agent", "bench machine", sign::public_key_hex(client), 1}});
  }
  DesktopProgram desktop(real);
  if (!unlock(desktop)) return state.SkipWithError("the desktop's window never showed");
  peers::LineProcess through_desktop(KELVANE_MCP_PROGRAM, {}, real.environment());
  if (!through_desktop.ask(INITIALIZE)) return state.SkipWithError("kelvane-mcp did not answer initialize");
  auto const answer = first_match(through_desktop);
  if (!answer) return state.SkipWithError("the desktop never answered with the one match");

  Home fake;
  {
    support::ScopedEnv state_env("XDG_STATE_HOME", fake.state.string());
    peers::write_client_key(fake.data, "default", 1);
  }
  auto fake_desktop = std::move(*peers::FakeDesktop::start(fake.data));
  // The reply the desktop gives, byte for byte but for the item's id.
  fake_desktop->set_default(peers::reply_step(
      true,
      "1 item(s). Use the item reference with kelvane_http, or with kelvane_run where \"use\" lists run.",
      R"([{"hosts":"api-5000.example","item":"01HZZZZZZZZZZZZZZZZZZZZZZZ","title":"Azure DevOps","use":["http","run"]}])"));
  peers::LineProcess through_fake(KELVANE_MCP_PROGRAM, {}, fake.environment());
  if (!through_fake.ask(INITIALIZE)) return state.SkipWithError("kelvane-mcp did not answer initialize");

  std::vector<double> desktop_ms, fake_ms;
  auto timed = [](peers::LineProcess& mcp, std::vector<double>& into) {
    auto const sent = Clock::now();
    auto reply = mcp.ask(FIND);
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    return reply;
  };
  for (auto _ : state) {
    auto reply = timed(through_desktop, desktop_ms);
    if (!reply || reply->find(ONE_MATCH) == std::string::npos) return state.SkipWithError("the find failed");
    state.SetIterationTime(desktop_ms.back() / 1000);
    if (!timed(through_fake, fake_ms)) return state.SkipWithError("the find through the fake desktop failed");
  }
  state.counters["desktop_median_ms"] = median(desktop_ms);
  state.counters["fake_desktop_median_ms"] = median(fake_ms);
  state.counters["ratio"] = median(desktop_ms) / median(fake_ms);
}
BENCHMARK(BM_FindOneMatchThroughRunningDesktop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
