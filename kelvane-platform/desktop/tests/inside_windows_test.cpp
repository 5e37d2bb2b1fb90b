// Where the windows inside a watched one lie, as the watch keeps it from their structure events:
// each event tells the places the window may have shown something over (where it was and where it
// is), a window whose place no event told is told as not known, and beyond the number the watch
// keeps a new window's place is not known either. The events are built as Xlib hands them over.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "../src/screen_watch/inside_windows.hpp"

namespace kelvane::platform::shell {
namespace {

constexpr unsigned long OURS = 0x00400010;
constexpr unsigned long OTHER_OF_OURS = 0x00400020;  // a second watched window
constexpr unsigned long ELSEWHERE = 0x00000123;      // a window that is none of ours
constexpr unsigned long A = 0x03200001;              // windows another client made
constexpr unsigned long B = 0x03200002;

constexpr PixelRect CORNER{0, 0, 10, 10};
constexpr PixelRect OVER_THE_CARD{100, 200, 50, 20};

XEvent made(unsigned long window, PixelRect box, unsigned long parent = OURS) {
  XEvent e{};
  e.xcreatewindow.type = CreateNotify;
  e.xcreatewindow.parent = parent;
  e.xcreatewindow.window = window;
  e.xcreatewindow.x = box.x;
  e.xcreatewindow.y = box.y;
  e.xcreatewindow.width = box.width;
  e.xcreatewindow.height = box.height;
  return e;
}

XEvent configured(unsigned long window, PixelRect box, int border = 0) {
  XEvent e{};
  e.xconfigure.type = ConfigureNotify;
  e.xconfigure.event = OURS;
  e.xconfigure.window = window;
  e.xconfigure.x = box.x;
  e.xconfigure.y = box.y;
  e.xconfigure.width = box.width;
  e.xconfigure.height = box.height;
  e.xconfigure.border_width = border;
  return e;
}

XEvent moved_by_gravity(unsigned long window, int x, int y) {
  XEvent e{};
  e.xgravity.type = GravityNotify;
  e.xgravity.event = OURS;
  e.xgravity.window = window;
  e.xgravity.x = x;
  e.xgravity.y = y;
  return e;
}

XEvent mapped(unsigned long window, unsigned long parent = OURS) {
  XEvent e{};
  e.xmap.type = MapNotify;
  e.xmap.event = parent;
  e.xmap.window = window;
  return e;
}

XEvent destroyed(unsigned long window, unsigned long parent = OURS) {
  XEvent e{};
  e.xdestroywindow.type = DestroyNotify;
  e.xdestroywindow.event = parent;
  e.xdestroywindow.window = window;
  return e;
}

// Told to `heard_by` (the old parent and the new one each hear of it) that `window` now lies in
// `new_parent`.
XEvent reparented(unsigned long window, unsigned long heard_by, unsigned long new_parent) {
  XEvent e{};
  e.xreparent.type = ReparentNotify;
  e.xreparent.event = heard_by;
  e.xreparent.window = window;
  e.xreparent.parent = new_parent;
  e.xreparent.x = 5;
  e.xreparent.y = 5;
  return e;
}

// What the last event tells, after the ones before it were taken.
InsideNews told_by(InsideWindows& inside, std::vector<XEvent> const& before, XEvent const& last) {
  InsideNews ignored;
  for (XEvent const& e : before) take_inside_event(inside, e, ignored);
  InsideNews news;
  take_inside_event(inside, last, news);
  return news;
}

TEST(InsideWindows, EachEventTellsWhereTheWindowMayHaveShown) {
  struct Case {
    char const* how;
    std::vector<XEvent> before;
    XEvent last;
    std::vector<PixelRect> boxes;
    bool unknown;
  } const cases[] = {
      {"made: where it is made", {}, made(A, CORNER), {CORNER}, false},
      {"mapped where it was made", {made(A, CORNER)}, mapped(A), {CORNER}, false},
      {"moved: where it was and where it is now", {made(A, CORNER)}, configured(A, OVER_THE_CARD),
       {CORNER, OVER_THE_CARD}, false},
      {"mapped after a move: only where it is now", {made(A, CORNER), configured(A, OVER_THE_CARD)}, mapped(A),
       {OVER_THE_CARD}, false},
      {"its border counts on both sides", {made(A, CORNER)}, configured(A, CORNER, 2), {CORNER, {0, 0, 14, 14}},
       false},
      {"moved by its gravity keeps its size", {made(A, CORNER)}, moved_by_gravity(A, 100, 200),
       {CORNER, {100, 200, 10, 10}}, false},
      {"destroyed: where it was", {made(A, CORNER)}, destroyed(A), {CORNER}, false},
      // A window that was there before the watch began, or is already gone, was never placed.
      {"never made while watched", {}, mapped(A), {}, true},
      {"mapped after it was destroyed", {made(A, CORNER), destroyed(A)}, mapped(A), {}, true},
      {"put into ours from elsewhere: its size was not told", {reparented(A, OURS, OURS)}, mapped(A), {}, true},
      {"moved after it was put into ours: no place was known before", {reparented(A, OURS, OURS)},
       configured(A, CORNER), {CORNER}, true},
      {"taken out of ours: where it was", {made(A, CORNER)}, reparented(A, OURS, ELSEWHERE), {CORNER}, false},
      {"brought back after it was taken out", {made(A, CORNER), reparented(A, OURS, ELSEWHERE),
       reparented(A, OURS, OURS)}, mapped(A), {}, true},
      {"another window's place is its own", {made(B, OVER_THE_CARD), made(A, CORNER)}, mapped(A), {CORNER}, false},
      // The place is kept per watched window: the same id heard of in another one was not placed there.
      {"the same id inside another watched window", {made(A, CORNER)}, mapped(A, OTHER_OF_OURS), {}, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    InsideWindows inside;
    InsideNews const news = told_by(inside, c.before, c.last);
    EXPECT_EQ(news.boxes, c.boxes);
    EXPECT_EQ(news.unknown, c.unknown);
  }
}

TEST(InsideWindows, ThoseInsideAWindowNoLongerWatchedAreForgotten) {
  InsideWindows inside;
  InsideNews ignored;
  take_inside_event(inside, made(A, CORNER, OURS), ignored);
  take_inside_event(inside, made(B, OVER_THE_CARD, OTHER_OF_OURS), ignored);
  unsigned long const still_watched[] = {OTHER_OF_OURS};
  forget_inside_unwatched(inside, still_watched);
  EXPECT_TRUE(told_by(inside, {}, mapped(A, OURS)).unknown);
  InsideNews const kept = told_by(inside, {}, mapped(B, OTHER_OF_OURS));
  EXPECT_FALSE(kept.unknown);
  EXPECT_EQ(kept.boxes, std::vector<PixelRect>{OVER_THE_CARD});
}

// A flood of windows beyond the number kept: a new window's place is not kept, so its next event
// tells a place not known, as a window put into ours from elsewhere does; one kept before still
// has its place, and a window destroyed makes room again, in any watched window.
TEST(InsideWindows, BeyondTheNumberKeptANewWindowsPlaceIsNotKnown) {
  InsideWindows inside;
  InsideNews ignored;
  unsigned long const first = 0x03400000;
  for (unsigned long i = 0; i < INSIDE_WINDOWS_KEPT; ++i) take_inside_event(inside, made(first + i, CORNER), ignored);
  InsideNews const over = told_by(inside, {}, made(A, OVER_THE_CARD));
  EXPECT_EQ(over.boxes, std::vector<PixelRect>{OVER_THE_CARD});  // its creation still says where
  EXPECT_FALSE(over.unknown);
  EXPECT_TRUE(told_by(inside, {}, mapped(A)).unknown);
  EXPECT_TRUE(told_by(inside, {made(B, CORNER, OTHER_OF_OURS)}, mapped(B, OTHER_OF_OURS)).unknown);
  EXPECT_FALSE(told_by(inside, {}, mapped(first)).unknown);

  take_inside_event(inside, destroyed(first + 1), ignored);
  InsideNews const room = told_by(inside, {made(B, CORNER, OTHER_OF_OURS)}, mapped(B, OTHER_OF_OURS));
  EXPECT_FALSE(room.unknown);
  EXPECT_EQ(room.boxes, std::vector<PixelRect>{CORNER});

  unsigned long const only_the_other[] = {OTHER_OF_OURS};
  forget_inside_unwatched(inside, only_the_other);
  EXPECT_FALSE(told_by(inside, {made(A, CORNER, OTHER_OF_OURS)}, mapped(A, OTHER_OF_OURS)).unknown);
}

}  // namespace
}  // namespace kelvane::platform::shell
