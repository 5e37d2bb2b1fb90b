#include "kelvane/broker/runner.hpp"
#include "kelvane/desktop/app.hpp"

namespace kelvane::main {

void start_job(App& app, broker::RunnerJob job) {
  // The runner answers the waiting agent itself and writes the audit line.
  if (!broker::spawn_runner(std::move(job))) stop_for_thread_failure(app);
}

}  // namespace kelvane::main
