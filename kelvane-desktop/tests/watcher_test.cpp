#include "kelvane/desktop/watcher.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kelvane::main {
namespace {

constexpr uint32_t OWN_PID = 100;
constexpr uint32_t BROWSER_PID = 200;
constexpr uint32_t REMOTE_PID = 300;

// A screen the test scripts: what is in front, what each window's controls and pixels show,
// and how often each reading ran.
struct ScriptedScreen {
  std::optional<screen::WindowInfo> front;
  std::map<uint64_t, std::optional<screen::BrowserFields>> controls;
  std::map<uint64_t, std::vector<uint8_t>> pixels;
  std::vector<std::string> ocr_lines;
  int control_reads = 0;
  int ocr_runs = 0;

  void show(uint64_t window, uint32_t pid, std::string title) {
    front = screen::WindowInfo{screen::WindowHandle{window}, pid, std::move(title), {}};
  }

  ScreenReader reader() {
    return ScreenReader{
        [](void* c) { return self(c).front; },
        [](void* c, screen::WindowHandle w) -> std::optional<screen::BrowserFields> {
          ++self(c).control_reads;
          auto found = self(c).controls.find(w.id);
          return found == self(c).controls.end() ? std::nullopt : found->second;
        },
        [](void*, uint32_t pid) { return pid == REMOTE_PID; },
        [](void* c, screen::WindowHandle w) -> std::optional<screen::WindowCapture> {
          auto found = self(c).pixels.find(w.id);
          if (found == self(c).pixels.end()) return std::nullopt;
          return screen::WindowCapture{2, static_cast<int32_t>(found->second.size() / 8), found->second};
        },
        [](void* c, int32_t, int32_t, std::vector<uint8_t>) -> std::expected<std::vector<std::string>, screen::OcrError> {
          ++self(c).ocr_runs;
          return self(c).ocr_lines;
        },
        this};
  }

 private:
  static ScriptedScreen& self(void* c) { return *static_cast<ScriptedScreen*>(c); }
};

screen::BrowserFields form(std::optional<std::string> address, bool password = true, bool user = true) {
  return screen::BrowserFields{std::move(address), password, user};
}

class Watcher : public testing::Test {
 protected:
  Watcher() { state_.own_process = OWN_PID; }

  std::optional<std::optional<ScreenInfo>> step() { return watcher_step(state_, flags_, reader_, now_ms_); }

  ScriptedScreen screen_;
  ScreenReader reader_ = screen_.reader();
  WatcherFlags flags_;
  WatcherState state_;
  int64_t now_ms_ = 50'000;
};

TEST_F(Watcher, FirstFindingIsPostedThenOnlyChanges) {
  // Nothing in front: no finding, and nothing posted either (the last value stays).
  EXPECT_FALSE(step().has_value());
  screen_.show(1, BROWSER_PID, "News");
  auto first = step();
  ASSERT_TRUE(first.has_value());  // the first finding always, even none
  EXPECT_FALSE(first->has_value());
  EXPECT_FALSE(step().has_value());

  screen_.controls[2] = form("https://login.example.com/path?x=1");
  screen_.show(2, BROWSER_PID, "Sign in");
  auto found = step();
  ASSERT_TRUE(found && found->has_value());
  ScreenInfo const& info = **found;
  EXPECT_EQ(info.host, "login.example.com");
  EXPECT_EQ(info.window.id, 2u);
  EXPECT_FALSE(info.from_pixels);
  EXPECT_TRUE(info.has_password && info.has_user);
  EXPECT_FALSE(info.wants_code);
  EXPECT_TRUE(info.words.empty());
  now_ms_ += 1000;
  EXPECT_FALSE(step().has_value());  // the same finding is not posted again

  // The program's own window in front: nothing is posted, the bar keeps what it had.
  screen_.show(3, OWN_PID, "Kelvane");
  now_ms_ += 1000;
  EXPECT_FALSE(step().has_value());
  screen_.show(2, BROWSER_PID, "Sign in");
  now_ms_ += 1000;
  EXPECT_FALSE(step().has_value());

  // Turning notice off posts none once; turning it on reads again.
  flags_.notice = false;
  auto off = step();
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->has_value());
  EXPECT_FALSE(step().has_value());
  flags_.notice = true;
  EXPECT_TRUE(step().has_value());
}

TEST_F(Watcher, AddressBarHosts) {
  struct Case {
    std::optional<std::string> address;
    std::optional<std::string> host;
  } const cases[] = {
      {std::nullopt, std::nullopt},                          // a password field but no address bar
      {"Search or type", std::nullopt},
      {"  https://Accounts.Example.org:8443/x  ", "accounts.example.org"},
      {"readme.md example.net", "example.net"},              // a file name is no host; the next word is
  };
  uint64_t window = 10;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.address.value_or("(none)"));
    screen_.controls[window] = form(c.address, true, false);
    auto info = read_signin_screen(screen::WindowHandle{window}, BROWSER_PID, "t", true, state_.caches, reader_, now_ms_);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->host, c.host);
    ++window;
  }
  // Controls without a user or password field are no sign-in screen.
  screen_.controls[99] = form("https://example.com", false, false);
  EXPECT_FALSE(read_signin_screen(screen::WindowHandle{99}, BROWSER_PID, "t", true, state_.caches, reader_, now_ms_));
}

