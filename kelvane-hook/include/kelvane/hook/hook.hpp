// kelvane-hook's hook mode: a coding agent's hook starts it once for each tool use; it reads the
// hook's JSON, turns it into a tool use and reports it to the desktop as one signed call over
// the agent socket, or appends the report to HOOK-QUEUE.JSONL when the desktop does not take it
// in time. It never holds up the agent: nothing is printed, the wait is bounded, the exit code
// is always 0. Also the one-call exchange that item offers use.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/client/call.hpp"
#include "kelvane/client/pipe.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::hook {

inline constexpr std::string_view DEFAULT_CLIENT = "claude-code";
inline constexpr std::string_view DEFAULT_NAME = "Claude Code";
inline constexpr std::string_view APP = "kelvane-hook 0.17.2";
inline constexpr std::string_view REPORT_REASON = "report a tool use the agent made";
inline constexpr std::string_view QUEUE_FILE = "HOOK-QUEUE.JSONL";
inline constexpr std::size_t MAX_HOOK_INPUT = std::size_t{32} << 20;
inline constexpr std::chrono::milliseconds REPORT_WAIT{600};
inline constexpr std::chrono::milliseconds DELIVERY_GRACE{200};
// The queue's lock is waited for until the report's wait and grace are over, and at least this
// long, enough for other appenders' single writes: a program that holds it longer (a hook
// stopped in its terminal, one that means to hold the agent up) costs the report, never the
// agent's time.
inline constexpr std::chrono::milliseconds QUEUE_LOCK_LEAST{20};

// The descriptors a run reads and writes; the program passes 0, 1 and 2.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};

struct HookOptions {
  std::string client = std::string(DEFAULT_CLIENT);
  std::string name = std::string(DEFAULT_NAME);
  std::optional<std::string> log;
  std::optional<std::string> env_file;
  bool direct = false;
};

// The arguments without the program's name. Offer mode when any argument is "--offer" (its
// exit code), else hook mode (0).
int main(std::span<std::string const> args, Streams io = {},
         platform::RandomSource const& random = platform::os_random());

// Exact option words; an option's value is the next argument whatever it is, the first
// occurrence counts. A client id or name that does not qualify keeps the default. Never fails.
HookOptions parse_args(std::span<std::string const> args);

// The data folder of all three programs (host::data_dir): never a folder relative to where the
// hook was started.
std::filesystem::path data_folder();

// Reads a descriptor to its end, but at most `limit` bytes; a failure ends the reading.
std::string read_input(int fd, std::size_t limit);

// The tool use of a hook event; none for text that is not one JSON value, an event without a
// usable tool name, or one of kelvane-mcp's own tools ("mcp__kelvane__...").
std::optional<proto::ToolUse> read_hook_input(std::string_view bytes, int64_t now);

// The client's key from its file; any failure gives none.
std::optional<sign::SigningKey> load_client_key(std::filesystem::path const& folder, std::string_view client_id);

// The signed report call; fails only when no nonce can be drawn.
[[nodiscard]] std::expected<sign::Envelope, sign::DrawFault> report_call(
    sign::SigningKey const& key, proto::ToolUse const& use,
    platform::RandomSource const& random = platform::os_random());

// Delivers the envelope's text to the desktop and waits for its answer: `wait`, and 200 ms more
// once the report may be written. Unless the desktop answers that it took the report (ok), it
// is appended to the queue file: no desktop, a write that fails, an answer that it let the
// report go unread or refused it, a connection ended without a whole answer, no answer in time.
// The answer says whether the report was appended to the queue (or tried: a queue that cannot be
// written, or whose lock another program holds past the deadline, loses the report).
bool report_via_pipe(std::string const& envelope_text, std::filesystem::path const& pipe,
                     std::filesystem::path const& queue, std::chrono::milliseconds wait = REPORT_WAIT);

// Appends the line and a line feed in one write under the queue's lock, waiting for the lock
// until the deadline; failures are ignored.
void append_queue(std::filesystem::path const& queue, std::string_view line,
                  std::chrono::steady_clock::time_point deadline);

// The exchange item offers go through: one signed call and its reply, or a message.
struct Exchange {
  std::expected<client::Reply, std::string> (*call)(void* context, proto::Call const& call);
  void* context;
};

inline constexpr std::string_view EXCHANGE_NOT_RUNNING = "Kelvane is not running. Start it (it lives in the notification area).";
// An offer the desktop took may have been saved before the connection ended: the result line
// says "perhaps saved", never "not saved" (offer.hpp).
inline constexpr std::string_view EXCHANGE_CLOSED =
    "Kelvane closed the connection after it had taken the offer, so the item may have been saved; look for it "
    "in Kelvane before offering it again.";
inline constexpr std::string_view EXCHANGE_NOT_TAKEN = client::NOT_TAKEN;
inline constexpr std::string_view EXCHANGE_UNREADABLE = "Kelvane's answer could not be read.";

// The pipe exchange for one client id: its key from the data folder, the agent socket. The
// serialised request holds the offered secret and is wiped on every path.
[[nodiscard]] std::expected<client::Reply, std::string> exchange(std::string_view client_id, proto::Call const& call);

struct PipeExchange {
  std::string client_id;
};
Exchange pipe_exchange(PipeExchange& bound);

}  // namespace kelvane::hook
