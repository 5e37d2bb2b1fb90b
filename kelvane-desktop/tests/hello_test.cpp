// Quick unlock and the owner's confirmation through the Windows Hello interface: with this
// system's provider (not available) and with a scripted one that only tests can choose.
#include "kelvane/host/quick_unlock.hpp"
#include "desktop_fixture.hpp"

namespace kelvane::main::apptest {
namespace {

class Hello : public DesktopTest {
 protected:
  void create_and_open() {
    std::filesystem::create_directories(data_dir());
    ASSERT_TRUE(host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000).has_value());
  }

  void unlock_with_password() {
    unlock_with(PASSWORD);
    ASSERT_NE(app_->vault, nullptr);
  }

  // Turns quick unlock on from the settings, the password typed into its dialog.
  void turn_on_hello(std::string_view password) {
    ui().password.set(password);
    perform(*app_, ui::effect(ui::EffectCode::StartHelloSetup));
    EXPECT_TRUE(ui().password.empty());  // taken by the thread
    ui().busy = true;
    ASSERT_TRUE(pump_until([&] { return !ui().busy; }, 60s));
  }

  void quick_unlock() {
    ui().busy = true;
    perform(*app_, ui::effect(ui::EffectCode::StartQuickUnlock));
    ASSERT_TRUE(pump_until([&] { return !ui().busy; }, 60s));
  }
};

TEST_F(Hello, NotAvailableOnThisSystem) {
  create_and_open();
  StartOptions options = default_options();
  options.services.hello = platform::system_hello();
  start_app(std::move(options));
  EXPECT_FALSE(ui().hello_available);
  EXPECT_FALSE(ui().quick_unlock_on);
  // Quick unlock is never offered, and an unlock asked for anyway opens nothing.
  EXPECT_EQ(ui().request_quick_unlock(), ui::NO_EFFECT);
  quick_unlock();
  EXPECT_EQ(app_->vault, nullptr);
  EXPECT_EQ(ui().screen, ui::Screen::Unlock);
  // The owner's confirmation says Windows Hello is not available, never that it was given.
  ui().message.clear();
  perform(*app_, ui::effect(ui::EffectCode::StartHelloConfirm));
  ASSERT_TRUE(pump_until([&] { return !ui().message.empty(); }, 10s));
  EXPECT_EQ(ui().message.as_str(), platform::HELLO_VERIFY_NOT_AVAILABLE);
}

TEST_F(Hello, TurnedOnThenUnlocking) {
  create_and_open();
  hello_.supported = true;
  start_app();
  EXPECT_TRUE(ui().hello_available);
  EXPECT_FALSE(ui().quick_unlock_on);  // no QUICK.BIN yet
  unlock_with_password();

  turn_on_hello(PASSWORD);
  EXPECT_TRUE(ui().quick_unlock_on);
  EXPECT_EQ(ui().toast.as_str(), "Windows Hello is on.");
  EXPECT_TRUE(host::has_quick_unlock(*app_->vault_dir));

  act(ui::ActionKind::Lock);
  ASSERT_EQ(app_->vault, nullptr);
  quick_unlock();
  EXPECT_EQ(ui().screen, ui::Screen::Main);
  EXPECT_NE(app_->vault, nullptr);

  // Canceled, then a credential that gives other signatures: QUICK.BIN is dropped.
  act(ui::ActionKind::Lock);
  hello_.signing = support::ScriptedHello::Signing::Canceled;
  quick_unlock();
  EXPECT_EQ(ui().message.as_str(), "Windows Hello was canceled. Use your password, or try again.");
  hello_.signing = support::ScriptedHello::Signing::Stable;
  ++hello_.generation;
  quick_unlock();
  EXPECT_EQ(ui().message.as_str(),
            "Windows Hello was reset on this computer. Use your password, then turn it on again in Settings.");
  EXPECT_FALSE(ui().quick_unlock_on);
  EXPECT_FALSE(host::has_quick_unlock(*app_->vault_dir));
}

TEST_F(Hello, SetUpWithAWrongPasswordNeverPrompts) {
  create_and_open();
  hello_.supported = true;
  start_app();
  unlock_with_password();
  turn_on_hello("not my password");
  EXPECT_EQ(ui().message.as_str(), "That password didn't unlock this vault. Try again.");
  EXPECT_EQ(hello_.create_calls, 0);
  EXPECT_EQ(hello_.sign_calls, 0);
  EXPECT_FALSE(host::has_quick_unlock(*app_->vault_dir));
}

TEST_F(Hello, AnUnstableWindowsHelloCannotBeUsed) {
  create_and_open();
  hello_.supported = true;
  hello_.signing = support::ScriptedHello::Signing::EveryCall;
  start_app();
  unlock_with_password();
  turn_on_hello(PASSWORD);
  EXPECT_EQ(ui().message.as_str(), "This computer's Windows Hello can't be used to unlock Kelvane.");
  EXPECT_FALSE(ui().quick_unlock_on);
}

TEST_F(Hello, ConfirmingTheOwner) {
  hello_.supported = true;
  start_app();
  ui().agent_request_open = 1;
  ui().agent_request.name.set("Claude");
  ui().agent_request.purpose.set("deploy the site");
  hello_.verify_answer = false;
  perform(*app_, ui::effect(ui::EffectCode::StartHelloConfirm));
  ASSERT_TRUE(pump_until([&] { return !ui().message.empty(); }, 10s));
  EXPECT_EQ(hello_.last_verify_message, "Claude: deploy the site");
  EXPECT_EQ(ui().message.as_str(), "Windows Hello was canceled. Use your password, or try again.");

  ui().message.clear();
  ui().agent_request_open = 0;
  hello_.verify_answer = std::unexpected(std::string("Windows Hello is not set up on this computer."));
  perform(*app_, ui::effect(ui::EffectCode::StartHelloConfirm));
  ASSERT_TRUE(pump_until([&] { return !ui().message.empty(); }, 10s));
  EXPECT_EQ(hello_.last_verify_message, "Verify it's you");
  EXPECT_EQ(ui().message.as_str(), "Windows Hello is not set up on this computer.");
}

TEST_F(Hello, ConfirmingWithThePassword) {
  create_and_open();
  start_app();
  struct Case {
    std::string_view password;
    std::string_view message;
  } const cases[] = {
      {"wrong password here", "That password didn't unlock this vault. Try again."},
  };
  for (auto const& c : cases) {
    ui().password.set(c.password);
    ui().busy = true;
    perform(*app_, ui::effect(ui::EffectCode::StartPasswordConfirm));
    EXPECT_TRUE(ui().password.empty());
    ASSERT_TRUE(pump_until([&] { return !ui().busy; }, 60s));
    EXPECT_EQ(ui().message.as_str(), c.message);
  }
  // Without a vault folder there is nothing to check against: only the busy mark goes.
  app_->vault_dir.reset();
  ui().busy = true;
  perform(*app_, ui::effect(ui::EffectCode::StartPasswordConfirm));
  EXPECT_FALSE(ui().busy);
}

}  // namespace
}  // namespace kelvane::main::apptest
