// One reporter pass: the lock, taking the outbox, sending, writing back, then decisions.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "kelvane/vetora/decisions.hpp"
#include "kelvane/vetora/reporter.hpp"
#include "kelvane/platform/queue_file.hpp"
#include "lines.hpp"
#include "members.hpp"

namespace kelvane::reporter {
namespace {

std::span<uint8_t const> bytes_of(std::string_view text) {
  return {reinterpret_cast<uint8_t const*>(text.data()), text.size()};
}

// The lock file's age in milliseconds by the pass's clock; none when it cannot be read or lies
// in the future.
std::optional<int64_t> lock_age_ms(std::filesystem::path const& lock, platform::Clock const& clock) {
  std::error_code error;
  auto modified = std::filesystem::last_write_time(lock, error);
  if (error) return std::nullopt;
  auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
  int64_t modified_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  int64_t age = platform::unix_ms(clock) - modified_ms;
  if (age < 0) return std::nullopt;
  return age;
}

bool create_lock(std::filesystem::path const& lock) {
  auto file = platform::create_file(lock, platform::Create::Exclusive);
  return file.has_value();  // closed at once: the file's existence is the lock
}

// True when this pass now holds the lock. A lock older than LOCK_STALE_MS is taken as left by
// a pass that ended abnormally: it is removed and creation is tried once more.
bool take_lock(std::filesystem::path const& lock, platform::Clock const& clock) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (create_lock(lock)) return true;
    auto age = lock_age_ms(lock, clock);
    if (!age || *age <= LOCK_STALE_MS) return false;
    (void)platform::remove_file(lock);
  }
  return false;
}

struct Sending {
  std::vector<OutboxEntry> entries;
  bool held = false;  // another program held the sending file's lock: left for the next pass
  bool readable = true;
  std::string error;  // why it could not be read
};

