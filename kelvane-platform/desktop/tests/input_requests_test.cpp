// The XInput 2 requests the screen watch sends through XCB, laid out by hand: answered as libXi
// answers the same questions, on a server with two master pointers; and on a connection another
// client closed, answered with nothing while the process goes on.
#include <gtest/gtest.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "../src/screen_watch/input_requests.hpp"
#include "kelvane/platform/x11.hpp"
#include "kelvane/support/xvfb.hpp"

namespace kelvane::support {
namespace {

namespace xi = platform::shell::xi;
namespace x11 = platform::x11;

// The master pointers as libXi lists them, in the server's order.
std::vector<uint16_t> masters_by_libxi(Display* d) {
  std::vector<uint16_t> masters;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(d, XIAllMasterDevices, &count);
  for (int i = 0; i < count; ++i)
    if (devices[i].use == XIMasterPointer) masters.push_back(static_cast<uint16_t>(devices[i].deviceid));
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  return masters;
}

// A second master pointer, as a session with two hands on the screen has, removed at the end.
class InputRequests : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int major = 2;
    int minor = 0;
    ASSERT_EQ(XIQueryVersion(x_.display, &major, &minor), Success);
    std::vector<uint16_t> const before = masters_by_libxi(x_.display);
    char name[] = "second hand";
    XIAddMasterInfo add{XIAddMaster, name, True, True};
    XIChangeHierarchy(x_.display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(x_.display, False);
    for (uint16_t id : masters_by_libxi(x_.display))
      if (std::ranges::find(before, id) == before.end()) second_ = id;
    ASSERT_NE(second_, 0) << "the server made no second master pointer";
  }

  void TearDown() override {
    if (second_ != 0) {
      XIRemoveMasterInfo remove{XIRemoveMaster, second_, XIFloating, 0, 0};
      XIChangeHierarchy(x_.display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
      XSync(x_.display, False);
    }
    XServerTest::TearDown();
  }

  uint16_t second_ = 0;
};

TEST_F(InputRequests, AnsweredAsLibXiAnswers) {
  Display* const d = x_.display;
  auto const own = x11::Connection::open(x11::WhenLost::CarryOn);
  ASSERT_NE(own, nullptr);
  xcb_connection_t* const c = XGetXCBConnection(own->display());
  ::Window const root = DefaultRootWindow(d);

  int opcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(d, "XInputExtension", &opcode, &event, &error));
  EXPECT_EQ(xi::query_version(c), std::optional(static_cast<uint8_t>(opcode)));

  std::vector<uint16_t> const masters = masters_by_libxi(d);
  ASSERT_EQ(masters.size(), 2u);
  EXPECT_EQ(xi::master_pointers(c), std::optional(masters));

  // Each master stands where it was put, and is the connection's own once set so.
  for (std::size_t i = 0; i < masters.size(); ++i) {
    SCOPED_TRACE(masters[i]);
    int const x = 37 + 200 * static_cast<int>(i);
    int const y = 91 + 150 * static_cast<int>(i);
    XIWarpPointer(d, masters[i], None, root, 0, 0, 0, 0, x, y);
    XSync(d, False);
    std::optional<xi::PointerPlace> const place = xi::pointer_place(c, static_cast<uint32_t>(root), masters[i]);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->x, x);
    EXPECT_EQ(place->y, y);
    xi::set_client_pointer(c, masters[i]);
    EXPECT_EQ(xi::client_pointer(c), std::optional(masters[i]));
  }

  // A cursor set for one master only: the server takes it (a wrong layout is an error).
  XSetWindowAttributes a{};
  ::Window const window = XCreateWindow(d, root, 0, 0, 50, 50, 0, CopyFromParent, InputOnly, CopyFromParent, 0, &a);
  Cursor const cursor = XCreateFontCursor(d, 68);
  XSync(d, False);
  xi::change_cursor(c, static_cast<uint32_t>(window), static_cast<uint32_t>(cursor), second_);
  EXPECT_FALSE(own->sync_failed());
  XDestroyWindow(d, window);
  XFreeCursor(d, cursor);

  // A change of the hierarchy is reported where it was selected, and kept by Xlib.
  xi::keep_events(own->display(), static_cast<uint8_t>(opcode));
  xi::select_hierarchy(c, static_cast<uint32_t>(root), true);
  EXPECT_FALSE(own->sync_failed());
  XIRemoveMasterInfo remove{XIRemoveMaster, second_, XIFloating, 0, 0};
  XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
  XSync(d, False);
  second_ = 0;
  XSync(own->display(), False);
  bool reported = false;
  while (XPending(own->display()) > 0) {
    XEvent news;
    XNextEvent(own->display(), &news);
    reported = reported || (news.type == GenericEvent && news.xcookie.extension == opcode &&
                            news.xcookie.evtype == XI_HierarchyChanged);
  }
  EXPECT_TRUE(reported) << "no hierarchy change was reported";
}

// Another client closes the connection (KillClient); every request then answers nothing, and
// nothing ends the process (libXi's first request on such a connection did).
TEST_F(InputRequests, AClosedConnectionAnswersNothing) {
  auto const own = x11::Connection::open(x11::WhenLost::CarryOn);
  ASSERT_NE(own, nullptr);
  xcb_connection_t* const c = XGetXCBConnection(own->display());
  Pixmap const mark = XCreatePixmap(own->display(), DefaultRootWindow(own->display()), 1, 1, 1);
  XSync(own->display(), False);
  XKillClient(x_.display, mark);
  XSync(x_.display, False);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // finds the connection closed
  ASSERT_NE(xcb_connection_has_error(c), 0);

  EXPECT_EQ(xi::query_version(c), std::nullopt);
  EXPECT_EQ(xi::master_pointers(c), std::nullopt);
  EXPECT_EQ(xi::client_pointer(c), std::nullopt);
  EXPECT_FALSE(xi::pointer_place(c, static_cast<uint32_t>(DefaultRootWindow(x_.display)), second_).has_value());
  xi::set_client_pointer(c, second_);
  xi::select_hierarchy(c, static_cast<uint32_t>(DefaultRootWindow(x_.display)), true);
}

}  // namespace
}  // namespace kelvane::support
