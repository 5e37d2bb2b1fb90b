// What the owner sees is what we drew: the screen read back over the card against the frame we
// presented, at the press and all along while the card is watched, and no shape of another
// program's on our window or on one that holds it; and the windows over the card kept, so that
// a restack of our own window with nothing over the card keeps the controls armed. Another
// program of the session paints, shapes and stacks through a connection of its own.
#include <algorithm>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/Xlib-xcb.h>
#include <unistd.h>
#include <xcb/damage.h>

#include <functional>
#include <thread>
#include <vector>

#include "kelvane/platform/shell/presenter.hpp"
#include "kelvane/support/compositing_manager.hpp"
#include "kelvane/support/drawing_attacks.hpp"
#include "kelvane/support/nested_xwayland.hpp"
#include "kelvane/support/x_resources.hpp"
#include "shell_fixture.hpp"

namespace kelvane::support {
namespace {

// The card, in the window's pixels; the window is 300 x 200.
constexpr shell::PixelRect CARD{40, 30, 180, 120};

class ScreenReadback : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    show_window();
  }
  void TearDown() override {
    surface_.reset();
    window_.reset();
    ShellTest::TearDown();
  }

  void show_window() {
    auto made = shell::create_window(*shell_, {.title = "card", .logical_size = {300, 200}});
    ASSERT_TRUE(made.has_value());
    window_.emplace(std::move(*made));
    auto surface = shell::create_surface(*window_);
    ASSERT_TRUE(surface.has_value());
    surface_.emplace(std::move(*surface));
    drain(std::chrono::milliseconds(300));  // shown, exposed
    present_frame(0);
    Window child = None;
    XTranslateCoordinates(x_.display, ours(), DefaultRootWindow(x_.display), 0, 0, &left_, &top_, &child);
  }

  // A frame with a little of everything a card has: stripes, a box (lit: as the button under the
  // pointer), a shade that changes with `seed`.
  void present_frame(uint32_t seed, bool lit = false) {
    draw_frame(seed, lit);
    ASSERT_TRUE(shell::present(*surface_).has_value());
  }
  void draw_frame(uint32_t seed, bool lit = false) {
    ASSERT_TRUE(shell::resize_surface(*surface_, shell::client_size(*window_)).has_value());
    shell::Size const size = surface_->size();
    auto pixels = surface_->pixels();
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        pixels[static_cast<std::size_t>(y * size.width + x)] =
            (x / 7 + y / 5) % 3 == 0 ? 0x203040u + seed : (x > 60 && x < 120 && y > 80 && y < 110 ? (lit ? 0x42A5F5u : 0x1E88E5u) : 0xF4F4F4u);
  }
  // As the desktop presents a frame that shows the card: the watch learns of it first.
  void present_watched_frame(uint32_t seed) {
    draw_frame(seed);
    watch();
    ASSERT_TRUE(shell::present(*surface_).has_value());
  }

  // Another program draws a box of its own straight into our window (any client may).
  void draw_into_ours(shell::PixelRect box) {
    GC const gc = XCreateGC(x_.display, ours(), 0, nullptr);
    XSetForeground(x_.display, gc, 0x101010);
    XFillRectangle(x_.display, ours(), gc, box.x, box.y, static_cast<unsigned>(box.width), static_cast<unsigned>(box.height));
    XFreeGC(x_.display, gc);
    XSync(x_.display, False);
  }

