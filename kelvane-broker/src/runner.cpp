#include "kelvane/broker/runner.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/approvals.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/platform/threads.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

constexpr std::size_t BODY_CAP = run::OUTPUT_CAP;  // 204800 bytes of body text

void wipe_headers(std::vector<proto::Header>& headers) {
  for (proto::Header& header : headers) platform::secure_zero(header.value.data(), header.value.size());
  headers.clear();
}

std::string exit_text(std::optional<int32_t> code) { return code ? std::to_string(*code) : std::string("none"); }

// The reader's own classes: Unsigned for 0 and up, Signed only below 0.
json::Value exit_value(std::optional<int32_t> code) {
  if (!code) return json::Value{nullptr};
  if (*code < 0) return json::Value{int64_t{*code}};
  return json::Value{static_cast<uint64_t>(*code)};
}

// A run the runner ended before the program did, other than at its time limit: what the audit
// line records and what the agent is told. The program did start, so the agent must not take it
// for a run that never happened.
struct EarlyEnd {
  std::string_view audit;
  std::string_view text;
};

std::optional<EarlyEnd> early_end(run::RunEnd end) {
  switch (end) {
    case run::RunEnd::KeeperKilled:
      return EarlyEnd{"keeper_killed",
                      "The command's keeper was killed, so Kelvane ended the command and everything it started. It "
                      "may have run, so check before trying again."};
    case run::RunEnd::KeeperStopped:
      return EarlyEnd{"keeper_stopped",
                      "The command's keeper was stopped, so Kelvane ended the command and everything it started. It "
                      "may have run, so check before trying again."};
    case run::RunEnd::Cancelled:
      return EarlyEnd{"quit",
                      "Kelvane quit while the command ran, so it ended the command and everything it started. It may "
                      "have run, so check before trying again."};
    case run::RunEnd::Exited:
    case run::RunEnd::TimedOut:
      return std::nullopt;
  }
  return std::nullopt;
}

// A job that could not have its thread: answered and audited here.
template <class Job>
void not_started(Job& job, std::string const& why) {
  usage::add_text(job.audit, "error", why);
  (void)job.reply.send(refusal(why));
  audit_run_result(job.data_folder, std::move(job.audit), job.reporter, job.clock);
}

}  // namespace

Reply run_command(std::span<std::string const> argv, std::span<ItemVariable const> variables,
                  std::filesystem::path const& data_folder, uint32_t max_minutes, json::Object& audit,
                  run::RunTiming timing, std::chrono::milliseconds minute, std::stop_token stop) {
  std::filesystem::path const folder = data_folder / "run";
  if (auto made = platform::make_folders(folder); !made) {
    std::string const why = platform::system_message(made.error().code);
    usage::add_text(audit, "error", why);
    return refusal("Could not make Kelvane's working folder: " + why);
  }
  // Elapsed time is measured on the steady clock: a change of the wall clock during a run must
  // not make it seem longer or shorter.
  auto const started = std::chrono::steady_clock::now();
  auto outcome = run::run_with_limit(argv, variables, folder, max_minutes * minute, timing, std::move(stop));
  auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  if (!outcome) {
    usage::add_text(audit, "error", outcome.error());
    return refusal(outcome.error());
  }
  usage::add_value(audit, "exit", exit_value(outcome->exit_code));
  usage::add_bool(audit, "timed_out", outcome->timed_out);
  usage::add_unsigned(audit, "seconds", static_cast<uint64_t>(seconds.count()));
  usage::add_unsigned(audit, "stdout_bytes", outcome->stdout.size());
  usage::add_unsigned(audit, "stderr_bytes", outcome->stderr.size());
  auto const early = early_end(outcome->end);
  if (early) usage::add_text(audit, "ended", early->audit);

  std::string text = early                ? std::string(early->text)
                     : outcome->timed_out ? "Stopped after " + minutes_text(max_minutes) +
                                                ", the limit for this run (max_minutes). Exit code " +
                                                exit_text(outcome->exit_code) + "."
                                          : "Exit code " + exit_text(outcome->exit_code) + ".";
  if (outcome->truncated) text += " Output was cut at 200 KB.";

  json::Object data;
  usage::add_value(data, "exit", exit_value(outcome->exit_code));
  usage::add_text(data, "stdout", outcome->stdout);
  usage::add_text(data, "stderr", outcome->stderr);
  usage::add_bool(data, "timed_out", outcome->timed_out);
  usage::add_bool(data, "cut", outcome->truncated);
  return success(text, json::Value{std::move(data)});
}

