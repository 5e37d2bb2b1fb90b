// The tour: Kelvane's story from a fresh start, told by its real programs. The desktop program
// `kelvane` runs on a private X server with a data folder of its own; the test is its owner,
// who answers with the keyboard and the mouse, and the AI agent, which is the official MCP SDK
// client speaking to `kelvane-mcp`. A second desktop, another device of the same owner, signs in
// to the account through the test sync server; the Vetora service is the fake one. A picture of
// the window is saved at every step, in the folder the test prints first.
//
// Where to click comes from the test build's frame record (the screen, page, mode and hit
// regions of the last drawn frame, see the desktop's test_seam.hpp): the owner presses the
// region of a named action, never a guessed spot. What happened is read from what the programs
// wrote: the record, AGENT-AUDIT.LOG, SYNC.JSON, the agent's answers and the services' logs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/json/json.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/peers/sync_server.hpp"
#include "kelvane/peers/vetora_service.hpp"
#include "kelvane/support/png_snapshot.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/tls_peer.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/ui/codes.hpp"
#include "kelvane/vetora/reporter.hpp"

// Xlib defines names such as None and Success as macros: after the project's headers.
#include "kelvane/support/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace kelvane::tour {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ui::ActionKind;
using ui::FieldId;

constexpr std::string_view EMAIL = "owner@example.com";
constexpr std::string_view PASSWORD = "correct horse battery staple";
constexpr std::string_view SERVICE_PASSWORD = "tour-Secret-8842";
constexpr uint8_t BAR_SAVE = 6;  // the sign-in bar's "Save" on a save prompt

// ---------------------------------------------------------------------------------------------
// What the programs wrote.

std::string read_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True once done() holds, polling, or false at the deadline.
bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit) {
  auto const deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct Region {
  ActionKind kind = ActionKind::Nothing;
  int param = 0;
  int x = 0, y = 0, w = 0, h = 0;
};

// The desktop's record of its last drawn frame.
struct Frame {
  uint64_t number = 0;
  int zoom = 4;
  int screen = -1, page = -1, mode = -1;
  bool request = false, notice = false, approval = false;
  bool busy = false;
  int focus = 0;
  int pointer_x = -1, pointer_y = -1;
  std::vector<Region> regions;
  int bar_zoom = 4;
  std::vector<Region> bar;  // kind holds the bar's button code
  std::string text;

  bool is(ui::Screen s) const { return screen == static_cast<int>(s); }
  bool has(ActionKind kind, std::optional<int> param = std::nullopt) const { return find(kind, param).has_value(); }
  std::optional<Region> find(ActionKind kind, std::optional<int> param = std::nullopt) const {
    for (Region const& r : regions)
      if (r.kind == kind && (!param || r.param == *param) && r.w > 0 && r.h > 0) return r;
    return std::nullopt;
  }
  int count(ActionKind kind) const {
    int n = 0;
    for (Region const& r : regions) n += r.kind == kind ? 1 : 0;
    return n;
  }
};

std::optional<Frame> parse_frame(std::string const& text) {
  if (!text.ends_with("end\n")) return std::nullopt;
  Frame frame;
  frame.text = text;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word == "frame") in >> frame.number;
    else if (word == "zoom") in >> frame.zoom;
    else if (word == "screen") in >> frame.screen;
    else if (word == "page") in >> frame.page;
    else if (word == "mode") in >> frame.mode;
    else if (word == "busy") in >> frame.busy;
    else if (word == "pointer") in >> frame.pointer_x >> frame.pointer_y;
    else if (word == "bar-zoom") in >> frame.bar_zoom;
    else if (word == "focus") {
      int index = 0;
      in >> frame.focus >> index;
    } else if (word == "overlays") {
      std::string name;
      int value = 0;
      for (int i = 0; i < 5 && in >> name >> value; ++i) {
        if (name == "notice") frame.notice = value != 0;
        if (name == "request") frame.request = value != 0;
        if (name == "approval") frame.approval = value != 0;
      }
    } else if (word == "region" || word == "bar") {
      Region r;
      int kind = 0;
      if (word == "region") in >> kind >> r.param >> r.x >> r.y >> r.w >> r.h;
      else in >> kind >> r.x >> r.y >> r.w >> r.h;
      r.kind = static_cast<ActionKind>(kind);
      (word == "region" ? frame.regions : frame.bar).push_back(r);
    }
  }
  return frame;
}

