#include "kelvane/platform/shell/events.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <atomic>
#include <thread>

#include "kelvane/support/device_input.hpp"
#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

using Clock = std::chrono::steady_clock;
using shell::EventKind;
using shell::Key;

// A payload that says when it is destroyed, as a reply channel closes when its owner goes.
struct Reply {
  std::shared_ptr<std::atomic<int>> destroyed;
  int value = 0;
  ~Reply() {
    if (destroyed) ++*destroyed;
  }
};

std::unique_ptr<Reply> reply(std::shared_ptr<std::atomic<int>> const& counter, int value) {
  auto made = std::make_unique<Reply>();
  made->destroyed = counter;
  made->value = value;
  return made;
}

using Events = ShellTest;

TEST_F(Events, PostsArriveInOrderWithTheirPayloads) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  shell::EventProxy proxy = shell::event_proxy(*shell_);
  std::thread poster([proxy, destroyed]() mutable {
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(proxy.post(reply(destroyed, i)));
  });
  poster.join();
  for (int i = 1; i <= 3; ++i) {
    auto event = wait_for([](shell::Event const& e) { return e.kind == EventKind::User; });
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->window, 0u);
    EXPECT_EQ(event->user.take<int>(), nullptr);  // asked for the wrong type: refused and kept
    auto payload = event->user.take<Reply>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->value, i);
  }
  EXPECT_EQ(*destroyed, 3);
}

TEST_F(Events, APostAfterTheLoopEndedIsRefusedAndItsPayloadDestroyedAtOnce) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  shell::EventProxy proxy = shell::event_proxy(*shell_);
  // Two still wait in the queue when the loop ends: they go with it.
  ASSERT_TRUE(proxy.post(reply(destroyed, 1)));
  ASSERT_TRUE(proxy.post(reply(destroyed, 2)));
  shell::end_event_loop(*shell_);
  EXPECT_EQ(*destroyed, 2);
  EXPECT_FALSE(proxy.post(reply(destroyed, 3)));
  EXPECT_EQ(*destroyed, 3);  // before post returned
  EXPECT_FALSE(wait_for([](shell::Event const& e) { return e.kind == EventKind::User; }, std::chrono::milliseconds(200)));

  // A copy of the proxy that outlives the shell itself refuses the same way.
  shell::EventProxy late = proxy;
  shell_.reset();
  EXPECT_FALSE(late.post(reply(destroyed, 4)));
  EXPECT_EQ(*destroyed, 4);
}

TEST_F(Events, TheShellGoingDestroysWhatWaits) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  shell::EventProxy proxy = shell::event_proxy(*shell_);
  ASSERT_TRUE(proxy.post(reply(destroyed, 1)));
  shell_.reset();
  EXPECT_EQ(*destroyed, 1);
}

// Posts keep coming all along; a wait that begins once its deadline has passed gives the
// deadline, never one more post. Judged by when each wait began, not by how far apart the ticks
// fell: a busy machine stretches those, while a loop that served posts before a passed deadline
// would show here on any machine.
TEST_F(Events, TheDeadlineHoldsUnderAFloodOfPosts) {
  constexpr auto tick = std::chrono::milliseconds(250);
  std::atomic<bool> stop{false};
  // A thousand posts wait at any moment, well short of a full queue: SDL keeps its error text in
  // a buffer of the posting thread, which it never frees for a thread it did not start, so a
  // refused post would show as a leak on a machine where the flood outruns the loop.
  std::atomic<int> waiting{0};
  shell::EventProxy proxy = shell::event_proxy(*shell_);
  std::thread flood([proxy, &stop, &waiting]() mutable {
    while (!stop) {
      if (waiting.load() >= 1000) {
        std::this_thread::yield();
      } else if (proxy.post(std::make_unique<int>(7))) {
        ++waiting;
      }
    }
  });
  auto next_tick = Clock::now() + tick;
  int ticks = 0;
  int handled = 0;
  int posts_after_the_deadline = 0;
  auto const give_up = Clock::now() + std::chrono::seconds(30);
  while ((ticks < 5 || handled <= 100) && Clock::now() < give_up) {
    auto const began = Clock::now();
    shell::Event event = shell::wait_event(*shell_, next_tick);
    if (event.kind == EventKind::Deadline) {
      ++ticks;
      next_tick = Clock::now() + tick;
    } else if (event.kind == EventKind::User) {
      --waiting;
      ++handled;
      if (began >= next_tick) ++posts_after_the_deadline;
    }
  }
  stop = true;
  flood.join();
  EXPECT_GE(ticks, 5);
  EXPECT_GT(handled, 100);
  EXPECT_EQ(posts_after_the_deadline, 0);
}

