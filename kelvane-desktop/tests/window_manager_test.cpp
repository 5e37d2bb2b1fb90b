// The owner's presses under a real window manager on the nested display (agent_fixture.hpp):
// openbox, started before the App so that Kelvane's window gets its frame, alone or with a
// compositing manager. openbox focuses a window and raises its frame on the owner's click, so the
// owner who comes from another window raises Kelvane with the very click meant for Approve or
// Copy. That click counts when nothing lay over the card; when a window lay over it, or the
// desktop showed Kelvane faded, the refusal says what Kelvane saw, never that a program did it.
#include "agent_fixture.hpp"
#include "kelvane/support/compositing_manager.hpp"
#include "kelvane/support/window_manager.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view BROUGHT_TO_FRONT =
    "Kelvane's window came to the front only just now, so Kelvane did nothing. Try again.";
constexpr std::string_view FADED =
    "This card is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly.";
constexpr std::string_view FADED_UNTIL_NOW =
    "This card was shown faded or dimmed until just now, so Kelvane did nothing. Try again.";

enum class Desktop : uint8_t {
  Openbox,
  OpenboxXcompmgr,
  // picom with its sample configuration: windows not in use at 80 %, unless their own opacity
  // says otherwise.
  OpenboxPicomSample,
  OpenboxPicomInactiveOpacity,  // picom fades a window that is not focused to 80 %, in steps 10 ms apart
  OpenboxPicomInactiveDim,      // picom dims a window that is not focused by 20 %
  // picom fades a window that is not focused to 80 %, whatever its own opacity says.
  OpenboxPicomOverride,
  Kwin,  // kwin_x11 without compositing: a window raised shows its lost pixels only once it draws them again
};

// picom's options for a row.
std::vector<std::string> picom_options(Desktop desktop) {
  switch (desktop) {
    case Desktop::OpenboxPicomSample: return {"--config", "/usr/share/doc/picom/examples/picom.sample.conf"};
    case Desktop::OpenboxPicomInactiveOpacity:
      return {"--backend", "xrender", "--inactive-opacity", "0.8", "--fading", "--fade-delta", "10"};
    case Desktop::OpenboxPicomInactiveDim: return {"--backend", "xrender", "--inactive-dim", "0.2"};
    case Desktop::OpenboxPicomOverride:
      return {"--backend", "xrender", "--inactive-opacity", "0.8", "--inactive-opacity-override", "--fading",
              "--fade-delta", "10"};
    default: return {};
  }
}

std::string desktop_name(testing::TestParamInfo<Desktop> const& info) {
  switch (info.param) {
    case Desktop::Openbox: return "Openbox";
    case Desktop::OpenboxXcompmgr: return "OpenboxXcompmgr";
    case Desktop::OpenboxPicomSample: return "OpenboxPicomSample";
    case Desktop::OpenboxPicomInactiveOpacity: return "OpenboxPicomInactiveOpacity";
    case Desktop::OpenboxPicomInactiveDim: return "OpenboxPicomInactiveDim";
    case Desktop::OpenboxPicomOverride: return "OpenboxPicomOverride";
    case Desktop::Kwin: return "Kwin";
  }
  return "";
}