// ---------------------------------------------------------------------------------------------
// A program the tour started, with its own environment; ended with SIGTERM, then SIGKILL, when
// the tour is done with it.
class Process {
 public:
  Process(std::vector<std::string> argv, std::vector<std::string> const& env, bool talk) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> whole = env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view const entry(*e);
      std::string_view const name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (auto const& own : env) replaced = replaced || own.starts_with(name);
      if (!replaced) whole.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : whole) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (talk && ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (in[0] >= 0) {
      ::close(in[0]);
      ::close(out[1]);
      to_ = in[1];
      from_ = out[0];
    }
  }
  ~Process() {
    close_input();
    if (pid_ > 0 && !wait(2s)) {
      ::kill(pid_, SIGTERM);
      if (!wait(10s)) ::kill(pid_, SIGKILL), wait(5s);
    }
    if (from_ >= 0) ::close(from_);
  }
  Process(Process const&) = delete;
  Process& operator=(Process const&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  void write(std::string_view text) {
    ASSERT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    auto const deadline = Clock::now() + limit;
    while (true) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t const got = ::read(from_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto const deadline = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

// ---------------------------------------------------------------------------------------------
// One device of the owner: a running `kelvane` with its own data and key folders, its window on
// the shared X server, and its frame record.
class Desktop {
 public:
  Desktop(Display* display, std::filesystem::path home, std::filesystem::path pictures, std::string name)
      : display_(display), home_(std::move(home)), pictures_(std::move(pictures)), name_(std::move(name)) {
    std::filesystem::create_directories(home_ / "home");
    std::filesystem::create_directories(data());
  }

  std::filesystem::path data() const { return home_ / "data"; }
  std::filesystem::path record() const { return home_ / "frame.txt"; }
  // The environment every program of this device runs with.
  std::vector<std::string> env() const {
    return {"KELVANE_HOME=" + data().string(),
            "HOME=" + (home_ / "home").string(),
            "XDG_CONFIG_HOME=" + (home_ / "config").string(),
            "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
            "KELVANE_FRAME_RECORD=" + record().string(),
            // The tour presses through XTEST; the test build then lets those presses pair
            // and approve as the owner's would (the program people run never does).
            "KELVANE_TEST_PROGRAM_PRESSES=person",
            "KELVANE_SCALE=1",
            "KELVANE_DARK=0"};
  }

  void start(std::vector<std::string> extra_env = {}) {
    std::vector<std::string> all = env();
    all.insert(all.end(), extra_env.begin(), extra_env.end());
    process_ = std::make_unique<Process>(std::vector<std::string>{KELVANE_DESKTOP_PROGRAM}, all, false);
    ASSERT_TRUE(process_->started());
    ASSERT_TRUE(wait_until([&] { return (window_ = find_window("Kelvane")) != 0; }, 60s))
        << name_ << ": the main window never showed";
  }
  void stop() { process_.reset(); }

  std::optional<Frame> frame() const { return parse_frame(read_text(record())); }

  // Polls the frame record until the frame satisfies done; a failure names what was awaited.
  Frame wait_for(std::string_view what, std::function<bool(Frame const&)> const& done,
                 std::chrono::milliseconds limit = 60s) {
    std::optional<Frame> seen;
    if (wait_until([&] { return (seen = frame()) && done(*seen); }, limit)) return *seen;
    std::string step = "failed-" + std::string(what);
    std::replace(step.begin(), step.end(), ' ', '-');
    picture(step);
    ADD_FAILURE() << name_ << ": never " << what << "; the last frame:\n" << (seen ? seen->text : "(none)");
    return seen.value_or(Frame{});
  }
  Frame wait_for_screen(ui::Screen screen, std::chrono::milliseconds limit = 60s) {
    return wait_for("showed screen " + std::to_string(static_cast<int>(screen)),
                    [&](Frame const& f) { return f.is(screen) && !f.busy; }, limit);
  }
  Frame wait_for_region(ActionKind kind, std::optional<int> param = std::nullopt, std::chrono::milliseconds limit = 60s) {
    return wait_for("offered action " + std::to_string(static_cast<int>(kind)),
                    [&](Frame const& f) { return f.has(kind, param); }, limit);
  }

  // Every input sent so far is handled once the pointer the program last saw is where the
  // marker move put it: the window's events are handled in order.
  Frame settle() {
    activate();
    int const x = 2 + static_cast<int>(marks_++ % 2);
    move_to(x, 2);
    return wait_for("caught up with the input", [&](Frame const& f) {
      return f.pointer_x == x * 4 / f.zoom && f.pointer_y == 2 * 4 / f.zoom && !f.busy;
    });
  }

  // Presses the region of the named action, as the owner would. A control that gives an agent
  // access or discloses a secret takes a press only once it has stood still on the screen for
  // a moment: the owner looks at it first.
  void click(ActionKind kind, std::optional<int> param = std::nullopt) {
    settle();
    Frame f = wait_for_region(kind, param);
    if (looked_at_first(kind)) {
      std::this_thread::sleep_for(1s);
      f = wait_for_region(kind, param);
    }
    std::optional<Region> r = f.find(kind, param);
    ASSERT_TRUE(r.has_value());
    click_at(window_, (r->x + r->w / 2) * f.zoom / 4, (r->y + r->h / 2) * f.zoom / 4);
  }
  static bool looked_at_first(ActionKind kind) {
    switch (kind) {
      case ActionKind::Approve:
      case ActionKind::SetGrantChoice:
      case ActionKind::ApprovePairing:
      case ActionKind::CopyPassword:
      case ActionKind::CopyCode:
      case ActionKind::CopyField:
      case ActionKind::CopyEditorPassword:
      case ActionKind::CopySecretKey:
      case ActionKind::CopyNewSecretKey:
      case ActionKind::ToggleReveal:
      case ActionKind::ToggleEditorReveal:
      case ActionKind::ToggleFieldReveal: return true;
      default: return false;
    }
  }

  // Turns the wheel over the middle of the window until the action's region shows.
  void scroll_to(ActionKind kind) {
    for (int turn = 0; turn < 20; ++turn) {
      if (settle().has(kind)) return;
      XWindowAttributes a{};
      ASSERT_NE(XGetWindowAttributes(display_, window_, &a), 0);
      move_to(a.width / 2, a.height / 2);
      for (int notch = 0; notch < 3; ++notch) {
        XTestFakeButtonEvent(display_, 5, True, CurrentTime);
        XTestFakeButtonEvent(display_, 5, False, CurrentTime);
      }
      XSync(display_, False);
    }
    ADD_FAILURE() << name_ << ": action " << static_cast<int>(kind) << " never scrolled into view";
  }
  // The agent activity page opens from the AI agents section of Settings.
  void open_activity() {
    click(ActionKind::OpenPage, static_cast<int>(ui::Page::Settings));
    wait_for("opened Settings", [](Frame const& f) { return f.page == static_cast<int>(ui::Page::Settings); });
    scroll_to(ActionKind::OpenActivity);
    click(ActionKind::OpenActivity);
  }
  void click_field(FieldId field) { click(ActionKind::Focus, static_cast<int>(field)); }
  void fill(FieldId field, std::string_view text) {
    click_field(field);
    wait_for("focused field " + std::to_string(static_cast<int>(field)),
             [&](Frame const& f) { return f.focus == static_cast<int>(field); });
    type(text);
  }

  // A button of the sign-in bar, in its own window.
  void click_bar(uint8_t code) {
    Frame const f = wait_for("showed the bar's button " + std::to_string(code), [&](Frame const& frame) {
      for (Region const& r : frame.bar)
        if (static_cast<uint8_t>(r.kind) == code) return true;
      return false;
    });
    ::Window bar = 0;
    ASSERT_TRUE(wait_until([&] { return (bar = find_window("Kelvane sign-in")) != 0; }, 30s)) << "no bar window";
    for (Region const& r : f.bar)
      if (static_cast<uint8_t>(r.kind) == code) {
        XRaiseWindow(display_, bar);
        click_at(bar, (r.x + r.w / 2) * f.bar_zoom / 4, (r.y + r.h / 2) * f.bar_zoom / 4);
        return;
      }
  }

  void type(std::string_view text) {
    activate();
    KeyCode const shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (char c : text) {
      KeySym const sym = c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c));
      KeyCode const code = XKeysymToKeycode(display_, sym);
      ASSERT_NE(code, 0) << "no key types '" << c << "'";
      bool const shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != sym;
      if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    XSync(display_, False);
  }
  void press(KeySym key, bool control = false) {
    activate();
    KeyCode const code = XKeysymToKeycode(display_, key);
    KeyCode const ctrl = XKeysymToKeycode(display_, XK_Control_L);
    if (control) XTestFakeKeyEvent(display_, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, ctrl, False, CurrentTime);
    XSync(display_, False);
  }

  // The window as the owner sees it now, saved as the step's picture.
  void picture(std::string const& step) {
    if (window_ == 0) return;
    settle();
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window_, &a) == 0) return;
    XImage* image = XGetImage(display_, window_, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return;
    std::vector<uint32_t> pixels(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x)
        pixels[static_cast<std::size_t>(y * a.width + x)] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    static int shots = 0;
    char file[200];
    std::snprintf(file, sizeof file, "%02d-%s-%s.png", ++shots, name_.c_str(), step.c_str());
    EXPECT_TRUE(support::write_png((pictures_ / file).string(), pixels, a.width, a.height));
  }

 private:
  // The top-level window of this process with the title; 0 while there is none shown.
  ::Window find_window(std::string_view title) const {
    Atom const pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    ::Window root = 0, parent = 0, *kids = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &kids, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      char* name = nullptr;
      XWindowAttributes a{};
      if (XFetchName(display_, kids[i], &name) == 0 || name == nullptr) continue;
      bool const titled = std::string_view(name) == title;
      XFree(name);
      if (!titled || XGetWindowAttributes(display_, kids[i], &a) == 0 || a.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      if (XGetWindowProperty(display_, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &value) == Success &&
          value != nullptr) {
        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == process_->pid())
          found = kids[i];
        XFree(value);
      }
    }
    if (kids != nullptr) XFree(kids);
    return found;
  }

  // No window manager here: the owner's window is raised and given the keyboard by hand.
  void activate() {
    XRaiseWindow(display_, window_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  void move_to(int x, int y) {
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
    XSync(display_, False);
  }
  void click_at(::Window window, int x, int y) {
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

  Display* display_;
  std::filesystem::path home_, pictures_;
  std::string name_;
  std::unique_ptr<Process> process_;
  ::Window window_ = 0;
  uint64_t marks_ = 0;
};

// A tool call's answer as the agent got it.
struct Answer {
  bool is_error = true;
  std::string text;
};

// The item reference in kelvane_find's answer: the value of its first "item".
std::string item_id_in(std::string_view answer) {
  auto const at = answer.find("\"item\"");
  if (at == std::string_view::npos) return {};
  auto const open = answer.find('"', answer.find(':', at) + 1);
  auto const close = answer.find('"', open + 1);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return std::string(answer.substr(open + 1, close - open - 1));
}

bool has_sync_state(std::filesystem::path const& data) {
  std::error_code ignored;
  for (auto const& entry : std::filesystem::recursive_directory_iterator(data, ignored))
    if (entry.path().filename() == "SYNC.JSON") return true;
  return false;
}

class Tour : public support::XServerTest {
 protected:
  Tour() : XServerTest("1400x900") {}

  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pictures_ = KELVANE_TOUR_PICTURES;
    std::filesystem::remove_all(pictures_);
    std::filesystem::create_directories(pictures_);
    std::printf("The tour's pictures: %s\n", pictures_.c_str());
    std::fflush(stdout);
    peers::ServerOptions options;
    options.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    sync_server_ = std::make_unique<peers::SyncServer>(options);
    ASSERT_TRUE(sync_server_->ready());
    ASSERT_EQ(support::test_pki().error, "");
    vetora_ = std::make_unique<peers::VetoraService>(support::test_pki().server_cert, support::test_pki().server_key,
                                                     support::test_pki().ca_file);
    ASSERT_EQ(vetora_->error(), "");
    laptop_ = std::make_unique<Desktop>(x_.display, home_.path / "laptop", pictures_, "laptop");
    second_ = std::make_unique<Desktop>(x_.display, home_.path / "second", pictures_, "second");
    // Both devices know the owner's sync server.
    for (Desktop* device : {laptop_.get(), second_.get()})
      std::ofstream(device->data() / "SERVER.JSON") << R"({"url":")" << sync_server_->url() << R"(","pins":[]})";
  }

  void TearDown() override {
    agent_.reset();
    second_.reset();
    laptop_.reset();
  }

  // kelvane-mcp pair, run as the owner would in a terminal: it ends once the card is answered.
  std::unique_ptr<Process> start_pairing() {
    return std::make_unique<Process>(
        std::vector<std::string>{KELVANE_MCP_PROGRAM, "pair", "--client", "claude-code", "--name", "Tour agent"},
        laptop_->env(), true);
  }

  void start_agent() {
    agent_ = std::make_unique<Process>(
        std::vector<std::string>{KELVANE_NODE_PROGRAM, KELVANE_TOUR_AGENT, KELVANE_MCP_PROGRAM, "--client", "claude-code"},
        laptop_->env(), true);
    ASSERT_TRUE(agent_->started());
    ASSERT_TRUE(agent_->read_line(60s).has_value()) << "the MCP client never connected";
  }

  void ask_agent(std::string_view call) { agent_->write(std::string(call) + "\n"); }

  Answer agent_answer(std::chrono::milliseconds limit = 120s) {
    Answer answer;
    auto line = agent_->read_line(limit);
    if (!line) {
      ADD_FAILURE() << "the agent got no answer";
      return answer;
    }
    auto parsed = json::parse(*line);
    auto const* object = parsed ? std::get_if<json::Object>(&parsed->data) : nullptr;
    if (object == nullptr) {
      ADD_FAILURE() << "the agent printed " << *line;
      return answer;
    }
    if (auto const* error = json::find(*object, "isError")) answer.is_error = std::get<bool>(error->data);
    if (auto const* text = json::find(*object, "text")) answer.text = std::get<std::string>(text->data);
    return answer;
  }

  // kelvane-hook as the coding agent starts it: the input on standard input; its exit code.
  std::optional<int> run_hook(std::vector<std::string> arguments, std::string_view input,
                              std::string* output = nullptr) {
    arguments.insert(arguments.begin(), KELVANE_HOOK_PROGRAM);
    Process hook(arguments, laptop_->env(), true);
    EXPECT_TRUE(hook.started());
    hook.write(input);
    hook.close_input();
    if (output != nullptr) *output = hook.read_line(60s).value_or("");
    return hook.wait(60s);
  }

  std::string audit_log() const { return read_text(laptop_->data() / "AGENT-AUDIT.LOG"); }
  bool audit_log_holds(std::string_view text) const { return audit_log().find(text) != std::string::npos; }

  // The Bash tool use the coding agent reports after it ran.
  static std::string tool_use(std::string_view command) {
    return R"({"session_id":"tour","cwd":"/tmp","hook_event_name":"PostToolUse","tool_name":"Bash",)"
           R"("tool_input":{"command":")" +
           std::string(command) + R"(","description":"tour"},"tool_response":{"stdout":"","stderr":""}})" + "\n";
  }

  support::TempDir home_;
  std::filesystem::path pictures_;
  std::unique_ptr<peers::SyncServer> sync_server_;
  std::unique_ptr<peers::VetoraService> vetora_;
  std::unique_ptr<Desktop> laptop_;
  std::unique_ptr<Desktop> second_;
  std::unique_ptr<Process> agent_;
};