TEST_F(Events, ADeadlineInThePastComesFirst) {
  shell::EventProxy proxy = shell::event_proxy(*shell_);
  ASSERT_TRUE(proxy.post(std::make_unique<int>(1)));
  EXPECT_EQ(shell::wait_event(*shell_, Clock::now() - std::chrono::seconds(1)).kind, EventKind::Deadline);
  EXPECT_EQ(shell::wait_event(*shell_, Clock::now() + std::chrono::seconds(2)).kind, EventKind::User);
}

// A key press other than of the modifier keys held for it (their position codes are 224 to 231).
bool is_key_but_modifier(shell::Event const& e) {
  return e.kind == EventKind::KeyPressed && (e.scancode < 224 || e.scancode > 231);
}

class KeyEvents : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto made = shell::create_window(*shell_, {.title = "keys", .logical_size = {200, 100}});
    ASSERT_TRUE(made.has_value());
    window_ = std::move(*made);
    // SDL2 gives its window the focus when no window manager runs; wait until it has it.
    ASSERT_TRUE(events_until([&] { return focus() == static_cast<Window>(window_->native_id()); }))
        << "the window never had the keyboard focus";
  }
  void TearDown() override {
    window_.reset();
    ShellTest::TearDown();
  }

  void press(KeySym sym, std::vector<KeySym> const& held = {}) {
    for (KeySym h : held) XTestFakeKeyEvent(x_.display, XKeysymToKeycode(x_.display, h), True, CurrentTime);
    XTestFakeKeyEvent(x_.display, XKeysymToKeycode(x_.display, sym), True, CurrentTime);
    XTestFakeKeyEvent(x_.display, XKeysymToKeycode(x_.display, sym), False, CurrentTime);
    for (KeySym h : held) XTestFakeKeyEvent(x_.display, XKeysymToKeycode(x_.display, h), False, CurrentTime);
    XSync(x_.display, False);
  }

  std::optional<shell::Window> window_;
};

TEST_F(KeyEvents, NamedKeysAndLettersByPosition) {
  struct Case {
    KeySym sym;
    std::vector<KeySym> held;
    Key key;
    shell::Modifiers modifiers;
    std::string_view text;
  } const cases[] = {
      {XK_Return, {}, Key::Enter, {}, ""},
      {XK_KP_Enter, {}, Key::KeypadEnter, {}, ""},
      {XK_Tab, {}, Key::Tab, {}, ""},
      {XK_Escape, {}, Key::Escape, {}, ""},
      {XK_BackSpace, {}, Key::Backspace, {}, ""},
      {XK_Up, {}, Key::Up, {}, ""},
      {XK_Down, {}, Key::Down, {}, ""},
      {XK_Prior, {}, Key::PageUp, {}, ""},
      {XK_Next, {}, Key::PageDown, {}, ""},
      {XK_Left, {}, Key::Left, {}, ""},
      {XK_Right, {}, Key::Right, {}, ""},
      {XK_Home, {}, Key::Home, {}, ""},
      {XK_End, {}, Key::End, {}, ""},
      {XK_Delete, {}, Key::Delete, {}, ""},
      {XK_b, {}, Key::B, {}, "b"},
      {XK_a, {XK_Shift_L}, Key::A, {.shift = true}, "A"},
      {XK_c, {XK_Control_L}, Key::C, {.control = true}, ""},  // no text with control
      {XK_v, {XK_Control_L, XK_Alt_L}, Key::V, {.control = true, .alt = true}, ""},
      {XK_z, {}, Key::Z, {}, "z"},
      {XK_5, {}, Key::Other, {}, "5"},
      {XK_F5, {}, Key::Other, {}, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.sym));
    press(c.sym, c.held);
    auto event = wait_for(is_key_but_modifier);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->key, c.key);
    EXPECT_EQ(event->modifiers, c.modifiers);
    EXPECT_EQ(event->text.view(), c.text);
    EXPECT_EQ(event->window, window_->id());
    EXPECT_FALSE(event->repeat);
  }
}

