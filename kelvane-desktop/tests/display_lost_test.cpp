// The real program's end when its X server goes, or when another client closes one of its
// connections (KillClient, given an id of its range, which X-Resource lists for any client): it
// ends with a line on standard error and its own status, with no sanitizer's report (Xlib's
// exit() on the thread that found the break ran the static destructors under the others), and
// never hangs; or, for a connection it makes anew, it carries on and answers a Quit. Each program runs
// on an X server of the test's own, which the test stops, continues, ends or kills.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/hook_queue.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/quit.hpp"
#include "kelvane/broker/reports_in_hand.hpp"
#include "kelvane/broker/reply.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/mcp/agent_call.hpp"
#include "kelvane/platform/shell/single_instance.hpp"
#include "desktop_fixture.hpp"
#include "kelvane/support/lock_holder.hpp"
#include "running_program.hpp"
#include "kelvane/support/x_resources.hpp"

namespace kelvane::main::apptest {
namespace {

using Clock = std::chrono::steady_clock;

// The commands of the tool uses the audit log in the data folder holds, in its order.
std::vector<std::string> logged_commands(std::filesystem::path const& data_dir) {
  std::ifstream in(data_dir / usage::AUDIT_LOG_NAME);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    auto value = json::parse(line);
    auto const* entry = value ? std::get_if<json::Object>(&value->data) : nullptr;
    if (entry == nullptr) continue;
    auto const* event = json::find(*entry, "event");
    auto const* command = json::find(*entry, "command");
    if (event == nullptr || command == nullptr || *event != json::Value{std::string("tool")}) continue;
    if (auto const* text = std::get_if<std::string>(&command->data)) out.push_back(*text);
  }
  return out;
}

proto::Call report_call(std::string command, proto::Context context) {
  proto::ToolUse use;
  use.tool = "Bash";
  use.command = std::move(command);
  proto::Call call;
  call.kind = proto::Call::Report{use, std::move(context)};
  return call;
}

std::string read_file_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t lines_in(std::filesystem::path const& path) {
  return static_cast<std::size_t>(std::ranges::count(read_file_text(path), '\n'));
}

// A report queued by its hook, as the line the queue file keeps.
std::string queued_line(sign::SigningKey const& client, proto::Call const& call) {
  std::string line;
  client::write_envelope(client::sign_envelope(client, call), line);
  return line + "\n";
}

class DisplayLost : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why_not;
    // DISPLAY names this server while it exists.
    server_ = support::XServer::start(why_not, "1280x800");
    ASSERT_TRUE(server_) << why_not;
  }
  void TearDown() override {
    program_.reset();
    server_.reset();
    DesktopTest::TearDown();
  }

  // The program started on the test's server, and the test's connection there once the
  // program's main window is shown on it.
  void start_program() {
    program_ = std::make_unique<RunningProgram>(std::vector<std::string>{}, errors_path());
    ASSERT_TRUE(program_->started());
    hand_ = XOpenDisplay(server_->display_name().c_str());
    ASSERT_NE(hand_, nullptr);
    // The program under AddressSanitizer starts slowly on a busy machine: the limit is for one
    // that never gets there.
    auto const deadline = Clock::now() + 120s;
    while (!main_window_shown()) {
      ASSERT_LT(Clock::now(), deadline) << "the program's window never came";
      ASSERT_EQ(program_->wait(0ms), std::nullopt) << "the program ended as it started:\n" << errors();
      std::this_thread::sleep_for(20ms);
    }
  }

  // The program's vault unlocked as the owner does it: the password typed into the unlock
  // screen's field and Enter, on the keyboard of the test's server (typing counts from any
  // source), once the program has given its window the keyboard (with no window manager it does
  // so itself, a moment after the window shows). Done once its frame record shows the main
  // window with nothing under way.
  void unlock_program(std::filesystem::path const& frames) {
    auto const frame_shows = [&](std::initializer_list<std::string_view> lines) {
      std::string const frame = read_file_text(frames);
      return std::ranges::all_of(lines, [&](std::string_view line) { return frame.find(line) != std::string::npos; });
    };
    auto const keyboard_is_kelvanes = [&] {
      ::Window focus = None;
      int revert = 0;
      XGetInputFocus(hand_, &focus, &revert);
      char* name = nullptr;
      bool const kelvanes = focus != None && focus != PointerRoot && XFetchName(hand_, focus, &name) != 0 &&
                            name != nullptr && std::string_view(name) == "Kelvane";
      if (name != nullptr) XFree(name);
      return kelvanes;
    };
    auto const deadline = Clock::now() + 120s;
    while (!frame_shows({"screen 2\n"}) || !keyboard_is_kelvanes()) {
      ASSERT_LT(Clock::now(), deadline) << "the unlock screen never had the keyboard; the program said:\n" << errors();
      std::this_thread::sleep_for(20ms);
    }
    for (char c : std::string(PASSWORD) + "\r") {
      KeySym const sym = c == ' ' ? XK_space : c == '\r' ? XK_Return : static_cast<KeySym>(c);
      KeyCode const code = XKeysymToKeycode(hand_, sym);
      ASSERT_NE(code, 0) << "no key types '" << c << "'";
      XTestFakeKeyEvent(hand_, code, True, CurrentTime);
      XTestFakeKeyEvent(hand_, code, False, CurrentTime);
    }
    XSync(hand_, False);
    while (!frame_shows({"screen 3\n", "busy 0\n"})) {
      ASSERT_LT(Clock::now(), deadline) << "the vault never opened";
      ASSERT_EQ(program_->wait(0ms), std::nullopt) << "the program ended:\n" << errors();
      std::this_thread::sleep_for(20ms);
    }
  }

  void let_go_of_hand() {
    if (hand_ != nullptr) XCloseDisplay(hand_);
    hand_ = nullptr;
  }

  bool main_window_shown() {
    ::Window root = None;
    ::Window parent = None;
    ::Window* kids = nullptr;
    unsigned count = 0;
    bool shown = false;
    if (XQueryTree(hand_, DefaultRootWindow(hand_), &root, &parent, &kids, &count) == 0) return false;
    for (unsigned i = 0; i < count && !shown; ++i) {
      char* name = nullptr;
      if (XFetchName(hand_, kids[i], &name) != 0 && name != nullptr) {
        XWindowAttributes attributes{};
        shown = std::string_view(name) == "Kelvane" && XGetWindowAttributes(hand_, kids[i], &attributes) != 0 &&
                attributes.width >= 900 && attributes.map_state == IsViewable;
        XFree(name);
      }
    }
    if (kids != nullptr) XFree(kids);
    return shown;
  }

  // How the program ended; the wait is a fail-safe for one that never does.
  std::optional<int> ended() { return program_->wait(120s); }

  // An agent's call to pair with Kelvane under this name, with a key of its own, answered later.
  static std::future<client::Reply> pair(std::string name) {
    return std::async(std::launch::async, [name] {
      auto const key = sign::new_signing_key();
      auto context = client::make_context("pair with Kelvane", "kelvane-desktop-test", "/tmp");
      return key && context ? mcp::call_agent(*key, proto::Call{proto::Call::Pair{name, "LAPTOP-2", "K7-2Q", *context}})
                            : client::failed_reply("no key or context");
    });
  }

  std::string errors() {
    std::ifstream in(errors_path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::filesystem::path errors_path() const { return data_dir().parent_path() / "errors.txt"; }

  // An end by the loss of a connection: the program's own status, and on the terminal its line
  // alone, said once however many threads found the break: nothing of a sanitizer's, and nothing
  // of a screen watch that would connect again.
  void expect_ended_for_the_lost_display(std::optional<int> status) {
    std::string const text = errors();
    EXPECT_EQ(status, DISPLAY_LOST_STATUS) << text;
    EXPECT_EQ(text, DISPLAY_LOST_LINE);
  }

  std::unique_ptr<support::XServer> server_;
  std::unique_ptr<RunningProgram> program_;
  Display* hand_ = nullptr;
};

TEST_F(DisplayLost, TheServerStoppedAndKilledOrContinuedAndEndedEndsTheProgramCleanly) {
  struct Case {
    char const* what;
    bool killed;  // killed while stopped, else continued and ended with SIGTERM
  } const cases[] = {
      {"stopped 1.5 s, then killed", true},
      {"stopped 1.5 s, continued, then ended", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    if (!server_) {
      std::string why_not;
      server_ = support::XServer::start(why_not, "1280x800");
      ASSERT_TRUE(server_) << why_not;
    }
    start_program();
    let_go_of_hand();
    server_->let_go();
    server_->signal(SIGSTOP);
    std::this_thread::sleep_for(1500ms);
    if (c.killed) {
      server_->signal(SIGKILL);
    } else {
      server_->signal(SIGCONT);
      server_->signal(SIGTERM);
    }
    expect_ended_for_the_lost_display(ended());
    program_.reset();
    server_.reset();
  }
}

// An agent whose pairing waits on the card when the X server goes, stopped first as a hung
// server is and then killed: it is told that Kelvane quit before it carried the request out, not
// that the connection closed after a request that may have run; and the terminal says one line,
// why Kelvane ended, and nothing of a screen watch that would connect again.
TEST_F(DisplayLost, AnAgentWaitingOnTheCardIsToldNothingWasDoneAndOneLineIsSaid) {
  start_program();
  let_go_of_hand();
  std::future<client::Reply> calls[] = {pair("Codex"), pair("Cursor")};
  // One pairing waits on the card at a time and another is refused at once: the refusal says
  // that the other call is on the card.
  auto const deadline = Clock::now() + 120s;
  std::optional<std::size_t> refused;
  while (!refused) {
    ASSERT_LT(Clock::now(), deadline) << "neither pairing was refused";
    for (std::size_t i = 0; i < 2 && !refused; ++i)
      if (calls[i].wait_for(10ms) == std::future_status::ready) refused = i;
  }
  EXPECT_EQ(calls[*refused].get().text, "Another pairing is waiting in Kelvane. Try again in a minute.");
  std::future<client::Reply>& on_card = calls[1 - *refused];

  server_->let_go();
  server_->signal(SIGSTOP);
  std::this_thread::sleep_for(1500ms);  // a hung server, as the owner's session may see one
  server_->signal(SIGKILL);
  expect_ended_for_the_lost_display(ended());
  ASSERT_EQ(on_card.wait_for(60s), std::future_status::ready) << "the agent was never answered";
  client::Reply const told = on_card.get();
  EXPECT_FALSE(told.ok);
  EXPECT_EQ(told.text, broker::QUIT_NOTHING_DONE_TEXT);
}

// Each of the program's connections closed by another client, one per run, while an agent's
// pairing waits on the card: the program ends as above, and the agent is told that nothing was
// done, though nothing of the program may read that connection until the owner's next click; or,
// for the screen watch's own (the one that holds DAMAGE objects), the connection is made anew,
// said once, and the program goes on until a Quit, which answers the agent as a Quit does. A
// connection that holds no resource at all (the recording's, which only reads) cannot be closed so:
// the server refuses KillClient its ids. How long each took to say its line after the close is kept
// as the test's properties `line_after_ms_<k>`.
TEST_F(DisplayLost, EachConnectionClosedEndsTheProgramAndAnswersTheAgentOrIsMadeAnew) {
  for (std::size_t k = 0;; ++k) {
    SCOPED_TRACE("connection " + std::to_string(k));
    start_program();
    std::future<client::Reply> on_card = pair("Codex");
    // The card is on the screen once the screen watch watches it.
    auto const watching = [&] {
      return std::ranges::any_of(support::clients_of_process(hand_, program_->pid()), [&](auto const& client) {
        return support::resources_held(hand_, client, "DamageExt") > 0;
      });
    };
    auto const deadline = Clock::now() + 120s;
    while (!watching()) {
      ASSERT_LT(Clock::now(), deadline) << "the pairing's card was never watched";
      ASSERT_EQ(program_->wait(0ms), std::nullopt) << "the program ended:\n" << errors();
      // The window may show before the agent socket is served: the agent asks again.
      if (on_card.wait_for(0s) == std::future_status::ready) {
        client::Reply const early = on_card.get();
        ASSERT_EQ(early.text, mcp::NOT_RUNNING);
        on_card = pair("Codex");
      }
      std::this_thread::sleep_for(20ms);
    }
    std::vector<support::ClientRange> const clients = support::clients_of_process(hand_, program_->pid());
    if (k >= clients.size()) {
      program_->signal(SIGTERM);
      EXPECT_EQ(ended(), 0) << errors();
      EXPECT_EQ(on_card.get().text, broker::QUIT_BEFORE_PAIRING);
      let_go_of_hand();
      break;
    }
    bool const screen_watchs = support::resources_held(hand_, clients[k], "DamageExt") > 0;
    static int refused = Success;
    refused = Success;
    XErrorHandler const before = XSetErrorHandler([](Display*, XErrorEvent* error) {
      refused = error->error_code;
      return 0;
    });
    XKillClient(hand_, clients[k].base);
    XSync(hand_, False);
    XSetErrorHandler(before);
    auto const closed_at = Clock::now();
    if (refused != Success) {
      EXPECT_EQ(refused, BadValue);
      EXPECT_EQ(support::resources_held(hand_, clients[k]), 0u);
      program_->signal(SIGTERM);
      EXPECT_EQ(ended(), 0) << errors();
      EXPECT_EQ(on_card.get().text, broker::QUIT_BEFORE_PAIRING);
    } else if (screen_watchs) {
      auto const made_anew = Clock::now() + 120s;
      while (errors().empty()) {
        ASSERT_LT(Clock::now(), made_anew) << "the screen watch's connection was never made anew";
        std::this_thread::sleep_for(20ms);
      }
      EXPECT_EQ(errors(), "kelvane: the screen watch lost its connection to the display and has made it anew.\n");
      EXPECT_EQ(program_->wait(0ms), std::nullopt) << "the program ended: " << errors();
      EXPECT_EQ(on_card.wait_for(0s), std::future_status::timeout) << "the agent was answered";
      ASSERT_TRUE(shell::send_control_command(shell::control_socket_path(data_dir()), shell::ControlCommand::Quit));
      EXPECT_EQ(ended(), 0) << errors();
      EXPECT_EQ(on_card.get().text, broker::QUIT_BEFORE_PAIRING);
    } else {
      // The line comes before the end, which answers the agents first; the wait is a fail-safe.
      std::optional<int> status;
      while (errors().empty() && !(status = program_->wait(0ms)) && Clock::now() - closed_at < 120s)
        std::this_thread::sleep_for(5ms);
      RecordProperty("line_after_ms_" + std::to_string(k),
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed_at).count()));
      expect_ended_for_the_lost_display(status ? status : ended());
      ASSERT_EQ(on_card.wait_for(60s), std::future_status::ready) << "the agent was never answered";
      client::Reply const told = on_card.get();
      EXPECT_FALSE(told.ok);
      EXPECT_EQ(told.text, broker::QUIT_NOTHING_DONE_TEXT);
    }
    let_go_of_hand();
  }
}

