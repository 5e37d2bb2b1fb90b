// Who made a press, on an X server where a person's hand can be told apart: Xephyr inside the
// test's Xvfb. The test presses with XTEST on the OUTER server, which reaches Xephyr's clients
// through Xephyr's own devices: a real device, as far as the shell can tell. Inside, the test
// presses as an agent of the owner's session would: XTEST in its core and its device form,
// XSendEvent, warps and grabs that move the pointer, windows laid over ours.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <thread>

#include "../src/shell_state.hpp"
#include "kelvane/support/device_input.hpp"
#include "kelvane/support/record_attacks.hpp"
#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

using shell::EventKind;
using shell::InputOrigin;

// A point of our window, in its own coordinates.
constexpr int INSIDE_X = 40;
constexpr int INSIDE_Y = 50;

class PersonsHand : public ShellTest {
 protected:
  // More options of Xephyr's command line, for a server without an extension.
  virtual std::vector<std::string> nested_options() const { return {}; }

  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!NestedServer::installed()) GTEST_SKIP() << "Xephyr is not installed (Debian package xserver-xephyr)";
    std::string why_not;
    nested_ = NestedServer::start(*server_, why_not, "640x480", nested_options());
    ASSERT_TRUE(nested_) << why_not;
    display_env_.emplace("DISPLAY", nested_->display_name());
    agent_ = XOpenDisplay(nullptr);
    ASSERT_NE(agent_, nullptr);
    open_shell();
    auto made = shell::create_window(*shell_, {.title = "origins", .logical_size = {300, 200}});
    ASSERT_TRUE(made.has_value());
    window_.emplace(std::move(*made));
    drain(std::chrono::milliseconds(300));  // shown, exposed
    ::Window child = None;
    XTranslateCoordinates(agent_, ours(), DefaultRootWindow(agent_), 0, 0, &left_, &top_, &child);
    person_moves_to(INSIDE_X, INSIDE_Y);
    drain(std::chrono::milliseconds(100));
  }
  void TearDown() override {
    window_.reset();
    ShellTest::TearDown();
    if (agent_ != nullptr) XCloseDisplay(agent_);
  }

  // The person's hand: the pointer moved in small steps, as a mouse moves it, to a point of our
  // window.
  void person_moves_to(int x, int y) {
    nested_->move_to(left_ + x - 3, top_ + y - 3);
    nested_->move_to(left_ + x, top_ + y);
  }

  // The person's own click, once past a program's fake press a moment before (which counts as the
  // program's for half a second): the shell takes it for the person's.
  void persons_click_is_theirs() {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    nested_->click();
    auto person = next(EventKind::ButtonPressed);
    ASSERT_TRUE(person.has_value());
    EXPECT_EQ(person->origin, InputOrigin::Person);
  }

  // The next press of the kind the shell reports.
  std::optional<shell::Event> next(EventKind kind) {
    auto event = wait_for([&](shell::Event const& e) { return e.kind == kind; });
    drain(std::chrono::milliseconds(100));  // the release, before the next case
    return event;
  }

  ::Window ours() const { return static_cast<::Window>(window_->native_id()); }

  std::unique_ptr<NestedServer> nested_;
  Display* agent_ = nullptr;  // a program of the owner's session, inside
  std::optional<shell::Window> window_;
  int left_ = 0;  // where our window is on the nested screen
  int top_ = 0;
};