TEST_F(KeyEvents, PointerWheelCloseAndResize) {
  auto const [left, top] = screen_position(*window_);
  XTestFakeMotionEvent(x_.display, -1, left + 10, top + 20, CurrentTime);
  XSync(x_.display, False);
  // The pointer may have been reported where it stood when the window came under it, before this
  // move: the move's own report says where it went, in the window's coordinates.
  auto moved = wait_for([](shell::Event const& e) { return e.kind == EventKind::PointerMoved && e.x == 10 && e.y == 20; });
  EXPECT_TRUE(moved.has_value()) << "no move to (10, 20) in the window was reported";

  struct Case {
    unsigned button;
    shell::PointerButton expected;
  } const buttons[] = {{1, shell::PointerButton::Left}, {3, shell::PointerButton::Right}, {2, shell::PointerButton::Middle}};
  for (auto const& c : buttons) {
    SCOPED_TRACE(c.button);
    click(left + 30, top + 40, c.button);
    auto pressed = wait_for([](shell::Event const& e) { return e.kind == EventKind::ButtonPressed; });
    ASSERT_TRUE(pressed.has_value());
    EXPECT_EQ(pressed->button, c.expected);
    EXPECT_EQ(std::make_pair(pressed->x, pressed->y), std::make_pair(30, 40));
    auto released = wait_for([](shell::Event const& e) { return e.kind == EventKind::ButtonReleased; });
    ASSERT_TRUE(released.has_value());
    EXPECT_EQ(released->button, c.expected);
  }

  // Buttons 4 and 5 are the wheel's steps away from and toward the person.
  struct Wheel {
    unsigned button;
    float lines;
  } const wheel[] = {{4, 1.0f}, {5, -1.0f}};
  for (auto const& c : wheel) {
    click(left + 30, top + 40, c.button);
    auto event = wait_for([](shell::Event const& e) { return e.kind == EventKind::Wheel; });
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->wheel_unit, shell::WheelUnit::Lines);
    EXPECT_EQ(event->wheel_y, c.lines);
  }

  // The window manager's close request.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = static_cast<Window>(window_->native_id());
  close.xclient.message_type = XInternAtom(x_.display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x_.display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_.display, close.xclient.window, False, NoEventMask, &close);
  XSync(x_.display, False);
  auto closing = wait_for([](shell::Event const& e) { return e.kind == EventKind::CloseRequest; });
  ASSERT_TRUE(closing.has_value());
  EXPECT_EQ(closing->window, window_->id());

  XResizeWindow(x_.display, static_cast<Window>(window_->native_id()), 321, 123);
  XSync(x_.display, False);
  auto resized = wait_for([](shell::Event const& e) { return e.kind == EventKind::Resized; });
  ASSERT_TRUE(resized.has_value());
  EXPECT_EQ(std::make_pair(resized->width, resized->height), std::make_pair(321, 123));
  EXPECT_EQ(shell::client_size(*window_), (shell::Size{321, 123}));
}

// A press or key says who made it. XTEST, in its core form and in its device form (aimed at one
// of the server's own devices, whose events it then looks like), and XSendEvent are how a
// program of the same user presses: each is a program's. (SDL2 makes no key press of a sent key
// event, so only a sent button press can be shown.) A person's own press needs a device the
// test does not drive through XTEST: input_origin_test.cpp has it, inside Xephyr.
TEST_F(KeyEvents, EachPressSaysWhoMadeIt) {
  using shell::InputOrigin;
  auto const [left, top] = screen_position(*window_);
  ::Window const target = static_cast<::Window>(window_->native_id());
  auto sent_press = [&] {
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = target;
    event.xbutton.root = DefaultRootWindow(x_.display);
    event.xbutton.same_screen = True;
    event.xbutton.button = 1;
    event.xbutton.x = 30;
    event.xbutton.y = 40;
    XSendEvent(x_.display, target, False, ButtonPressMask, &event);
    XSync(x_.display, False);
  };
  struct Case {
    char const* how;
    EventKind kind;
    std::function<void()> make;
    InputOrigin origin;
  } const cases[] = {
      {"XTEST through the server's mouse", EventKind::ButtonPressed, [&] { ASSERT_TRUE(device_click(x_.display, 1)); },
       InputOrigin::Program},
      {"XTEST's pointer", EventKind::ButtonPressed, [&] { click(left + 30, top + 40, 1); }, InputOrigin::Program},
      {"a sent button press", EventKind::ButtonPressed, sent_press, InputOrigin::Program},
      {"XTEST through the server's keyboard", EventKind::KeyPressed, [&] { ASSERT_TRUE(device_key(x_.display, XK_b)); },
       InputOrigin::Program},
      {"XTEST's keyboard", EventKind::KeyPressed, [&] { press(XK_b); }, InputOrigin::Program},
  };
  XTestFakeMotionEvent(x_.display, -1, left + 30, top + 40, CurrentTime);
  XSync(x_.display, False);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    c.make();
    auto event = wait_for([&](shell::Event const& e) { return e.kind == c.kind; });
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->origin, c.origin);
    drain(std::chrono::milliseconds(100));  // the release, before the next case
  }
}

