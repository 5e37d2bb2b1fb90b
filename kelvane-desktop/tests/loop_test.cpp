// The event loop of the running App: the tick's period under a flood of events, the end of the
// loop with a posted request's reply channel closed, the window's keys and pointer as the
// interface receives them.
#include <thread>

#include "kelvane/broker/reply.hpp"
#include "kelvane/host/data_folder.hpp"
#include "desktop_fixture.hpp"
#include "kelvane/support/test_iconifier.hpp"
#include "kelvane/support/selection_clients.hpp"

namespace kelvane::main::apptest {
namespace {

using Clock = std::chrono::steady_clock;

class Loop : public DesktopTest {};

TEST_F(Loop, TheTickKeepsItsPeriodUnderAFloodOfEvents) {
  start_app();
  std::atomic<bool> flooding{true};
  std::atomic<uint64_t> posted{0};
  // Another thread posts as fast as it can; each event makes the loop repaint the bar.
  std::thread flood([&, proxy = *app_->proxy]() mutable {
    while (flooding) {
      if (post_event(proxy, FillDone{"flood"})) ++posted;
      std::this_thread::yield();
    }
  });
  // The times the ticks were due, as the loop set them: a tick sets the next one a period from
  // its own start, so their gaps are the gaps between the ticks, whenever this thread saw them.
  std::vector<Clock::time_point> due;
  Clock::time_point last_next = app_->next_tick;
  // Ten ticks at least, and as long as the flood takes to post a thousand events: a machine
  // running several times its core count gives the flooding thread little time.
  auto const until = Clock::now() + 60s;
  while ((due.size() < 10 || posted <= 1000) && Clock::now() < until) {
    pump(*app_, until);
    if (app_->next_tick != last_next) {
      due.push_back(app_->next_tick);
      last_next = app_->next_tick;
    }
  }
  flooding = false;
  flood.join();
  EXPECT_GT(posted.load(), 1000u);
  ASSERT_GE(due.size(), 10u) << "the flood starved the tick";
  for (std::size_t i = 1; i < due.size(); ++i) {
    auto const gap = std::chrono::duration_cast<std::chrono::milliseconds>(due[i] - due[i - 1]);
    EXPECT_GE(gap, TICK_PERIOD) << "tick " << i;
    // A loop that served the flood first would not tick at all; the room is for a machine
    // running several times its core count, where a thread can wait its turn for a second.
    EXPECT_LE(gap, 4 * TICK_PERIOD + 1s) << "tick " << i;
  }
}

// The tick repaints the window; a frame that would draw what the window shows is neither drawn
// nor sent to the window system again, unless the window system lost it. Nor is one that input
// drew with the very pixels the window holds: the window system is sent only what changed.
TEST_F(Loop, AnUnchangedFrameIsSentAgainOnlyAfterTheWindowWasExposed) {
  start_app();
  app_->ui->focus_field = ui::FieldId{};  // no field focused, so no blinking caret
  handle_input(*app_, ui::InputEvent::tick_at(app_->ui->now_ms));
  pump_for(600ms);
  uint64_t const frames = app_->main_frames;
  pump_for(1100ms);  // at least four ticks, each with its repaint
  EXPECT_EQ(app_->main_frames, frames);

  shell::Event exposed;
  exposed.kind = shell::EventKind::RepaintRequest;
  exposed.window = app_->main_window->id();
  exposed.exposed = true;
  handle_event(*app_, std::move(exposed));
  EXPECT_EQ(app_->main_frames, frames + 1);

  // Input that changes nothing the window shows: drawn, and not sent.
  handle_input(*app_, ui::InputEvent::left_window());
  pump_for(100ms);
  EXPECT_EQ(app_->main_frames, frames + 1) << "a frame the window held already was sent again";

  // Input after which the window shows a note: drawn and sent.
  app_->ui->show_toast("Saved.");
  handle_input(*app_, ui::InputEvent::left_window());
  pump_for(100ms);
  EXPECT_EQ(app_->main_frames, frames + 2) << "the frame with the note was not sent";
}

TEST_F(Loop, QuitEndsTheLoopAndAPostAfterItIsRefused) {
  start_app();
  perform(*app_, ui::effect(ui::EffectCode::QuitNow));
  EXPECT_TRUE(app_->quit);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / host::PREFS_FILE));  // saved before the end
  EXPECT_EQ(pump(*app_, Clock::now() + 1s), LoopControl::Exit);

  broker::ReplyChannel channel = broker::make_reply_channel();
  broker::BrokerRequest request;
  request.reply = std::move(channel.sender);
  EXPECT_FALSE(post_event(*app_->proxy, AgentRequest{std::move(request)}));
  // The refused request went with its reply channel: the waiting side hears at once.
  auto const started = Clock::now();
  auto reply = channel.receiver.receive(60s);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), broker::ReceiveEnd::Closed);
  EXPECT_LT(Clock::now() - started, 30s);  // far within the receive's own wait, on any machine
}

