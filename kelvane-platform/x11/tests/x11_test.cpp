// GoogleTest before Xlib, whose macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "kelvane/platform/x11.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include "kelvane/support/xvfb.hpp"

namespace kelvane::platform::x11 {
namespace {

// The handler a program had before any of our connections opened: Xlib's own would end the
// test program, so this one counts what reaches it. Installed before main, so it is the one
// the trap finds first in every test of this program.
std::atomic<int> errors_passed_on{0};
int count_passed_on(Display*, XErrorEvent*) {
  ++errors_passed_on;
  return 0;
}
[[maybe_unused]] XErrorHandler const handler_at_start = XSetErrorHandler(count_passed_on);

// Another library's handler that, like SDL2's, passes everything on to the handler it found.
XErrorHandler found_by_other_library = nullptr;
int other_library_handler(Display* display, XErrorEvent* error) {
  return found_by_other_library != nullptr ? found_by_other_library(display, error) : 0;
}

// A request that fails: a property of a window that does not exist.
void fail_one_request(Display* display) {
  XChangeProperty(display, 0x1, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<unsigned char const*>("x"),
                  1);
}

using X11Trap = support::XServerTest;

TEST_F(X11Trap, AnErrorOnOurConnectionIsCountedThere) {
  errors_passed_on = 0;
  auto first = Connection::open();
  auto second = Connection::open();
  ASSERT_TRUE(first && second);
  fail_one_request(first->display());
  EXPECT_TRUE(first->sync_failed());
  EXPECT_FALSE(first->sync_failed());  // reported once
  EXPECT_FALSE(second->sync_failed());
  // Errors that arrive while another request waits are kept until asked for.
  fail_one_request(second->display());
  XSync(second->display(), False);
  EXPECT_TRUE(second->take_errors());
  EXPECT_FALSE(second->take_errors());
  EXPECT_EQ(errors_passed_on, 0);
}

// Shell first, then a screen routine, then a restarted tray: each install found the other's
// trap when there were two, and an error on a connection neither knew went round between them
// until the stack overflowed. Now the error goes, once, to the handler from before.
TEST_F(X11Trap, AnErrorOnAnotherConnectionReachesTheFirstHandlerOnce) {
  errors_passed_on = 0;
  auto shell = Connection::open();
  ASSERT_TRUE(shell);
  { auto screen_routine = Connection::open(); }
  // SDL2 starts its video here, putting its own handler in front of ours.
  found_by_other_library = XSetErrorHandler(other_library_handler);
  auto tray = Connection::open();
  ASSERT_TRUE(tray);
  fail_one_request(x_.display);
  XSync(x_.display, False);
  EXPECT_EQ(errors_passed_on, 1);
  EXPECT_FALSE(shell->sync_failed());
  EXPECT_FALSE(tray->sync_failed());
}

// A wake-up sent to a window that has just closed, on a connection none of ours (SDL2's own),
// must not end the program; any other error there still goes on.
TEST_F(X11Trap, AWakeUpSentToAClosedWindowIsNotPassedOn) {
  auto shell = Connection::open();
  ASSERT_TRUE(shell);
  errors_passed_on = 0;
  Window const gone = XCreateSimpleWindow(x_.display, DefaultRootWindow(x_.display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(x_.display, gone);
  XEvent wake{};
  wake.xclient.type = ClientMessage;
  wake.xclient.window = gone;
  wake.xclient.format = 32;
  XSendEvent(x_.display, gone, False, NoEventMask, &wake);
  XSync(x_.display, False);
  EXPECT_EQ(errors_passed_on, 0);
  fail_one_request(x_.display);
  XSync(x_.display, False);
  EXPECT_EQ(errors_passed_on, 1);
  EXPECT_FALSE(shell->sync_failed());
}

TEST_F(X11Trap, ConnectionsOnTwoThreadsKeepTheirOwnErrors) {
  errors_passed_on = 0;
  auto mine = Connection::open();
  ASSERT_TRUE(mine);
  bool theirs_failed = false;
  bool theirs_failed_again = false;
  std::thread other([&] {
    auto theirs = Connection::open();
    if (!theirs) return;
    fail_one_request(theirs->display());
    theirs_failed = theirs->sync_failed();
    theirs_failed_again = theirs->sync_failed();
  });
  other.join();
  EXPECT_TRUE(theirs_failed);
  EXPECT_FALSE(theirs_failed_again);
  EXPECT_FALSE(mine->sync_failed());
  EXPECT_EQ(errors_passed_on, 0);
}

TEST_F(X11Trap, ReadsAPropertyAndNothingFromAWindowThatIsGone) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  support::TestWindow window(x_.display, 0, 0, 40, 40, "a title");
  Atom const pid_atom = c->atom("_NET_WM_PID");
  EXPECT_EQ(read_cardinal(*c, window.id(), pid_atom, XA_CARDINAL), static_cast<unsigned long>(::getpid()));
  Atom const name = c->atom("_NET_WM_NAME");
  auto title = read_property(*c, window.id(), name, AnyPropertyType);
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->bytes, "a title");
  // At most max_bytes, rounded up to whole 32-bit units.
  EXPECT_EQ(read_property(*c, window.id(), name, AnyPropertyType, 3)->bytes, "a ti");
  EXPECT_FALSE(read_property(*c, window.id(), name, XA_CARDINAL).has_value());  // another type
  EXPECT_FALSE(read_property(*c, 0x1, name, AnyPropertyType).has_value());      // no such window
  EXPECT_FALSE(c->take_errors());  // the failed read took its own error
}

// The window tree as the server keeps it: a window's children in stacking order, however many a
// client made there. Past 65,535 the answer's count of them wraps; Xlib's XQueryTree read only that
// many and ended the process at the next reply on the connection. The windows are made on a
// connection of their own, every request sent before one round trip.
TEST_F(X11Trap, TheTreeListsEveryChildInStackingOrder) {
  auto c = Connection::open();
  ASSERT_TRUE(c);
  xcb_connection_t* const maker = XGetXCBConnection(x_.display);
  struct Case {
    char const* what;
    int children;
  } const cases[] = {
      {"none", 0},
      {"a few", 3},
      {"65,536: the count reads 0", 65'536},
      {"70,000: the count wraps to 4,464", 70'000},
  };
  for (Case const& row : cases) {
    SCOPED_TRACE(row.what);
    xcb_window_t const parent = xcb_generate_id(maker);
    xcb_create_window(maker, XCB_COPY_FROM_PARENT, parent, DefaultRootWindow(x_.display), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    std::vector<::Window> made;
    for (int i = 0; i < row.children; ++i) {
      made.push_back(xcb_generate_id(maker));
      xcb_create_window(maker, XCB_COPY_FROM_PARENT, static_cast<xcb_window_t>(made.back()), parent, 0, 0, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    std::free(xcb_get_input_focus_reply(maker, xcb_get_input_focus(maker), nullptr));
    std::optional<Tree> const tree = query_tree(c->display(), parent);
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->root, c->root());
    EXPECT_EQ(tree->parent, c->root());
    EXPECT_TRUE(tree->children == made) << tree->children.size() << " children listed of " << made.size();
    EXPECT_EQ(parent_of(c->display(), made.empty() ? parent : made.back()),
              made.empty() ? std::optional<::Window>(None) : std::optional<::Window>(parent));
    // The connection goes on: Xlib's next reply on it is its own.
    EXPECT_EQ(read_property(*c, parent, c->atom("WM_NAME"), XA_STRING), std::nullopt);
    EXPECT_FALSE(c->sync_failed());
    xcb_destroy_window(maker, parent);
  }
  // A window that is gone has no tree; its error is the connection's, as any request's.
  std::free(xcb_get_input_focus_reply(maker, xcb_get_input_focus(maker), nullptr));
  EXPECT_EQ(query_tree(c->display(), 0x1), std::nullopt);
  EXPECT_EQ(parent_of(c->display(), 0x1), std::nullopt);
  EXPECT_TRUE(c->sync_failed());
  EXPECT_FALSE(c->sync_failed());
}

// A connection that carries on, closed by another client (KillClient, given one of its ids),
// takes the requests made on it afterwards, however many, and sends them nowhere (Xlib itself
// keeps them in a buffer that fills, then writes a request through a null pointer), and a call
// on it from another thread returns (Xlib keeps the display held for the thread that found the
// break).
TEST_F(X11Trap, AConnectionThatCarriesOnTakesLaterRequestsFromAnyThread) {
  auto carrying_on = Connection::open(WhenLost::CarryOn);
  ASSERT_TRUE(carrying_on);
  Display* const display = carrying_on->display();
  ::Window const window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSync(display, False);
  XKillClient(x_.display, window);
  XSync(x_.display, False);
  XSync(display, False);  // finds the break
  EXPECT_TRUE(carrying_on->broken());
  for (int i = 0; i < 20000; ++i)
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<unsigned char const*>("x"), 1);
  XSync(display, False);
  // The wait is a fail-safe for a call that would wait for ever.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([display, done] {
    XSync(display, False);
    done->store(true);
  }).detach();
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done->load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(done->load()) << "a call on another thread waits for ever";
}

// Any other broken connection, ours or another library's, ends the process through the
// program's end_now, not through Xlib's exit() (status 1).
[[noreturn]] void end_with_seven() { ::_exit(7); }

TEST_F(X11Trap, ABrokenConnectionThatDoesNotCarryOnEndsTheProcessAsTheProgramSaid) {
  for (bool const ours : {true, false}) {
    SCOPED_TRACE(ours ? "ours" : "another library's");
    EXPECT_EXIT(
        {
          set_when_server_lost({&end_with_seven});
          auto connection = ours ? Connection::open() : nullptr;
          Display* const display = ours ? connection->display() : XOpenDisplay(nullptr);
          Display* const killer = XOpenDisplay(nullptr);
          ::Window const window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
          XSync(display, False);
          XKillClient(killer, window);
          XSync(killer, False);
          XSync(display, False);
          ::_exit(0);
        },
        testing::ExitedWithCode(7), "");
  }
}

// A connection of the program's that nothing reads, closed by another client: the process ends
// through the program's end_now all the same, with no request made on the connection; ours, and
// one of another library's taken into the watch by its descriptor. The wait after the close is a
// fail-safe for a close never found.
TEST_F(X11Trap, AConnectionClosedByTheServerEndsTheProcessThoughNothingReadsIt) {
  for (bool const ours : {true, false}) {
    SCOPED_TRACE(ours ? "ours" : "another library's, watched by its descriptor");
    EXPECT_EXIT(
        {
          set_when_server_lost({&end_with_seven});
          auto connection = ours ? Connection::open() : nullptr;
          Display* const display = ours ? connection->display() : XOpenDisplay(nullptr);
          if (!ours) watch_for_close(ConnectionNumber(display));
          // Found by another program through X-Resource; here, the id of a window it made.
          ::Window const window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
          XSync(display, False);
          Display* const killer = XOpenDisplay(nullptr);
          XKillClient(killer, window);
          XSync(killer, False);
          std::this_thread::sleep_for(std::chrono::seconds(60));
          ::_exit(0);
        },
        testing::ExitedWithCode(7), "");
  }
}

}  // namespace
}  // namespace kelvane::platform::x11