// ---------------------------------------------------------------------------------------------
// The story.

TEST_F(Tour, TheProductsStory) {
  Desktop& laptop = *laptop_;
  // 1. A first start: a fresh data folder, so Kelvane asks for a new vault.
  laptop.start({"KELVANE_TEST_CA_FILE=" + support::test_pki().ca_file});
  ASSERT_FALSE(HasFatalFailure());
  laptop.wait_for_screen(ui::Screen::CreateVault);
  laptop.picture("first-start");

  // 2. The owner gives an email address and the account password twice, and creates the vault.
  laptop.fill(FieldId::Email, EMAIL);
  laptop.fill(FieldId::Password, PASSWORD);
  laptop.fill(FieldId::PasswordConfirm, PASSWORD);
  laptop.picture("create-vault");
  laptop.click(ActionKind::CreateVault);
  laptop.wait_for_screen(ui::Screen::SaveSecretKey, 120s);
  laptop.picture("secret-key");

  // 3. With the Secret Key written down, the vault opens on its (empty) main window.
  laptop.click(ActionKind::SecretKeySaved);
  Frame const empty = laptop.wait_for_screen(ui::Screen::Main);
  EXPECT_EQ(empty.count(ActionKind::SelectItem), 0);
  laptop.picture("empty-vault");

  // 4. A sign-in that AI agents may use, with the owner's approval.
  laptop.click(ActionKind::NewItem);
  laptop.click(ActionKind::CreateItem, static_cast<int>(item::ItemKind::SignIn));
  laptop.wait_for("opened the editor", [](Frame const& f) { return f.mode == static_cast<int>(ui::Mode::Editor); });
  laptop.fill(FieldId::Title, "Tour service");
  laptop.fill(FieldId::Username, "tour-user");
  laptop.fill(FieldId::ItemPassword, SERVICE_PASSWORD);
  laptop.scroll_to(ActionKind::ToggleAgentAccess);
  laptop.click(ActionKind::ToggleAgentAccess);
  laptop.fill(FieldId::AgentHosts, "tour.example.com");
  laptop.picture("new-sign-in");
  laptop.click(ActionKind::SaveItem);
  laptop.wait_for("saved the sign-in", [](Frame const& f) {
    return f.mode == static_cast<int>(ui::Mode{}) /* none */ && f.count(ActionKind::SelectItem) == 1;
  });
  laptop.picture("sign-in-saved");
  ASSERT_FALSE(HasFatalFailure());

  // 5. kelvane-mcp asks to be paired; the owner compares the code and pairs it on the card.
  {
    std::unique_ptr<Process> pairing = start_pairing();
    ASSERT_TRUE(pairing->started());
    laptop.wait_for_region(ActionKind::ApprovePairing);
    laptop.picture("pairing-card");
    laptop.click(ActionKind::ApprovePairing);
    EXPECT_EQ(pairing->wait(120s), 0) << "kelvane-mcp pair did not end paired";
  }
  ASSERT_FALSE(HasFatalFailure());

  // 6. Locked, the vault still takes the coding agent's reports of its tool uses, and keeps them
  //    for the activity log until the owner unlocks. (A vault made in this run answers agents
  //    only after its first lock and unlock.)
  laptop.click(ActionKind::Lock);
  laptop.wait_for_screen(ui::Screen::Unlock);
  EXPECT_EQ(run_hook({}, tool_use("ls tour-hook-check")), 0);
  EXPECT_FALSE(audit_log_holds("tour-hook-check")) << "a report was taken in while the vault was locked";
  laptop.picture("locked");
  laptop.fill(FieldId::Password, PASSWORD);
  laptop.click(ActionKind::Unlock);
  laptop.wait_for_screen(ui::Screen::Main);
  EXPECT_TRUE(wait_until([&] { return audit_log_holds("tour-hook-check"); }, 30s))
      << "the report made while locked never reached the activity log:\n" << audit_log();
  ASSERT_FALSE(HasFatalFailure());

  // 7. The agent looks for the sign-in: it learns the item, never its password.
  start_agent();
  ASSERT_FALSE(HasFatalFailure());
  ask_agent(R"({"name":"kelvane_find","arguments":{"query":"Tour","why":"find the tour service"}})");
  Answer const found = agent_answer();
  ASSERT_FALSE(found.is_error) << found.text;
  EXPECT_NE(found.text.find("Tour service"), std::string::npos) << found.text;
  EXPECT_EQ(found.text.find(SERVICE_PASSWORD), std::string::npos) << found.text;

  // 8. The agent asks to run a program with the sign-in; the owner sees the request and
  //    approves it; the program's output reaches the agent with the password hidden.
  std::string const item_id = item_id_in(found.text);
  ASSERT_FALSE(item_id.empty()) << found.text;
  std::string const run_call = R"({"name":"kelvane_run","arguments":{"item":")" + item_id +
                               R"(","argv":["/usr/bin/env"],"max_minutes":1,"why":"check the tour service login"}})";
  ask_agent(run_call);
  laptop.wait_for_region(ActionKind::Approve, std::nullopt, 120s);
  laptop.picture("run-request");
  laptop.click(ActionKind::Approve);
  Answer const ran = agent_answer();
  ASSERT_FALSE(ran.is_error) << ran.text;
  EXPECT_EQ(ran.text.find(SERVICE_PASSWORD), std::string::npos) << "the agent saw the password: " << ran.text;
  EXPECT_NE(ran.text.find("tour-user"), std::string::npos) << ran.text;
  laptop.picture("run-approved");
  EXPECT_TRUE(audit_log_holds(R"("run")")) << "the approved run is not in the activity log:\n" << audit_log();

  // 9. The agent activity page lists the run and the report made while locked.
  laptop.open_activity();
  laptop.wait_for("listed the run and the report", [](Frame const& f) {
    return f.page == static_cast<int>(ui::Page::Activity) && f.count(ActionKind::ToggleActivityEntry) >= 2;
  });
  laptop.click(ActionKind::ToggleActivityEntry, 0);
  laptop.picture("activity");
  ASSERT_FALSE(HasFatalFailure());

  // 10. Sync: the owner turns it on with the account password; a second device signs in to the
  //    account with the email, the password and the Secret Key pasted from the first, and the
  //    sign-in arrives there through the sync server.
  laptop.click(ActionKind::OpenPage, static_cast<int>(ui::Page::Settings));
  laptop.click(ActionKind::AskSyncPassword);
  laptop.fill(FieldId::Password, PASSWORD);
  laptop.click(ActionKind::TurnOnSync);
  EXPECT_TRUE(wait_until([&] { return has_sync_state(laptop.data()); }, 120s)) << "sync never turned on";
  laptop.wait_for_region(ActionKind::SyncNow, std::nullopt, 120s);
  laptop.picture("sync-on");

  Desktop& second = *second_;
  second.start();
  ASSERT_FALSE(HasFatalFailure());
  second.wait_for_screen(ui::Screen::CreateVault);
  second.click(ActionKind::ShowSignIn);
  second.wait_for_screen(ui::Screen::AccountSignIn);
  second.fill(FieldId::Email, EMAIL);
  second.fill(FieldId::Password, PASSWORD);
  // The Secret Key comes from the first device's Settings, through the clipboard.
  laptop.scroll_to(ActionKind::CopySecretKey);
  laptop.click(ActionKind::CopySecretKey);
  laptop.settle();
  second.click_field(FieldId::SecretKeyInput);
  second.press(XK_v, true);
  second.picture("sign-in-to-account");
  second.click(ActionKind::SignIn);
  second.wait_for("showed the synced sign-in", [](Frame const& f) {
    return f.is(ui::Screen::Main) && f.count(ActionKind::SelectItem) == 1;
  }, 180s);
  EXPECT_TRUE(has_sync_state(second.data()));
  second.click(ActionKind::SelectItem);
  second.picture("synced");
  second.stop();
  ASSERT_FALSE(HasFatalFailure());

  // 11. Reporting to Vetora: the owner's setup offers the settings item, which the owner saves
  //     from the sign-in bar, and reporting is on; a risky tool use of the coding agent becomes
  //     a notice there; the owner's signed answer in Vetora (a concern) comes back and is noted
  //     beside the entry.
  json::Value const device = vetora_->control("device");
  std::string const settings = "VETORA_URL=" + vetora_->address() + "\nVETORA_SOURCE_KEY=vsk_tour\n" +
                               "VETORA_SOURCE=kelvane\nVETORA_TRUSTED_KEYS=" + peers::text_of(device, "id") + " " +
                               peers::text_of(device, "key") + "\n";
  std::string said;
  std::optional<int> offered;
  std::thread offer([&] { offered = run_hook({"--offer", "vetora"}, settings, &said); });
  laptop.click_bar(BAR_SAVE);
  offer.join();
  EXPECT_EQ(offered, 0) << said;
  EXPECT_TRUE(said.starts_with("saved")) << said;
  laptop.click(ActionKind::OpenPage, static_cast<int>(ui::Page::Settings));
  laptop.scroll_to(ActionKind::ToggleVetora);
  laptop.picture("reporting-on");

  EXPECT_EQ(run_hook({}, tool_use("git push --force origin main")), 0);
  EXPECT_TRUE(wait_until([&] { return audit_log_holds("Reported to Vetora"); }, 60s))
      << "no notice reached the Vetora service:\n" << audit_log();
  std::string sent;
  json::write_value(vetora_->control("log"), sent);
  EXPECT_NE(sent.find("git push --force origin main"), std::string::npos) << sent;

  // The notice as the reporter remembers it: the service's id for it and its content hash,
  // which the service's device signs its answer over.
  std::string notice_id, notice_hash;
  std::filesystem::path const state = reporter::paths(laptop.data(), "VETORA").state;
  EXPECT_TRUE(wait_until([&] {
    reporter::ReporterState const saved = reporter::load_state(state);
    if (saved.raised.empty()) return false;
    notice_id = peers::text_of(saved.raised.front().value, "id");
    notice_hash = peers::text_of(saved.raised.front().value, "hash");
    return true;
  }, 30s)) << read_text(state);
  vetora_->control("decide", R"({"id":")" + notice_id + R"(","content_hash":")" + notice_hash +
                                 R"(","choice":"concern","comment":"No force pushes to main, please."})");
  // The reporter reads the decisions about once a minute.
  EXPECT_TRUE(wait_until([&] { return audit_log_holds("Concern raised in Vetora"); }, 150s))
      << "the signed decision was never applied:\n" << audit_log();
  EXPECT_TRUE(audit_log_holds("No force pushes to main, please.")) << audit_log();
  laptop.open_activity();
  laptop.click(ActionKind::ToggleActivityEntry, 0);
  laptop.picture("concern-from-vetora");
}

}  // namespace
}  // namespace kelvane::tour