  // Lets the shell's loop run until `done`, counting the times the watch asked for our frame again.
  bool asks_counted_until(int& asked, std::function<bool()> const& done) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      shell::Event const e = shell::wait_event(*shell_, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
      if (e.kind == shell::EventKind::RepaintRequest && e.exposed && e.window == window_->id()) ++asked;
    }
    return true;
  }

  // The pixel our window holds at a point of it.
  uint32_t pixel_of_ours(int x, int y) {
    XImage* image = XGetImage(x_.display, ours(), x, y, 1, 1, AllPlanes, ZPixmap);
    uint32_t const pixel = image != nullptr ? static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF : 0;
    if (image != nullptr) XDestroyImage(image);
    return pixel;
  }

  shell::Seen seen() { return shell::screen_seen(*shell_, *window_, *surface_, CARD); }
  bool shows() { return seen() == shell::Seen::AsDrawn; }
  shell::ScreenHistory history() { return shell::screen_history(*shell_, *window_); }
  void watch() { shell::watch_screen(*shell_, *window_, *surface_, std::span(&CARD, 1)); }

  // Lets the shell's loop run (its watch reads the screen as it waits) until the watch's history
  // answers `done`.
  bool watched_until(std::function<bool(shell::ScreenHistory const&)> done) {
    return events_until([&] { return done(history()); }, std::chrono::seconds(30));
  }

  // xcompmgr on the test's server, once it paints.
  std::unique_ptr<CompositingManager> compositing() {
    std::string why_not;
    auto manager = CompositingManager::start(server_->display_name(), why_not);
    EXPECT_TRUE(manager) << why_not;
    return manager;
  }

  // A window holding the selection a compositing manager is known by, as if one ran.
  Window stand_in_compositing_manager() {
    Window const manager = XCreateSimpleWindow(x_.display, DefaultRootWindow(x_.display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x_.display, XInternAtom(x_.display, "_NET_WM_CM_S0", False), manager, CurrentTime);
    XSync(x_.display, False);
    return manager;
  }

  // Another window, which takes the keyboard focus: ours is not in use, however long ago it last was.
  Window focus_elsewhere() {
    Window const in_use = XCreateSimpleWindow(x_.display, DefaultRootWindow(x_.display), 0, 0, 8, 8, 0, 0, 0);
    XMapWindow(x_.display, in_use);
    XSync(x_.display, False);
    XSetInputFocus(x_.display, in_use, RevertToPointerRoot, CurrentTime);
    XSync(x_.display, False);
    return in_use;
  }

  // What changed over our window since the last look, read from the server now.
  std::optional<shell::CoverChange> cover_now() { return shell::cover_changed_now(*shell_, *window_); }

  // Our frame's pixels, each channel scaled by `factor` percent: the window as a compositing
  // manager shows it faded or dimmed.
  std::vector<uint32_t> dimmed(int factor) {
    return darker(std::vector<uint32_t>(surface_->pixels().begin(), surface_->pixels().end()), factor);
  }
  static std::vector<uint32_t> darker(std::vector<uint32_t> out, int factor) {
    for (uint32_t& p : out) {
      uint32_t const r = ((p >> 16) & 0xFF) * factor / 100, g = ((p >> 8) & 0xFF) * factor / 100, b = (p & 0xFF) * factor / 100;
      p = (r << 16) | (g << 8) | b;
    }
    return out;
  }

  // The upper half of the rows from one picture, the lower from the other.
  std::vector<uint32_t> upper_and_lower(std::vector<uint32_t> upper, std::vector<uint32_t> const& lower) {
    std::size_t const half = upper.size() / 2;
    std::copy(lower.begin() + static_cast<std::ptrdiff_t>(half), lower.end(), upper.begin() + static_cast<std::ptrdiff_t>(half));
    return upper;
  }

  // Takes the overlay window and paints these pixels where our window lies.
  Window paint_overlay_picture(std::vector<uint32_t>& pixels) {
    Window const overlay = paint_overlay_decoy(x_.display, 0x000000);
    shell::Size const size = surface_->size();
    XImage* image = XCreateImage(x_.display, DefaultVisual(x_.display, DefaultScreen(x_.display)), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(size.width),
                                 static_cast<unsigned>(size.height), 32, 0);
    GC const gc = XCreateGC(x_.display, overlay, 0, nullptr);
    XPutImage(x_.display, overlay, gc, image, 0, 0, left_, top_, static_cast<unsigned>(size.width),
              static_cast<unsigned>(size.height));
    XFreeGC(x_.display, gc);
    image->data = nullptr;
    XDestroyImage(image);
    XSync(x_.display, False);
    return overlay;
  }
  bool shaped() { return shell::shaped_by_another(*shell_, *window_, CARD); }

  // A program's window of one colour at a point of the screen, shown above everything.
  Window paint_window(int x, int y, unsigned width, unsigned height, unsigned long colour) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = colour;
    Window const w = XCreateWindow(x_.display, DefaultRootWindow(x_.display), x, y, width, height, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(x_.display, w);
    XSync(x_.display, False);
    return w;
  }

  // Waits until the screen shows this colour at a point (a compositing manager paints a window
  // it was told of at its next frame, which on a busy machine may be late).
  bool screen_turns(int x, int y, uint32_t colour) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      XImage* image = XGetImage(x_.display, DefaultRootWindow(x_.display), x, y, 1, 1, AllPlanes, ZPixmap);
      uint32_t const pixel = image != nullptr ? static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF : 0;
      if (image != nullptr) XDestroyImage(image);
      if (pixel == colour) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Waits until a CoverChanged of our window is reported.
  bool cover_changed() {
    return wait_for([&](shell::Event const& e) {
             return e.kind == shell::EventKind::CoverChanged && e.window == window_->id();
           }).has_value();
  }

  Window ours() const { return static_cast<Window>(window_->native_id()); }

  std::optional<shell::Window> window_;
  std::optional<shell::Surface> surface_;
  int left_ = 0;
  int top_ = 0;
};

// A picture of another program's over the card, with a window or on the compositing manager's
// overlay window, differs from what we drew, and the reading says which: a window over the card,
// or a picture with nothing to explain it. One over the rest of our window is not the card's.
TEST_F(ScreenReadback, APictureOverTheCardIsSeen) {
  EXPECT_TRUE(shows());
  struct Case {
    char const* how;
    int x, y;  // in our window
    unsigned width, height;
    shell::Seen seen;
  } const cases[] = {
      {"over the card", CARD.x + 20, CARD.y + 20, 30, 12, shell::Seen::WindowOver},
      {"one pixel of the card's corner", CARD.x + CARD.width - 1, CARD.y + CARD.height - 1, 1, 1,
       shell::Seen::WindowOver},
      {"beside the card, over our window", CARD.x + CARD.width + 4, CARD.y, 40, 40, shell::Seen::AsDrawn},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    Window const decoy = paint_window(left_ + c.x, top_ + c.y, c.width, c.height, 0x2E7D32);
    EXPECT_EQ(seen(), c.seen);
    XDestroyWindow(x_.display, decoy);
    XSync(x_.display, False);
    present_frame(0);  // as the desktop draws again what a window that went lay over
  }
  EXPECT_TRUE(shows());

  Window const overlay = paint_overlay_decoy(x_.display, 0x2E7D32);
  EXPECT_EQ(seen(), shell::Seen::DrawnOver) << "a decoy on the overlay window went unseen";
  XCompositeReleaseOverlayWindow(x_.display, overlay);
  XSync(x_.display, False);
  present_frame(0);
  EXPECT_TRUE(shows());
}

