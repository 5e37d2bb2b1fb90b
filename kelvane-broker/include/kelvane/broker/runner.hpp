// The runner: one thread per approved job, started by the desktop program and never joined. It
// runs the command or sends the request, answers the waiting connection first, and then writes
// the audit line and passes it to the Vetora reporter. It touches nothing of the broker's: only
// its own job, the audit file and the reporter's channel.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "kelvane/broker/jobs.hpp"
#include "kelvane/broker/reply.hpp"

namespace kelvane::broker {

// The jobs whose runner threads are still at work, shared by the desktop and those threads.
// Quitting asks every running command to end (and what it started with it) and every HTTPS
// request under way to be aborted, and waits until each job has answered and written its audit
// line, so that no job is left out of the log.
class RunningJobs {
 public:
  // What every command started from here on watches; asked for by end_all.
  std::stop_token stop_token() const { return quitting_.get_token(); }
  void started();
  void finished();

  // Asks every running command to end now, and every one started later at once, then waits
  // until no job is left or `wait` has passed; true when none is left.
  bool end_all(std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::stop_source quitting_;
};

inline constexpr std::string_view QUIT_DURING_REQUEST =
    "Kelvane quit while the request was under way; it may have reached the server.";

// A job whose thread could not start for want of threads (or the memory for one): other
// agents' commands and requests hold them, and they come free as those end.
inline constexpr std::string_view NO_THREAD_FOR_JOB =
    "Kelvane cannot start any more threads right now, so this request was not carried out. Try again when some of "
    "the requests running in Kelvane have finished.";

// Starts runner_thread with the job on a detached thread, counted in `running` until its audit
// line is written (a command and a request watch its stop token). The error is the thread
// start's; the job is then answered as not carried out (NO_THREAD_FOR_JOB when threads ran
// short) and its audit line written on the calling thread, and the caller goes on: the other
// jobs are not harmed.
[[nodiscard]] std::expected<void, int> spawn_runner(RunnerJob job, std::shared_ptr<RunningJobs> running = nullptr);

// The thread body: carries the job out, answers, then audits.
void runner_thread(RunnerJob job);

// Runs the command in the data folder's "run" folder within its limit and completes the audit
// entry; the reply to give. A run ended early (`stop` asked for, or its keeper killed or stopped)
// is told as such, with what output came, and its audit line says so in "ended".
Reply run_command(std::span<std::string const> argv, std::span<ItemVariable const> variables,
                  std::filesystem::path const& data_folder, uint32_t max_minutes, json::Object& audit,
                  run::RunTiming timing = {}, std::chrono::milliseconds minute = std::chrono::minutes(1),
                  std::stop_token stop = {});

// Sends the request and completes the audit entry; the reply to give. The job's header lists
// are wiped. A request aborted because Kelvane quits (the job's stop token) may have reached the
// server: its agent is told QUIT_DURING_REQUEST and its audit line says "ended": "quit".
Reply send_request(HttpJob& job);

}  // namespace kelvane::broker
