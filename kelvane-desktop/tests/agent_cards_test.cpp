// The pairing and approval cards in the running App, pressed through the test's X server. An
// agent runs as the owner and can press on the owner's display through XTEST, as xdotool does:
// such a press neither pairs a client nor approves a call, while the owner's own mouse does
// both. The X server's own mouse device stands in for the owner's hand (device_input.hpp).
#include <fcntl.h>
#include <unistd.h>

#include "kelvane/broker/items.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/mcp/command_line.hpp"
#include "desktop_fixture.hpp"

#include "kelvane/support/device_input.hpp"

namespace kelvane::main::apptest {
namespace {

constexpr std::string_view CLIENT = "xtest-agent";

enum class Hand { Program, Person };

class AgentCards : public DesktopTest {
 protected:
  // A vault made before this run, with one sign-in agents may use, open in the App with the
  // agent socket served.
  void start_unlocked() {
    std::filesystem::create_directories(data_dir());
    {
      auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
      ASSERT_TRUE(made.has_value());
      host::Vault& vault = *made->vault;
      auto item = item::new_item(platform::os_random(), vault.vault_id(), item::ItemKind::SignIn, 1'700'000'000);
      ASSERT_TRUE(item.has_value());
      item->title.set("Service");
      item->username.set("ann");
      item->password.set("pw-Ann-1");
      item->agent_policy.allow = true;
      item_ref_ = broker::item_id_text(*item);
      ASSERT_TRUE(vault.save_item(std::move(*item)).has_value());
    }
    StartOptions options = default_options();
    options.start_pipe_server = true;
    start_app(std::move(options));
    unlock_with(PASSWORD);
  }

  // `kelvane-mcp pair` as the owner runs it in a terminal, answered by the card: its exit code.
  std::future<int> start_pairing() {
    return std::async(std::launch::async, [] {
      int const null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      std::vector<std::string> const args = {"pair", "--client", std::string(CLIENT), "--name", "Program agent"};
      int const code = mcp::main(args, mcp::Streams{null, null, null});
      ::close(null);
      return code;
    });
  }

  // A press and release at the middle of the action's region through the X server: by the XTEST
  // pointer every program can use, or by the server's own mouse device.
  void press(ui::ActionKind kind, Hand hand, std::optional<uint8_t> first_byte = std::nullopt) {
    settle();
    auto rect = region_of(kind, first_byte);
    ASSERT_TRUE(rect.has_value()) << "no region for action " << int(kind);
    int const x = (rect->x + rect->w / 2) * app_->zoom / 4;
    int const y = (rect->y + rect->h / 2) * app_->zoom / 4;
    int root_x = 0;
    int root_y = 0;
    ::Window child = 0;
    XTranslateCoordinates(x_.display, static_cast<::Window>(app_->main_window->native_id()),
                          DefaultRootWindow(x_.display), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(x_.display, -1, root_x, root_y, CurrentTime);
    if (hand == Hand::Program) {
      XTestFakeButtonEvent(x_.display, 1, True, CurrentTime);
      XTestFakeButtonEvent(x_.display, 1, False, CurrentTime);
    } else {
      ASSERT_TRUE(support::device_click(x_.display, 1)) << "the X server has no mouse of its own";
    }
    XSync(x_.display, False);
    settle();
  }

  std::string item_ref_;
};

TEST_F(AgentCards, AProgramsPressDoesNotPair) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  std::future<int> pairing = start_pairing();
  ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));

  press(ui::ActionKind::ApprovePairing, Hand::Program);
  pump_for(300ms);
  EXPECT_NE(ui().agent_notice_open, 0u) << "a program's press answered the pairing card";
  EXPECT_EQ(ui().toast.as_str(),
            "A program tried to pair this AI client. Only your own mouse or keyboard can pair it.");
  EXPECT_EQ(pairing.wait_for(0ms), std::future_status::timeout);

  // Refusing is open to a program: the client ends unpaired.
  press(ui::ActionKind::DenyPairing, Hand::Program);
  ASSERT_TRUE(pump_until([&] { return pairing.wait_for(0ms) == std::future_status::ready; }, 20s));
  EXPECT_EQ(pairing.get(), 1);
  auto key = mcp::load_or_create_key(CLIENT, false);
  ASSERT_TRUE(key.has_value()) << key.error();
  proto::Call find;
  find.kind = proto::Call::Find{"", call_context("check the pairing")};
  client::Reply const unpaired = call_and_wait(*key, std::move(find));
  EXPECT_FALSE(unpaired.ok) << unpaired.text;

  // The owner's own mouse pairs.
  std::future<int> again = start_pairing();
  ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));
  press(ui::ActionKind::ApprovePairing, Hand::Person);
  ASSERT_TRUE(pump_until([&] { return again.wait_for(0ms) == std::future_status::ready; }, 20s));
  EXPECT_EQ(again.get(), 0);
}

TEST_F(AgentCards, AProgramsPressDoesNotApprove) {
  start_unlocked();
  ASSERT_FALSE(HasFatalFailure());
  std::future<int> pairing = start_pairing();
  ASSERT_TRUE(pump_until([&] { return ui().agent_notice_open != 0; }, 20s));
  press(ui::ActionKind::ApprovePairing, Hand::Person);
  ASSERT_TRUE(pump_until([&] { return pairing.wait_for(0ms) == std::future_status::ready; }, 20s));
  ASSERT_EQ(pairing.get(), 0);
  auto key = mcp::load_or_create_key(CLIENT, false);
  ASSERT_TRUE(key.has_value()) << key.error();

  proto::Call call;
  call.kind = proto::Call::Run{item_ref_, {"/bin/true"}, "", 1, call_context("check the service")};
  auto answer = send_call(*key, std::move(call), [&](auto&) { return ui().approval.has_value(); });
  ASSERT_TRUE(ui().approval.has_value());

  press(ui::ActionKind::SetGrantChoice, Hand::Program, 4);
  EXPECT_EQ(ui().grant_choice, 0);
  press(ui::ActionKind::Approve, Hand::Program);
  pump_for(300ms);
  EXPECT_TRUE(ui().approval.has_value()) << "a program's press answered the approval";
  EXPECT_FALSE(ui().approval_busy);
  EXPECT_EQ(ui().toast.as_str(),
            "A program tried to approve this request. Only your own mouse or keyboard can approve it.");
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "the call was answered";

  press(ui::ActionKind::Approve, Hand::Person);
  ASSERT_TRUE(pump_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 20s));
  client::Reply const reply = answer.get();
  EXPECT_TRUE(reply.ok) << reply.text;
}

}  // namespace
}  // namespace kelvane::main::apptest