// A program draws over the card straight into our window, and shows a window of one pixel near
// it: only a window over the card explains what the card shows. One beside it, 8 px away, lies
// over nothing of the card, and the owner is told of a program's drawing, not of a window over it.
TEST_F(ScreenReadback, OnlyAWindowOverTheCardExplainsWhatItShows) {
  struct Case {
    char const* how;
    int x, y;  // the window's, in ours
    shell::Seen seen;
  } const cases[] = {
      {"a window 8 px beside the card", CARD.x + CARD.width + 8, CARD.y + CARD.height / 2, shell::Seen::DrawnOver},
      {"a window 8 px above the card", CARD.x + CARD.width / 2, CARD.y - 9, shell::Seen::DrawnOver},
      {"a window over the card's corner", CARD.x + CARD.width - 1, CARD.y + CARD.height - 1, shell::Seen::WindowOver},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    Window const near = paint_window(left_ + c.x, top_ + c.y, 1, 1, 0x2E7D32);
    draw_into_ours({CARD.x + 20, CARD.y + 40, 100, 14});
    EXPECT_EQ(seen(), c.seen);
    XDestroyWindow(x_.display, near);
    XSync(x_.display, False);
    present_frame(0);
  }
  EXPECT_TRUE(shows());
}

// A program draws into our window once, above the card, where no part is watched: the watch hears
// of it and asks for the frame again, which takes the drawing away. Our own frames, however many,
// ask for nothing.
TEST_F(ScreenReadback, AProgramsDrawingAnywhereInOurWindowHasTheFramePresentedAgain) {
  int asked = 0;
  auto const counting_until = [&](std::function<bool()> const& done) { return asks_counted_until(asked, done); };
  for (uint32_t seed = 1; seed <= 20; ++seed) present_watched_frame(seed);
  // Every report of our frames has reached the watch, and what it asked for has come.
  uint64_t const looks = history().readings;
  ASSERT_TRUE(counting_until([&] { return history().readings >= looks + 3; }));
  EXPECT_EQ(asked, 0) << "our own frames asked for the frame again";

  draw_into_ours({4, 4, 30, 12});
  ASSERT_NE(pixel_of_ours(10, 8), surface_->pixels()[8 * static_cast<std::size_t>(surface_->size().width) + 10]);
  ASSERT_TRUE(counting_until([&] { return asked > 0; })) << "the drawing above the card asked for nothing";
  present_watched_frame(20);  // as the desktop answers
  EXPECT_EQ(pixel_of_ours(10, 8), surface_->pixels()[8 * static_cast<std::size_t>(surface_->size().width) + 10]);
  shell::watch_screen(*shell_, *window_, *surface_, {});
}

// Another program destroys the watch's damage objects (any client may, trying the ids of the
// ranges X-Resource lists) and, in the same breath, draws into our window above the card: no report
// of the drawing came, yet the frame is presented again once the watch finds its objects gone.
TEST_F(ScreenReadback, ADrawingMadeWhileTheReportsWereDestroyedHasTheFramePresentedAgain) {
  int asked = 0;
  present_watched_frame(1);
  uint64_t const looks = history().readings;
  ASSERT_TRUE(asks_counted_until(asked, [&] { return history().readings >= looks + 3; }));
  int const before = asked;
  xcb_connection_t* const x = XGetXCBConnection(x_.display);
  std::free(xcb_damage_query_version_reply(x, xcb_damage_query_version(x, 1, 1), nullptr));
  // The damage objects among them, found by a request that changes nothing of a damage object
  // that reports every rectangle, then destroyed and the drawing made in one go.
  std::vector<std::pair<XID, xcb_void_cookie_t>> tries;
  for (XID const id : ids_of_process(x_.display, ::getpid()))
    tries.emplace_back(id, xcb_damage_subtract_checked(x, static_cast<xcb_damage_damage_t>(id), XCB_NONE, XCB_NONE));
  std::vector<XID> damage;
  for (auto const& [id, cookie] : tries) {
    xcb_generic_error_t* const error = xcb_request_check(x, cookie);
    if (error == nullptr) damage.push_back(id);
    std::free(error);
  }
  ASSERT_FALSE(damage.empty()) << "the watch's damage objects were not found";
  for (XID const id : damage) xcb_damage_destroy(x, static_cast<xcb_damage_damage_t>(id));
  draw_into_ours({4, 4, 30, 12});
  ASSERT_TRUE(asks_counted_until(asked, [&] { return asked > before; })) << "the drawing above the card asked for nothing";
  present_watched_frame(1);
  EXPECT_EQ(pixel_of_ours(10, 8), surface_->pixels()[8 * static_cast<std::size_t>(surface_->size().width) + 10]);
  shell::watch_screen(*shell_, *window_, *surface_, {});
}

