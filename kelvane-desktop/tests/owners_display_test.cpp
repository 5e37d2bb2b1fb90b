// The owner's own click in the displays the owner may really have, beyond the bare X server of
// the other desktop tests: a screen a compositing manager paints (xcompmgr on the nested
// server), and XWayland, as GNOME's Wayland session runs X programs (Weston with its X11 backend
// inside the test's server, support::NestedXwayland). There too the owner's click, on a card
// that has stood still a moment, pairs a client, approves its call and copies a password, and the
// owner's Ctrl+C copies it.
#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include "kelvane/broker/items.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/mcp/command_line.hpp"
#include "nested_desktop.hpp"

#include "kelvane/support/compositing_manager.hpp"
#include "kelvane/support/nested_xwayland.hpp"

#include <X11/keysym.h>

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view CLIENT = "display-agent";
constexpr std::string_view ITEM_PASSWORD = "pw-Ann-1";

class OwnersClick : public NestedDesktopTest {
 protected:
  // The owner's click in the middle of the action's region of the main window.
  virtual void owner_press(ui::ActionKind kind) = 0;
  // The owner's Ctrl+C, typed into Kelvane's window once it has had the keyboard a while.
  virtual void owner_ctrl_c() = 0;

  // A vault with one sign-in agents may use, open in the App with the agent socket served.
  void start_unlocked() {
    std::filesystem::create_directories(data_dir());
    {
      auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
      ASSERT_TRUE(made.has_value());
      auto item = item::new_item(platform::os_random(), made->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
      ASSERT_TRUE(item.has_value());
      item->title.set("Service");
      item->username.set("ann");
      item->password.set(ITEM_PASSWORD);
      item->agent_policy.allow = true;
      item_ref_ = broker::item_id_text(*item);
      ASSERT_TRUE(made->vault->save_item(std::move(*item)).has_value());
    }
    StartOptions options = nested_options();
    options.start_pipe_server = true;
    start_app(std::move(options));
    unlock_with(PASSWORD);
  }

  // `kelvane-mcp pair` answered by the owner's click, a run approved by it, and the item's
  // password copied by it.
  void pairs_approves_and_copies() {
    start_unlocked();
    ASSERT_FALSE(HasFatalFailure());

    std::future<int> pairing = std::async(std::launch::async, [] {
      int const null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      std::vector<std::string> const args = {"pair", "--client", std::string(CLIENT), "--name", "Display agent"};
      int const code = mcp::main(args, mcp::Streams{null, null, null});
      ::close(null);
      return code;
    });
    ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));
    ASSERT_TRUE(owner_presses_until(ui::ActionKind::ApprovePairing,
                                    [&] { return pairing.wait_for(0ms) == std::future_status::ready; }))
        << "the owner's click did not pair; the toast says: " << ui().toast.as_str();
    ASSERT_EQ(pairing.get(), 0);
    auto key = mcp::load_or_create_key(CLIENT, false);
    ASSERT_TRUE(key.has_value()) << key.error();

    proto::Call call;
    call.kind = proto::Call::Run{item_ref_, {"/bin/true"}, "", 1, call_context("check the service")};
    auto answer = send_call(*key, std::move(call), [&](auto&) { return ui().approval.has_value(); });
    ASSERT_TRUE(ui().approval.has_value());
    ASSERT_TRUE(owner_presses_until(ui::ActionKind::Approve,
                                    [&] { return answer.wait_for(0ms) == std::future_status::ready; }))
        << "the owner's click did not approve; the toast says: " << ui().toast.as_str();
    client::Reply const reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.text;

    act(ui::ActionKind::SelectItem);
    // The press is checked against the recording when the App handles it, and the clipboard's
    // own thread takes the selection a moment after that (the toast may say so first): the test
    // waits until another program reads the password there.
    EXPECT_TRUE(owner_presses_until(ui::ActionKind::CopyPassword, [&] { return clipboard_holds(ITEM_PASSWORD); }))
        << "the owner's click did not copy the password; the toast says: " << ui().toast.as_str();

    // The owner's Ctrl+C. Under Weston the keys now and then never reach the X session at all
    // (Kelvane sees no key); the owner, seeing nothing happen for a few seconds, presses again. A
    // key that came is answered by a note: the copy's waits for the clipboard however long it
    // takes, and a refusal ends it.
    clear_clipboard_now(*app_, true);
    ASSERT_TRUE(pump_until([&] { return !clipboard_holds(ITEM_PASSWORD); }, 20s));
    bool copied = false;
    bool refused = false;
    for (int attempt = 0; attempt < 6 && !copied && !refused; ++attempt) {
      ui().toast.clear();
      if (attempt > 0) ready_to_press();
      owner_ctrl_c();
      copied = pump_until([&] { return !ui().toast.empty() || clipboard_holds(ITEM_PASSWORD); }, 5s) &&
               (says_copied(ui().toast.as_str()) || ui().toast.empty()) &&
               pump_until([&] { return clipboard_holds(ITEM_PASSWORD); }, 20s);
      // A busy machine may keep the screen's looks from covering the time before the keys: the
      // owner is told so, and presses them again.
      refused = !copied && !ui().toast.empty() && ui().toast.as_str().find("could not check the screen just now") ==
                                                      std::string_view::npos;
    }
    EXPECT_TRUE(copied) << "the owner's Ctrl+C did not copy the password; the toast says: " << ui().toast.as_str();
  }

  template <class Done>
  bool owner_presses_until(ui::ActionKind kind, Done&& done) {
    return presses_until([&] { owner_press(kind); }, done);
  }

  std::string item_ref_;
};

