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

}  // namespace
}  // namespace kelvane::main::apptest
