// The reporter thread and the rules it follows (see reporter_thread.hpp).
#include "kelvane/desktop/reporter_thread.hpp"

#include <algorithm>
#include <list>

#include "kelvane/agent/usage.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/vetora/report.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::vetora {

// ---- the channel ----------------------------------------------------------------------------

bool ReporterChannel::send(ReporterMessage message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
  return true;
}

void ReporterChannel::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queue_.clear();  // configurations hold the source key; they wipe themselves here
  }
  ready_.notify_all();
}

bool ReporterChannel::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::optional<ReporterMessage> ReporterChannel::receive(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  if (closed_ || queue_.empty()) return std::nullopt;
  ReporterMessage message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

ReporterChannel& new_channel() {
  // Kept for the whole process: a runner thread may still send after the App is gone, and is
  // then told the reporter has stopped. One channel is made per start of the program. The list
  // is never destroyed, not even as the process ends: the reporter thread is never joined and
  // may still be in its channel while static objects are torn down.
  static std::mutex mutex;
  static auto* const channels = new std::list<ReporterChannel>;
  std::lock_guard<std::mutex> lock(mutex);
  return channels->emplace_back();
}

// ---- the core -------------------------------------------------------------------------------

namespace {

bool configured(ReporterCore const& core) {
  return std::holds_alternative<reporter::ReporterConfig>(core.configuration);
}

void back_off(ReporterCore& core, int64_t now, std::string error) {
  core.last_error = std::move(error);
  core.next_pass = now + core.backoff_s * 1000;
  core.backoff_s = 2 * std::min(core.backoff_s, BACKOFF_DOUBLING_LIMIT_S);
}

reporter::PassResult pass(ReporterCore const& core, reporter::ReporterConfig const& config,
                          reporter::ReporterEndpoint endpoint, bool poll) {
  platform::Clock const& clock = core.options.clock;
  reporter::Deadline const deadline = reporter::deadline_after(clock, PASS_DEADLINE_MS);
  if (core.options.transport) return reporter::run_pass(config, *core.options.transport, core.paths, deadline, poll, clock);
  transport::HttpsTransport owner{std::move(endpoint)};
  owner.settings.ca_file = core.options.ca_file;
  return reporter::run_pass(config, transport::https_transport(owner), core.paths, deadline, poll, clock);
  // The transport, with the key, is wiped as it goes.
}

}  // namespace

ReporterCore new_core(std::filesystem::path const& data_folder, int64_t now, ReporterOptions options) {
  ReporterCore core;
  core.audit_log = data_folder / usage::AUDIT_LOG_NAME;
  core.paths = reporter::paths(data_folder, "VETORA");
  core.options = std::move(options);
  core.next_pass = now;
  core.next_poll = now;
  return core;
}

int64_t wait_ms(ReporterCore const& core, int64_t now) {
  if (!core.enabled || !configured(core)) return IDLE_WAIT_MS;
  return std::clamp<int64_t>(core.next_pass - now, 0, LONGEST_CONFIGURED_WAIT_MS);
}

void handle(ReporterCore& core, ReporterMessage message, int64_t now) {
  if (auto* entry = std::get_if<EntryMessage>(&message)) {
    // While reporting is off an entry is dropped: nothing of it is kept to send later.
    if (!core.enabled) return;
    if (auto report = agent::build_report(entry->entry)) (void)reporter::enqueue(core.paths, *report);
    core.next_pass = now;
  } else if (auto* enabled = std::get_if<EnabledMessage>(&message)) {
    core.enabled = enabled->on;
    core.next_pass = now;
  } else {
    core.configuration = std::move(std::get<ConfigureMessage>(message).configuration);
    core.last_error.reset();
    core.next_pass = now;
    core.next_poll = now;
    core.backoff_s = FIRST_BACKOFF_S;
  }
}

bool run_due_pass(ReporterCore& core, MonotonicNow const& clock) {
  int64_t now = clock();
  if (!core.enabled || !configured(core) || core.next_pass > now) return false;
  auto const& config = std::get<reporter::ReporterConfig>(core.configuration);
  auto endpoint = reporter::new_endpoint(config.address, config.source_key.as_str(), config.organization);
  if (!endpoint) {
    // Not reached with a configuration the settings check made; were it reached, trying again
    // at once would spin, so it waits like a failed pass.
    back_off(core, now, std::move(endpoint.error()));
    return false;
  }
  bool const poll = core.next_poll <= now;
  reporter::PassResult const result = pass(core, config, std::move(*endpoint), poll);
  uint64_t const count = write_notes(core, result);
  now = clock();  // the times below count from the pass's end
  if (result.busy) {
    core.next_pass = now + BUSY_RETRY_MS;
  } else if (result.error) {
    back_off(core, now, *result.error);
  } else {
    core.last_error.reset();
    if (poll) core.next_poll = now + POLL_PERIOD_MS;
    core.next_pass = result.waiting != 0 ? now : core.next_poll;
    core.backoff_s = FIRST_BACKOFF_S;
  }
  core.reported += count;
  return true;
}

void note(std::filesystem::path const& audit_log, std::string_view entry, std::string_view kind, std::string_view text,
          platform::Clock const& clock) {
  json::Value const line = usage::note_event(entry, kind, text, "vetora", platform::unix_seconds(clock));
  (void)usage::append_json_line(audit_log, line);
}

uint64_t write_notes(ReporterCore const& core, reporter::PassResult const& result) {
  uint64_t count = 0;
  auto const write = [&](std::string_view entry, std::string_view kind, std::string_view text) {
    note(core.audit_log, entry, kind, text, core.options.clock);
  };
  for (reporter::PassNote const& pass_note : result.notes) {
    if (auto const* reported = std::get_if<reporter::Reported>(&pass_note)) {
      write(reported->entry, "vetora", "Reported to Vetora");
      ++count;
    } else if (auto const* counted = std::get_if<reporter::Counted>(&pass_note)) {
      for (std::string const& entry : counted->entries) write(entry, "vetora", "Counted in Vetora (low)");
      count += counted->entries.size();
    } else if (auto const* decided = std::get_if<reporter::Decided>(&pass_note)) {
      if (decided->effect == canon::Effect::Deny) {
        write(decided->key, "concern", decided->comment);
        write(decided->key, "vetora", "Concern raised in Vetora");
      } else {
        write(decided->key, "vetora", "OK in Vetora");
      }
    } else if (auto const* unverified = std::get_if<reporter::Unverified>(&pass_note)) {
      write(unverified->key, "vetora", "An answer came back that did not verify; it was ignored");
    } else if (auto const* expired = std::get_if<reporter::Expired>(&pass_note)) {
      write(expired->key, "vetora", "No answer in Vetora");
    } else if (auto const* refused = std::get_if<reporter::Refused>(&pass_note)) {
      write(refused->entry, "vetora", "Could not report: " + refused->error);
    }
    // An outcome sent needs no note: the decision it follows has one.
  }
  return count;
}

std::string_view address_host(std::string_view address) {
  std::size_t const scheme = address.find("://");
  if (scheme == std::string_view::npos) return address;
  std::string_view const rest = address.substr(scheme + 3);
  return rest.substr(0, rest.find('/'));
}

StatusLine status_line(ReporterCore const& core) {
  if (!core.enabled) return {};
  std::string const waiting = std::to_string(reporter::count_waiting(core.paths));
  if (auto const* reason = std::get_if<std::string>(&core.configuration)) {
    std::string const why = reason->empty() ? "choose the item that holds the Vetora settings. " : *reason + " ";
    return {"Not sending: " + why + waiting + " waiting.", true};
  }
  if (core.last_error)
    return {"Not sent yet: " + *core.last_error + ". Trying again within " + std::to_string(core.backoff_s) + " s. " +
                waiting + " waiting.",
            true};
  auto const& config = std::get<reporter::ReporterConfig>(core.configuration);
  return {"Sending to " + std::string(address_host(config.address)) + " as " + config.source + " \xC2\xB7 " +
              std::to_string(core.reported) + " reported since Kelvane started \xC2\xB7 " + waiting + " waiting",
          false};
}

// ---- the thread -----------------------------------------------------------------------------

void reporter_loop(std::filesystem::path const& data_folder, ReporterChannel& channel, StatusSink const& status,
                   MonotonicNow const& now, ReporterOptions options) {
  ReporterCore core = new_core(data_folder, now(), std::move(options));
  for (;;) {
    std::optional<ReporterMessage> message = channel.receive(std::chrono::milliseconds(wait_ms(core, now())));
    if (!message && channel.closed()) return;
    if (message) handle(core, std::move(*message), now());
    run_due_pass(core, now);
    status(status_line(core));
  }
}

bool start_reporter(std::filesystem::path const& data_folder, ReporterChannel& channel, StatusSink status,
                    MonotonicNow now, ReporterOptions options) {
  auto started = platform::start_detached([folder = data_folder, &channel, status = std::move(status),
                                           now = std::move(now), options = std::move(options)]() mutable {
    reporter_loop(folder, channel, status, now, std::move(options));
  });
  return started.has_value();
}

}  // namespace kelvane::vetora
