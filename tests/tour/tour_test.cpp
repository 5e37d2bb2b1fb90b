// The tour: Kelvane's story from a fresh start, told by its real programs. The desktop program
// `kelvane` runs on a private X server with a data folder of its own; the test is its owner,
// who reads the window and answers with the keyboard and the mouse, and the AI agent, which is
// the official MCP SDK client speaking to `kelvane-mcp`. A picture of the window is saved at
// every step, in the folder the test prints first.
//
// The window is read as a person reads it: its pixels, with the words recognised in them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "kelvane/json/json.hpp"
#include "kelvane/support/png_snapshot.hpp"
#include "kelvane/support/temp_dir.hpp"
#include "kelvane/support/xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace kelvane::tour {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view EMAIL = "owner@example.com";
constexpr std::string_view PASSWORD = "correct horse battery staple";
constexpr std::string_view SERVICE_PASSWORD = "tour-Secret-8842";

// A word the engine found on the screen, where it is in window pixels.
struct Word {
  std::string text;
  int x0, y0, x1, y1;
  int line;
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

// What one look at the window saw.
struct Screen {
  std::vector<Word> words;
  std::string text;  // the words, one line each, in reading order
  bool shows(std::string_view phrase) const;
  // The last line that holds it when last_match (a button below a title that names it).
  std::optional<Word> find(std::string_view phrase, bool last_match = false) const;
};

// A program the tour started; ended with SIGTERM, then SIGKILL, when the tour is done with it.
class Process {
 public:
  Process(std::vector<std::string> argv, bool talk);
  ~Process();
  Process(Process const&) = delete;
  Process& operator=(Process const&) = delete;

  bool started() const { return pid_ > 0; }
  void write_line(std::string_view line);
  void close_input();
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffered_;
};

std::string item_id_in(std::string_view answer);
std::vector<uint8_t> ink_image(std::vector<uint32_t> const& pixels, int w, int h);

// A tool call's answer as the agent got it.
struct Answer {
  bool is_error = true;
  std::string text;
};

class Tour : public support::XServerTest {
 protected:
  Tour() : XServerTest("1400x900") {}
  void SetUp() override;
  void TearDown() override;

  // The owner's side.
  void start_desktop();
  Screen look(std::string_view step);
  void read_words(std::vector<uint8_t> const& grey, int w, int h, Screen& seen);
  Screen wait_for_text(std::string_view phrase, std::string_view step, std::chrono::milliseconds limit = 60s);
  void click_text(std::string_view phrase, std::string_view step);
  void click_at(int x, int y);
  void scroll_to_text(std::string_view phrase, std::string_view step);
  void click_toggle_of(std::string_view phrase, std::string_view step);
  void type(std::string_view text);
  void press(KeySym key, bool control = false);

  // The agent's side.
  void pair_agent();
  void start_agent();
  void ask_agent(std::string_view call);
  void report_through_hook(std::string_view event);

  // What the product wrote.
  bool audit_log_holds(std::string_view text) const;
  template <class Done>
  static bool wait_for_file(Done done, std::chrono::milliseconds limit);
  Answer agent_answer(std::chrono::milliseconds limit = 120s);

  std::filesystem::path data() const { return home_.path / "data"; }