TEST_F(Loop, ARequestStillWaitingWhenTheLoopEndsIsAnswered) {
  start_app();
  broker::ReplyChannel channel = broker::make_reply_channel();
  broker::BrokerRequest request;
  request.reply = std::move(channel.sender);
  perform(*app_, ui::effect(ui::EffectCode::QuitNow));
  ASSERT_TRUE(post_event(*app_->proxy, AgentRequest{std::move(request)}));
  EXPECT_EQ(pump(*app_, Clock::now() + 1s), LoopControl::Exit);
  auto reply = channel.receiver.receive(5s);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), broker::ReceiveEnd::Closed);
}

// The window's events as the shell reports them, handed to the loop.
class WindowInput : public DesktopTest {
 protected:
  shell::Event main_event(shell::EventKind kind) {
    shell::Event event;
    event.kind = kind;
    event.window = app_->main_window->id();
    return event;
  }
  shell::Event key_event(shell::Key key, shell::Modifiers mods = {}, std::string_view text = {}) {
    shell::Event event = main_event(shell::EventKind::KeyPressed);
    event.key = key;
    event.modifiers = mods;
    std::copy(text.begin(), text.end(), event.text.bytes);
    event.text.size = static_cast<uint8_t>(text.size());
    return event;
  }
};

TEST_F(WindowInput, KeysBecomeCharactersKeysAndPastes) {
  start_app();
  ASSERT_EQ(ui().focus_field, ui::FieldId::Email);
  handle_event(*app_, key_event(shell::Key::A, {}, "a"));
  handle_event(*app_, key_event(shell::Key::Other, {}, "\u00E9\u00DF"));  // one key, two characters
  EXPECT_EQ(ui().email.as_str(), "a\u00E9\u00DF");
  handle_event(*app_, key_event(shell::Key::Backspace));
  EXPECT_EQ(ui().email.as_str(), "a\u00E9");

  // Ctrl+V pastes the clipboard's text; Ctrl+Alt+V is an ordinary key with its text.
  support::SelectionOwner owner({.text = "@example.org"});
  ASSERT_TRUE(owner.owns());
  handle_event(*app_, key_event(shell::Key::V, {.control = true}));
  EXPECT_EQ(ui().email.as_str(), "a\u00E9@example.org");
  handle_event(*app_, key_event(shell::Key::V, {.control = true, .alt = true}, "v"));
  EXPECT_EQ(ui().email.as_str(), "a\u00E9@example.orgv");

  // Tab moves on to the password field.
  handle_event(*app_, key_event(shell::Key::Tab));
  EXPECT_EQ(ui().focus_field, ui::FieldId::Password);
}

TEST_F(WindowInput, PointerPositionsAndTheCloseRequest) {
  start_app();
  shell::Event moved = main_event(shell::EventKind::PointerMoved);
  moved.x = 300;
  moved.y = 122;
  handle_event(*app_, std::move(moved));
  EXPECT_EQ(app_->pointer_x, 300);  // zoom 4 at scale 1
  EXPECT_EQ(app_->pointer_y, 122);
  EXPECT_EQ(ui().pointer_x, 300);

  shell::Event press = main_event(shell::EventKind::ButtonPressed);
  press.button = shell::PointerButton::Left;
  press.x = 10;
  press.y = 10;
  handle_event(*app_, std::move(press));
  EXPECT_TRUE(app_->button_held);
  EXPECT_EQ(app_->clicks.count, 1);
  handle_event(*app_, main_event(shell::EventKind::FocusLost));
  EXPECT_FALSE(app_->button_held);

  // Closing the window without a tray: the close question, or quit when the owner chose it.
  ui().prefs.on_close = ui::OnClose::Quit;
  EXPECT_EQ(handle_event(*app_, main_event(shell::EventKind::CloseRequest)), LoopControl::Exit);
}

// Without a tray there would be no way back to a hidden window: keeping running minimises it
// instead (a taskbar or dock keeps it), saves the preferences and goes on; showing the window
// brings it back.
TEST_F(WindowInput, KeepRunningWithoutATrayMinimisesTheWindow) {
  support::TestIconifier iconifier;
  start_app();
  ASSERT_FALSE(app_->tray_icon);
  EXPECT_FALSE(ui().tray_icon);  // the close texts say where the window goes
  perform(*app_, ui::effect(ui::EffectCode::HideToTray));
  EXPECT_FALSE(app_->quit);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / host::PREFS_FILE));
  auto const main = static_cast<::Window>(app_->main_window->native_id());
  ASSERT_TRUE(pump_until([&] { return iconifier.iconified() == std::vector<::Window>{main}; }, 5s));
  ASSERT_TRUE(pump_until([&] { return !shell::is_visible(*app_->main_window); }, 5s));

  show_main_window(*app_);
  EXPECT_TRUE(pump_until([&] { return shell::is_visible(*app_->main_window); }, 5s));
}

}  // namespace
}  // namespace kelvane::main::apptest