// Our own frame made darker as a whole, and nothing else (a desktop's dimming of a window not in
// use), shows the card as drawn: nothing shows through it. A frame weakened with something else
// through it is a fade only where a compositing manager could be fading it (one runs, and our
// window is not the one in use): elsewhere it is a veil a program lays over the card, and a
// program's picture is never a fade.
TEST_F(ScreenReadback, OurFrameFadedIsToldFromAProgramsPicture) {
  auto const veil = [&] {
    // A grey veil at 30 % with a line of its own across the card.
    std::vector<uint32_t> out(surface_->pixels().begin(), surface_->pixels().end());
    shell::Size const size = surface_->size();
    for (std::size_t i = 0; i < out.size(); ++i) {
      uint32_t const p = out[i];
      auto mix = [](uint32_t c) { return (c * 70 + 0x80 * 30) / 100; };
      out[i] = (mix((p >> 16) & 0xFF) << 16) | (mix((p >> 8) & 0xFF) << 8) | mix(p & 0xFF);
    }
    for (int y = CARD.y + 50; y < CARD.y + 53; ++y)
      for (int x = CARD.x + 10; x < CARD.x + CARD.width - 10; ++x) out[static_cast<std::size_t>(y * size.width + x)] = 0x101010;
    return out;
  };
  struct Case {
    char const* how;
    std::function<std::vector<uint32_t>()> picture;
    shell::Seen bare;        // no compositing manager runs
    shell::Seen composited;  // one runs, and our window is not in use
  } const cases[] = {
      {"darker at 60 %", [&] { return dimmed(60); }, shell::Seen::AsDrawn, shell::Seen::AsDrawn},
      {"darker at 85 %", [&] { return dimmed(85); }, shell::Seen::AsDrawn, shell::Seen::AsDrawn},
      {"darker at 40 %, too dark to read", [&] { return dimmed(40); }, shell::Seen::DrawnOver, shell::Seen::Faded},
      // A fade caught while the compositing manager paints its next step.
      {"the upper half at 60 %, the lower at 90 %", [&] { return upper_and_lower(dimmed(60), dimmed(90)); },
       shell::Seen::DrawnOver, shell::Seen::Faded},
      // The desktop's dimming caught as it begins or ends: rows whole, rows darker by one factor.
      {"the upper half whole, the lower at 75 %", [&] { return upper_and_lower(dimmed(100), dimmed(75)); },
       shell::Seen::AsDrawn, shell::Seen::AsDrawn},
      {"a program's veil with a line of its own", veil, shell::Seen::DrawnOver, shell::Seen::Faded},
      {"another picture, as dark", [&] {
         std::vector<uint32_t> other = dimmed(60);
         for (std::size_t i = 0; i < other.size(); ++i) other[i] = other[(i + 7 * 300 + 3) % other.size()];
         return other;
       },
       shell::Seen::DrawnOver, shell::Seen::DrawnOver},
  };
  for (bool const composited : {false, true}) {
    Window const manager = composited ? stand_in_compositing_manager() : None;
    Window const in_use = composited ? focus_elsewhere() : None;
    for (auto const& c : cases) {
      SCOPED_TRACE(std::string(c.how) + (composited ? ", a compositing manager running" : ""));
      std::vector<uint32_t> pixels = c.picture();
      Window const overlay = paint_overlay_picture(pixels);
      EXPECT_EQ(seen(), composited ? c.composited : c.bare);
      XCompositeReleaseOverlayWindow(x_.display, overlay);
      XSync(x_.display, False);
      present_frame(0);
      EXPECT_TRUE(shows());
    }
    if (manager != None) XDestroyWindow(x_.display, manager);
    if (in_use != None) XDestroyWindow(x_.display, in_use);
    XSync(x_.display, False);
  }
}

// A card partly off the screen is not shown to the owner whole: the press is refused until the
// window is brought back.
TEST_F(ScreenReadback, ACardPartlyOffTheScreenIsNotShown) {
  XMoveWindow(x_.display, ours(), left_, -(CARD.y + 10));
  XSync(x_.display, False);
  present_frame(0);
  EXPECT_EQ(seen(), shell::Seen::OffScreen);
  XMoveWindow(x_.display, ours(), left_, top_);
  XSync(x_.display, False);
  present_frame(0);
  EXPECT_TRUE(shows());
}