// xcompmgr paints the nested screen from the windows' off-screen pictures.
class UnderCompositingManager : public OwnersClick {
 protected:
  void SetUp() override {
    NestedDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!support::CompositingManager::installed()) GTEST_SKIP() << "xcompmgr is not installed (Debian package xcompmgr)";
    std::string why_not;
    manager_ = support::CompositingManager::start(nested_->display_name(), why_not);
    ASSERT_TRUE(manager_) << why_not;
  }
  void owner_press(ui::ActionKind kind) override { press(Hand::Person, kind); }
  // No window manager here: the keyboard goes to Kelvane's window as a click to it would give it.
  void owner_ctrl_c() override {
    XSetInputFocus(agent_, static_cast<::Window>(app_->main_window->native_id()), RevertToParent, CurrentTime);
    XSync(agent_, False);
    pump_for(std::chrono::milliseconds(ui::ARMING_MS + 100));
    nested_->hold_key(XK_Control_L, true);
    nested_->key(XK_c);
    nested_->hold_key(XK_Control_L, false);
  }

  std::unique_ptr<support::CompositingManager> manager_;
};

TEST_F(UnderCompositingManager, TheOwnersClickPairsApprovesAndCopies) {
  pairs_approves_and_copies();
  EXPECT_TRUE(manager_->running()) << "xcompmgr ended during the test";
}

// The App on XWayland, the owner's hand on the outer server; no Xephyr here.
class UnderXwayland : public OwnersClick {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!support::NestedXwayland::installed()) GTEST_SKIP() << support::NestedXwayland::MISSING;
    std::string why_not;
    xwayland_ = support::NestedXwayland::start(*server_, why_not, OUTPUT_WIDTH, OUTPUT_HEIGHT);
    ASSERT_TRUE(xwayland_) << why_not;
    set_env("DISPLAY", xwayland_->display_name());
    agent_ = XOpenDisplay(nullptr);
    ASSERT_NE(agent_, nullptr);
  }
  // As the owner's press on the outer server: on the window drawn as it now is, with the toast
  // cleared so that what the press brings is what the test reads, the pointer brought into the
  // control from well outside it. The owner aims at the control where they see it. Weston's shell
  // places a window where it likes, which XWayland's idea of the window's place need not follow,
  // and may leave part of it past the output's edge: when Kelvane sees the pointer elsewhere in
  // its window than the hand aimed, the hand knows where the window really is, drags it by its
  // title bar into view when the control lies out of it, and aims again.
  void owner_press(ui::ActionKind kind) override {
    drawn();
    auto rect = region_of(kind);
    ASSERT_TRUE(rect.has_value()) << "no region for action " << int(kind);
    ui().toast.clear();
    int const z = app_->zoom;
    int32_t const centre_x = rect->x + rect->w / 2;
    int32_t const centre_y = rect->y + rect->h / 2;
    auto on_control = [&] {
      return app_->pointer_x >= rect->x && app_->pointer_x < rect->x + rect->w && app_->pointer_y >= rect->y &&
             app_->pointer_y < rect->y + rect->h;
    };
    auto [x, y] = screen_point(*app_->main_window, centre_x, centre_y, z);
    for (int attempt = 0; attempt < 10; ++attempt) {
      app_->pointer_x = app_->pointer_y = -1;
      xwayland_->move_to(std::max(x - 120, 0), std::max(y - 70, 0));
      xwayland_->move_to(x - 4, y - 3);
      xwayland_->move_to(x, y);
      if (pump_until(on_control, 500ms)) break;
      if (app_->pointer_x < 0) continue;
      int const origin_x = x - app_->pointer_x * z / 4;
      int const origin_y = y - app_->pointer_y * z / 4;
      x = origin_x + centre_x * z / 4;
      y = origin_y + centre_y * z / 4;
      if (x < OUTPUT_WIDTH - 8 && y < OUTPUT_HEIGHT - 8) continue;
      // The title bar lies just above the window; the drag leaves the window at the top left.
      xwayland_->move_to(origin_x + 60, origin_y - 12);
      xwayland_->hold_button(true);
      for (int step = 1; step <= 8; ++step)
        xwayland_->move_to(origin_x + 60 + (60 - origin_x - 60) * step / 8, origin_y - 12 + (40 - origin_y) * step / 8);
      xwayland_->hold_button(false);
      settle();
      x = centre_x * z / 4;
      y = 52 + centre_y * z / 4;
    }
    ASSERT_TRUE(on_control()) << "the pointer never reached the control where Kelvane drew it: Kelvane sees it at "
                              << app_->pointer_x << "," << app_->pointer_y << ", the control is at " << rect->x << ","
                              << rect->y << " " << rect->w << "x" << rect->h;
    xwayland_->click();
    settle();
  }

  // Weston gives the keyboard to the window last clicked: the owner clicks the item in the list
  // first, as the keyboard may have gone elsewhere since the last press.
  void owner_ctrl_c() override {
    owner_press(ui::ActionKind::SelectItem);
    pump_for(std::chrono::milliseconds(ui::ARMING_MS + 100));
    xwayland_->hold_key(XK_Control_L, true);
    xwayland_->key(XK_c);
    xwayland_->hold_key(XK_Control_L, false);
  }

  static constexpr int OUTPUT_WIDTH = 1280;
  static constexpr int OUTPUT_HEIGHT = 800;
  std::unique_ptr<support::NestedXwayland> xwayland_;
};

TEST_F(UnderXwayland, TheOwnersClickPairsApprovesAndCopies) { pairs_approves_and_copies(); }

}  // namespace
}  // namespace kelvane::main::apptest