// A press is the person's only where the latest point of the person's path before it lies where it
// is: the X server moves the pointer for a program with no motion event (a passive grab confined
// to a window warps it there at the press that sets the grab off), and a place no motion of the
// person's brought the pointer to is not the person's.
TEST(PointerPath, APressCountsOnlyWhereThePersonsPathLeftThePointer) {
  using platform::shell::InputOriginWatch;
  constexpr ::Window OURS = 0x00400010;
  constexpr ::Window OTHER = 0x00400020;
  constexpr Time PRESS = 9000;
  using Point = InputOriginWatch::PathPoint;
  struct Case {
    char const* what;
    std::vector<Point> path;
    bool explained;
  } const cases[] = {
      {"moved there", {{8000, OURS, 10, 10}, {8990, OURS, 50, 60}}, true},
      {"moved there, its place a pixel off by the motion's fraction", {{8990, OURS, 51, 59}}, true},
      // A server may fold the hand's last small step into the press (Xephyr does).
      {"moved to within 4 pixels of it", {{8990, OURS, 46, 57}}, true},
      {"moved to 5 pixels from it, then warped there", {{8990, OURS, 45, 60}}, false},
      {"came in there", {{8990, OURS, 50, 60, true}}, true},
      {"moved elsewhere, then warped there", {{8990, OURS, 120, 60}}, false},
      {"moved there, then went out", {{8980, OURS, 50, 60}, {8990, OURS, 300, 60, false, true}}, false},
      {"moved there in another window of ours", {{8990, OTHER, 50, 60}}, false},
      {"moved there only after the press", {{8990, OURS, 120, 60}, {9010, OURS, 50, 60}}, false},
      {"no motion at all", {}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    InputOriginWatch w;
    for (Point const& point : c.path) platform::shell::add_path_point(w, point);
    w.last_press_time = PRESS;
    w.last_press_window = OURS;
    w.last_press_x = 50;
    w.last_press_y = 60;
    EXPECT_EQ(platform::shell::place_explained_by_person(w), c.explained);
  }
}

// What the shell says of the pointer's way to a press, from what it saw: the person's (and brought
// into the control), a program's move after the hand's last motion (the refusal blames a program),
// the hand's own way unseen (it blames none, and asks for the pointer to be brought in again), or
// a recording started anew since (it could not check). The press is at (50, 60) of our window, on
// a control at x 40..69, y 50..69; the recording ran from 1000 on.
TEST(PointerPath, APressIsToldWhoseMoveCameLast) {
  using platform::shell::InputOriginWatch;
  namespace rs = platform::shell::record_stream;
  constexpr ::Window OURS = 0x00400010;
  constexpr Time PRESS = 9000;
  constexpr platform::shell::PixelRect CONTROL{40, 50, 30, 20};
  using Point = InputOriginWatch::PathPoint;
  struct Told {
    bool by_person, unseen, unchecked, brought_in;
  };
  constexpr Told COUNTS{true, false, false, true};
  constexpr Told PROGRAM_MOVED{false, false, false, false};
  constexpr Told UNSEEN{false, true, false, false};
  constexpr Told UNCHECKED{false, false, true, false};
  struct Case {
    char const* what;
    std::vector<uint32_t> person;    // the person's device moved the pointer (raw motion)
    std::vector<uint32_t> warps;     // a program's moves the recording showed
    std::vector<uint32_t> fakes;     // fake moves in a device's name
    std::vector<uint32_t> restarts;  // new recordings after the first
    std::vector<Point> path;
    Told told;
  } const cases[] = {
      {"the hand came onto the control, no program ever moved it", {8900, 8990}, {}, {}, {},
       {{8900, OURS, 20, 60}, {8990, OURS, 50, 60}}, COUNTS},
      // Xorg sends the motion of the hand's last step before the press.
      {"a program's warp long before, then the hand's fast last step onto the control", {6000, 8990}, {5000}, {}, {},
       {{6000, OURS, 20, 60}, {8990, OURS, 50, 60}}, COUNTS},
      {"a program's warp long before, then the hand's jump from another window onto the control", {8990}, {5000},
       {}, {}, {{8990, OURS, 50, 60, true}, {8990, OURS, 50, 60}}, COUNTS},
      // Xephyr sends the last step's motion only after the press: the hand moved last, and no
      // program is blamed.
      {"a program's warp long before, the hand's last step seen only after the press", {6000, 8980, 9010}, {5000},
       {}, {}, {{6000, OURS, 20, 60}, {8980, OURS, 35, 60}, {9010, OURS, 50, 60}}, UNSEEN},
      {"the hand's last step seen only after the press, no program ever moved it", {8980, 9010}, {}, {}, {},
       {{8980, OURS, 35, 60}, {9010, OURS, 50, 60}}, UNSEEN},
      {"a program's warp onto the control, then the hand's nudge within it", {8000}, {5000}, {}, {},
       {{8000, OURS, 52, 61}}, {true, false, false, false}},
      // Within the place check's slack, and still the program's: its move came last.
      {"the hand 3 pixels from the press, then a program's warp there", {8000}, {8500}, {}, {},
       {{8000, OURS, 47, 60}}, PROGRAM_MOVED},
      {"the hand a pixel from the press, then a program's warp there", {8000}, {8500}, {}, {},
       {{8000, OURS, 50, 59}}, PROGRAM_MOVED},
      {"a program's fake move in the device's name, its own motion just after", {8000, 8960}, {}, {8900}, {},
       {{8000, OURS, 20, 60}, {8960, OURS, 50, 60}}, PROGRAM_MOVED},
      {"no motion of the hand at all", {}, {}, {}, {}, {}, UNSEEN},
      {"a recording started anew under the resting hand", {1500}, {}, {}, {5000}, {{1500, OURS, 50, 60}}, UNCHECKED},
      {"started anew, then the hand's nudge of a pixel", {1500, 8000}, {}, {}, {5000},
       {{1500, OURS, 50, 60}, {8000, OURS, 51, 60}}, {true, false, true, false}},
      {"started anew, then the hand out of the control and back in", {1500, 7000, 8000}, {}, {}, {5000},
       {{1500, OURS, 50, 60}, {7000, OURS, 20, 60}, {8000, OURS, 50, 60}}, {true, false, true, true}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    InputOriginWatch w;
    platform::shell::take_recorded(w.record, rs::Datum{XRecordStartOfData, 0x00a00000, 1000, false, {}});
    for (uint32_t const at : c.restarts)
      platform::shell::take_recorded(w.record, rs::Datum{XRecordStartOfData, 0x00a00000, at, false, {}});
    for (uint32_t const at : c.person) platform::shell::add_time(w.person_moves, at);
    for (uint32_t const at : c.warps) platform::shell::add_time(w.record.pointer_moves, at);
    for (uint32_t const at : c.fakes) platform::shell::add_time(w.program_device_moves, at);
    for (Point const& point : c.path) platform::shell::add_path_point(w, point);
    w.last_press_time = PRESS;
    w.last_press_window = OURS;
    w.last_press_x = 50;
    w.last_press_y = 60;
    platform::shell::PointerWay const way = platform::shell::pointer_way_to_press(w, PRESS);
    EXPECT_EQ(way.by_person, c.told.by_person);
    EXPECT_EQ(way.unseen, c.told.unseen);
    EXPECT_EQ(way.unchecked, c.told.unchecked);
    EXPECT_EQ(platform::shell::brought_in_by_person(w, OURS, CONTROL), c.told.brought_in);
  }
}

TEST_F(PersonsHand, EachPressSaysWhoMadeIt) {
  auto sent_press = [&] {
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = ours();
    event.xbutton.root = DefaultRootWindow(agent_);
    event.xbutton.same_screen = True;
    event.xbutton.button = 1;
    event.xbutton.x = INSIDE_X;
    event.xbutton.y = INSIDE_Y;
    XSendEvent(agent_, ours(), False, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;  // else the window takes the button as held
    XSendEvent(agent_, ours(), False, ButtonReleaseMask, &event);
    XSync(agent_, False);
  };
  struct Case {
    char const* how;
    EventKind kind;
    std::function<void()> make;
    InputOrigin origin;
  } const cases[] = {
      {"the person's mouse", EventKind::ButtonPressed, [&] { nested_->click(); }, InputOrigin::Person},
      {"the person's keyboard", EventKind::KeyPressed, [&] { nested_->key(XK_b); }, InputOrigin::Person},
      {"XTEST's pointer", EventKind::ButtonPressed,
       [&] {
         XTestFakeButtonEvent(agent_, 1, True, CurrentTime);
         XTestFakeButtonEvent(agent_, 1, False, CurrentTime);
         XSync(agent_, False);
       },
       InputOrigin::Program},
      {"XTEST through the person's mouse", EventKind::ButtonPressed, [&] { ASSERT_TRUE(device_click(agent_, 1)); },
       InputOrigin::Program},
      {"XTEST through the person's keyboard", EventKind::KeyPressed, [&] { ASSERT_TRUE(device_key(agent_, XK_b)); },
       InputOrigin::Program},
      // The delay puts the press 700 ms after the request, past the time a fake press counts for.
      {"XTEST through the person's mouse, delayed", EventKind::ButtonPressed,
       [&] { ASSERT_TRUE(device_click(agent_, 1, 700)); }, InputOrigin::Program},
      {"a sent press", EventKind::ButtonPressed, sent_press, InputOrigin::Program},
      {"the person's mouse again", EventKind::ButtonPressed, [&] { nested_->click(); }, InputOrigin::Person},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    c.make();
    auto event = next(c.kind);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->origin, c.origin);
    // A fake press counts as the program's for half a second after it; the next case waits it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  EXPECT_TRUE(shell::presses_verifiable(*shell_));
}

// Any client can find the shell's recording of programs' input and change it. Whatever it did,
// XTEST's device form pressed right after is not the person's: a program's where the changed
// recording still showed the fake press, else one the shell could not check (the recording it
// looked at was not whole, and the new one it started saw nothing before). The person's own press
// after it counts as theirs.
TEST_F(PersonsHand, ARecordingAnotherProgramChangedIsNoCoverForItsPresses) {
  struct Case {
    char const* how;
    RecordAttack attack;
    InputOrigin program_press;
  } const cases[] = {
      {"emptied of clients", RecordAttack::EmptyIt, InputOrigin::Unchecked},
      {"left with the clients yet to come", RecordAttack::FutureOnly, InputOrigin::Unchecked},
      {"narrowed to pointer warps", RecordAttack::NarrowIt, InputOrigin::Unchecked},
      // Each block of the recording still carries the time it was sent at, close to the press's.
      {"without the server's time", RecordAttack::DropServerTime, InputOrigin::Program},
      {"disabled", RecordAttack::DisableIt, InputOrigin::Unchecked},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_GT(attack_recordings(agent_, c.attack), 0u) << "the agent found no recording";
    ASSERT_TRUE(device_click(agent_, 1));
    auto program = next(EventKind::ButtonPressed);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->origin, c.program_press);
    // The desktop asks at every tick; a recording that is not whole is renewed there.
    EXPECT_TRUE(shell::presses_verifiable(*shell_));
    persons_click_is_theirs();
  }
}

// The owner's click counts only where their own hand put the pointer: a program that moved it
// there last (a warp, XTEST in either form, a grab confined to a window) leaves a press there
// the person's press, but not the person's pointer.
TEST_F(PersonsHand, APointerAProgramMovedLastIsNotThePersons) {
  int const x = INSIDE_X + 60;
  int const y = INSIDE_Y + 30;
  struct Case {
    char const* how;
    std::function<void()> move;
    bool by_person;
  } const cases[] = {
      {"the person moved it", [&] { person_moves_to(x, y); }, true},
      {"a warp", [&] { XWarpPointer(agent_, None, ours(), 0, 0, 0, 0, x, y); }, false},
      {"XTEST's pointer", [&] { XTestFakeMotionEvent(agent_, -1, left_ + x, top_ + y, CurrentTime); }, false},
      {"XTEST in the person's mouse's name", [&] { ASSERT_TRUE(device_move(agent_, left_ + x, top_ + y)); }, false},
      {"a grab confined to our window",
       [&] {
         XGrabPointer(agent_, ours(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, ours(), None, CurrentTime);
         XUngrabPointer(agent_, CurrentTime);
       },
       false},
      {"a warp, then the person's own move",
       [&] {
         XWarpPointer(agent_, None, ours(), 0, 0, 0, 0, x, y);
         XSync(agent_, False);
         std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a person's move comes later
         person_moves_to(x + 4, y + 4);
       },
       true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    person_moves_to(x - 20, y - 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.move();
    XSync(agent_, False);
    nested_->click();
    auto event = next(EventKind::ButtonPressed);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->origin, InputOrigin::Person);
    EXPECT_EQ(event->pointer_by_person, c.by_person);
  }
}

// After a program moved the pointer, a press on a control is the person's only when the
// person's own motion brought the pointer into the control from outside it: a nudge within the
// control after a warp onto it is not enough.
TEST_F(PersonsHand, OnlyThePersonsMoveIntoAControlBringsThePointerThere) {
  shell::PixelRect const control{100, 120, 80, 30};
  int const x = 140;
  int const y = 135;
  struct Case {
    char const* how;
    std::function<void()> move;
    bool brought_in;
  } const cases[] = {
      {"a warp onto it, then the person's nudge within it",
       [&] {
         XWarpPointer(agent_, None, ours(), 0, 0, 0, 0, x, y);
         XSync(agent_, False);
         std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a person's move comes later
         person_moves_to(x + 4, y + 2);
       },
       false},
      {"a warp onto it, then the person's move in from outside",
       [&] {
         XWarpPointer(agent_, None, ours(), 0, 0, 0, 0, x, y);
         XSync(agent_, False);
         std::this_thread::sleep_for(std::chrono::milliseconds(250));
         person_moves_to(x - 60, y - 40);
         person_moves_to(x, y);
       },
       true},
      {"XTEST in the person's mouse's name, out and in",
       [&] {
         ASSERT_TRUE(device_move(agent_, left_ + x - 60, top_ + y - 40));
         ASSERT_TRUE(device_move(agent_, left_ + x, top_ + y));
       },
       false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    person_moves_to(x - 60, y - 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.move();
    nested_->click();
    auto event = next(EventKind::ButtonPressed);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(shell::pointer_brought_in_by_person(*shell_, *window_, control), c.brought_in);
  }
}

// X-Resource lists a client from the moment it connects, the recording only once its connection
// is set up: a connection that sent nothing of its setup, or half of it, and stays so leaves the
// person's presses theirs, and the recording as it was. A client that did finish its setup and
// that another program took out of the recording still leaves no press of it the person's.
TEST_F(PersonsHand, AConnectionNeverSetUpHoldsNoPressOff) {
  std::vector<XRecordContext> const recording = find_record_contexts(agent_);
  ASSERT_FALSE(recording.empty()) << "the agent found no recording";
  for (std::size_t const bytes : {std::size_t{0}, std::size_t{6}}) {
    SCOPED_TRACE(::testing::Message() << bytes << " bytes of the setup sent");
    int const connection = unfinished_connection(nested_->display_name(), bytes);
    ASSERT_GE(connection, 0);
    persons_click_is_theirs();
    ::close(connection);
    EXPECT_EQ(find_record_contexts(agent_), recording) << "the recording was started anew";
  }

  // The agent's own connection, set up long ago, taken out of the recording by the agent.
  Pixmap const own = XCreatePixmap(agent_, DefaultRootWindow(agent_), 1, 1, 1);
  ASSERT_GT(take_client_out(agent_, own), 0u);
  ASSERT_TRUE(device_click(agent_, 1));
  auto program = next(EventKind::ButtonPressed);
  ASSERT_TRUE(program.has_value());
  EXPECT_NE(program->origin, InputOrigin::Person);
  XFreePixmap(agent_, own);
  persons_click_is_theirs();
}

// The pointer's way into a control is the person's own motion, and nothing else. A grab another
// program takes and lets go (a window manager's click-to-focus grab makes the same Leave and Enter
// at the owner's click) does not move the pointer: once the person brought it in, the next click
// there without moving still counts, after a refused one too. A window made and taken away under
// a pointer a program warped onto the control brings nothing in: the person's nudge after it
// does not count. And a grab confined to the control moves the pointer there, a program's move.
TEST_F(PersonsHand, OnlyThePersonsMotionIsThePointersPath) {
  shell::PixelRect const control{100, 120, 80, 30};
  int const x = 140;
  int const y = 135;
  auto brought_in = [&] {
    nested_->click();
    auto event = next(EventKind::ButtonPressed);
    EXPECT_TRUE(event.has_value());
    return shell::pointer_brought_in_by_person(*shell_, *window_, control);
  };
  auto warp_onto_it = [&] {
    XWarpPointer(agent_, None, ours(), 0, 0, 0, 0, x, y);
    XSync(agent_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // a person's move comes later
  };
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  auto input_window = [&](::Window parent, int wx, int wy) {
    return XCreateWindow(agent_, parent, wx, wy, 4, 4, 0, CopyFromParent, InputOnly, CopyFromParent,
                         CWOverrideRedirect, &attributes);
  };
  struct Case {
    char const* how;
    std::function<void()> move;
    bool brought_in;
  } const cases[] = {
      {"the person's way in, then another program's grab taken and let go",
       [&] {
         warp_onto_it();
         EXPECT_FALSE(brought_in()) << "the click where a program put the pointer";
         person_moves_to(x - 60, y - 40);
         person_moves_to(x, y);
         XGrabPointer(agent_, DefaultRootWindow(agent_), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                      None, CurrentTime);
         XSync(agent_, False);
         XUngrabPointer(agent_, CurrentTime);
       },
       true},
      {"a warp onto it, a window over it shown and taken away, then the person's nudge",
       [&] {
         warp_onto_it();
         ::Window const flash = input_window(DefaultRootWindow(agent_), left_ + x - 2, top_ + y - 2);
         XMapRaised(agent_, flash);
         XSync(agent_, False);
         XDestroyWindow(agent_, flash);
         XSync(agent_, False);
         person_moves_to(x + 4, y + 2);
       },
       false},
      {"a warp onto it, a window inside ours made and destroyed, then the person's nudge",
       [&] {
         warp_onto_it();
         ::Window const flash = input_window(ours(), x - 2, y - 2);
         XMapWindow(agent_, flash);
         XSync(agent_, False);
         XDestroyWindow(agent_, flash);
         XSync(agent_, False);
         person_moves_to(x + 4, y + 2);
       },
       false},
      {"a grab confined to the control, then the person's nudge",
       [&] {
         ::Window const spot = input_window(ours(), x - 2, y - 2);
         XMapWindow(agent_, spot);
         XGrabPointer(agent_, ours(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, spot, None, CurrentTime);
         XUngrabPointer(agent_, CurrentTime);
         XDestroyWindow(agent_, spot);
         XSync(agent_, False);
         std::this_thread::sleep_for(std::chrono::milliseconds(250));
         person_moves_to(x + 4, y + 2);
       },
       false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    person_moves_to(x - 60, y - 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.move();
    XSync(agent_, False);
    EXPECT_EQ(brought_in(), c.brought_in);
  }
}

// A program's passive grab of the button on the root, confined to a small window of its own under
// the control: the owner's press anywhere sets it off, and the X server warps the pointer onto the
// control, with no request of the program's at that moment and no motion. The owner's next click
// there without moving (a double click's second) is the person's press, but the pointer's place is
// no motion of theirs.
TEST_F(PersonsHand, APassiveGrabsWarpIsNoWayOfThePersons) {
  shell::PixelRect const control{100, 120, 80, 30};
  int const x = 140;
  int const y = 135;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  ::Window const root = DefaultRootWindow(agent_);
  ::Window const spot = XCreateWindow(agent_, root, left_ + x - 2, top_ + y - 2, 4, 4, 0, CopyFromParent, InputOnly,
                                      CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(agent_, spot);
  XLowerWindow(agent_, spot);
  // The owner's hand rests in our window, away from the control, long after the grab was set up.
  XGrabButton(agent_, AnyButton, AnyModifier, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
              GrabModeAsync, spot, None);
  XSync(agent_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  person_moves_to(x - 60, y - 40);
  drain(std::chrono::milliseconds(150));
  nested_->click();  // taken by the grab, which warps the pointer onto the control
  drain(std::chrono::milliseconds(150));
  XUngrabButton(agent_, AnyButton, AnyModifier, root);
  XDestroyWindow(agent_, spot);
  XSync(agent_, False);
  ::Window in_root = None, in_child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  XQueryPointer(agent_, ours(), &in_root, &in_child, &root_x, &root_y, &win_x, &win_y, &mask);
  ASSERT_TRUE(std::abs(win_x - x) <= 2 && std::abs(win_y - y) <= 2)
      << "the grab did not warp the pointer onto the control: it is at " << win_x << ", " << win_y;
  nested_->click();
  auto event = next(EventKind::ButtonPressed);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->origin, InputOrigin::Person);
  EXPECT_FALSE(event->pointer_by_person);
  EXPECT_FALSE(shell::pointer_brought_in_by_person(*shell_, *window_, control));
}

// A window of another program over part of ours covers what lies under it, and only that: one
// stacked above ours, or one made inside ours, drawn and meeting the area.
TEST_F(PersonsHand, AnotherWindowOverOursCoversIt) {
  shell::PixelRect const button{100, 120, 80, 30};
  XSetWindowAttributes see_through{};
  see_through.override_redirect = True;
  auto window_at = [&](::Window parent, int wx, int wy, unsigned w, unsigned h, unsigned kind) {
    ::Window const made = XCreateWindow(agent_, parent, wx, wy, w, h, 0, CopyFromParent, kind, CopyFromParent,
                                        CWOverrideRedirect, &see_through);
    return made;
  };
  ::Window const root = DefaultRootWindow(agent_);
  struct Case {
    char const* how;
    ::Window parent;
    int x, y;  // in the parent
    unsigned kind;
    bool mapped;
    bool covers;
  } const cases[] = {
      {"above ours, over the button", root, left_ + 120, top_ + 130, InputOutput, true, true},
      {"above ours, beside the button", root, left_ + 200, top_ + 10, InputOutput, true, false},
      {"above ours, not shown", root, left_ + 120, top_ + 130, InputOutput, false, false},
      {"above ours, input only", root, left_ + 120, top_ + 130, InputOnly, true, false},
      {"inside ours, over the button", ours(), 110, 125, InputOutput, true, true},
  };
  EXPECT_FALSE(shell::area_covered(*shell_, *window_, button));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    ::Window const other = window_at(c.parent, c.x, c.y, 40, 20, c.kind);
    if (c.mapped) XMapRaised(agent_, other);
    XSync(agent_, False);
    EXPECT_EQ(shell::area_covered(*shell_, *window_, button), c.covers);
    XDestroyWindow(agent_, other);
    XSync(agent_, False);
  }
  EXPECT_FALSE(shell::area_covered(*shell_, *window_, button));
}

// Windows of other programs that come and go beside the button all the while (a program reading
// the clipboard makes one and ends, a window manager makes and drops its own) do not cover it:
// one listed above ours and gone before it is looked at lies over nothing. A window over the
// button still covers it meanwhile.
TEST_F(PersonsHand, WindowsComingAndGoingBesideTheButtonCoverNothing) {
  shell::PixelRect const button{100, 120, 80, 30};
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t const churn = ::fork();
  if (churn == 0) {
    ::close(ready[0]);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) ::_exit(1);
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    for (bool told = false;; told = true) {
      std::array<::Window, 16> made{};
      for (std::size_t i = 0; i < made.size(); ++i) {
        made[i] = XCreateWindow(d, DefaultRootWindow(d), left_ + 250, top_ + 10, 20, 20, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect, &unmanaged);
        if (i % 2 == 0) XMapWindow(d, made[i]);
      }
      XSync(d, False);
      for (::Window w : made) XDestroyWindow(d, w);
      XSync(d, False);
      if (!told && ::write(ready[1], "r", 1) != 1) ::_exit(1);
      ::usleep(500);  // the server, and the questions asked meanwhile, get their turn
    }
  }
  ::close(ready[1]);
  ASSERT_GT(churn, 0);
  char byte = 0;
  bool const churning = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  int covered = 0;
  for (int i = 0; churning && i < 200; ++i) covered += shell::area_covered(*shell_, *window_, button) ? 1 : 0;
  XSetWindowAttributes see_through{};
  see_through.override_redirect = True;
  ::Window const over = XCreateWindow(agent_, DefaultRootWindow(agent_), left_ + 120, top_ + 130, 40, 20, 0,
                                      CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &see_through);
  XMapRaised(agent_, over);
  XSync(agent_, False);
  int still_covered = 0;
  for (int i = 0; churning && i < 20; ++i) still_covered += shell::area_covered(*shell_, *window_, button) ? 1 : 0;
  ::kill(churn, SIGKILL);
  ::waitpid(churn, nullptr, 0);
  XDestroyWindow(agent_, over);
  XSync(agent_, False);
  ASSERT_TRUE(churning) << "the other program did not start making windows";
  EXPECT_EQ(covered, 0) << "of 200 questions";
  EXPECT_EQ(still_covered, 20);
}

// Without the RECORD extension XTEST's device form cannot be told from the person's hand, so
// nothing counts as the person's: not even the person's own press, which cannot be checked.
class WithoutRecord : public PersonsHand {
 protected:
  std::vector<std::string> nested_options() const override { return {"-extension", "RECORD"}; }
};

TEST_F(WithoutRecord, NoPressIsThePersons) {
  EXPECT_FALSE(shell::presses_verifiable(*shell_));
  nested_->click();
  auto event = next(EventKind::ButtonPressed);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->origin, InputOrigin::Unchecked);
  EXPECT_FALSE(event->pointer_by_person);
}

}  // namespace
}  // namespace kelvane::support
