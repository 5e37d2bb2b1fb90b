// The runner: one thread per approved job, started by the desktop program and never joined. It
// runs the command or sends the request, answers the waiting connection first, and then writes
// the audit line and passes it to the Vetora reporter. It touches nothing of the broker's: only
// its own job, the audit file and the reporter's channel.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "kelvane/broker/jobs.hpp"
#include "kelvane/broker/reply.hpp"

namespace kelvane::broker {

// Starts runner_thread with the job on a detached thread. The error is the thread start's; the
// job is then answered as not run and its audit line written on the calling thread.
[[nodiscard]] std::expected<void, int> spawn_runner(RunnerJob job);

// The thread body: carries the job out, answers, then audits.
void runner_thread(RunnerJob job);

// Runs the command in the data folder's "run" folder within its limit and completes the audit
// entry; the reply to give.
Reply run_command(std::span<std::string const> argv, std::span<ItemVariable const> variables,
                  std::filesystem::path const& data_folder, uint32_t max_minutes, json::Object& audit,
                  run::RunTiming timing = {}, std::chrono::milliseconds minute = std::chrono::minutes(1));

// Sends the request and completes the audit entry; the reply to give. The job's header lists
// are wiped.
Reply send_request(HttpJob& job);

}  // namespace kelvane::broker