// Reports the intake answered as logged and handed to the UI thread, which has not logged them
// when the X server goes: one waits behind a queue another program held when the UI thread took
// it, the others the UI thread never took (a stopped X server held it). The end on the spot
// queues them first (what it does before its line, with no X call), so that after a restart and
// an unlock each is logged once, in the order they came, after the line queued before them.
class ReportsAtALostDisplay : public DesktopTest {
 protected:
  std::vector<std::string> logged_commands() { return apptest::logged_commands(data_dir()); }
  proto::Call report(std::string command) { return report_call(std::move(command), call_context("report a tool use")); }
};

TEST_F(ReportsAtALostDisplay, ReportsInHandAreQueuedAndLoggedOnceAfterARestart) {
  sign::SigningKey const client = pair_test_client();
  {
    auto made = host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000);
    ASSERT_TRUE(made.has_value());
  }
  StartOptions options = default_options();
  options.start_pipe_server = true;
  start_app(std::move(options));
  unlock_with(PASSWORD);

  // An earlier report, queued by its hook, whose queue another program holds.
  auto const queued_call = report("queued before");
  std::string queued_line;
  client::write_envelope(client::sign_envelope(client, queued_call), queued_line);
  std::filesystem::path const queue = data_dir() / broker::HOOK_QUEUE_FILE;
  std::ofstream(queue) << queued_line << "\n";
  std::vector<std::string> const in_order{"queued before", "waits behind the queue", "never taken 1", "never taken 2"};
  {
    support::LockHolder holder(queue);
    ASSERT_TRUE(holder.holding());
    EXPECT_TRUE(call_and_wait(client, report(in_order[1])).ok);
    ASSERT_TRUE(pump_until([&] { return broker::hook_queue_left(app_->broker); }, 20s));
    EXPECT_TRUE(holder.still_holding());
    // The UI thread takes no more: each is answered by the intake alone.
    for (std::size_t i = 2; i < in_order.size(); ++i) {
      client::Reply const reply = mcp::call_agent(client, report(in_order[i]));
      EXPECT_TRUE(reply.ok) << reply.text;
    }
    EXPECT_EQ(broker::queue_reports_in_hand(std::chrono::steady_clock::now() + 10s), 3u);
  }
  EXPECT_EQ(logged_commands(), std::vector<std::string>{});
  // The program ends here, with the requests it never took unhandled.
  app_.reset();

  StartOptions again = default_options();
  start_app(std::move(again));
  unlock_with(PASSWORD);
  // The unlock reads the left-over drain; the queue behind it comes a tick later.
  EXPECT_TRUE(pump_until([&] { return logged_commands().size() >= in_order.size(); }, 20s));
  settle();
  EXPECT_EQ(logged_commands(), in_order);
}

