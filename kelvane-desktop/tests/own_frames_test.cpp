// What Kelvane's own frames and the owner's own pointer bring over a card, in the running App on the
// nested display (agent_fixture.hpp), without a window manager. Neither is another program's
// doing, and neither holds the owner's press off:
// - the pointer moving over the card where nothing it passes changes sends no frame, so the
//   server reports no drawing over the card for the screen watch to meet;
// - the owner's pointer coming onto the card from outside the window while the watch's look is
//   late (the server held by another client meanwhile) showed, on its way, the server's own
//   pointer, or another window's: the first is no program's picture, and the second, whose place
//   no look saw, is not told as a program's picture over the card.
// First: the project's headers name values that X11's macros would take.
#include "agent_fixture.hpp"
#include "kelvane/support/child_process.hpp"

#include <X11/cursorfont.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace kelvane::main::apptest {
namespace {

class OwnFrames : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sign::SigningKey const key = pair_test_client();
    start_unlocked();
    ASSERT_FALSE(HasFatalFailure());
    // At its smallest in the top left corner, so that the screen has room beside it.
    XMoveResizeWindow(agent_, kelvane(), 0, 0, MAIN_MIN_SIZE.width, MAIN_MIN_SIZE.height);
    XSync(agent_, False);
    ASSERT_TRUE(pump_until([&] { return app_->main_surface->size() == MAIN_MIN_SIZE; }, 20s))
        << "the window did not take the size asked for";
    answer_ = ask_to_run(key);
    ASSERT_TRUE(ui().approval.has_value());
    drawn();
  }

  void TearDown() override {
    if (answer_.valid() && app_ && !answered(answer_)) {
      act(ui::ActionKind::Deny);
      pump_until([&] { return answered(answer_); }, 20s);
    }
    AgentFixture::TearDown();
  }

  // Points of the card, on the nested screen, where the frame recorded nothing but the card: the
  // pointer there changes nothing the frame shows.
  std::vector<std::pair<int, int>> quiet_points_of_the_card() {
    ui::Rect const card = ui().overlay_card;
    std::vector<std::pair<int, int>> points;
    for (int32_t x = card.x + 6; x < card.x + card.w - 6 && points.size() < 8; x += 5) {
      int32_t const y = card.y + 6;
      ui::HitRegion const* top = nullptr;
      for (std::size_t i = 0; i < ui().hit_count; ++i) {
        ui::HitRegion const& hit = ui().hits[i];
        if (x >= hit.rect.x && y >= hit.rect.y && x < hit.rect.x + hit.rect.w && y < hit.rect.y + hit.rect.h) top = &hit;
      }
      if (top != nullptr && top->action.kind == ui::ActionKind::Nothing && top->rect == card)
        points.push_back(screen_point(*app_->main_window, x, y, app_->zoom));
    }
    return points;
  }

  // The screen's history of the card says nothing of another program's pointer.
  void no_program_pointer_told() {
    shell::ScreenHistory const seen = history();
    EXPECT_NE(seen.now, shell::Seen::PointerChanged);
    EXPECT_NE(seen.last_other, shell::Seen::PointerChanged);
  }

  // The owner's pointer stands inside the card; with the server held by another client (so that
  // the watch's look comes only after), it goes out to `outside` and comes back onto Approve.
  void onto_approve_from(std::pair<int, int> outside) {
    auto const approve = region_of(ui::ActionKind::Approve);
    ASSERT_TRUE(approve.has_value());
    std::vector<std::pair<int, int>> const inside = quiet_points_of_the_card();
    ASSERT_FALSE(inside.empty());
    nested_->move_to(inside.front().first, inside.front().second);
    look_for_a_moment();
    auto const [x, y] = screen_point(*app_->main_window, approve->x + approve->w / 2, approve->y + approve->h / 2,
                                     app_->zoom);
    XGrabServer(agent_);
    XSync(agent_, False);
    nested_->move_to(outside.first, outside.second);
    EXPECT_TRUE(pointer_reaches(outside)) << "the pointer never came out of the window";
    nested_->move_to(x - 4, y - 3);
    nested_->move_to(x, y);
    EXPECT_TRUE(pointer_reaches({x, y})) << "the pointer never came onto Approve";
    XUngrabServer(agent_);
    XSync(agent_, False);
    drawn();
  }

  // Waits until the nested server has moved its pointer there (the test's own connection is
  // served while it holds the server).
  bool pointer_reaches(std::pair<int, int> at) {
    return support::wait_for_state([&] {
      ::Window root = None, child = None;
      int x = 0, y = 0, window_x = 0, window_y = 0;
      unsigned int buttons = 0;
      return XQueryPointer(agent_, DefaultRootWindow(agent_), &root, &child, &x, &y, &window_x, &window_y, &buttons) &&
             x == at.first && y == at.second;
    }, 20s);
  }

  // The owner, the pointer on Approve, reads the card a moment and clicks without moving: the
  // click approves, and a refusal on the way (the other client's hold of the server ends the
  // run) names no program.
  void owner_clicks_where_the_pointer_is() {
    ready_to_press();
    ui().toast.clear();
    nested_->click();
    pump_until([&] { return answered(answer_) || !ui().toast.empty(); }, 20s);
    if (!answered(answer_)) {
      EXPECT_EQ(ui().toast.as_str().find("program"), std::string_view::npos) << ui().toast.as_str();
      ASSERT_TRUE(clicks_here_until([&] { return answered(answer_); }))
          << "the owner's next click did not approve; the toast says: " << ui().toast.as_str();
    }
    EXPECT_TRUE(answer_.get().ok);
  }

  // Where the pointer stands beside Kelvane's window, level with Approve.
  std::pair<int, int> beside_the_window() {
    XWindowAttributes window{};
    EXPECT_NE(XGetWindowAttributes(agent_, kelvane(), &window), 0);
    int const left = screen_point(*app_->main_window, 0, 0, app_->zoom).first;
    XRectangle const approve = on_screen(*region_of(ui::ActionKind::Approve));
    int const x = left + window.width + 20;
    EXPECT_LT(x + 60, WidthOfScreen(DefaultScreenOfDisplay(agent_))) << "no room beside the window";
    return {x, approve.y + approve.height / 2};
  }

  // The serial of the pointer's picture where the pointer stands now.
  unsigned long picture_here() {
    XFixesCursorImage* image = XFixesGetCursorImage(agent_);
    if (image == nullptr) return 0;
    unsigned long const serial = image->cursor_serial;
    XFree(image);
    return serial;
  }

  std::future<client::Reply> answer_;
};

