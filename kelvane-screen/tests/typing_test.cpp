#include "kelvane/screen/typing.hpp"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <future>
#include <thread>
#include <vector>

#include "kelvane/core/text.hpp"
#include "kelvane/screen/automation.hpp"
#include "scripted_automation.hpp"
#include "kelvane/support/key_presses.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {
namespace {

using screen::WindowHandle;

class ScreenTyping : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    window_.emplace(x_.display, 10, 10, 200, 100, "typing target");
    window_->activate();
  }
  void TearDown() override { window_.reset(); }

  WindowHandle target() const { return WindowHandle{window_->id()}; }

  // Runs the typing on its own thread while this one reads what the window receives, the way
  // an application does: a changed keyboard map is read at once, before the next key.
  template <typename Action>
  auto type_and_read(Action action) {
    auto running = std::async(std::launch::async, action);
    std::vector<Press> presses;
    auto read_pending = [&] { read_presses(x_.display, presses); };
    while (running.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) read_pending();
    XSync(x_.display, False);
    read_pending();
    return std::pair{running.get(), presses};
  }

  std::vector<KeySym> keyboard_map() {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(x_.display, &min, &max);
    KeySym* syms = XGetKeyboardMapping(x_.display, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<KeySym> map(syms, syms + static_cast<std::size_t>(max - min + 1) * per);
    XFree(syms);
    return map;
  }

  int free_key_codes() {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(x_.display, &min, &max);
    KeySym* syms = XGetKeyboardMapping(x_.display, static_cast<KeyCode>(min), max - min + 1, &per);
    int count = 0;
    for (int code = 0; code <= max - min; ++code) {
      bool empty = true;
      for (int level = 0; level < per; ++level) empty = empty && syms[code * per + level] == NoSymbol;
      count += empty;
    }
    XFree(syms);
    return count;
  }

  std::optional<TestWindow> window_;
};

TEST_F(ScreenTyping, TypesEveryKindOfCharacter) {
  std::vector<KeySym> const map_before = keyboard_map();
  struct Case {
    std::string text;
    std::vector<Press> expected;
  } const cases[] = {
      {"aZ9 !~", presses_of("aZ9 !~")},                     // plain and shifted keys
      {"pé", {{'p'}, {XK_eacute}}},                         // é is on no key of a US map
      {"€\U0001F600", {{0x10020AC}, {0x101F600}}},          // Unicode keysyms, one outside the basic plane
      {"x\ty\n", {{'x'}, {XK_Tab}, {'y'}, {XK_Return}}},
      {"éé", {{XK_eacute}, {XK_eacute}}},                   // one remapped key serves both
      {"", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    auto [result, presses] = type_and_read([&] { return screen::type_text(target(), c.text); });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(presses, c.expected);
    EXPECT_EQ(keyboard_map(), map_before);  // every borrowed key is empty again
  }
}

TEST_F(ScreenTyping, MoreForeignCharactersThanFreeKeys) {
  int const free_keys = free_key_codes();
  ASSERT_GT(free_keys, 0);
  std::string text;
  std::vector<Press> expected;
  // Cyrillic letters from U+0430 on: none is on a US map.
  for (int i = 0; i < free_keys + 2; ++i) {
    char32_t const c = 0x430 + static_cast<char32_t>(i);
    char encoded[4];
    text.append(encoded, kelvane::text::encode_utf8(c, encoded));
    expected.push_back({static_cast<KeySym>(0x01000000 | c)});
  }
  text += "q";
  expected.push_back({'q'});
  std::vector<KeySym> const map_before = keyboard_map();
  auto [result, presses] = type_and_read([&] { return screen::type_text(target(), text); });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(presses, expected);
  EXPECT_EQ(keyboard_map(), map_before);
}

// Text that needs more borrowed keys than there are is typed in stretches with a pause
// between them; a window that leaves the front during a pause gets nothing more.
TEST_F(ScreenTyping, StopsBetweenStretchesWhenTheWindowLeavesTheFront) {
  int const free_keys = free_key_codes();
  ASSERT_GT(free_keys, 0);
  std::string text;
  std::vector<Press> first_stretch;
  for (int i = 0; i < free_keys + 2; ++i) {
    char32_t const c = 0x430 + static_cast<char32_t>(i);
    char encoded[4];
    text.append(encoded, kelvane::text::encode_utf8(c, encoded));
    if (i < free_keys) first_stretch.push_back({static_cast<KeySym>(0x01000000 | c)});
  }
  TestWindow other(x_.display, 300, 10, 100, 100, "other");
  window_->activate();
  std::vector<KeySym> const map_before = keyboard_map();
  Window const other_id = other.id();
  auto [result, presses] = type_and_read([&] {
    std::thread thief([other_id] {
      std::this_thread::sleep_for(screen::KEY_MAP_SETTLE_TIME / 2);
      TestDisplay own;
      if (own.open()) TestWindow::set_active_window(own.display, other_id);
    });
    auto typed = screen::type_text(target(), text);
    thief.join();
    return typed;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), screen::NOT_IN_FRONT);
  EXPECT_EQ(presses, first_stretch);
  EXPECT_EQ(keyboard_map(), map_before);
}

TEST_F(ScreenTyping, NothingIsSentToAWindowNotInFront) {
  TestWindow other(x_.display, 300, 10, 100, 100, "other");
  other.activate();
  auto [typed, typed_presses] = type_and_read([&] { return screen::type_text(target(), "secret"); });
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error(), screen::NOT_IN_FRONT);
  auto [tab, tab_presses] = type_and_read([&] { return screen::press_tab(target()); });
  ASSERT_FALSE(tab.has_value());
  EXPECT_EQ(tab.error(), screen::NOT_IN_FRONT_FOR_TAB);
  // The other window has the focus: it would have seen anything that was sent.
  XSync(x_.display, False);
  EXPECT_EQ(XPending(x_.display), 0);
  EXPECT_TRUE(typed_presses.empty());
  EXPECT_TRUE(tab_presses.empty());
}