TEST_F(Watcher, ControlReadingsAreReusedForTwoSecondsWhileTheTitleStays) {
  screen_.controls[5] = form("https://example.com");
  auto read = [&](std::string const& title) {
    return read_signin_screen(screen::WindowHandle{5}, BROWSER_PID, title, true, state_.caches, reader_, now_ms_);
  };
  ASSERT_TRUE(read("Sign in"));
  EXPECT_EQ(screen_.control_reads, 1);
  now_ms_ += 1999;  // one whole second: reused
  ASSERT_TRUE(read("Sign in"));
  EXPECT_EQ(screen_.control_reads, 1);
  ASSERT_TRUE(read("Sign in - other tab"));  // a title change is read at once
  EXPECT_EQ(screen_.control_reads, 2);
  now_ms_ += 2000;  // two whole seconds since: read again
  ASSERT_TRUE(read("Sign in - other tab"));
  EXPECT_EQ(screen_.control_reads, 3);
}

TEST_F(Watcher, PixelWindowsAreRecognisedOnlyWhenTheirPictureChangedAndNotTooOften) {
  screen_.ocr_lines = {"Sign in to Example", "Email: Ann@example.com", "Password", "example.com"};
  screen_.pixels[7] = std::vector<uint8_t>(64, 0x10);
  auto read = [&](uint32_t pid = REMOTE_PID) {
    return read_signin_screen(screen::WindowHandle{7}, pid, "Remote", flags_.read_pixels.load(), state_.caches, reader_,
                              now_ms_);
  };
  auto info = read();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->from_pixels);
  EXPECT_EQ(info->words, std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(info->host, "example.com");
  EXPECT_TRUE(info->has_password && info->has_user);
  EXPECT_EQ(screen_.ocr_runs, 1);

  screen_.pixels[7][7] = 0x11;  // a sampled byte: the picture changed
  now_ms_ += 2999;              // but the last recognition is only two whole seconds old
  ASSERT_TRUE(read());
  EXPECT_EQ(screen_.ocr_runs, 1);
  now_ms_ += 1;  // three seconds: recognised again
  ASSERT_TRUE(read());
  EXPECT_EQ(screen_.ocr_runs, 2);

  now_ms_ += 10'000;
  ASSERT_TRUE(read());  // an unchanged picture is never recognised twice
  EXPECT_EQ(screen_.ocr_runs, 2);

  screen_.pixels[7][8] = 0x99;  // a byte the sample skips: the same hash
  now_ms_ += 5000;
  ASSERT_TRUE(read());
  EXPECT_EQ(screen_.ocr_runs, 2);

  // Not a remote-control client, or pixels not allowed: never a finding.
  EXPECT_FALSE(read(BROWSER_PID));
  flags_.read_pixels = false;
  EXPECT_FALSE(read());

  // Recognised text that is no sign-in screen.
  flags_.read_pixels = true;
  screen_.ocr_lines = {"Quarterly report"};
  screen_.pixels[7][0] = 0x55;
  now_ms_ += 5000;
  EXPECT_FALSE(read());
}

TEST_F(Watcher, CodeScreensFromPixels) {
  screen_.ocr_lines = {"Enter the code from your authenticator", "Verification code"};
  screen_.pixels[8] = std::vector<uint8_t>(64, 1);
  auto info = read_signin_screen(screen::WindowHandle{8}, REMOTE_PID, "Remote", true, state_.caches, reader_, now_ms_);
  // Code words alone, with no sign-in, user or password word, make no sign-in screen.
  EXPECT_FALSE(info.has_value());
  screen_.ocr_lines = {"Sign in", "Verification code"};
  screen_.pixels[8][0] = 2;
  now_ms_ += 5000;
  info = read_signin_screen(screen::WindowHandle{8}, REMOTE_PID, "Remote", true, state_.caches, reader_, now_ms_);
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->wants_code);
}

TEST_F(Watcher, TheSixtyFifthWindowEmptiesItsCache) {
  for (uint64_t w = 1; w <= 64; ++w) {
    screen_.controls[w] = form("https://example.com");
    screen_.show(w, BROWSER_PID, "Sign in " + std::to_string(w));
    step();
  }
  EXPECT_EQ(state_.caches.automation.size(), 64u);
  screen_.show(1, BROWSER_PID, "Sign in 1");
  step();
  EXPECT_EQ(state_.caches.automation.size(), 64u);  // a window read before takes no new place
  screen_.show(65, BROWSER_PID, "Sign in 65");
  step();
  EXPECT_TRUE(state_.caches.automation.empty());
  EXPECT_TRUE(state_.caches.pixels.empty());
}

TEST(WatcherHash, SamplesEverySeventhByte) {
  std::vector<uint8_t> bytes(15, 0);
  uint64_t const base = sampled_pixel_hash(bytes);
  EXPECT_EQ(sampled_pixel_hash({}), 0xcbf29ce484222325ull);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> changed = bytes;
    changed[i] = 1;
    SCOPED_TRACE(i);
    EXPECT_EQ(sampled_pixel_hash(changed) != base, i % 7 == 0);
  }
  // FNV-1a of the single byte "a".
  uint8_t const a = 'a';
  EXPECT_EQ(sampled_pixel_hash(std::span<uint8_t const>(&a, 1)), 0xaf63dc4c8601ec8cull);
}

}  // namespace
}  // namespace kelvane::main