TEST_F(Events, RepaintRequestsAreCoalesced) {
  auto hidden = shell::create_window(*shell_, {.title = "quiet", .logical_size = {50, 50}, .visible = false});
  ASSERT_TRUE(hidden.has_value());
  for (int i = 0; i < 5; ++i) shell::request_repaint(*shell_, *hidden);
  int repaints = 0;
  for (auto const& event : drain(std::chrono::milliseconds(200)))
    if (event.kind == EventKind::RepaintRequest && event.window == hidden->id()) ++repaints;
  EXPECT_EQ(repaints, 1);
  // Once handed out, a new request gives a new one.
  shell::request_repaint(*shell_, *hidden);
  EXPECT_TRUE(wait_for([&](shell::Event const& e) { return e.kind == EventKind::RepaintRequest && e.window == hidden->id(); }));
}

// The desktop's settings change while the program runs: each window hears of it.
TEST_F(Events, ScaleAndThemeChangesReachEveryWindow) {
  auto main_window = shell::create_window(*shell_, {.title = "main", .logical_size = {50, 50}, .visible = false});
  ASSERT_TRUE(main_window.has_value());
  EXPECT_EQ(shell::scale_factor(*shell_), 1.0);
  EXPECT_FALSE(shell::dark_theme(*shell_));

  std::string const resources = "Xft.dpi:\t144\n";
  XChangeProperty(x_.display, DefaultRootWindow(x_.display), XInternAtom(x_.display, "RESOURCE_MANAGER", False),
                  XA_STRING, 8, PropModeReplace, reinterpret_cast<unsigned char const*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(x_.display, False);
  auto scaled = wait_for([](shell::Event const& e) { return e.kind == EventKind::ScaleChanged; });
  ASSERT_TRUE(scaled.has_value());
  EXPECT_EQ(scaled->window, main_window->id());
  EXPECT_EQ(scaled->scale, 1.5);
  EXPECT_EQ(shell::scale_factor(*shell_), 1.5);

  // A settings manager starts and announces a dark theme.
  Window const manager = XCreateSimpleWindow(x_.display, DefaultRootWindow(x_.display), 0, 0, 1, 1, 0, 0, 0);
  Atom const settings = XInternAtom(x_.display, "_XSETTINGS_SETTINGS", False);
  std::vector<uint8_t> property = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,  // little-endian, serial 1, one setting
                                   1, 0, 13, 0};                          // a string, name of 13 bytes
  for (char c : std::string_view("Net/ThemeName\0\0\0", 16)) property.push_back(static_cast<uint8_t>(c));
  for (uint8_t b : {0, 0, 0, 0, 12, 0, 0, 0}) property.push_back(b);  // last change, value of 12 bytes
  for (char c : std::string_view("Adwaita-dark")) property.push_back(static_cast<uint8_t>(c));
  XChangeProperty(x_.display, manager, settings, settings, 8, PropModeReplace, property.data(),
                  static_cast<int>(property.size()));
  Atom const selection = XInternAtom(x_.display, "_XSETTINGS_S0", False);
  XSetSelectionOwner(x_.display, selection, manager, CurrentTime);
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = DefaultRootWindow(x_.display);
  announce.xclient.message_type = XInternAtom(x_.display, "MANAGER", False);
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(manager);
  XSendEvent(x_.display, DefaultRootWindow(x_.display), False, StructureNotifyMask, &announce);
  XSync(x_.display, False);
  auto themed = wait_for([](shell::Event const& e) { return e.kind == EventKind::ThemeChanged; });
  ASSERT_TRUE(themed.has_value());
  EXPECT_TRUE(themed->dark);
  EXPECT_TRUE(shell::dark_theme(*shell_));

  // The manager switches back to a light theme by changing its property.
  property.resize(property.size() - 5);  // "Adwaita"
  property[36] = 7;                      // the value's length
  XChangeProperty(x_.display, manager, settings, settings, 8, PropModeReplace, property.data(),
                  static_cast<int>(property.size()));
  XSync(x_.display, False);
  auto light = wait_for([](shell::Event const& e) { return e.kind == EventKind::ThemeChanged; });
  ASSERT_TRUE(light.has_value());
  EXPECT_FALSE(light->dark);
}

}  // namespace
}  // namespace kelvane::support