class UnderOpenbox : public AgentFixture, public testing::WithParamInterface<Desktop> {
 protected:
  // The desktop of the row, then the App with an open vault and an agent paired before the start.
  void start_desktop(Desktop desktop) {
    support::WindowManager::Program const& program =
        desktop == Desktop::Kwin ? support::WindowManager::KWIN : support::WindowManager::OPENBOX;
    if (!support::WindowManager::installed(program))
      GTEST_SKIP() << program.path << " is not installed (Debian package " << program.package << ")";
    std::string why_not;
    manager_ = support::WindowManager::start(nested_->display_name(), program, why_not);
    ASSERT_TRUE(manager_) << why_not;
    if (desktop == Desktop::OpenboxXcompmgr) {
      if (!support::CompositingManager::installed()) GTEST_SKIP() << "xcompmgr is not installed (Debian package xcompmgr)";
      compositor_ = support::CompositingManager::start(nested_->display_name(), why_not);
      ASSERT_TRUE(compositor_) << why_not;
    } else if (!picom_options(desktop).empty()) {
      if (!support::CompositingManager::installed(support::Compositor::Picom))
        GTEST_SKIP() << "picom is not installed (Debian package picom)";
      compositor_ = support::CompositingManager::start(nested_->display_name(), why_not, picom_options(desktop),
                                                       support::Compositor::Picom);
      if (!compositor_) GTEST_SKIP() << "picom does not run on the nested display here: " << why_not;
    }
    key_.emplace(pair_test_client());
    start_unlocked();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return focused(); }, 20s)) << "openbox did not focus Kelvane's new window";
  }

  // Whether Kelvane's window has the keyboard focus, as the App has heard.
  bool focused() { return (SDL_GetWindowFlags(app_->main_window->sdl()) & SDL_WINDOW_INPUT_FOCUS) != 0; }

  ::Window kelvane() const { return static_cast<::Window>(app_->main_window->native_id()); }

  // The owner clicks into another window, which openbox focuses and raises; Kelvane's window has
  // lost the focus, as the App has heard, when this returns.
  void click_into(support::ManagedWindow const& other) {
    auto const [x, y] = other.middle();
    nested_->move_to(x, y);
    nested_->click();
    ASSERT_TRUE(pump_until([&] { return support::WindowManager::active_window(agent_) == other.id() && !focused(); }, 20s))
        << "openbox did not focus the window the owner clicked into";
    settle();
  }

  // Kelvane's window at its smallest in the top left corner of the screen, as the owner might
  // place it, so that another window has room beside it; what it shows is drawn when this returns.
  void kelvane_in_the_corner() {
    XMoveResizeWindow(agent_, kelvane(), 0, 0, MAIN_MIN_SIZE.width, MAIN_MIN_SIZE.height);
    XSync(agent_, False);
    ASSERT_TRUE(pump_until([&] { return app_->main_surface->size() == MAIN_MIN_SIZE; }, 20s))
        << "openbox did not give Kelvane's window the size asked for";
    drawn();
  }

  // Another program's window beside Kelvane's, its frame clear of Kelvane's frame.
  std::unique_ptr<support::ManagedWindow> window_beside_kelvane() {
    XRectangle const ours = support::WindowManager::screen_box(agent_, support::WindowManager::frame_of(agent_, kelvane()));
    auto window = std::make_unique<support::ManagedWindow>(agent_, ours.x + ours.width + 20, ours.y + 60, 200, 120, "Editor");
    EXPECT_FALSE(meets(window->frame_box(), ours)) << "openbox put the window over Kelvane's";
    return window;
  }

  // Waits until the screen shows the watched card as Kelvane drew it: a compositing manager on a
  // busy machine paints a new frame late, and the owner looks at the card once it shows.
  void shows_plainly() {
    drawn();
    ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::AsDrawn; }, 20s))
        << "the screen never showed the card as Kelvane drew it";
  }

  static bool meets(XRectangle a, XRectangle b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  }

  std::unique_ptr<support::WindowManager> manager_;
  std::unique_ptr<support::CompositingManager> compositor_;
  std::optional<sign::SigningKey> key_;
};

class OwnerComesFromAnotherWindow : public UnderOpenbox {};

// The owner works in another program's window beside Kelvane's while a card stands, then clicks
// Approve, or an item's Copy, directly: openbox raises Kelvane's frame on that click, nothing lay
// over the card, and the first click counts.
TEST_P(OwnerComesFromAnotherWindow, AndTheFirstClickCounts) {
  start_desktop(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  kelvane_in_the_corner();
  auto other = window_beside_kelvane();

  auto answer = ask_to_run(*key_);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  shows_plainly();
  look_for_a_moment();  // the card stands, the other window beside it
  click_into(*other);
  press(Hand::Person, ui::ActionKind::Approve);
  EXPECT_TRUE(pump_until([&] { return answered(answer) || !ui().toast.empty(); }, 20s));
  EXPECT_TRUE(answered(answer)) << "the owner's first click did not approve; the toast says: " << ui().toast.as_str();
  ASSERT_TRUE(pump_until([&] { return answered(answer); }, 20s));
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;

  act(ui::ActionKind::SelectItem);
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::CopyPassword).has_value(); }, 20s));
  shows_plainly();
  look_for_a_moment();
  click_into(*other);
  press(Hand::Person, ui::ActionKind::CopyPassword);
  EXPECT_TRUE(pump_until([&] { return clipboard_holds(AGENT_ITEM_PASSWORD); }, 20s))
      << "the owner's first click on Copy did not copy; the toast says: " << ui().toast.as_str();
}

// Under picom's sample configuration, or told to fade or dim the windows not in use, the owner's
// first click from another window counts too: Kelvane's window asks to be shown opaque while a
// card stands, which picom grants unless told to override it, and a card dimmed as a whole (black
// laid over it) shows nothing but what Kelvane drew.
INSTANTIATE_TEST_SUITE_P(Desktops, OwnerComesFromAnotherWindow,
                         testing::Values(Desktop::Openbox, Desktop::OpenboxXcompmgr, Desktop::OpenboxPicomSample,
                                         Desktop::OpenboxPicomInactiveOpacity, Desktop::OpenboxPicomInactiveDim),
                         desktop_name);

