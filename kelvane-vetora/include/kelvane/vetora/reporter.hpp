// The reporter's queue and its passes. Producers append one line per report to a plain file,
// the outbox, and never wait for the network. A pass, run by one caller at a time (a lock file
// created exclusively, taken as stale after 120 s), renames the outbox to a sending file,
// posts activity counts and notices through a Transport, writes back what it could not
// deliver, keeps a small state file and, when asked, polls the service's decisions and reports
// outcomes (decisions.hpp). A pass never fails as a whole: it returns what happened as notes.
//
// The desktop's reporter thread and the hook program both run passes through run_pass; they
// differ only in the two paths, the transport, the deadline and how often they poll.
//
// Every JSON text the reporter writes (outbox lines, the state file, request bodies) is
// compact with the members of every object in byte order of their names.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvane/json/json.hpp"
#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/vetora/canon.hpp"
#include "kelvane/vetora/transport.hpp"

namespace kelvane::reporter {

// The outbox and the state file; the lock, sending and temporary state files are named after
// them by replacing the file name's extension (the part after its last dot, added when there
// is none).
struct ReporterPaths {
  std::filesystem::path outbox;
  std::filesystem::path state;
};

// <folder>/<prefix>-OUTBOX.JSONL and <folder>/<prefix>-STATE.JSON.
ReporterPaths paths(std::filesystem::path const& folder, std::string_view prefix);
std::filesystem::path with_extension(std::filesystem::path const& path, std::string_view extension);
std::filesystem::path lock_path(ReporterPaths const& paths);          // outbox with "LOCK"
std::filesystem::path sending_path(ReporterPaths const& paths);       // outbox with "SENDING"
std::filesystem::path state_temp_path(ReporterPaths const& paths);    // state with "TMP"

// One low-severity event to be counted.
struct Activity {
  std::string activity;  // its kind, "agent.tool.low"
  int64_t at = 0;        // Unix time of the audit entry
  std::string entry;     // id of the AGENT-AUDIT.LOG entry
  friend bool operator==(Activity const&, Activity const&) = default;
};

// One request to post as a notice, with what already happened.
struct Request {
  std::string entry;
  json::Value outcome;  // an object, or null
  json::Value request;
  friend bool operator==(Request const&, Request const&) = default;
};

using OutboxEntry = std::variant<Activity, Request>;

// {"activity":…,"at":…,"entry":…} or {"entry":…,"outcome":…,"request":…}, without a line feed.
std::string write_line(OutboxEntry const& entry);
// The entry of one line; none unless it is JSON with a text "entry" and, without a "request"
// member, a text "activity" ("at" is 0 unless it is a whole number of 64 bits).
std::optional<OutboxEntry> entry_value(std::string_view line);

// Appends the entry's line and a line feed to the outbox in one write, creating the outbox and
// its folders when missing. It never waits for a pass: the only lock it takes is the outbox
// file's own, which a pass holds just long enough to read what it renamed away, so every line
// lands either in what the pass reads or in a fresh outbox. Another program of the user can hold
// that lock too: it is waited for OUTBOX_LOCK_WAIT at most, then the entry is not queued
// (ETIMEDOUT).
inline constexpr std::chrono::milliseconds OUTBOX_LOCK_WAIT{250};
[[nodiscard]] platform::FileResult<void> enqueue(ReporterPaths const& paths, OutboxEntry const& entry);

// The lines of the outbox and the sending file that are not blank; a missing or unreadable
// file counts as empty.
uint64_t count_waiting(ReporterPaths const& paths);

// The state file: how far the decision stream has been read, and the raised requests by the id
// of their audit entry (decisions.hpp).
struct ReporterState {
  int64_t cursor = 0;
  json::Object raised;
  friend bool operator==(ReporterState const&, ReporterState const&) = default;
};

// A missing, unreadable or malformed file gives cursor 0 and no records.
ReporterState load_state(std::filesystem::path const& state_path);
// Writes {"cursor":…,"raised":{…}} to the temporary file and renames it over the state file;
// failures are ignored (a failed write renames nothing, so the old state stays).
void save_state(std::filesystem::path const& state_path, ReporterState const& state);

// A 2xx answer that is JSON.
struct Answer {
  uint16_t status = 0;
  json::Value value;
};

// Why there is no Answer. Permanent for the statuses after which a request is never repeated.
struct AnswerError {
  bool permanent = false;
  std::string text;
  friend bool operator==(AnswerError const&, AnswerError const&) = default;
};

bool is_permanent_status(uint16_t status);  // 400, 404, 409, 413, 422

// One request through the transport, the body (when given) as compact JSON; the answer judged
// by its status and read as JSON.
[[nodiscard]] std::expected<Answer, AnswerError> read_answer(Transport const& transport, std::string_view method,
                                                             std::string_view path, json::Value const* body);

// What a pass did to queued entries and raised requests, in the order it happened.
struct Reported {
  std::string entry, id;  // the audit entry, the service's request id
  friend bool operator==(Reported const&, Reported const&) = default;
};
struct Counted {
  std::vector<std::string> entries;
  friend bool operator==(Counted const&, Counted const&) = default;
};
struct Decided {
  std::string key, comment;
  canon::Effect effect = canon::Effect::Deny;
  friend bool operator==(Decided const&, Decided const&) = default;
};
struct Unverified {
  std::string key;
  friend bool operator==(Unverified const&, Unverified const&) = default;
};
struct Expired {
  std::string key;
  friend bool operator==(Expired const&, Expired const&) = default;
};
struct OutcomeSent {
  std::string key;
  friend bool operator==(OutcomeSent const&, OutcomeSent const&) = default;
};
struct Refused {
  std::string entry, error;  // the entry is dropped for good
  friend bool operator==(Refused const&, Refused const&) = default;
};
using PassNote = std::variant<Reported, Counted, Decided, Unverified, Expired, OutcomeSent, Refused>;

struct PassResult {
  std::vector<PassNote> notes;
  std::optional<std::string> error;  // what stopped work in this pass; the last one set wins
  uint64_t waiting = 0;              // lines still queued when the pass ended
  bool busy = false;                 // another pass held the lock, or a program the outbox's: nothing was done
};

// The longest a pass may go on starting requests. With the transport's 30 s limit on one
// request, a pass ends well inside the lock's 120 s staleness.
inline constexpr int64_t MAX_PASS_MS = 60'000;
inline constexpr int64_t LOCK_STALE_MS = 120'000;
// At most this many activity entries go into one count.
inline constexpr std::size_t MAX_BATCH = 10'000;

// The time a pass may start work in, on the clock the pass is given. It is reached at its end,
// and also when the clock reads before its start: a clock set back must not stretch a pass.
struct Deadline {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool reached(platform::Clock const& clock) const {
    int64_t now = platform::unix_ms(clock);
    return now >= end_ms || now < start_ms;
  }
};
// From now for `ms` milliseconds, at most MAX_PASS_MS.
Deadline deadline_after(platform::Clock const& clock, int64_t ms);

// One pass over the files of `paths` (see the top of this file). The configuration gives the
// source name for content hashes and the device keys for decisions; `clock` gives the wall
// time (stamps, lock age, pruning) and measures the deadline.
PassResult run_pass(ReporterConfig const& config, Transport const& transport, ReporterPaths const& paths,
                    Deadline deadline, bool poll, platform::Clock const& clock);

}  // namespace kelvane::reporter
