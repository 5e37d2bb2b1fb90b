// The vault's life in the running App: the first-run screen, creating a vault through input
// events, the Secret Key screen, the main window, locking, a wrong and a right password; and an
// agent's signed call through the real agent socket, answered as locked until the first
// unlock, and one that the agent cancels while it waits for the owner.
#include <future>
#include <thread>
#include <unistd.h>

#include "kelvane/broker/dispatch.hpp"
#include "kelvane/core/b32.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/host/unlock.hpp"
#include "desktop_fixture.hpp"

namespace kelvane::main::apptest {
namespace {

class VaultFlow : public DesktopTest {
 protected:
  // From the first-run screen to the Secret Key screen, by typing and Enter.
  void create_vault() {
    ASSERT_EQ(ui().screen, ui::Screen::CreateVault);
    type("owner@example.com");
    key(ui::KeyCode::Tab);
    type(PASSWORD);
    key(ui::KeyCode::Tab);
    type(PASSWORD);
    key(ui::KeyCode::Enter);
    // The creation waits for a frame that shows the busy state.
    ASSERT_TRUE(app_->pending.has_value());
    EXPECT_TRUE(ui().busy);
    EXPECT_EQ(app_->vault, nullptr);
    ASSERT_TRUE(pump_until([&] { return ui().screen == ui::Screen::SaveSecretKey; }, 60s));
    EXPECT_FALSE(app_->pending.has_value());
    ASSERT_NE(app_->vault, nullptr);
    ASSERT_TRUE(app_->vault_dir.has_value());
  }

};

TEST_F(VaultFlow, CreateLockAndUnlock) {
  start_app();
  EXPECT_EQ(ui().screen, ui::Screen::CreateVault);
  expect_screen_matches_dump("first-run");

  create_vault();
  EXPECT_EQ(ui().secret_key_text.as_str().substr(0, 3), "C1-");
  EXPECT_TRUE(ui().password.empty());
  // A vault made in this run leaves the program locked for agents until the first unlock.
  EXPECT_TRUE(broker::process_locked().load());
  expect_screen_matches_dump("secret-key");

  act(ui::ActionKind::SecretKeySaved);
  settle();
  EXPECT_EQ(ui().screen, ui::Screen::Main);
  expect_screen_matches_dump("main");

  act(ui::ActionKind::Lock);
  EXPECT_EQ(ui().screen, ui::Screen::Unlock);
  EXPECT_EQ(app_->vault, nullptr);
  expect_screen_matches_dump("unlock");

  unlock_with("not the password at all");
  EXPECT_EQ(ui().screen, ui::Screen::Unlock);
  EXPECT_EQ(ui().message.as_str(), "That password didn't unlock this vault. Try again.");
  EXPECT_TRUE(ui().password.empty());
  expect_screen_matches_dump("wrong-password");

  unlock_with(PASSWORD);
  EXPECT_EQ(ui().screen, ui::Screen::Main);
  ASSERT_NE(app_->vault, nullptr);
  EXPECT_FALSE(broker::process_locked().load());
}

TEST_F(VaultFlow, AVaultFoundAtStartShowsTheUnlockScreenWithItsAccount) {
  start_app();
  create_vault();
  app_.reset();
  start_app();
  EXPECT_EQ(ui().screen, ui::Screen::Unlock);
  EXPECT_EQ(ui().email.as_str(), "owner@example.com");
  unlock_with(PASSWORD);
  EXPECT_EQ(ui().screen, ui::Screen::Main);
}

// A sync thread works on its own copy of the vault under the vault lock and marks the files as
// changed. A save on the UI thread waits for the lock, reads the vault again and writes under
// the same lock, so neither write undoes the other.
TEST_F(VaultFlow, ASaveAfterASyncKeepsWhatTheSyncWrote) {
  start_app();
  create_vault();
  act(ui::ActionKind::SecretKeySaved);
  auto new_item = [&](std::string_view title) {
    auto item = item::new_item(platform::os_random(), app_->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    EXPECT_TRUE(item.has_value());
    item->title.set(title);
    item->password.set("pw");
    return std::move(*item);
  };

  std::promise<void> locked;
  std::thread sync([&, folder = app_->vault->folder(), shared = app_->sync.shared] {
    std::lock_guard lock(shared->vault_lock);
    locked.set_value();
    platform::SecretBuffer<32> key;
    std::copy(app_->vault->account_unlock_key().begin(), app_->vault->account_unlock_key().end(), key.data());
    auto copy = host::Vault::open(folder, key.span());
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE((*copy)->save_item(new_item("Written by sync")).has_value());
    std::this_thread::sleep_for(300ms);
    shared->reload = true;
  });
  locked.get_future().wait();
  ui().editor_item = new_item("Saved by the owner");
  auto const started = std::chrono::steady_clock::now();
  perform(*app_, ui::effect(ui::EffectCode::SaveEditorItem));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);  // it waited for the sync
  sync.join();
  EXPECT_EQ(ui().toast.as_str(), "Saved.");

  std::vector<std::string> titles;
  for (item::Item const& item : app_->vault->items()) titles.emplace_back(item.title.as_str());
  EXPECT_EQ(titles, (std::vector<std::string>{"Saved by the owner", "Written by sync"}));
  // And on disk: the vault read afresh holds both.
  auto reread = host::unlock(*app_->vault_dir, PASSWORD);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ((*reread)->len(), 2u);
}

TEST_F(VaultFlow, AnAgentCallIsAnsweredAsLockedUntilTheFirstUnlock) {
  sign::SigningKey const key = pair_test_client();
  StartOptions options = default_options();
  options.start_pipe_server = true;
  start_app(std::move(options));

  auto find = [&] {
    proto::Call call;
    call.kind = proto::Call::Find{"", call_context("to test the lock")};
    return call_and_wait(key, std::move(call));
  };

  client::Reply const before = find();
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.text, broker::LOCKED_TEXT);