Reply send_request(HttpJob& job) {
  std::vector<proto::Header> headers = clone_headers(job.headers);
  std::optional<std::string_view> body;
  if (job.body) body = *job.body;
  auto outcome =
      win::http_request(job.method, job.target.host, job.target.port, job.target.path, headers, body, job.http, job.stop);
  wipe_headers(headers);
  wipe_headers(job.headers);
  if (!outcome) {
    usage::add_text(job.audit, "error", outcome.error());
    // Aborted part way, or failed as Kelvane quit: either way the request may have gone out.
    if (job.stop.stop_requested()) {
      usage::add_text(job.audit, "ended", "quit");
      return refusal(QUIT_DURING_REQUEST);
    }
    return refusal(outcome.error());
  }
  std::string const text = rules::replaced(std::string_view(reinterpret_cast<char const*>(outcome->body.data()),
                                                            outcome->body.size()));
  bool const cut = text.size() > BODY_CAP;
  // A secret that begins before the cut and runs past it is hidden whole, never shown in part.
  std::string shown = cut ? redact::hide_values_in_prefix(text, job.secrets, text::cut_at_char_boundary(text, BODY_CAP))
                          : redact::hide_values(text, job.secrets);
  std::string header_block = redact::hide_values(outcome->headers, job.secrets);
  usage::add_unsigned(job.audit, "status", outcome->status);
  usage::add_unsigned(job.audit, "body_bytes", shown.size());

  json::Object data;
  usage::add_unsigned(data, "status", outcome->status);
  usage::add_text(data, "headers", header_block);
  usage::add_text(data, "body", shown);
  std::string sentence = "HTTP " + std::to_string(outcome->status);
  if (cut) sentence += " (body cut at 200 KB)";
  return success(sentence, json::Value{std::move(data)});
}

void runner_thread(RunnerJob job) {
  if (auto* http = std::get_if<HttpJob>(&job)) {
    Reply reply = send_request(*http);
    (void)http->reply.send(std::move(reply));
    audit_run_result(http->data_folder, std::move(http->audit), http->reporter, http->clock);
    wipe_texts(http->secrets);
    return;
  }
  if (auto* run = std::get_if<RunJob>(&job)) {
    Reply reply = run_command(run->argv, run->variables, run->data_folder, run->max_minutes, run->audit, run->timing,
                              run->minute, run->stop);
    for (ItemVariable& variable : run->variables) platform::secure_zero(variable.value.data(), variable.value.size());
    run->variables.clear();
    run->argv.clear();
    // The agent hears first; the audit line follows, also when nobody waited any more.
    (void)run->reply.send(std::move(reply));
    audit_run_result(run->data_folder, std::move(run->audit), run->reporter, run->clock);
  }
}

std::expected<void, int> spawn_runner(RunnerJob job, std::shared_ptr<RunningJobs> running) {
  if (!has_job(job)) return {};
  if (!running) running = std::make_shared<RunningJobs>();
  if (auto* run = std::get_if<RunJob>(&job)) run->stop = running->stop_token();
  if (auto* http = std::get_if<HttpJob>(&job)) http->stop = running->stop_token();
  running->started();
  // Shared with the thread, so that a job whose thread did not start is still here to answer.
  auto shared = std::make_shared<RunnerJob>(std::move(job));
  auto started = platform::start_detached([shared, running] {
    runner_thread(std::move(*shared));
    running->finished();
  });
  if (started) return {};
  int const code = started.error();
  std::string const why = code == EAGAIN || code == ENOMEM
                              ? std::string(NO_THREAD_FOR_JOB)
                              : "Kelvane could not start this request (" + platform::system_message(code) +
                                    "), so nothing was done.";
  if (auto* http = std::get_if<HttpJob>(shared.get())) not_started(*http, why);
  if (auto* run = std::get_if<RunJob>(shared.get())) not_started(*run, why);
  running->finished();
  return std::unexpected(started.error());
}

void RunningJobs::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void RunningJobs::finished() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

bool RunningJobs::end_all(std::chrono::milliseconds wait) {
  quitting_.request_stop();
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, wait, [&] { return running_ == 0; });
}

}  // namespace kelvane::broker
