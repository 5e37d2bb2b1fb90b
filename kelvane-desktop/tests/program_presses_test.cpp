// A program of the owner's session presses Approve, and an item's Copy, through XTEST's core
// form as xdotool does (the pointer moved there by a fake motion or a warp, then a press and a
// release at once), again and again, on the nested display (agent_fixture.hpp): with no window
// manager, under openbox, which grabs every click into a window to focus and raise it and then
// lets it through, and under kwin_x11. Every press does nothing, and every time the owner reads
// that a program tried, never that Kelvane could not check the press. The owner's own press
// afterwards still approves, and copies.
#include "agent_fixture.hpp"
#include "kelvane/support/window_manager.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view APPROVE_REFUSED =
    "A program tried to approve this request. Only your own mouse or keyboard can approve it.";
constexpr std::string_view COPY_REFUSED = "A program tried to copy a secret. Only your own mouse or keyboard can copy it.";

// Presses of each control; every other one moves the pointer by a warp rather than a fake motion.
constexpr int PRESSES = 24;

enum class Desktop : uint8_t { NoWindowManager, Openbox, Kwin };

std::string desktop_name(testing::TestParamInfo<Desktop> const& info) {
  switch (info.param) {
    case Desktop::NoWindowManager: return "NoWindowManager";
    case Desktop::Openbox: return "Openbox";
    case Desktop::Kwin: return "Kwin";
  }
  return "";
}

class ProgramsPresses : public AgentFixture, public testing::WithParamInterface<Desktop> {
 protected:
  // The desktop of the row, then the App with an open vault and an agent paired before the start.
  void start_desktop() {
    if (GetParam() != Desktop::NoWindowManager) {
      auto const& program =
          GetParam() == Desktop::Openbox ? support::WindowManager::OPENBOX : support::WindowManager::KWIN;
      if (!support::WindowManager::installed(program))
        GTEST_SKIP() << program.path << " is not installed (Debian package " << program.package << ")";
      std::string why_not;
      manager_ = support::WindowManager::start(nested_->display_name(), program, why_not);
      ASSERT_TRUE(manager_) << why_not;
    }
    key_.emplace(pair_test_client());
    start_unlocked();
    ASSERT_FALSE(HasFatalFailure());
    ::Window const kelvane = static_cast<::Window>(app_->main_window->native_id());
    if (manager_) {
      ASSERT_TRUE(pump_until([&] { return manager_->frames(kelvane); }, 30s))
          << "the window manager did not frame Kelvane's window";
    }
  }

  // The program presses the control PRESSES times; each press is refused with `refusal` (the
  // toast is cleared before each, and waited for after it).
  void program_presses(ui::ActionKind kind, std::string_view refusal) {
    for (int i = 0; i < PRESSES; ++i) {
      SCOPED_TRACE(testing::Message() << "press " << i + 1 << (i % 2 == 0 ? ", a fake motion" : ", a warp"));
      if (i % 2 == 0) {
        press(Hand::Xtest, kind);
      } else {
        drawn();
        auto const rect = region_of(kind);
        ASSERT_TRUE(rect.has_value()) << "the control is not drawn; the toast says: " << ui().toast.as_str();
        auto const [x, y] = screen_point(*app_->main_window, rect->x + rect->w / 2, rect->y + rect->h / 2, app_->zoom);
        ui().toast.clear();
        XWarpPointer(agent_, None, DefaultRootWindow(agent_), 0, 0, 0, 0, x, y);
        XTestFakeButtonEvent(agent_, 1, True, CurrentTime);
        XTestFakeButtonEvent(agent_, 1, False, CurrentTime);
        XSync(agent_, False);
      }
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(pump_until([&] { return !ui().toast.empty(); }, 20s)) << "the press was not answered";
      EXPECT_EQ(ui().toast.as_str(), refusal);
    }
  }

  std::unique_ptr<support::WindowManager> manager_;
  std::optional<sign::SigningKey> key_;
};