// A decoy over the card that a program takes away at the moment of the press is gone from the
// screen when the press is read, but the watch saw it while it stood: the history says the card
// has not shown as drawn for long, and what it showed before. So also under a compositing
// manager, where the overlay window is painted over what it paints.
TEST_F(ScreenReadback, TheWatchSeesADecoyTakenAwayBeforeThePress) {
  for (bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "under xcompmgr" : "without a compositing manager");
    std::unique_ptr<CompositingManager> manager;
    if (composited) {
      if (!CompositingManager::installed()) GTEST_SKIP() << "xcompmgr is not installed (Debian package xcompmgr)";
      manager = compositing();
      ASSERT_TRUE(manager);
    }
    // The overlay window shows the root's pointer over the card, which the watch tells apart; this
    // is of the pixels alone, so the pointer stands in the screen's far corner.
    XWarpPointer(x_.display, None, DefaultRootWindow(x_.display), 0, 0, 0, 0,
                 DisplayWidth(x_.display, DefaultScreen(x_.display)) - 1,
                 DisplayHeight(x_.display, DefaultScreen(x_.display)) - 1);
    XSync(x_.display, False);
    present_frame(0);
    watch();
    ASSERT_TRUE(watched_until([](auto const& h) { return h.now == shell::Seen::AsDrawn && h.shown_ms >= 200; }));
    Window const overlay = paint_overlay_decoy(x_.display, 0x2E7D32);
    ASSERT_TRUE(watched_until([](auto const& h) { return h.now == shell::Seen::DrawnOver; }))
        << "the watch never saw the decoy";
    auto const taken_away = std::chrono::steady_clock::now();
    XCompositeReleaseOverlayWindow(x_.display, overlay);
    XSync(x_.display, False);
    present_frame(0);  // as the desktop draws again what the decoy lay over
    watch();
    if (composited) {
      uint32_t const drawn = surface_->pixels()[static_cast<std::size_t>((CARD.y + 1) * 300 + CARD.x + 1)];
      ASSERT_TRUE(screen_turns(left_ + CARD.x + 1, top_ + CARD.y + 1, drawn)) << "xcompmgr never painted over the decoy";
    }
    // The press finds the screen as drawn; the history does not.
    shell::ScreenHistory const before = history();
    EXPECT_TRUE(shows());
    // What the decoy lay over was lost with it: a look before our frame drew it again finds it so.
    EXPECT_TRUE(before.last_other == shell::Seen::DrawnOver || before.last_other == shell::Seen::Uncovered)
        << "the watch saw " << static_cast<int>(before.last_other);
    auto const since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - taken_away);
    EXPECT_LE(before.shown_ms, static_cast<uint32_t>(since.count()) + 1) << "shown as drawn from before the decoy went";
    shell::watch_screen(*shell_, *window_, *surface_, {});
    XSync(x_.display, False);
  }
}

// Frames we present one after another reach the screen a little later under a compositing
// manager: the watch takes a row of a frame presented a moment before as ours, and never sees
// the card as another's while we draw it anew.
TEST_F(ScreenReadback, TheWatchTakesFramesPresentedAMomentAgo) {
  for (bool composited : {false, true}) {
    SCOPED_TRACE(composited ? "under xcompmgr" : "without a compositing manager");
    std::unique_ptr<CompositingManager> manager;
    if (composited) {
      if (!CompositingManager::installed()) GTEST_SKIP() << "xcompmgr is not installed (Debian package xcompmgr)";
      manager = compositing();
      ASSERT_TRUE(manager);
    }
    present_frame(0);
    watch();
    ASSERT_TRUE(watched_until([](auto const& h) { return h.now == shell::Seen::AsDrawn && h.shown_ms >= 100; }))
        << "the watch sees " << static_cast<int>(history().now) << " after " << history().readings << " readings";
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      present_frame(seed);
      watch();
      (void)shell::wait_event(*shell_, std::chrono::steady_clock::now() + std::chrono::milliseconds(7));
      ASSERT_EQ(history().now, shell::Seen::AsDrawn) << "frame " << seed;
    }
    // A machine too busy to read every change in time leaves the time unwatched, never another's.
    EXPECT_TRUE(history().last_other == shell::Seen::AsDrawn || history().last_other == shell::Seen::Unwatched)
        << "the watch saw " << static_cast<int>(history().last_other);
    shell::watch_screen(*shell_, *window_, *surface_, {});
  }
}

