// The pipe intake: what a connection thread does with each request frame. It reads the
// envelope, checks the signature, the call's time and its nonce, queues usage reports while
// the vault is locked, posts every other call to the UI thread as a BrokerRequest, waits on
// the call's reply channel and turns the reply into the bytes of the reply frame.
//
// Also the agent pipe thread that serves the socket with this handler, and the process-wide
// locked flag that the desktop program sets on lock and clears after unlock.
//
// A call counts against its client's share of the socket's calls (the client is its key) from the
// moment its envelope is checked: one past the share is refused at once, and a report, answered at
// once, counts against none.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/agent/win_pipe.hpp"
#include "kelvane/broker/reply.hpp"
#include "kelvane/broker/request.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/platform/clock.hpp"

namespace kelvane::broker {

inline constexpr std::string_view UNREADABLE_MESSAGE = "unreadable message";
inline constexpr std::string_view CLOCK_TOO_FAR = "the call's time is too far from this computer's clock";
inline constexpr std::string_view REPLAY_REFUSED = "this call was already made (replay refused)";
inline constexpr std::string_view QUEUED_TEXT = "Queued until Kelvane is unlocked.";
inline constexpr std::string_view LOGGED_TEXT = "Logged.";
inline constexpr std::string_view REPORT_NOT_KEPT =
    "Kelvane is locked and could not keep this report in its queue, so it was not logged.";

// A client that holds its whole share of the socket's calls (kelvane/agent/win_pipe.hpp) and
// asks for another.
std::string too_many_calls(std::size_t share);

inline constexpr int64_t CLOCK_WINDOW_SECONDS = 120;
inline constexpr std::size_t MIN_NONCE_BYTES = 16;
inline constexpr std::string_view HOOK_QUEUE_FILE = "HOOK-QUEUE.JSONL";

// Set while no vault is open; set when the process starts. The UI thread writes it, the
// connection threads read it without a lock.
std::atomic<bool>& process_locked();

// An envelope from one JSON text: an object with the text members "client", "body" and "sig"
// each exactly once (other members skipped), or an array of exactly those three texts. Only
// white space may follow the value.
[[nodiscard]] std::expected<sign::Envelope, std::string_view> read_envelope(std::string_view bytes);
// The same over a value already read.
[[nodiscard]] std::expected<sign::Envelope, std::string_view> envelope_from(json::Value const& value);

// How one call is known, whichever way it came: its client's key in lower case, ":", its nonce.
std::string call_key(std::string_view client, std::string_view nonce);

// The recent calls of every client: key (call_key) to the latest time the call may still
// arrive within the clock window. One per handler, shared by every connection thread.
struct ReplayTable {
  std::mutex mutex;
  std::unordered_map<std::string, int64_t> seen;
  // Entries expire only as the clock moves on, so a call in the same second as the last
  // pruning finds nothing more to remove.
  std::optional<int64_t> pruned_at;
};

// Prunes, then records the call. False when the nonce is too short or the key is recorded
// already (its time is then moved on as well).
bool admit_call(ReplayTable& table, std::string_view client, std::string_view nonce, int64_t call_time, int64_t now);

struct IntakeOptions {
  std::filesystem::path data_dir;
  platform::Clock clock = platform::system_clock();
  std::atomic<bool>* locked = &process_locked();
  std::atomic<bool>* quitting = &process_quitting();  // reply.hpp
  // How long one second of waiting for the owner lasts; tests shorten it.
  std::chrono::milliseconds wait_second{1000};
};

struct MessageHandler {
  ReplayTable replay;
  Notifier notify;
  IntakeOptions options;
  std::shared_ptr<DeadlineKeeper> deadlines;  // ends the waits of calls the socket server holds
};

std::shared_ptr<MessageHandler> make_message_handler(Notifier notify, IntakeOptions options);

// How many seconds a connection waits for the reply to a call: 210 + 60 per allowed minute for
// a run, 930 for an item offer, 180 for the rest.
int64_t wait_seconds(proto::Call const& call);

// One request frame in, the reply frame's bytes out: the connection's thread waits for the
// answer itself. For a caller that serves one connection on a thread of its own.
std::string handle_message(MessageHandler& handler, std::string message, uint32_t pid);

// The same for the socket server: a refusal is sent at once; a posted call is answered later
// through `reply` by whoever holds its request, and the handler's deadline keeper answers
// no_answer() when its wait is over. Returns without waiting, so the server keeps watching
// the connection and a client that hangs up leaves nobody waiting. A posted call counts
// against its client's share of the server's calls (a client is its key); a call past the
// share is refused at once with too_many_calls(). A report counts against nobody's share: it
// is answered at once, and a hook told anything else would not queue it and lose it.
void serve_message(MessageHandler& handler, std::string message, uint32_t pid, win::Reply reply);

// The socket server's handler over serve_message.
win::SharedCallHandler pipe_request_handler(std::shared_ptr<MessageHandler> handler);

// Serves the agent socket of the handler's data folder until the server fails; then writes the
// "pipe_refused" audit line and returns. The desktop runs it on a thread of its own.
void pipe_thread(std::shared_ptr<MessageHandler> const& handler);

// Starts the handler's deadline keeper and pipe_thread, each on a detached thread, with a new,
// empty replay table. The error is the thread start's.
[[nodiscard]] std::expected<void, int> start_pipe_server(Notifier notify, IntakeOptions options);

}  // namespace kelvane::broker
