// The connection to the desktop's agent socket and the one exchange a connection carries: one
// request frame out, one reply frame back, then the connection is closed.
//
// The socket is <data folder>/agent/kelvane.sock with the data folder of every program's
// shared rule. Opening it checks that the server runs as this user (or as root) before a byte
// is written; a server of another user counts as a failure to open, not as "not running".
// Writes never raise SIGPIPE.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::client {

// The agent socket of the data folder that host::data_dir names.
std::filesystem::path pipe_name();

enum class OpenFault : uint8_t {
  NotRunning,  // nothing listens there: no socket file, or one that refuses
  Busy,        // the server's queue stayed full through every try
  Other,       // anything else; text holds the error's text
};

struct [[nodiscard]] OpenError {
  OpenFault fault;
  std::string text;
  bool operator==(OpenError const&) const = default;
};

inline constexpr int OPEN_TRIES = 50;
inline constexpr std::chrono::milliseconds BUSY_WAIT{100};
inline constexpr std::string_view STAYED_BUSY = "Kelvane's agent pipe stayed busy";

// Connects, each try waiting up to `busy_wait` for room while the server's queue is full (none:
// the try answers at once), at most `tries` times in all; other failures are returned at once.
[[nodiscard]] std::expected<platform::File, OpenError> open_pipe(std::filesystem::path const& name,
                                                                 int tries = OPEN_TRIES,
                                                                 std::chrono::milliseconds busy_wait = BUSY_WAIT);

// Where an exchange stopped.
enum class ExchangeFault : uint8_t {
  TooLarge,  // the request is longer than MAX_FRAME: nothing was written
  Write,     // writing the request failed (frame error in `frame`)
  Closed,    // the desktop closed the connection before a reply's length arrived
  Read,      // reading the reply failed (frame error in `frame`)
  GaveUp,    // the caller's watch gave up before the reply came
};

struct [[nodiscard]] ExchangeError {
  ExchangeFault fault;
  std::optional<proto::FrameError> frame;
  bool operator==(ExchangeError const&) const = default;
};

// Whether the desktop may have taken the request of a failed exchange, and so may have carried it
// out. Not where the request never went out whole (TooLarge, Write: the desktop closed the
// connection under it), nor where the connection was reset as the reply was awaited: a Unix
// socket is reset only when its other end closes with bytes of ours it never read, and the
// desktop reads a request to its last byte before it takes it. A connection closed without a
// reply after the whole request was read, a reply that came broken, or a wait given up may all
// follow a request the desktop took.
bool may_have_taken(ExchangeError const& error);

// The sentences an agent reads for the two.
inline constexpr std::string_view MAY_HAVE_RUN =
    "Kelvane closed the connection after it had taken the request, so it may have run; check before trying again.";
inline constexpr std::string_view NOT_TAKEN =
    "Kelvane closed the connection before it had read the request, so nothing was done; try again.";

// Writes one request frame and reads one reply frame on an open connection. No time-out: it
// waits as long as the desktop keeps the connection open. When the desktop closes the connection
// while the request is being written, the answer it left first (that it let the request go
// unread) is still read; without one, the Write fault.
[[nodiscard]] std::expected<std::string, ExchangeError> exchange(platform::File const& connection,
                                                                 std::string_view request);

// What a watch tells an exchange that waits for its reply.
enum class WatchVerdict : uint8_t { KeepWaiting, GiveUp };

// A second descriptor an exchange keeps an eye on while it waits, so that one thread can wait
// for the desktop and still hear its own caller (the MCP server reads its client's messages
// meanwhile). `readable` is called whenever `fd` has something to read or has ended; it must
// read what is there, or the wait would spin.
struct ReplyWatch {
  int fd = -1;
  WatchVerdict (*readable)(void* context) = nullptr;
  void* context = nullptr;
};

// The same exchange, given up (GaveUp) as soon as the watch says so; the caller then closes
// the connection, which tells the desktop that nobody waits for this call any more. A reply
// that is already there when the watch also has news is read first.
[[nodiscard]] std::expected<std::string, ExchangeError> exchange(platform::File const& connection,
                                                                 std::string_view request, ReplyWatch const& watch);

}  // namespace kelvane::client