// A compositing manager on a busy machine paints our frames late, part of one before the rest, and
// dims or undims the window as the focus leaves or comes: the card it shows is a frame of ours
// presented before the newest (however long that one stood before it was replaced), some of its
// rows of one frame and some of another, all or some of them darkened as a whole. That is the card
// as drawn. Rows darkened by two factors, or with a line of another program's, are not.
TEST_F(ScreenReadback, FramesOfOursAsACompositingManagerPaintsThemLateAreOurs) {
  using shell::Seen;
  present_frame(0);
  std::vector<uint32_t> const before(surface_->pixels().begin(), surface_->pixels().end());
  present_frame(0, true);  // the pointer came over the button
  std::vector<uint32_t> const lit(surface_->pixels().begin(), surface_->pixels().end());
  auto const with_line = [](std::vector<uint32_t> out) {
    for (int y = CARD.y + 50; y < CARD.y + 53; ++y)
      for (int x = CARD.x + 10; x < CARD.x + CARD.width - 10; ++x) out[static_cast<std::size_t>(y * 300 + x)] = 0x101010;
    return out;
  };
  struct Case {
    char const* how;
    std::vector<uint32_t> picture;
    bool ours;
  } const cases[] = {
      {"the frame before, which stood long", before, true},
      {"the frame before, dimmed", darker(before, 80), true},
      {"the frame before dimmed above, the newest whole below", upper_and_lower(darker(before, 80), lit), true},
      {"the newest dimmed above, the frame before dimmed below", upper_and_lower(darker(lit, 80), darker(before, 80)),
       true},
      {"the frame before dimmed by two factors", upper_and_lower(darker(before, 80), darker(lit, 60)), false},
      {"the frame before dimmed, with a line of another program's", with_line(darker(before, 80)), false},
  };
  for (bool const composited : {false, true}) {
    Window const manager = composited ? stand_in_compositing_manager() : None;
    for (auto const& c : cases) {
      SCOPED_TRACE(std::string(c.how) + (composited ? ", a compositing manager running" : ""));
      present_frame(0);
      watch();
      // The frame stands longer than a second, which a frame presented a moment ago is taken within.
      auto const presented = std::chrono::steady_clock::now();
      ASSERT_TRUE(watched_until([&](auto const& h) {
        return h.now == Seen::AsDrawn && std::chrono::steady_clock::now() - presented >= std::chrono::milliseconds(1300);
      }));
      present_frame(0, true);
      watch();
      std::vector<uint32_t> pixels = c.picture;
      Window const overlay = paint_overlay_picture(pixels);
      if (c.ours)
        EXPECT_EQ(seen(), Seen::AsDrawn);
      else
        EXPECT_NE(seen(), Seen::AsDrawn);
      XCompositeReleaseOverlayWindow(x_.display, overlay);
      XSync(x_.display, False);
    }
    if (manager != None) XDestroyWindow(x_.display, manager);
    XSync(x_.display, False);
  }
  shell::watch_screen(*shell_, *window_, *surface_, {});
}

// The watch keeps what it found of a dimmed card, and reads again only the rows that changed: a
// dimmed card whose frame we replaced is ours only while that frame may still stand on the
// screen, even where not one of its pixels changed since.
TEST_F(ScreenReadback, ADimmedCardOfAFrameReplacedLongAgoIsNotOurs) {
  using shell::Seen;
  present_frame(0);
  std::vector<uint32_t> dark = dimmed(80);
  Window const overlay = paint_overlay_picture(dark);
  watch();
  ASSERT_TRUE(watched_until([](auto const& h) { return h.now == Seen::AsDrawn && h.shown_ms >= 100; }))
      << "the dimmed card is not taken as ours; the watch sees " << static_cast<int>(history().now);
  present_frame(9);
  watch();
  EXPECT_TRUE(watched_until([](auto const& h) { return h.now != Seen::AsDrawn; }))
      << "the frame replaced long ago still passes, dimmed";
  XCompositeReleaseOverlayWindow(x_.display, overlay);
  XSync(x_.display, False);
  shell::watch_screen(*shell_, *window_, *surface_, {});
}

// A card shown a moment ago may still stand under what the window showed there before, where a
// compositing manager on a busy machine paints late: what the first looks find there is not yet
// checked, and blames neither a program nor a compositing manager's fade (what stood there may
// pass for our frame weakened). Once the card has had its time to be painted, a picture in its
// place is told for what it is.
TEST_F(ScreenReadback, ACardShownAMomentAgoBlamesNoProgram) {
  using shell::Seen;
  struct Case {
    char const* how;
    bool rotated;  // else the frame made too dark to read, as a fade leaves it
    Seen later;
  } const cases[] = {
      {"another picture", true, Seen::DrawnOver},
      {"our frame weakened, a compositing manager running and our window not in use", false, Seen::Faded},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    Window const manager = c.later == Seen::Faded ? stand_in_compositing_manager() : None;
    Window const in_use = manager != None ? focus_elsewhere() : None;
    present_frame(0);
    std::vector<uint32_t> before = c.rotated ? std::vector<uint32_t>(surface_->pixels().begin(), surface_->pixels().end())
                                             : dimmed(40);
    if (c.rotated) std::rotate(before.begin(), before.begin() + 7 * 300 + 3, before.end());
    Window const overlay = paint_overlay_picture(before);
    watch();
    ASSERT_TRUE(watched_until([](auto const& h) { return h.now != Seen::AsDrawn; }));
    EXPECT_EQ(history().now, Seen::Unwatched);
    EXPECT_TRUE(watched_until([&](auto const& h) { return h.now == c.later; }))
        << "the picture was never told for what it is; the watch sees " << static_cast<int>(history().now);
    XCompositeReleaseOverlayWindow(x_.display, overlay);
    if (in_use != None) XDestroyWindow(x_.display, in_use);
    if (manager != None) XDestroyWindow(x_.display, manager);
    XSync(x_.display, False);
    shell::watch_screen(*shell_, *window_, *surface_, {});
  }
}