  support::TempDir home_;
  std::filesystem::path pictures_;
  std::vector<std::unique_ptr<support::ScopedEnv>> env_;
  std::unique_ptr<Process> desktop_;
  std::unique_ptr<Process> agent_;
  ::Window window_ = 0;
  int shots_ = 0;
  std::string last_step_;
  std::unique_ptr<tesseract::TessBaseAPI> reader_;
};

// ---------------------------------------------------------------------------------------------
// The story.

TEST_F(Tour, TheProductsStory) {
  // 1. A first start: a fresh data folder, so Kelvane asks for a new vault.
  start_desktop();
  wait_for_text("Create your vault", "first-start");

  // 2. The owner types an email address and the account password twice, and presses Enter.
  type(EMAIL);
  press(XK_Tab);
  type(PASSWORD);
  press(XK_Tab);
  type(PASSWORD);
  press(XK_Return);
  wait_for_text("Save your Secret Key", "secret-key", 120s);

  // 3. With the Secret Key written down, the vault opens on its (empty) main window.
  click_text("I saved it", "secret-key-saved");
  Screen main = wait_for_text("New item", "empty-vault");
  EXPECT_FALSE(main.shows("Save your Secret Key"));

  // 4. A sign-in that AI agents may use, with the owner's approval.
  press('n', true);
  wait_for_text("Sign-in", "new-item-kinds");
  click_text("Sign-in", "new-item-kinds");
  wait_for_text("New sign-in", "new-sign-in");
  type("Tour service");
  press(XK_Tab);
  type("tour-user");
  press(XK_Tab);
  type(SERVICE_PASSWORD);
  Screen editor = look("sign-in-typed");
  EXPECT_FALSE(editor.shows(SERVICE_PASSWORD)) << "the password shows while it is typed";
  scroll_to_text("Let AI agents use this", "agent-policy");
  click_toggle_of("Let AI agents use this", "agent-policy");
  press(XK_Return, true);
  Screen saved = wait_for_text("Tour service", "sign-in-saved");
  EXPECT_FALSE(saved.shows("New sign-in"));

  // 5. kelvane-mcp asks to be paired; the owner sees the card and pairs it.
  std::thread pairing([&] { pair_agent(); });
  wait_for_text("Pair an AI client", "pairing-card");
  click_text("Pair", "pairing-card");
  pairing.join();
  ASSERT_FALSE(HasFatalFailure());

  // 6. The agent looks for the sign-in: it learns the item, never its password.
  start_agent();
  ask_agent(R"({"name":"kelvane_find","arguments":{"query":"Tour","why":"find the tour service"}})");
  Answer const found = agent_answer();
  ASSERT_FALSE(found.is_error) << found.text;
  std::string const& found_text = found.text;
  EXPECT_NE(found_text.find("Tour service"), std::string::npos) << found_text;
  EXPECT_EQ(found_text.find(SERVICE_PASSWORD), std::string::npos) << found_text;

  // 7. The agent asks to run a program with the sign-in; the owner reads the request on screen
  //    and approves it; the program's output reaches the agent with the password hidden.
  std::string const item_id = item_id_in(found_text);
  ASSERT_FALSE(item_id.empty()) << found_text;
  ask_agent(R"({"name":"kelvane_run","arguments":{"item":")" + item_id +
            R"(","argv":["env"],"max_minutes":1,"why":"check the tour service login"}})");
  wait_for_text("An AI agent asks to use Kelvane", "run-request");
  click_text("Approve", "run-request");
  Answer const ran = agent_answer();
  std::string const& ran_text = ran.text;
  ASSERT_FALSE(ran.is_error) << ran_text;
  EXPECT_EQ(ran_text.find(SERVICE_PASSWORD), std::string::npos) << "the agent saw the password: " << ran_text;
  EXPECT_NE(ran_text.find("tour-user"), std::string::npos) << ran_text;
  look("run-approved");

  // 8. Locked, the vault still takes the coding agent's reports of its tool uses; after the
  //    unlock they are in the agent activity log beside the approved run.
  press('l', true);
  wait_for_text("Unlock Kelvane", "locked");
  report_through_hook(R"({"session_id":"tour","cwd":"/tmp","hook_event_name":"PostToolUse","tool_name":"Bash",)"
                      R"("tool_input":{"command":"ls tour-hook-check","description":"list"},)"
                      R"("tool_response":{"stdout":"","stderr":""}})");
  EXPECT_FALSE(audit_log_holds("tour-hook-check")) << "a report was taken in while the vault was locked";
  type(PASSWORD);
  press(XK_Return);
  wait_for_text("New item", "unlocked");
  EXPECT_TRUE(wait_for_file([&] { return audit_log_holds("tour-hook-check"); }, 30s))
      << "the report made while locked never reached the activity log";
  EXPECT_TRUE(audit_log_holds("env")) << "the approved run is not in the activity log";
}

