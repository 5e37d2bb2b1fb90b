// The command runner: runs a program for an agent with an item's credential in its
// environment, within fixed limits, and returns its output with the credential's values hidden.
// Also the one-line form of a command the owner approves, the variable name for an item
// field, and the clamp of a requested time limit.
//
// The runner keeps no state between runs. A run blocks its caller (the broker's runner thread)
// and uses two reader threads of its own, which have ended and been joined when it returns.
//
// What an agent gives can only ever be the program and its arguments: the program is an
// absolute path or a bare name found in an absolute PATH folder, it is executed directly (no
// shell, no command interpreter) and the arguments reach it exactly as given.
//
// Credentials and program output live in heap strings that are wiped before they are freed:
// the variables' values, the child's environment, the output read before hiding. The list of
// values to hide is a list of views of the variables' own values, not copies.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/platform/process.hpp"

namespace kelvane::run {

inline constexpr std::size_t MAX_ARGS = 64;
inline constexpr std::size_t MAX_ARGV_BYTES = 8192;          // the texts' lengths summed
inline constexpr std::size_t OUTPUT_CAP = 204800;            // kept per stream
inline constexpr std::size_t READ_CHUNK = 8192;
inline constexpr std::chrono::milliseconds POLL_INTERVAL{25};
inline constexpr std::chrono::seconds HARD_TIME_CAP{28800};  // whatever the caller asks
inline constexpr std::chrono::seconds COLLECTION_WAIT{5};    // per stream, after the end

// One variable handed to the program. Non-empty values of concealed variables are hidden in
// the output. The value is wiped when it goes; a list of these is best kept in a WipedVector,
// so that a short value held inside the record is wiped with the list.
struct CommandVar {
  std::string name;
  platform::WipedString value;
  bool concealed = false;
};

// How a run that started came to its end. In every case but Exited the runner ended the
// program and everything it started.
enum class RunEnd : uint8_t {
  Exited,         // the program ended by itself
  TimedOut,       // the time limit passed
  KeeperKilled,   // its keeper was killed (the program runs as the same user and may kill it)
  KeeperStopped,  // its keeper was stopped (SIGSTOP), so it could no longer end the tree itself
  Cancelled,      // the caller asked for the end before the limit (Kelvane quits)
};

// The result of a run that started.
struct RunOutcome {
  std::string stdout;  // decoded as UTF-8 (invalid sequences become U+FFFD), secrets hidden
  std::string stderr;
  std::optional<int32_t> exit_code;  // absent when the keeper gave none; a child ended by a
                                     // signal reports 128 plus the signal's number
  bool timed_out = false;            // ended at the time limit
  bool truncated = false;            // a stream was longer than OUTPUT_CAP
  RunEnd end = RunEnd::Exited;
  friend bool operator==(RunOutcome const&, RunOutcome const&) = default;
};

// The first failure of: an empty list or a blank program, more than 64 texts or 8,192 bytes,
// a zero character in a text. Each with its owner-facing sentence.
[[nodiscard]] std::expected<void, std::string> check_argv(std::span<std::string const> argv);

// The program's full path. An absolute path ("/...") naming an existing regular file is taken
// as it is. Any other text holding "/" or "\" is refused: a relative path would depend on
// the desktop's working folder, and drive-letter or "\\" forms name nothing here. A bare name
// is looked for in the absolute folders of PATH (":" separates; empty and relative entries,
// which would mean the working folder, are skipped), as itself and, when PATHEXT is set, with
// each of its extensions; only a file this process may execute counts as found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_program(std::string_view program);

// The extensions a bare name is tried with after itself: PATHEXT (when set and UTF-8) split at
// every ";" with empty pieces kept and each piece lower-cased. Programs here carry no
// extension, so without PATHEXT the list is the one empty piece: the name as given.
std::vector<std::string> program_extensions();

// The child's environment: the allow-listed variables of this process's own environment, then
// the command's variables in order; a later variable replaces an earlier one whose name differs
// only in letter case.
platform::Environment build_environment(std::span<CommandVar const> vars);

// Only tests shorten these.
struct RunTiming {
  std::chrono::milliseconds poll = POLL_INTERVAL;
  std::chrono::milliseconds collection_wait = COLLECTION_WAIT;
};

// A run that could not start for want of what Kelvane may hold at once: open files, or
// processes and threads (or the memory for them). Other agents' commands and requests hold
// them, and they come free as those end.
inline constexpr std::string_view OUT_OF_FILES =
    "Kelvane cannot open any more files right now, so this command did not start. Try again when some of the "
    "requests running in Kelvane have finished.";
inline constexpr std::string_view OUT_OF_THREADS =
    "Kelvane cannot start any more processes or threads right now, so this command did not start. Try again when "
    "some of the requests running in Kelvane have finished.";

// Why the program could not start, for the agent and the audit line: OUT_OF_FILES or
// OUT_OF_THREADS for a shortage, else "Could not start {path}: {system text}".
std::string start_failure_text(std::filesystem::path const& program, int code);

// Checks and resolves the program, starts it in `folder` with stdin from /dev/null, reads both
// output streams and polls for its end. When the program exits, whatever it left running is
// ended at once and what it wrote is returned; at `limit` (cut to HARD_TIME_CAP), when `stop` is
// asked for, and when the program's keeper is killed or stopped, the program and every process
// of its tree are ended (see kelvane/platform/process.hpp) and the outcome says which. Blocks
// until the run is over. An error text when the run did not start (start_failure_text) or its
// state could not be read.
//
// A cut stream keeps what its first OUTPUT_CAP bytes decode to, less a character the cap splits;
// a secret value (in any of its forms) that begins before the cap and runs on past it is hidden
// whole instead of being shown in part.
[[nodiscard]] std::expected<RunOutcome, std::string> run_with_limit(std::span<std::string const> argv,
                                                      std::span<CommandVar const> vars,
                                                      std::filesystem::path const& folder,
                                                      std::chrono::milliseconds limit,
                                                      RunTiming timing = {}, std::stop_token stop = {});

// Absent gives 5, 0 gives 1, anything else at most 480.
uint32_t clamp_max_minutes(std::optional<uint32_t> requested);

// "KVN_" and the label with A-Z and 0-9 kept, a-z upper-cased, every other character one "_",
// and "_" removed from both ends; none when nothing is left.
std::optional<std::string> env_name_for_label(std::string_view label);

// True for the 23 names of this process's environment a program inherits (ASCII letters
// compared without regard to case, other bytes exactly).
bool allowed_env_var(std::string_view name);

struct DisplayLine {
  std::string text;
  bool shortened = false;
  friend bool operator==(DisplayLine const&, DisplayLine const&) = default;
};

// The arguments through quote_arg joined with single spaces; a line over byte_limit is cut at a
// character boundary at or before byte_limit - 100 and says how much of it is shown.
DisplayLine display_command(std::span<std::string const> argv, std::size_t byte_limit);

// One argument as the owner sees it: unchanged unless it is empty or holds white space or a
// double quote; then in double quotes, with each double quote preceded by a backslash.
std::string quote_arg(std::string_view argument);

// Ends the process group the process leads (the command's whole tree) at once.
void kill_tree(uint32_t pid);

// What one reader collected: the bytes kept and whether more than OUTPUT_CAP came.
struct CapturedOutput {
  platform::WipedString bytes;
  bool cut = false;
};

// The body of a reader thread: reads the pipe in READ_CHUNK pieces until its end, an error or
// the wakeup, keeping the first OUTPUT_CAP + lookahead bytes and draining the rest so the program
// never blocks on a full pipe; then sends what it kept (a send nobody waits for is dropped)
// and closes the pipe. The lookahead lets the runner hide a secret that straddles the cap.
void read_output(platform::File pipe, platform::Wakeup const& wakeup, std::size_t lookahead,
                 std::promise<CapturedOutput> sender);

}  // namespace kelvane::run