TEST_P(ProgramsPresses, AreToldAsAProgramsEveryTime) {
  start_desktop();
  if (IsSkipped() || HasFatalFailure()) return;
  auto answer = ask_to_run(*key_);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  look_for_a_moment();
  program_presses(ui::ActionKind::Approve, APPROVE_REFUSED);
  pump_for(300ms);
  EXPECT_FALSE(answered(answer)) << "a program's press answered the card";
  ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); }, [&] { return answered(answer); }))
      << "the owner's press did not approve; the toast says: " << ui().toast.as_str();
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;

  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s));
  look_for_a_moment();
  program_presses(ui::ActionKind::CopyPassword, COPY_REFUSED);
  EXPECT_FALSE(clipboard_holds(AGENT_ITEM_PASSWORD)) << "a program's press copied the password";
  EXPECT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::CopyPassword); },
                            [&] { return clipboard_holds(AGENT_ITEM_PASSWORD); }))
      << "the owner's press did not copy; the toast says: " << ui().toast.as_str();
}

INSTANTIATE_TEST_SUITE_P(Desktops, ProgramsPresses,
                         testing::Values(Desktop::NoWindowManager, Desktop::Openbox, Desktop::Kwin), desktop_name);

// A desktop that runs late, as Kelvane does when a program gives it the processor last beside busy
// processes: the press is taken seconds after Kelvane's last tick, and the tick then due comes
// right behind it. The frame that answers the press shows its refusal, and the late tick does not
// take it away before the owner has read it.
class LateDesktop : public AgentFixture {};

TEST_F(LateDesktop, TheFrameThatAnswersAPressShowsItsRefusal) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s))
      << "the item is not shown: selected " << ui().selected_present << ", screen " << int(ui().screen) << ", toast "
      << ui().toast.as_str();
  look_for_a_moment();
  auto const rect = region_of(ui::ActionKind::CopyPassword);
  ASSERT_TRUE(rect.has_value());
  auto const [x, y] = screen_point(*app_->main_window, rect->x + rect->w / 2, rect->y + rect->h / 2, app_->zoom);
  ui().toast.clear();

  // No tick until the press is taken, five seconds after the last one.
  app_->next_tick = std::chrono::steady_clock::time_point::max();
  clock_.now_ms += 5000;
  uint64_t const frames = app_->main_frames;
  XTestFakeMotionEvent(agent_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(agent_, 1, True, CurrentTime);
  XTestFakeButtonEvent(agent_, 1, False, CurrentTime);
  XSync(agent_, False);
  ASSERT_TRUE(pump_until([&] { return !ui().toast.empty(); }, 20s)) << "the press was not answered";
  EXPECT_EQ(ui().toast.as_str(), COPY_REFUSED);
  EXPECT_GT(app_->main_frames, frames) << "the refusal waits for a repaint queued behind the press";
  // The tick that was due comes next, before anything else queued.
  app_->next_tick = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return app_->main_frames > frames; }, 20s)) << "no frame answered the press";
  app_->next_tick = std::chrono::steady_clock::time_point::max();

  // What that frame shows, once the screen shows it: the refusal among its texts.
  std::span<uint32_t const> const presented = app_->main_surface->pixels();
  shell::Size size;
  std::vector<uint32_t> shot;
  ASSERT_TRUE(pump_until([&] {
    shot = capture(agent_, *app_->main_window, size);
    return std::equal(presented.begin(), presented.end(), shot.begin(), shot.end());
  }, 20s)) << "the screen never showed the frame presented";
  EXPECT_TRUE(support::write_png(picture_path("late-refusal"), shot, size.width, size.height));
  TextDump dump;
  std::vector<uint32_t> drawn(shot.size());
  auto canvas = raster::Canvas::make(drawn, size.width, size.height, app_->zoom);
  ASSERT_TRUE(canvas.has_value());
  view::DrawLog const log = dump.log();
  view::draw(*app_->ui, item_source(*app_), *canvas, &log);
  EXPECT_TRUE(drawn == shot) << "the screen does not show the state the refusal is in";
  std::string said;
  for (TextDump::Entry const& t : dump.texts) said += t.text + " ";
  EXPECT_NE(said.find("A program tried to copy a secret."), std::string::npos)
      << "the frame that answered the press shows no refusal: " << said;

  // The next tick, at the time the press was taken, leaves the refusal its time.
  app_->next_tick = std::chrono::steady_clock::now();
  uint64_t const taken = static_cast<uint64_t>(clock_.now_ms.load());
  ASSERT_TRUE(pump_until([&] { return ui().now_ms >= taken; }, 20s));
  EXPECT_LT(ui().now_ms + 2000, ui().toast_until_ms) << "the late tick cut the refusal short";
}

}  // namespace
}  // namespace kelvane::main::apptest
