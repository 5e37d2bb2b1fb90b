#include "kelvane/agent/win_pipe.hpp"
#include "kelvane/broker/hook_queue.hpp"
#include "kelvane/broker/quit.hpp"
#include "kelvane/broker/reports_in_hand.hpp"
#include "kelvane/broker/runner.hpp"
#include "kelvane/desktop/app.hpp"

namespace kelvane::main {

namespace {

// Ending a command's tree takes a moment, collecting its output after that no more, and an
// HTTPS request under way is aborted within about a second. A job still at work when the wait
// is over ends with the process, without its audit line.
constexpr auto QUIT_JOB_WAIT = std::chrono::seconds(10);

// Each answer is written within the socket's write deadline, so the wait for the last of them
// ends by then whatever its agent does.
constexpr auto QUIT_ANSWER_WAIT = win::ServerLimits{}.write_deadline + std::chrono::seconds(2);

}  // namespace

void stop_taking_agent_calls(App& app) {
  broker::process_quitting().store(true);
  // A report logged over the socket and queued by its hook as well is told apart only by what
  // this run remembers of it: the queue is drained now rather than after the next start.
  if (auto vault = broker_vault(app)) broker::drain_hook_queue(app.broker, *vault, app.env);
  // Reports that wait behind a queue another program holds go to the queue for the next run, or
  // beside it where its lock is not had in time.
  if (broker::hook_queue_left(app.broker))
    static_cast<void>(broker::queue_reports_in_hand(std::chrono::steady_clock::now() + broker::END_QUEUE_WAIT));
  broker::answer_all_on_quit(app.broker, *app.ui);
}

void start_job(App& app, broker::RunnerJob job) {
  // The runner answers the waiting agent itself and writes the audit line. A job whose thread
  // could not start has been answered and logged so already; the desktop, and every other job,
  // goes on.
  static_cast<void>(broker::spawn_runner(std::move(job), app.jobs));
}

void end_jobs(App& app) {
  static_cast<void>(app.jobs->end_all(QUIT_JOB_WAIT));
  // Every job answered its agent before it ended, but the socket's threads write those answers:
  // a program that exited now would leave an agent with a lost connection in place of the
  // answer that the quit ended its job.
  static_cast<void>(win::await_answers_written(QUIT_ANSWER_WAIT));
}

void finish_agent_calls() { static_cast<void>(win::stop_serving(QUIT_ANSWER_WAIT)); }

void answer_agent_calls_at_once(broker::RunningJobs* jobs, SuddenEndWaits waits) {
  // From here on a call is refused as read, and a report goes to the queue.
  broker::process_quitting().store(true);
  // No job starts from a call answered here: the owner never let it through, and nothing of it
  // was done, whether its card was shown or its request still waited for the UI thread.
  static_cast<void>(broker::answer_calls_at_sudden_end(broker::EndingCalls::NotLetThrough));
  // A job ended here answers its agent that Kelvane quit while it ran, and writes its audit
  // line, as at Quit; a job started meanwhile is ended as it starts.
  if (jobs != nullptr) static_cast<void>(jobs->end_all(waits.jobs));
  // A job that did not end in time may have run; and a call read just before the quitting flag
  // was set has been taken since.
  static_cast<void>(broker::answer_calls_at_sudden_end(broker::EndingCalls::All));
  static_cast<void>(win::stop_serving(waits.answers));
}

}  // namespace kelvane::main