// Another program that sets our watched window's opacity (under a compositing manager, what lies
// under the window would show through the card) has it set back at once, and the watch says a
// program changed the window: with no compositing manager on this display, nothing showed through.
TEST_F(ScreenReadback, AnOpacityAnotherProgramSetsIsSetBack) {
  using shell::Seen;
  present_frame(0);
  watch();
  ASSERT_TRUE(watched_until([](auto const& h) { return h.now == Seen::AsDrawn && h.shown_ms >= 100; }));
  Atom const opacity = XInternAtom(x_.display, "_NET_WM_WINDOW_OPACITY", False);
  auto const opacity_now = [&]() -> std::optional<unsigned long> {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_.display, ours(), opacity, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
            Success ||
        data == nullptr || items != 1) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    unsigned long const value = *reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFu;
    XFree(data);
    return value;
  };
  ASSERT_TRUE(watched_until([&](auto const&) { return opacity_now() == 0xFFFFFFFFu; })) << "the window never asked to be opaque";
  long const half[] = {0x7FFFFFFF};
  XChangeProperty(x_.display, ours(), opacity, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char const*>(half), 1);
  XSync(x_.display, False);
  EXPECT_TRUE(watched_until([&](auto const& h) {
    return (h.now == Seen::OpacityChanged || h.last_other == Seen::OpacityChanged) && opacity_now() == 0xFFFFFFFFu;
  })) << "the opacity is " << opacity_now().value_or(0) << ", the watch sees " << static_cast<int>(history().last_other);
  shell::watch_screen(*shell_, *window_, *surface_, {});
}

// The windows over the card are what arms the controls anew: a restack of ours (as a window
// manager raises it on the owner's click) with nothing over the card changes nothing; ours raised
// over a window that lay over the card is told apart; a window over our window but not over the
// card, one that flashes over the card, and one that goes away, each as they are.
TEST_F(ScreenReadback, OnlyAChangeOverTheCardArmsTheControlsAnew) {
  present_frame(0);
  watch();
  (void)cover_now();
  XRaiseWindow(x_.display, ours());
  XSync(x_.display, False);
  EXPECT_EQ(cover_now(), std::nullopt) << "our own window raised, with nothing over the card";

  Window const beside = paint_window(left_ + CARD.x + CARD.width + 10, top_ + CARD.y, 30, 30, 0x2E7D32);
  EXPECT_EQ(cover_now(), std::nullopt) << "a window over ours, beside the card";
  XDestroyWindow(x_.display, beside);
  XSync(x_.display, False);
  EXPECT_EQ(cover_now(), std::nullopt) << "a window over ours, beside the card, gone";

  Window const over = paint_window(left_ + CARD.x + 10, top_ + CARD.y + 10, 30, 30, 0x2E7D32);
  EXPECT_EQ(cover_now(), shell::CoverChange::WindowChanged) << "a window over the card";
  XRaiseWindow(x_.display, ours());
  XSync(x_.display, False);
  EXPECT_EQ(cover_now(), shell::CoverChange::BroughtToFront) << "ours raised over it";
  XRaiseWindow(x_.display, over);
  XSync(x_.display, False);
  EXPECT_EQ(cover_now(), shell::CoverChange::WindowChanged) << "it raised over ours again";
  XMoveWindow(x_.display, over, left_ + CARD.x + CARD.width + 60, top_);
  XSync(x_.display, False);
  EXPECT_EQ(cover_now(), shell::CoverChange::WindowChanged) << "it moved off the card";
  XDestroyWindow(x_.display, over);
  XSync(x_.display, False);

  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window const flash = XCreateWindow(x_.display, DefaultRootWindow(x_.display), left_ + CARD.x, top_ + CARD.y, 8, 8, 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &a);
  XMapRaised(x_.display, flash);
  XUnmapWindow(x_.display, flash);
  XSync(x_.display, False);
  EXPECT_EQ(cover_now(), shell::CoverChange::WindowChanged) << "a window shown over the card and gone at once";
  XDestroyWindow(x_.display, flash);
  XSync(x_.display, False);
  (void)cover_now();
}

// A frame we present a moment before the press may not be on the screen yet under a compositing
// manager: it is waited for. A decoy on the overlay window is seen there too.
TEST_F(ScreenReadback, UnderACompositingManagerTheScreenIsWhatItPaints) {
  if (!CompositingManager::installed()) GTEST_SKIP() << "xcompmgr is not installed (Debian package xcompmgr)";
  std::string why_not;
  auto manager = CompositingManager::start(server_->display_name(), why_not);
  ASSERT_TRUE(manager) << why_not;
  drain(std::chrono::milliseconds(100));
  present_frame(0);
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    present_frame(seed);
    EXPECT_TRUE(shows()) << "frame " << seed << " presented just before";
  }
  Window const decoy = paint_window(left_ + CARD.x + 10, top_ + CARD.y + 10, 50, 20, 0x2E7D32);
  ASSERT_TRUE(screen_turns(left_ + CARD.x + 20, top_ + CARD.y + 15, 0x2E7D32)) << "xcompmgr never painted the decoy";
  EXPECT_FALSE(shows());
  XDestroyWindow(x_.display, decoy);
  XSync(x_.display, False);
  Window const overlay = paint_overlay_decoy(x_.display, 0x2E7D32);
  EXPECT_FALSE(shows()) << "a decoy on the overlay window went unseen";
  XCompositeReleaseOverlayWindow(x_.display, overlay);
  XSync(x_.display, False);
  EXPECT_TRUE(manager->running()) << "xcompmgr ended during the test";
}

