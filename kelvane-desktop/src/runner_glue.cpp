#include "kelvane/broker/runner.hpp"
#include "kelvane/desktop/app.hpp"

namespace kelvane::main {

namespace {

// Ending a command's tree takes a moment, and collecting its output after that no more: the
// wait is for an HTTPS request still under way, which cannot be called back. A job still at
// work when it is over ends with the process, without its audit line.
constexpr auto QUIT_JOB_WAIT = std::chrono::seconds(10);

}  // namespace

void start_job(App& app, broker::RunnerJob job) {
  // The runner answers the waiting agent itself and writes the audit line.
  if (!broker::spawn_runner(std::move(job), app.jobs)) stop_for_thread_failure(app);
}

void end_jobs(App& app) { static_cast<void>(app.jobs->end_all(QUIT_JOB_WAIT)); }

}  // namespace kelvane::main