// Quit while another program holds the hook queue's lock: the queue's name alone, while nothing
// waits behind it (the reports the UI thread had not taken yet are dropped as the loop ends), or
// both of its names (a report waits behind the held left-over drain, and Quit queues every report
// in hand). The queue cannot be written in time, and none of them is lost: each goes beside it,
// and after a restart and an unlock each is logged once, in the order they came, after the lines
// queued before them.
TEST_F(ReportsAtALostDisplay, QuitWhileTheQueueIsHeldLosesNoReport) {
  struct Case {
    std::string_view why;
    bool both_names;
  } const cases[] = {
      {"the queue held", false},
      {"the queue and the left-over drain held", true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    app_.reset();
    std::filesystem::remove_all(data_dir());
    sign::SigningKey const client = pair_test_client();
    ASSERT_TRUE(host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000).has_value());
    StartOptions options = default_options();
    options.start_pipe_server = true;
    start_app(std::move(options));
    unlock_with(PASSWORD);

    std::filesystem::path const queue = data_dir() / broker::HOOK_QUEUE_FILE;
    std::filesystem::path const left_over = data_dir() / broker::HOOK_DRAINING_FILE;
    std::vector<std::string> expected;
    std::optional<support::LockHolder> left_over_holder;
    if (c.both_names) {
      std::ofstream(left_over) << queued_line(client, report("queued before"));
      left_over_holder.emplace(left_over);
      ASSERT_TRUE(left_over_holder->holding());
      std::ofstream(queue) << queued_line(client, report("queued meanwhile"));
      expected = {"queued before", "queued meanwhile"};
    }
    support::LockHolder queue_holder(queue);  // an empty queue where it held none
    ASSERT_TRUE(queue_holder.holding());
    std::string const queued_lines = read_file_text(queue);
    if (c.both_names) {
      EXPECT_TRUE(call_and_wait(client, report("waits behind the queue")).ok);
      ASSERT_TRUE(pump_until([&] { return broker::hook_queue_left(app_->broker); }, 20s));
      expected.push_back("waits behind the queue");
    }
    // Answered by the intake alone: the UI thread takes none of them before the Quit.
    for (std::string command : {"never taken 1", "never taken 2", "never taken 3"}) {
      client::Reply const reply = mcp::call_agent(client, report(command));
      EXPECT_TRUE(reply.ok) << reply.text;
      expected.push_back(command);
    }
    perform(*app_, ui::effect(ui::EffectCode::QuitNow));
    ASSERT_TRUE(app_->quit);
    // The loop ends at its next event, dropping the requests it had not taken.
    auto const deadline = Clock::now() + 20s;
    while (pump(*app_, Clock::now() + 20ms) != LoopControl::Exit)
      ASSERT_LT(Clock::now(), deadline) << "the loop did not end";
    EXPECT_TRUE(queue_holder.still_holding());
    EXPECT_EQ(read_file_text(queue), queued_lines);
    std::size_t const in_hand = expected.size() - (c.both_names ? 2 : 0);
    EXPECT_EQ(lines_in(data_dir() / broker::HOOK_TAKEN_FILE), in_hand);
    EXPECT_EQ(logged_commands(), std::vector<std::string>{});
    app_.reset();
    queue_holder.let_go();
    left_over_holder.reset();

    start_app(default_options());
    unlock_with(PASSWORD);
    EXPECT_TRUE(pump_until([&] { return logged_commands().size() >= expected.size(); }, 20s));
    settle();
    EXPECT_EQ(logged_commands(), expected);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / broker::HOOK_TAKEN_FILE));
  }
}

