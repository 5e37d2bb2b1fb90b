// The reporter thread: the one thread of the desktop that runs reporter passes. Other threads
// never touch the outbox or the service; they send it messages over its channel (new audit
// entries, the reporting switch, the configuration or why there is none). It decides when a
// pass runs, writes what each pass did as notes into the agent audit log, and keeps the owner
// informed through one status line.
//
// When a pass runs: at once after an entry, a switch or a configuration arrives; after a failed
// pass when the back-off is over (5 s, doubling up to 900 s); 2 s after a pass found another
// process's pass holding the outbox lock; at once while lines are still waiting after a good
// pass, else with the next decision poll a minute later.
//
// The decisions are kept apart from the waiting (ReporterCore, on a clock the caller gives), so
// that the rules can be followed a step at a time; the thread only waits and feeds it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kelvane/json/json.hpp"
#include "kelvane/platform/clock.hpp"
#include "kelvane/vetora/reporter.hpp"
#include "kelvane/vetora/transport.hpp"

namespace kelvane::vetora {

// ---- messages and the channel ---------------------------------------------------------------

struct EntryMessage {
  json::Value entry;  // one AGENT-AUDIT.LOG line
};
struct EnabledMessage {
  bool on = false;
};
// A configuration, or why there is none (empty: no settings item chosen).
struct ConfigureMessage {
  std::variant<reporter::ReporterConfig, std::string> configuration;
};
using ReporterMessage = std::variant<EntryMessage, EnabledMessage, ConfigureMessage>;

// Unbounded, many senders, one receiver; each sender's messages arrive in the order sent. It is
// closed when the App's sending end goes; the broker's and the runners' clones do not keep it
// open, and their sends are then refused.
class ReporterChannel {
 public:
  bool send(ReporterMessage message);
  void close();
  bool closed();
  // The next message, waiting at most `timeout`; none on a time-out or once closed (then
  // `closed` says so).
  std::optional<ReporterMessage> receive(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ReporterMessage> queue_;
  bool closed_ = false;
};

// A channel that lives as long as the process: runner threads may hold a clone of its sending
// end past the App.
ReporterChannel& new_channel();

// ---- the core of the loop --------------------------------------------------------------------

inline constexpr int64_t FIRST_BACKOFF_S = 5;
inline constexpr int64_t BACKOFF_DOUBLING_LIMIT_S = 450;
inline constexpr int64_t BUSY_RETRY_MS = 2'000;
inline constexpr int64_t POLL_PERIOD_MS = 60'000;
inline constexpr int64_t LONGEST_CONFIGURED_WAIT_MS = 60'000;
inline constexpr int64_t IDLE_WAIT_MS = 3'600'000;
inline constexpr int64_t PASS_DEADLINE_MS = 20'000;

// How the core reaches the world. The wall clock stamps notes and runs the pass; a transport
// given here replaces the HTTPS one (tests); ca_file is the authority the HTTPS one trusts
// besides the system's (tests).
struct ReporterOptions {
  platform::Clock clock = platform::system_clock();
  std::optional<reporter::Transport> transport;
  std::string ca_file;
};

struct StatusLine {
  std::string text;
  bool trouble = false;
  friend bool operator==(StatusLine const&, StatusLine const&) = default;
};

// The thread's own state; times are milliseconds of the monotonic clock the caller gives.
struct ReporterCore {
  std::filesystem::path audit_log;
  reporter::ReporterPaths paths;
  ReporterOptions options;
  bool enabled = false;
  std::variant<reporter::ReporterConfig, std::string> configuration{std::string()};
  int64_t next_pass = 0;
  int64_t next_poll = 0;
  int64_t backoff_s = FIRST_BACKOFF_S;
  std::optional<std::string> last_error;
  uint64_t reported = 0;
};

ReporterCore new_core(std::filesystem::path const& data_folder, int64_t now, ReporterOptions options = {});
// How long to wait for a message before the next turn.
int64_t wait_ms(ReporterCore const& core, int64_t now);
void handle(ReporterCore& core, ReporterMessage message, int64_t now);
// Milliseconds that never go back.
using MonotonicNow = std::function<int64_t()>;

// Runs a pass when one is due (switched on, configured, its time come); true when one ran.
// The times it sets count from the pass's end.
bool run_due_pass(ReporterCore& core, MonotonicNow const& now);
// What a pass did, as notes in the audit log; the count of what was reported.
uint64_t write_notes(ReporterCore const& core, reporter::PassResult const& result);
StatusLine status_line(ReporterCore const& core);
// "host" of "https://host/path": the text after the first "://" up to the next "/".
std::string_view address_host(std::string_view address);

// Appends one note from "vetora" about an audit entry; a failure is ignored.
void note(std::filesystem::path const& audit_log, std::string_view entry, std::string_view kind, std::string_view text,
          platform::Clock const& clock = platform::system_clock());

// ---- the thread -----------------------------------------------------------------------------

using StatusSink = std::function<void(StatusLine)>;

// Waits for messages and runs passes until the channel is closed; posts the status line after
// every turn.
void reporter_loop(std::filesystem::path const& data_folder, ReporterChannel& channel, StatusSink const& status,
                   MonotonicNow const& now, ReporterOptions options = {});
// Starts reporter_loop on a thread of its own, never joined; false when the system refused the
// thread.
[[nodiscard]] bool start_reporter(std::filesystem::path const& data_folder, ReporterChannel& channel,
                                  StatusSink status, MonotonicNow now, ReporterOptions options = {});

}  // namespace kelvane::vetora