TEST_F(ScreenTyping, BadTextTypesNothing) {
  auto [result, presses] = type_and_read([&] { return screen::type_text(target(), "ab\xFF"); });
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().ends_with("Nothing was typed."));
  EXPECT_TRUE(presses.empty());
}

TEST_F(ScreenTyping, SelectAllThenTypeAndTab) {
  auto [result, presses] = type_and_read([&] { return screen::select_all_and_type(target(), "Hi"); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(presses, (std::vector<Press>{{'a', true}, {'H'}, {'i'}}));
  auto [tab, tab_presses] = type_and_read([&] { return screen::press_tab(target()); });
  ASSERT_TRUE(tab.has_value());
  EXPECT_EQ(tab_presses, (std::vector<Press>{{XK_Tab}}));
}

TEST_F(ScreenTyping, CapsLockDoesNotChangeTheText) {
  KeyCode const caps = XKeysymToKeycode(x_.display, XK_Caps_Lock);
  ASSERT_NE(caps, 0);
  XTestFakeKeyEvent(x_.display, caps, True, CurrentTime);
  XTestFakeKeyEvent(x_.display, caps, False, CurrentTime);
  XSync(x_.display, False);
  auto locked = [&] {
    XkbStateRec state{};
    XkbGetState(x_.display, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  };
  ASSERT_TRUE(locked());
  auto [result, presses] = type_and_read([&] { return screen::type_text(target(), "aB"); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(presses, presses_of("aB"));
  EXPECT_TRUE(locked());  // on again, as the user left it
}

class ScreenFill : public ScreenTyping {};

TEST_F(ScreenFill, TypesIntoEachField) {
  struct Case {
    char const* why;
    std::vector<ScriptedEdit> edits;
    char const* user;
    std::vector<int> focused;
    std::vector<Press> typed;
  } const cases[] = {
      {"user and password", {plain("Email"), secret("Password")}, "al", {0, 1},
       {{'a', true}, {'a'}, {'l'}, {'a', true}, {'p'}, {'w'}}},
      {"no user name: only the password", {plain("Email"), secret("Password")}, "", {1}, {{'a', true}, {'p'}, {'w'}}},
      {"no password field: only the user", {plain("Email")}, "al", {0}, {{'a', true}, {'a'}, {'l'}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedAutomation scripted(c.edits);
    screen::Automation const automation = scripted.automation();
    auto [result, presses] =
        type_and_read([&] { return screen::fill_signin(automation, target(), c.user, "pw"); });
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(scripted.focused, c.focused);
    EXPECT_EQ(presses, c.typed);
  }
}

TEST_F(ScreenFill, FailuresStopTheFill) {
  // The window is not in front (and nothing here can bring it there).
  TestWindow other(x_.display, 300, 10, 100, 100, "other");
  other.activate();
  ScriptedAutomation behind({plain("Email"), secret("Password")});
  screen::Automation const behind_automation = behind.automation();
  auto [not_front, none] = type_and_read([&] { return screen::fill_signin(behind_automation, target(), "al", "pw"); });
  ASSERT_FALSE(not_front.has_value());
  EXPECT_EQ(not_front.error(), screen::NOT_IN_FRONT);
  EXPECT_TRUE(behind.focused.empty());
  window_->activate();

  // The window loses the front while the fill waits for it.
  ScriptedAutomation losing({plain("Email"), secret("Password")});
  screen::Automation const losing_automation = losing.automation();
  Window const other_id = other.id();
  auto [lost, lost_typed] = type_and_read([&] {
    std::thread thief([other_id] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      TestDisplay own;
      if (own.open()) TestWindow::set_active_window(own.display, other_id);
    });
    auto result = screen::fill_signin(losing_automation, target(), "al", "pw");
    thief.join();
    return result;
  });
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error(), screen::NOT_IN_FRONT);
  EXPECT_TRUE(lost_typed.empty());
  EXPECT_TRUE(losing.focused.empty());
  window_->activate();

  // The password field refuses the focus after the user name was typed.
  ScriptedEdit stubborn = secret("Password");
  stubborn.focus_fails = true;
  ScriptedAutomation refusing({plain("Email"), stubborn});
  screen::Automation const refusing_automation = refusing.automation();
  auto [refused, typed] = type_and_read([&] { return screen::fill_signin(refusing_automation, target(), "al", "pw"); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the control refused the focus.");
  EXPECT_EQ(typed, (std::vector<Press>{{'a', true}, {'a'}, {'l'}}));
}

}  // namespace
}  // namespace kelvane::support