// ---------------------------------------------------------------------------------------------
// The helpers.

// The phrase's letters in a row of one line, spaces aside (the engine sometimes joins or splits
// words); the box around the words that hold them.
std::optional<Word> Screen::find(std::string_view phrase, bool last_match) const {
  std::optional<Word> found;
  // The engine takes a capital I for a small l now and then.
  auto fold = [](char c) { return c == 'l' || c == '|' ? 'I' : c; };
  std::string wanted;
  for (char c : phrase)
    if (c != ' ') wanted += fold(c);
  if (wanted.empty()) return std::nullopt;
  for (std::size_t first = 0; first < words.size();) {
    std::size_t end = first + 1;
    while (end < words.size() && words[end].line == words[first].line) ++end;
    std::string letters;
    std::vector<std::size_t> owner;
    for (std::size_t i = first; i < end; ++i)
      for (char c : words[i].text) letters += fold(c), owner.push_back(i);
    if (auto at = letters.find(wanted); at != std::string::npos) {
      Word box = words[owner[at]];
      Word const& end_word = words[owner[at + wanted.size() - 1]];
      box.x1 = end_word.x1;
      box.y0 = std::min(box.y0, end_word.y0);
      box.y1 = std::max(box.y1, end_word.y1);
      found = box;
      if (!last_match) return found;
    }
    first = end;
  }
  return found;
}

bool Screen::shows(std::string_view phrase) const { return find(phrase).has_value(); }