  create_vault();
  client::Reply const created = find();
  EXPECT_FALSE(created.ok);
  EXPECT_EQ(created.text, broker::LOCKED_TEXT);

  act(ui::ActionKind::SecretKeySaved);
  act(ui::ActionKind::Lock);
  unlock_with(PASSWORD);
  // Unlocked, the call is the broker's to answer: an empty vault has nothing to find.
  client::Reply const unlocked = find();
  EXPECT_EQ(unlocked.text, "No item matches that the owner allows AI agents to use.");

  act(ui::ActionKind::Lock);
  client::Reply const locked = find();
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.text, broker::LOCKED_TEXT);
}

// An agent that cancels a call waiting for the owner: its prompt leaves the window at once with
// a word to the owner, and the next call is shown straight away rather than behind it.
TEST_F(VaultFlow, ACancelledCallLeavesNoPromptAndTheNextIsShownAtOnce) {
  sign::SigningKey const key = pair_test_client();
  std::string reference;
  {
    auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(made.has_value());
    auto item = item::new_item(platform::os_random(), made->vault->vault_id(), item::ItemKind::SignIn, 1'700'000'000);
    ASSERT_TRUE(item.has_value());
    item->title.set("Deploy");
    item->agent_policy.allow = true;
    item->otp.emplace();
    item->otp->secret_length = 20;
    auto const id_text = b32::encode_id(item->item_id);
    reference = b32::id_view(id_text);
    ASSERT_TRUE(made->vault->save_item(*item).has_value());
  }
  StartOptions options = default_options();
  options.start_pipe_server = true;
  start_app(std::move(options));
  unlock_with(PASSWORD);
  auto const code_call = [&](std::string_view why) {
    proto::Call call;
    call.kind = proto::Call::Code{reference, call_context(why)};
    return call;
  };

  // The MCP server's standard input stands in as a pipe: a byte on it is the cancellation.
  int cancel[2];
  ASSERT_EQ(::pipe(cancel), 0);
  client::ReplyWatch const watch{cancel[0], [](void*) { return client::WatchVerdict::GiveUp; }, nullptr};
  auto first = std::async(std::launch::async, [&] { return mcp::call_agent(key, code_call("first"), watch); });
  ASSERT_TRUE(pump_until([&] { return ui().approval.has_value(); }));
  EXPECT_EQ(ui().approval->why.as_str(), "first");
  ASSERT_EQ(::write(cancel[1], "x", 1), 1);
  EXPECT_FALSE(first.get().has_value());  // given up: no reply
  ASSERT_TRUE(pump_until([&] { return !ui().approval.has_value(); }));
  EXPECT_EQ(ui().toast.as_str(), "The agent stopped waiting, so its request was withdrawn.");
  ::close(cancel[0]);
  ::close(cancel[1]);

  auto second = std::async(std::launch::async, [&] { return mcp::call_agent(key, code_call("second")); });
  ASSERT_TRUE(pump_until([&] { return ui().approval.has_value(); }));
  EXPECT_EQ(ui().approval->why.as_str(), "second");
  act(ui::ActionKind::Deny);
  ASSERT_TRUE(pump_until([&] { return second.wait_for(0ms) == std::future_status::ready; }));
  EXPECT_EQ(second.get().text, "The owner denied this request.");
}

// The owner's answer belongs to the verification that was on screen when the owner began to give
// it. Here its agent stops waiting while the password is being checked and another agent's
// verification takes its place: the check's late answer verifies nobody, and the second is
// verified only by a confirmation of its own.
TEST_F(VaultFlow, AConfirmationAnswersOnlyTheVerificationItBeganFor) {
  sign::SigningKey const key = pair_test_client();
  ASSERT_TRUE(host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000).has_value());
  StartOptions options = default_options();
  options.start_pipe_server = true;
  start_app(std::move(options));
  unlock_with(PASSWORD);
  auto const verify_call = [&](std::string_view purpose) {
    proto::Call call;
    call.kind = proto::Call::Verify{std::string(purpose), call_context("prove it")};
    return call;
  };

  int cancel[2];
  ASSERT_EQ(::pipe(cancel), 0);
  client::ReplyWatch const watch{cancel[0], [](void*) { return client::WatchVerdict::GiveUp; }, nullptr};
  auto first = std::async(std::launch::async, [&] { return mcp::call_agent(key, verify_call("first"), watch); });
  ASSERT_TRUE(pump_until([&] { return ui().agent_request_open != 0; }));
  ui().password.set(PASSWORD);
  perform(*app_, ui::effect(ui::EffectCode::StartPasswordConfirm));
  ASSERT_EQ(::write(cancel[1], "x", 1), 1);
  EXPECT_FALSE(first.get().has_value());
  ::close(cancel[0]);
  ::close(cancel[1]);
  // The desktop hears of the hang-up on its own time: a second verification that came first
  // would be refused as another one waiting.
  ASSERT_TRUE(pump_until([&] { return !app_->broker.verification.has_value(); }));

  auto second = std::async(std::launch::async, [&] { return mcp::call_agent(key, verify_call("second")); });
  ASSERT_TRUE(pump_until([&] { return ui().agent_request_open != 0 && ui().agent_request.purpose.as_str() == "second"; }));
  // The first confirmation's answer has come back by now, and left the second waiting.
  ASSERT_TRUE(pump_until([&] { return app_->confirming_verification.empty(); }, 60s));
  EXPECT_NE(second.wait_for(0ms), std::future_status::ready);
  EXPECT_NE(ui().agent_request_open, 0);

  ui().password.set(PASSWORD);
  perform(*app_, ui::effect(ui::EffectCode::StartPasswordConfirm));
  ASSERT_TRUE(pump_until([&] { return second.wait_for(0ms) == std::future_status::ready; }, 60s));
  EXPECT_EQ(second.get().text, "Verified.");
}

}  // namespace
}  // namespace kelvane::main::apptest