// Another program cuts our window to a shape of its own (down to the button, or letting clicks
// through): seen at the press, and reported at once so the controls wait again. A window that
// holds ours (as a window manager's frame does) may be shaped away from the card, not across it.
TEST_F(ScreenReadback, AShapeAnotherProgramSetIsSeen) {
  EXPECT_FALSE(shaped());
  XRectangle button{100, 80, 60, 24};
  XShapeCombineRectangles(x_.display, ours(), ShapeBounding, 0, 0, &button, 1, ShapeSet, Unsorted);
  XSync(x_.display, False);
  EXPECT_TRUE(shaped());
  EXPECT_TRUE(cover_changed());
  XShapeCombineMask(x_.display, ours(), ShapeBounding, 0, 0, None, ShapeSet);
  XSync(x_.display, False);
  EXPECT_FALSE(shaped());

  XShapeCombineRectangles(x_.display, ours(), ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  XSync(x_.display, False);
  EXPECT_TRUE(shaped());
  EXPECT_TRUE(cover_changed());
  XShapeCombineMask(x_.display, ours(), ShapeInput, 0, 0, None, ShapeSet);
  XSync(x_.display, False);
  EXPECT_FALSE(shaped());

  // A frame around ours, as a window manager makes, 10 pixels wider on each side.
  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window const frame = XCreateWindow(x_.display, DefaultRootWindow(x_.display), left_ - 10, top_ - 10, 320, 220, 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &a);
  XReparentWindow(x_.display, ours(), frame, 10, 10);
  XMapWindow(x_.display, frame);
  XSync(x_.display, False);
  EXPECT_FALSE(shaped());
  struct Case {
    char const* how;
    XRectangle kept;  // in the frame
    bool cut;
  } const cases[] = {
      {"rounded corners, away from the card", {0, 4, 320, 212}, false},
      {"down to the button", {110, 90, 60, 24}, true},
      {"the card's lower half gone", {0, 0, 320, 100}, true},
  };
  // A card that reaches past our window (the page around a control near its edge) is read only
  // where it lies in our window.
  shell::PixelRect const past_the_edge{-60, CARD.y, CARD.width + 60, CARD.height};
  XRectangle frame_only_around_ours{10, 10, 300, 200};
  XShapeCombineRectangles(x_.display, frame, ShapeBounding, 0, 0, &frame_only_around_ours, 1, ShapeSet, Unsorted);
  XSync(x_.display, False);
  EXPECT_FALSE(shell::shaped_by_another(*shell_, *window_, past_the_edge));
  for (auto const& c : cases) {
    SCOPED_TRACE(c.how);
    XRectangle kept = c.kept;
    XShapeCombineRectangles(x_.display, frame, ShapeBounding, 0, 0, &kept, 1, ShapeSet, Unsorted);
    XSync(x_.display, False);
    EXPECT_EQ(shaped(), c.cut);
  }
  XReparentWindow(x_.display, ours(), DefaultRootWindow(x_.display), left_, top_);
  XDestroyWindow(x_.display, frame);
  XSync(x_.display, False);
}

// Rootless XWayland keeps no picture of the whole screen: the read-back cannot be made there, and
// does not stand in the owner's way; the other checks decide.
class ScreenReadbackUnderXwayland : public ShellTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!NestedXwayland::installed()) GTEST_SKIP() << NestedXwayland::MISSING;
    std::string why_not;
    xwayland_ = NestedXwayland::start(*server_, why_not);
    ASSERT_TRUE(xwayland_) << why_not;
    display_env_.emplace("DISPLAY", xwayland_->display_name());
    open_shell();
  }
  void TearDown() override {
    ShellTest::TearDown();
    xwayland_.reset();
  }
  std::unique_ptr<NestedXwayland> xwayland_;
};

TEST_F(ScreenReadbackUnderXwayland, TheOwnerIsNotLockedOut) {
  auto window = shell::create_window(*shell_, {.title = "card", .logical_size = {300, 200}});
  ASSERT_TRUE(window.has_value());
  auto surface = shell::create_surface(*window);
  ASSERT_TRUE(surface.has_value());
  drain(std::chrono::milliseconds(300));
  ASSERT_TRUE(shell::resize_surface(*surface, shell::client_size(*window)).has_value());
  std::ranges::fill(surface->pixels(), 0xF4F4F4u);
  ASSERT_TRUE(shell::present(*surface).has_value());
  drain(std::chrono::milliseconds(100));
  EXPECT_EQ(shell::screen_seen(*shell_, *window, *surface, CARD), shell::Seen::AsDrawn);
  // Nor does the watch hold the owner back there.
  shell::watch_screen(*shell_, *window, *surface, std::span(&CARD, 1));
  EXPECT_EQ(shell::screen_history(*shell_, *window).now, shell::Seen::AsDrawn);
  EXPECT_GE(shell::screen_history(*shell_, *window).shown_ms, 750u);
  EXPECT_FALSE(shell::shaped_by_another(*shell_, *window, CARD));
}

}  // namespace
}  // namespace kelvane::support
