// A program that ends at once (its display went) answers the calls that wait from the thread
// that ends it, while the UI thread holds them and may never run again: a call the owner never
// let through is told that nothing was done, and cannot be let through afterwards; a call whose
// job runs is left to its runner until the end gives up on it, and is then told that it may
// have run. The keeper of the waits stands still here, so no wait runs out on its own.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;
using ui::Action;
using ui::ActionKind;

struct SuddenEnd : ::testing::Test {
  Harness h{1s, Harness::Deadlines::Stepped};
  TestClient alice{1};
  TestClient bob{2};

  void SetUp() override {
    h.on_ui([&] {
      h.desk.b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor")};
      h.desk.items = {agent_item(1, "Deploy", "127.0.0.1", "pw-123456")};
      return 0;
    });
    // The commands' working folder, where the test lets a command end.
    ASSERT_TRUE(platform::make_folders(h.desk.dir / "run").has_value());
  }
  std::string ref() { return h.on_ui([&] { return id_text(h.desk.items[0]); }); }
  // A command that leaves a mark that it ran once the test lets it end.
  proto::Call run_call(TestClient& client) {
    return call_of(proto::Call::Run{ref(), {"/bin/sh", "-c", "while [ ! -e go ]; do sleep 0.01; done; echo ran > ran"},
                                    "", 1, client.context(T0, "deploy")});
  }
  bool prompt_shown() {
    return h.until([](Desk& d) { return d.ui->approval.has_value(); });
  }
  bool queued_behind(std::size_t count) {
    return h.until([count](Desk& d) { return d.b.approvals.size() == count; });
  }
  void approve() {
    h.on_ui([&] { return h.desk.click(Action::of(ActionKind::Approve)); });
  }
  std::size_t audit_events(std::string_view event) {
    std::size_t count = 0;
    for (auto const& line : audit_lines(h.desk.dir.path)) count += text_member(line, "event") == event;
    return count;
  }
};

// The call on the card and the one queued behind it are both told the truth at once, and the
// owner's later press lets neither through.
TEST_F(SuddenEnd, CallsTheOwnerNeverLetThroughAreToldNothingWasDone) {
  auto shown = h.call(alice, run_call(alice));
  ASSERT_TRUE(prompt_shown());
  auto queued = h.call(bob, run_call(bob));
  ASSERT_TRUE(queued_behind(1));

  EXPECT_EQ(broker::answer_calls_at_sudden_end(broker::EndingCalls::NotLetThrough), 2u);
  EXPECT_EQ(parsed_reply(shown.get()), broker::refusal(broker::QUIT_NOTHING_DONE_TEXT));
  EXPECT_EQ(parsed_reply(queued.get()), broker::refusal(broker::QUIT_NOTHING_DONE_TEXT));

  // Should the UI thread still run, the owner's approval comes too late to run the call, and the
  // one queued behind it is not shown, since nobody waits for it.
  approve();
  ASSERT_TRUE(h.until([](Desk& d) { return !d.ui->approval.has_value() && d.b.approvals.empty(); }));
  // A job is approved in the log before it starts.
  EXPECT_EQ(audit_events("approved"), 0u);
  // Answered once: nothing is left to answer.
  EXPECT_EQ(broker::answer_calls_at_sudden_end(broker::EndingCalls::All), 0u);
}

// A job that runs answers its agent itself, as it ends; only one still running when the end
// gives up on it is told that its result did not come back.
TEST_F(SuddenEnd, ARunningJobIsLeftToItsRunnerUntilTheEndGivesUpOnIt) {
  auto running = h.call(alice, run_call(alice));
  ASSERT_TRUE(prompt_shown());
  approve();
  ASSERT_TRUE(h.until([](Desk& d) { return !d.ui->approval.has_value(); }));
  ASSERT_EQ(audit_events("approved"), 1u);

  EXPECT_EQ(broker::answer_calls_at_sudden_end(broker::EndingCalls::NotLetThrough), 0u);
  EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(broker::answer_calls_at_sudden_end(broker::EndingCalls::All), 1u);
  EXPECT_EQ(parsed_reply(running.get()), broker::job_unfinished());
  // The command still ends as it would have, and its line is written (the harness waits for it).
  write_text(h.desk.dir / "run" / "go", "");
  EXPECT_TRUE(h.until([&](Desk&) { return audit_events("run") == 1; }));
  EXPECT_TRUE(fs::exists(h.desk.dir / "run" / "ran"));
}

}  // namespace
}  // namespace kelvane::support