// The owner's pointer wanders over the card where nothing takes a click: Kelvane sends the window
// system no frame, and the server reports no drawing into the window.
TEST_F(OwnFrames, ThePointerOverTheCardWhereNothingChangesSendsNoFrame) {
  std::vector<std::pair<int, int>> const points = quiet_points_of_the_card();
  ASSERT_GE(points.size(), 4u) << "too few points of the card outside its controls";
  nested_->move_to(points.front().first, points.front().second);
  drawn();

  int damage_event = 0;
  int damage_error = 0;
  ASSERT_TRUE(XDamageQueryExtension(agent_, &damage_event, &damage_error));
  Damage const damage = XDamageCreate(agent_, kelvane(), XDamageReportRawRectangles);
  XSync(agent_, False);
  auto const drawings = [&] {
    XSync(agent_, False);
    int count = 0;
    while (XPending(agent_) > 0) {
      XEvent event;
      XNextEvent(agent_, &event);
      if (event.type == damage_event + XDamageNotify) ++count;
    }
    return count;
  };
  (void)drawings();  // the object's first report, of the whole window
  uint64_t const frames = app_->main_frames;

  for (auto const& [x, y] : points) {
    nested_->move_to(x, y);
    pump_for(50ms);
  }
  drawn();
  EXPECT_EQ(app_->main_frames, frames) << "frames that changed nothing were sent";
  EXPECT_EQ(drawings(), 0) << "the server reported drawings into the window";
  XDamageDestroy(agent_, damage);
  XSync(agent_, False);

  // What does change is sent: the pointer on Approve lights it.
  ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); }, [&] { return answered(answer_); }))
      << "the owner's press did not approve; the toast says: " << ui().toast.as_str();
  EXPECT_GT(app_->main_frames, frames);
  EXPECT_TRUE(answer_.get().ok);
}

// Beside the window the screen shows the server's own pointer (no window manager set the root's):
// the owner's pointer passing over it on the way onto Approve, unseen by the late look, is no
// program's picture, and the owner's click approves.
TEST_F(OwnFrames, TheServersOwnPointerOnTheOwnersWayInHoldsNothingOff) {
  std::pair<int, int> const beside = beside_the_window();
  nested_->move_to(beside.first, beside.second);
  ASSERT_TRUE(pump_until([&] { return picture_here() == 1; }, 20s)) << "the root does not show the server's own pointer";
  onto_approve_from(beside);
  if (HasFatalFailure()) return;
  no_program_pointer_told();
  owner_clicks_where_the_pointer_is();
}

// Beside the window stands another program's window with a pointer of its own (a text editor's),
// which the owner's pointer shows on its way onto Approve while the look is late. Where it stood no
// look saw: it is not told as a program's picture over the card, and the owner's click approves.
TEST_F(OwnFrames, AnotherWindowsPointerOnTheOwnersWayInIsNotToldAsAProgramsOverTheCard) {
  std::pair<int, int> const beside = beside_the_window();
  ::Window const editor = XCreateSimpleWindow(agent_, DefaultRootWindow(agent_), beside.first - 10, beside.second - 40,
                                              120, 80, 0, 0, 0xFFFFFF);
  Cursor const text_cursor = XCreateFontCursor(agent_, XC_xterm);
  XDefineCursor(agent_, editor, text_cursor);
  XMapRaised(agent_, editor);
  XSync(agent_, False);
  nested_->move_to(beside.first + 20, beside.second);
  unsigned long const here = [&] {
    unsigned long serial = 0;
    pump_until([&] { return (serial = picture_here()) > 1; }, 20s);
    return serial;
  }();
  ASSERT_GT(here, 1u) << "the editor's window does not show a pointer of its own";
  onto_approve_from({beside.first + 20, beside.second});
  if (HasFatalFailure()) return;
  no_program_pointer_told();
  owner_clicks_where_the_pointer_is();
  XDestroyWindow(agent_, editor);
  XFreeCursor(agent_, text_cursor);
  XSync(agent_, False);
}

}  // namespace
}  // namespace kelvane::main::apptest