Process::Process(std::vector<std::string> argv, bool talk) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (talk && ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (in[0] >= 0) {
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
}

Process::~Process() {
  if (to_ >= 0) ::close(to_);
  if (pid_ > 0 && !wait(2s)) {
    ::kill(pid_, SIGTERM);
    if (!wait(10s)) ::kill(pid_, SIGKILL), wait(5s);
  }
  if (from_ >= 0) ::close(from_);
}

void Process::write_line(std::string_view line) {
  std::string const whole = std::string(line) + "\n";
  ASSERT_EQ(::write(to_, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
}

void Process::close_input() {
  if (to_ >= 0) ::close(to_);
  to_ = -1;
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds limit) {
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

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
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

void Tour::SetUp() {
  XServerTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  pictures_ = KELVANE_TOUR_PICTURES;
  std::filesystem::remove_all(pictures_);
  std::filesystem::create_directories(pictures_);
  std::printf("The tour's pictures: %s\n", pictures_.c_str());
  std::filesystem::create_directories(home_.path / "home");
  auto set = [&](std::string name, std::filesystem::path value) {
    env_.push_back(std::make_unique<support::ScopedEnv>(std::move(name), value.string()));
  };
  set("KELVANE_HOME", data());
  set("HOME", home_.path / "home");
  set("XDG_CONFIG_HOME", home_.path / "config");
  set("XDG_STATE_HOME", home_.path / "state");
  set("XDG_RUNTIME_DIR", home_.path / "run");
  set("KELVANE_SCALE", "1");
  set("KELVANE_DARK", "0");
  reader_ = std::make_unique<tesseract::TessBaseAPI>();
  ASSERT_EQ(reader_->Init("/usr/share/tesseract-ocr/5/tessdata", "eng", tesseract::OEM_DEFAULT), 0)
      << "tesseract's English data (tesseract-ocr-eng) is needed to read the window";
  reader_->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
}

void Tour::TearDown() {
  agent_.reset();
  desktop_.reset();
  if (reader_) reader_->End();
}

void Tour::start_desktop() {
  desktop_ = std::make_unique<Process>(std::vector<std::string>{KELVANE_DESKTOP_PROGRAM}, false);
  ASSERT_TRUE(desktop_->started());
  auto const deadline = Clock::now() + 30s;
  while (window_ == 0 && Clock::now() < deadline) {
    ::Window root = 0, parent = 0, *kids = nullptr;
    unsigned count = 0;
    if (XQueryTree(x_.display, DefaultRootWindow(x_.display), &root, &parent, &kids, &count) != 0) {
      for (unsigned i = 0; i < count && window_ == 0; ++i) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(x_.display, kids[i], &name) != 0 && name != nullptr) {
          if (std::string_view(name) == "Kelvane" && XGetWindowAttributes(x_.display, kids[i], &a) != 0 &&
              a.width >= 900 && a.map_state == IsViewable)
            window_ = kids[i];
          XFree(name);
        }
      }
      if (kids != nullptr) XFree(kids);
    }
    if (window_ == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(window_, 0u) << "the main window never showed";
  // No window manager here: the owner's first click gives the window the keyboard.
  XSetInputFocus(x_.display, window_, RevertToParent, CurrentTime);
  XSync(x_.display, False);
}

// The window's pixels, saved as the step's picture, and the words recognised in them.
Screen Tour::look(std::string_view step) {
  XSync(x_.display, False);
  XWindowAttributes a{};
  Screen seen;
  if (XGetWindowAttributes(x_.display, window_, &a) == 0) return seen;
  XImage* image = XGetImage(x_.display, window_, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return seen;
  int const w = a.width, h = a.height;
  std::vector<uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels[static_cast<std::size_t>(y * w + x)] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  std::vector<uint8_t> grey = ink_image(pixels, w, h);
  XDestroyImage(image);
  if (step != last_step_) ++shots_, last_step_ = step;
  char name[160];
  std::snprintf(name, sizeof name, "%02d-%.*s.png", shots_, static_cast<int>(step.size()), step.data());
  EXPECT_TRUE(support::write_png((pictures_ / name).string(), pixels, w, h));

  read_words(grey, w * 2, h * 2, seen);
  return seen;
}

// The window as dark words on light ground, twice the size pixel for pixel (the engine reads
// small print far better so). A coloured ground (a primary button) turns light and the light
// label on it dark: a light pixel with coloured ones on both sides within a stroke's width.
std::vector<uint8_t> ink_image(std::vector<uint32_t> const& pixels, int w, int h) {
  auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * w + x)]; };
  auto coloured = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    uint32_t const p = at(x, y);
    uint32_t const r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
    return std::max({r, g, b}) - std::min({r, g, b}) > 60;
  };
  auto near = [&](int x, int y, int dx, int dy) {
    for (int k = 1; k <= 5; ++k)
      if (coloured(x + dx * k, y + dy * k)) return true;
    return false;
  };
  std::vector<uint8_t> grey(pixels.size() * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t const p = at(x, y);
      uint32_t const r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
      auto luma = static_cast<uint8_t>((r * 30 + g * 59 + b * 11) / 100);
      if (coloured(x, y))
        luma = 255;
      else if (luma > 150 && ((near(x, y, -1, 0) && near(x, y, 1, 0)) || (near(x, y, 0, -1) && near(x, y, 0, 1))))
        luma = static_cast<uint8_t>(255 - luma);
      for (int d = 0; d < 4; ++d) grey[static_cast<std::size_t>((y * 2 + d / 2) * w * 2 + x * 2 + d % 2)] = luma;
    }
  return grey;
}

void Tour::read_words(std::vector<uint8_t> const& grey, int w, int h, Screen& seen) {
  reader_->SetImage(grey.data(), w, h, 1, w);
  reader_->SetSourceResolution(192);
  if (reader_->Recognize(nullptr) != 0) return;
  std::unique_ptr<tesseract::ResultIterator> it(reader_->GetIterator());
  if (!it) return;
  int line = seen.words.empty() ? 0 : seen.words.back().line + 1;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text) continue;
    if (!seen.words.empty() && it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++line;
    Word word{text.get(), 0, 0, 0, 0, line};
    it->BoundingBox(tesseract::RIL_WORD, &word.x0, &word.y0, &word.x1, &word.y1);
    word.x0 /= 2, word.y0 /= 2, word.x1 /= 2, word.y1 /= 2;
    if (!seen.text.empty()) seen.text += !seen.words.empty() && seen.words.back().line == line ? " " : "\n";
    seen.text += word.text;
    seen.words.push_back(std::move(word));
  } while (it->Next(tesseract::RIL_WORD));
}