// The X server goes while another program holds the lock of both of the hook queue's names, with
// reports the intake answered as logged waiting behind them in the UI thread's hands: the end on
// the spot cannot write the queue in time and puts them beside it, says nothing but its line,
// and after a restart and an unlock each is logged once, in the order they came, after the lines
// queued before them.
TEST_F(DisplayLost, ReportsInHandWhileBothQueueNamesAreHeldAreKeptBesideTheQueue) {
  sign::SigningKey const client = pair_test_client();
  ASSERT_TRUE(host::create_vault(data_dir(), "owner@example.com", PASSWORD, 1'700'000'000).has_value());
  std::filesystem::path const frames = data_dir().parent_path() / "frame.txt";
  set_env("KELVANE_FRAME_RECORD", frames.string());
  start_program();
  unlock_program(frames);
  ASSERT_FALSE(HasFatalFailure());

  std::filesystem::path const queue = data_dir() / broker::HOOK_QUEUE_FILE;
  std::filesystem::path const left_over = data_dir() / broker::HOOK_DRAINING_FILE;
  auto const report = [&](std::string command) { return report_call(std::move(command), call_context("report")); };
  std::ofstream(left_over) << queued_line(client, report("queued before"));
  std::ofstream(queue) << queued_line(client, report("queued meanwhile"));
  std::string const queued_lines = read_file_text(left_over) + read_file_text(queue);
  support::LockHolder left_over_holder(left_over);
  support::LockHolder queue_holder(queue);
  ASSERT_TRUE(left_over_holder.holding() && queue_holder.holding());
  std::vector<std::string> expected{"queued before", "queued meanwhile"};
  for (std::string command : {"in hand 1", "in hand 2", "in hand 3"}) {
    client::Reply const reply = mcp::call_agent(client, report(command));
    EXPECT_TRUE(reply.ok) << reply.text;
    expected.push_back(command);
  }

  let_go_of_hand();
  server_->let_go();
  server_->signal(SIGKILL);
  expect_ended_for_the_lost_display(ended());
  EXPECT_TRUE(left_over_holder.still_holding() && queue_holder.still_holding());
  EXPECT_EQ(read_file_text(left_over) + read_file_text(queue), queued_lines);
  EXPECT_EQ(lines_in(data_dir() / broker::HOOK_TAKEN_FILE), 3u);
  EXPECT_EQ(logged_commands(data_dir()), std::vector<std::string>{});
  left_over_holder.let_go();
  queue_holder.let_go();
  program_.reset();
  server_.reset();

  start_app(default_options());
  unlock_with(PASSWORD);
  EXPECT_TRUE(pump_until([&] { return logged_commands(data_dir()).size() >= expected.size(); }, 20s));
  settle();
  EXPECT_EQ(logged_commands(data_dir()), expected);
}

}  // namespace
}  // namespace kelvane::main::apptest