// Step 3 and 4: a sending file left by an earlier pass goes first; otherwise the outbox
// becomes the sending file.
Sending take_outbox(ReporterPaths const& paths) {
  std::filesystem::path const sending = sending_path(paths);
  auto sending_exists = platform::exists(sending);
  if (sending_exists && !*sending_exists)
    if (auto outbox_exists = platform::exists(paths.outbox); outbox_exists && *outbox_exists)
      (void)platform::rename_file(paths.outbox, sending);

  Sending taken;
  auto unreadable = [&](platform::FileError error) {
    taken.readable = false;
    taken.error = "Kelvane could not read its queue of reports (" + std::generic_category().message(error.code) + ").";
    return taken;
  };
  // The lock waits for appends that opened the outbox before the rename; appends after it
  // find the path renamed and go to a fresh outbox.
  auto locked = platform::lock_for_reading(sending, std::chrono::steady_clock::now() + OUTBOX_LOCK_WAIT);
  if (!locked && locked.error().code == ETIMEDOUT) {
    taken.held = true;
    return taken;
  }
  if (!locked) return locked.error().code == ENOENT ? taken : unreadable(locked.error());
  auto bytes = platform::read_file(sending);
  if (!bytes) return unreadable(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  detail::for_each_line(text, [&](std::string_view line) {
    if (auto entry = entry_value(line)) taken.entries.push_back(std::move(*entry));
  });
  return taken;
}

// How far one step of sending got.
enum class Step : uint8_t { Consumed, Stop };

Step send_activity(std::vector<OutboxEntry> const& entries, std::size_t& at, Transport const& transport,
                   platform::Clock const& clock, PassResult& result) {
  std::string const& kind = std::get<Activity>(entries[at]).activity;
  std::size_t end = at;
  int64_t latest = std::numeric_limits<int64_t>::min();
  std::vector<std::string> batch;
  while (end < entries.size() && end - at < MAX_BATCH) {
    auto const* activity = std::get_if<Activity>(&entries[end]);
    if (activity == nullptr || activity->activity != kind) break;
    latest = std::max(latest, activity->at);
    batch.push_back(activity->entry);
    ++end;
  }
  json::Object body{{"kind", json::Value{kind}}, {"count", json::Value{static_cast<uint64_t>(batch.size())}}};
  if (latest >= 1) body.push_back({"at", json::Value{canon::time_text(std::min(platform::unix_seconds(clock), latest))}});
  json::Value const body_value{std::move(body)};

  auto answer = read_answer(transport, "POST", "activity", &body_value);
  if (answer) {
    result.notes.push_back(Counted{std::move(batch)});
  } else if (answer.error().permanent) {
    for (std::string& entry : batch) result.notes.push_back(Refused{std::move(entry), answer.error().text});
  } else {
    result.error = answer.error().text;
    return Step::Stop;
  }
  at = end;
  return Step::Consumed;
}

// The body a notice is posted with: the stored request without its choices and expiry, marked
// as a notice, with what already happened as its result.
json::Value notice_body(Request const& entry) {
  auto const* request = std::get_if<json::Object>(&entry.request.data);
  if (request == nullptr) return entry.request;
  json::Object body;
  for (json::Member const& m : *request)
    if (m.key != "choices" && m.key != "expires_in") body.push_back(m);
  detail::set_member(body, "mode", json::Value{std::string("notice")});
  if (entry.outcome.kind() == json::Kind::Object) detail::set_member(body, "result", entry.outcome);
  return json::Value{std::move(body)};
}

// A notice the service took is kept as a raised request, so that the owner's signed answer to
// it (OK or Raise concern, the choices the entry offers) is matched and noted when the decision
// stream brings it. What happened was already posted with the notice: no outcome is kept.
void remember_notice(Request const& entry, std::string_view id, std::string_view hash, platform::Clock const& clock,
                     ReporterState& state) {
  json::Value const* choices = detail::member(entry.request, "choices");
  json::Object record{{"at", detail::number_value(std::max<int64_t>(platform::unix_seconds(clock), 0))},
                      {"choices", choices != nullptr ? *choices : json::Value{nullptr}},
                      {"hash", json::Value{std::string(hash)}},
                      {"id", json::Value{std::string(id)}}};
  detail::set_member(state.raised, entry.entry, json::Value{std::move(record)});
}

// The checks of a notice's answer; the note it earns, or none when the answer has no request.
std::optional<PassNote> judge_notice(Request const& entry, json::Value const& body, json::Value const& answer,
                                     ReporterConfig const& config, platform::Clock const& clock, ReporterState& state) {
  json::Value const* stored = detail::member(answer, "request");
  if (stored == nullptr) return std::nullopt;
  auto refused = [&](std::string text) { return PassNote{Refused{entry.entry, std::move(text)}}; };
  auto id = detail::text_member(*stored, "id");
  auto expires_at = detail::text_member(*stored, "expires_at");
  if (!id || !canon::is_uuid(*id) || !expires_at || !canon::is_utc_stamp(*expires_at))
    return refused("Vetora's request id or time stamp is malformed.");
  auto expires = canon::parse_time(*expires_at);
  if (!expires || *expires > platform::unix_seconds(clock) + 300)
    return refused("Vetora stamped the notice with a time in the future.");
  auto hash = canon::request_hash(body, config.source, *expires_at, json::Value{json::Array{}});
  if (!hash) return refused(hash.error());
  if (detail::text_member(*stored, "content_hash") != std::optional<std::string_view>(*hash))
    return refused("Vetora stored something other than what was sent (the content hash differs).");
  remember_notice(entry, *id, *hash, clock, state);
  return PassNote{Reported{entry.entry, std::string(*id)}};
}

Step send_request(Request const& entry, ReporterConfig const& config, Transport const& transport,
                  platform::Clock const& clock, ReporterState& state, PassResult& result) {
  json::Value const body = notice_body(entry);
  auto answer = read_answer(transport, "POST", "requests", &body);
  if (!answer) {
    if (answer.error().permanent) {
      result.notes.push_back(Refused{entry.entry, answer.error().text});
      return Step::Consumed;
    }
    result.error = answer.error().text;
    return Step::Stop;
  }
  auto note = judge_notice(entry, body, answer->value, config, clock, state);
  if (!note) {
    result.error = "Vetora's answer had no request.";
    return Step::Stop;
  }
  result.notes.push_back(std::move(*note));
  return Step::Consumed;
}

// Sends entries in file order until one stops sending or the deadline is reached; answers the
// index of the first entry not consumed.
std::size_t send_entries(std::vector<OutboxEntry> const& entries, ReporterConfig const& config,
                         Transport const& transport, Deadline deadline, platform::Clock const& clock,
                         ReporterState& state, PassResult& result) {
  std::size_t at = 0;
  while (at < entries.size() && !result.error && !deadline.reached(clock)) {
    Step step;
    if (std::holds_alternative<Activity>(entries[at])) {
      step = send_activity(entries, at, transport, clock, result);
    } else {
      step = send_request(std::get<Request>(entries[at]), config, transport, clock, state, result);
      if (step == Step::Consumed) ++at;
    }
    if (step == Step::Stop) break;
  }
  return at;
}

// Step 6: the unsent entries go back to the outbox, after whatever producers appended since;
// only then is the sending file removed. When they cannot be written back, the sending file
// stays for the next pass.
void write_back(std::vector<OutboxEntry> const& entries, std::size_t first_unsent, ReporterPaths const& paths) {
  std::string lines;
  for (std::size_t i = first_unsent; i < entries.size(); ++i) {
    lines += write_line(entries[i]);
    lines += '\n';
  }
  if (!lines.empty() &&
      !platform::append_locked(paths.outbox, bytes_of(lines), std::chrono::steady_clock::now() + OUTBOX_LOCK_WAIT))
    return;
  (void)platform::remove_file(sending_path(paths));
}

}  // namespace

Deadline deadline_after(platform::Clock const& clock, int64_t ms) {
  int64_t now = platform::unix_ms(clock);
  return Deadline{now, now + std::clamp<int64_t>(ms, 0, MAX_PASS_MS)};
}

PassResult run_pass(ReporterConfig const& config, Transport const& transport, ReporterPaths const& paths,
                    Deadline deadline, bool poll, platform::Clock const& clock) {
  PassResult result;
  std::filesystem::path const lock = lock_path(paths);
  if (!take_lock(lock, clock)) {
    result.waiting = count_waiting(paths);
    result.busy = true;
    return result;
  }

  ReporterState state = load_state(paths.state);
  Sending sending = take_outbox(paths);
  if (sending.held) {
    // Nothing read, nothing sent: the sending file stays whole for the next pass.
    result.busy = true;
  } else if (sending.readable) {
    std::size_t first_unsent = send_entries(sending.entries, config, transport, deadline, clock, state, result);
    write_back(sending.entries, first_unsent, paths);
  } else {
    result.error = sending.error;
  }
  save_state(paths.state, state);

  if (poll && !result.error && !deadline.reached(clock))
    poll_decisions(state, config.device_keys, transport, paths.state, deadline, clock, result);

  result.waiting = count_waiting(paths);
  (void)platform::remove_file(lock);
  return result;
}

}  // namespace kelvane::reporter