Screen Tour::wait_for_text(std::string_view phrase, std::string_view step, std::chrono::milliseconds limit) {
  auto const deadline = Clock::now() + limit;
  Screen seen;
  do {
    seen = look(step);
    if (seen.shows(phrase)) return seen;
    std::this_thread::sleep_for(200ms);
  } while (Clock::now() < deadline);
  ADD_FAILURE() << "\"" << phrase << "\" never showed at step " << step << "; the window read:\n" << seen.text;
  return seen;
}

void Tour::click_text(std::string_view phrase, std::string_view step) {
  Screen seen = wait_for_text(phrase, step);
  std::optional<Word> word = seen.find(phrase, true);
  ASSERT_TRUE(word.has_value()) << "no \"" << phrase << "\" to click at step " << step << ":\n" << seen.text;
  click_at(word->cx(), word->cy());
}

// The wheel turned down over the middle of the window until the phrase shows.
void Tour::scroll_to_text(std::string_view phrase, std::string_view step) {
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(x_.display, window_, &a), 0);
  for (int turn = 0; turn < 30; ++turn) {
    if (look(step).shows(phrase)) return;
    int root_x = 0, root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(x_.display, window_, DefaultRootWindow(x_.display), a.width / 2, a.height / 2, &root_x,
                          &root_y, &child);
    XTestFakeMotionEvent(x_.display, -1, root_x, root_y, CurrentTime);
    for (int notch = 0; notch < 3; ++notch) {
      XTestFakeButtonEvent(x_.display, 5, True, CurrentTime);
      XTestFakeButtonEvent(x_.display, 5, False, CurrentTime);
    }
    XSync(x_.display, False);
    std::this_thread::sleep_for(150ms);
  }
  ADD_FAILURE() << "\"" << phrase << "\" never scrolled into view at step " << step;
}

// The switch at the right end of the phrase's line: the last coloured or bordered thing there.
void Tour::click_toggle_of(std::string_view phrase, std::string_view step) {
  Screen seen = wait_for_text(phrase, step);
  std::optional<Word> label = seen.find(phrase);
  ASSERT_TRUE(label.has_value());
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(x_.display, window_, &a), 0);
  int const y = label->cy();
  XImage* row = XGetImage(x_.display, window_, 0, y, static_cast<unsigned>(a.width), 1, AllPlanes, ZPixmap);
  ASSERT_NE(row, nullptr);
  // The switch is the rightmost run of pixels unlike the card's ground before the card's edge.
  uint32_t const ground = static_cast<uint32_t>(XGetPixel(row, label->x1 + 8, 0)) & 0xFFFFFF;
  int right = -1;
  for (int x = label->x1 + 8; x < a.width; ++x) {
    uint32_t const p = static_cast<uint32_t>(XGetPixel(row, x, 0)) & 0xFFFFFF;
    if (p != ground && right >= 0 && x - right > 60) break;  // past the switch: the card's edge
    if (p != ground) right = x;
  }
  XDestroyImage(row);
  ASSERT_GT(right, 0) << "no switch beside \"" << phrase << "\"";
  click_at(right - 12, y);
}