class OwnerBringsKelvaneToTheFront : public UnderOpenbox {
 protected:
  // Without backing store, as on most desktops without a compositing manager: a window raised
  // shows what lay over it until it draws itself again.
  std::vector<std::string> xephyr_options() const override { return {"-bs"}; }
};

// A window of another program's lay over a corner of the card; the owner clicks into it, then on
// Approve. openbox raises Kelvane over that window with the click: what the card showed there
// was hidden until then, so the click is refused, and the refusal says that Kelvane has only
// just come to the front (no program did anything). The owner's next click, once the card has
// stood a moment, approves.
TEST_P(OwnerBringsKelvaneToTheFront, AndTheClickAsksAgain) {
  start_desktop(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  auto answer = ask_to_run(*key_);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  look_for_a_moment();
  XRectangle const card = on_screen(ui().overlay_card);
  support::ManagedWindow over_corner(agent_, card.x - 150, card.y - 100, 200, 130, "Editor");
  // kwin places a new window once it is shown, and then takes a move the program asks for.
  if (!pump_until([&] { return meets(over_corner.frame_box(), card); }, 2s)) {
    XMoveWindow(agent_, over_corner.id(), card.x - 150, card.y - 100);
    XSync(agent_, False);
  }
  ASSERT_TRUE(pump_until([&] { return meets(over_corner.frame_box(), card); }, 20s)) << "the window is not over the card";
  XRectangle const framed = over_corner.frame_box();
  ASSERT_TRUE(pump_until([&] { return region_of(ui::ActionKind::Approve).has_value(); }, 20s));
  auto const approve = region_of(ui::ActionKind::Approve);
  ASSERT_FALSE(meets(framed, on_screen(*approve))) << "the window lies over Approve";
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::WindowOver; }, 20s))
      << "the watch of the screen never saw the window over the card";
  look_for_a_moment();

  click_into(over_corner);
  press(Hand::Person, ui::ActionKind::Approve);
  EXPECT_TRUE(toast_says(BROUGHT_TO_FRONT)) << ui().toast.as_str();
  pump_for(300ms);
  EXPECT_FALSE(answered(answer)) << "the click that brought Kelvane to the front approved";

  ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); }, [&] { return answered(answer); }))
      << "the owner's next click did not approve; the toast says: " << ui().toast.as_str();
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
}

INSTANTIATE_TEST_SUITE_P(Desktops, OwnerBringsKelvaneToTheFront,
                         testing::Values(Desktop::Openbox, Desktop::OpenboxXcompmgr, Desktop::Kwin), desktop_name);

// picom told to fade the windows not in use whatever their own opacity says shows Kelvane's
// window faded while another window has the focus. The owner's click on Approve is refused while
// the card shows faded, and the refusal says so (no program drew anything); once the card shows
// plainly and has for the arming time, the owner's click approves. The click itself brings
// Kelvane the focus, and picom fades the window back in over a few frames: where it has done so
// by the time Kelvane reads the screen at the press, the refusal says the card was shown faded
// until just now.
TEST_F(UnderOpenbox, AClickOnAFadedCardSaysItIsFaded) {
  start_desktop(Desktop::OpenboxPicomOverride);
  if (IsSkipped() || HasFatalFailure()) return;
  kelvane_in_the_corner();
  auto other = window_beside_kelvane();
  auto answer = ask_to_run(*key_);
  auto const refused_at_end = refused_unless_answered(answer, ui::ActionKind::Deny);
  ASSERT_TRUE(ui().approval.has_value());
  look_for_a_moment();
  click_into(*other);
  ASSERT_TRUE(pump_until([&] { return history().now == shell::Seen::Faded; }, 20s))
      << "the watch of the screen never saw Kelvane's window faded";
  look_for_a_moment();

  press(Hand::Person, ui::ActionKind::Approve);
  EXPECT_TRUE(pump_until([&] { return ui().toast.as_str() == FADED || ui().toast.as_str() == FADED_UNTIL_NOW; }, 20s))
      << ui().toast.as_str();
  pump_for(300ms);
  EXPECT_FALSE(answered(answer)) << "the click on the faded card approved";

  ASSERT_TRUE(pump_until([&] { return focused() && history().now == shell::Seen::AsDrawn; }, 20s))
      << "Kelvane's window never showed plainly";
  ASSERT_TRUE(presses_until([&] { press(Hand::Person, ui::ActionKind::Approve); }, [&] { return answered(answer); }))
      << "the owner's click did not approve once the card showed plainly; the toast says: " << ui().toast.as_str();
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
}

}  // namespace
}  // namespace kelvane::main::apptest