void Tour::click_at(int x, int y) {
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(x_.display, window_, &a), 0);
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(x_.display, window_, DefaultRootWindow(x_.display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(x_.display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(x_.display, 1, True, CurrentTime);
  XTestFakeButtonEvent(x_.display, 1, False, CurrentTime);
  XSync(x_.display, False);
}

void Tour::press(KeySym key, bool control) {
  KeyCode const code = XKeysymToKeycode(x_.display, key);
  KeyCode const ctrl = XKeysymToKeycode(x_.display, XK_Control_L);
  if (control) XTestFakeKeyEvent(x_.display, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(x_.display, code, True, CurrentTime);
  XTestFakeKeyEvent(x_.display, code, False, CurrentTime);
  if (control) XTestFakeKeyEvent(x_.display, ctrl, False, CurrentTime);
  XSync(x_.display, False);
}

// Printable ASCII, with Shift where the keyboard map puts the character on a shifted level.
void Tour::type(std::string_view text) {
  KeyCode const shift = XKeysymToKeycode(x_.display, XK_Shift_L);
  for (char c : text) {
    KeySym const sym = c == ' ' ? XK_space : static_cast<KeySym>(static_cast<unsigned char>(c));
    KeyCode const code = XKeysymToKeycode(x_.display, sym);
    ASSERT_NE(code, 0) << "no key types '" << c << "'";
    bool const shifted = XkbKeycodeToKeysym(x_.display, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(x_.display, shift, True, CurrentTime);
    XTestFakeKeyEvent(x_.display, code, True, CurrentTime);
    XTestFakeKeyEvent(x_.display, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(x_.display, shift, False, CurrentTime);
  }
  XSync(x_.display, False);
}

void Tour::pair_agent() {
  Process pair({KELVANE_MCP_PROGRAM, "pair", "--client", "claude-code", "--name", "Tour agent"}, true);
  ASSERT_TRUE(pair.started());
  EXPECT_EQ(pair.wait(120s), 0) << "kelvane-mcp pair did not end paired";
}

void Tour::start_agent() {
  agent_ = std::make_unique<Process>(
      std::vector<std::string>{KELVANE_NODE_PROGRAM, KELVANE_TOUR_AGENT, KELVANE_MCP_PROGRAM, "--client", "claude-code"},
      true);
  ASSERT_TRUE(agent_->started());
  auto ready = agent_->read_line(60s);
  ASSERT_TRUE(ready.has_value()) << "the MCP client never connected";
}

void Tour::ask_agent(std::string_view call) { agent_->write_line(call); }

// The coding agent's hook after one tool use: the event on standard input, paired as the
// agent host's client.
void Tour::report_through_hook(std::string_view event) {
  Process hook({KELVANE_HOOK_PROGRAM}, true);
  ASSERT_TRUE(hook.started());
  hook.write_line(event);
  hook.close_input();
  EXPECT_EQ(hook.wait(60s), 0);
}

bool Tour::audit_log_holds(std::string_view text) const {
  std::ifstream in(data() / "AGENT-AUDIT.LOG");
  std::stringstream all;
  all << in.rdbuf();
  return all.str().find(text) != std::string::npos;
}

template <class Done>
bool Tour::wait_for_file(Done done, std::chrono::milliseconds limit) {
  auto const deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The item id in kelvane_find's answer: the value of its first "id".
std::string item_id_in(std::string_view answer) {
  auto const at = answer.find("\"id\"");
  if (at == std::string_view::npos) return {};
  auto const open = answer.find('"', answer.find(':', at) + 1);
  auto const close = answer.find('"', open + 1);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return std::string(answer.substr(open + 1, close - open - 1));
}

Answer Tour::agent_answer(std::chrono::milliseconds limit) {
  Answer answer;
  auto line = agent_->read_line(limit);
  if (!line) {
    ADD_FAILURE() << "the agent got no answer";
    return answer;
  }
  auto parsed = kelvane::json::parse(*line);
  auto const* object = parsed ? std::get_if<kelvane::json::Object>(&parsed->data) : nullptr;
  if (object == nullptr) {
    ADD_FAILURE() << "the agent printed " << *line;
    return answer;
  }
  if (auto const* error = kelvane::json::find(*object, "isError")) answer.is_error = std::get<bool>(error->data);
  if (auto const* text = kelvane::json::find(*object, "text")) answer.text = std::get<std::string>(text->data);
  return answer;
}

}  // namespace
}  // namespace kelvane::tour
