// Starting and ending programs for an agent's command: the stand-in for CreateProcess and
// taskkill.
//
// A program starts through posix_spawn of an absolute path: never a shell and never a search
// of PATH here (the caller finds the program). It runs in a session of its own, so its process
// id is also the id of its process group. Its standard input is /dev/null unless the caller
// hands it a pipe, its output goes into the caller's pipes, its environment is exactly the list
// it is given (a credential travels only there, never in the arguments), its signal handling
// starts from the defaults, and no other descriptor of this process reaches it.
//
// Every program runs under a keeper of its own: a small process that starts it and is the
// "child subreaper" of its tree, so every descendant whose parent ends is handed to the keeper
// instead of to the system, including those that left the program's session with setsid. The
// keeper is this same program started afresh through /proc/self/exe, never a fork of the
// caller, so it holds nothing of the caller's memory (the desktop's open vault): the program,
// its arguments and its environment reach it over a socket, never in an argument list, and it
// wipes them once the program has started. It holds no descriptor but its own, ignores the
// ordinary signals and cannot be traced. Every program that links these routines can be a
// keeper (a constructor looks for the keeper's argument before main() runs).
//
// A program whose descendants must not outlive it (an agent's command, the default) ends as a
// whole: when the program exits, or when the caller ends it, the keeper ends its process group
// and then every process left in its tree, reaps them all, and only then reports the program's
// exit; so a background child can neither keep running with the credential in its environment
// nor keep the output pipes open. The tree also ends as a whole when the program kills or stops
// its keeper, which runs as the same user:
// - where the keeper may make a process-id namespace without a user namespace (it holds
//   CAP_SYS_ADMIN, as root does), it is the first process of one of the program's own, with a
//   /proc of that namespace: the program sees only its own processes, cannot signal its keeper
//   (the kernel drops what it sends to its namespace's first process), and every process of
//   the namespace ends with the keeper;
// - elsewhere (an ordinary user, to whom a user namespace would change what the program may do)
//   the caller is the subreaper of everything it starts: whatever a lost keeper held is handed
//   to the caller, which ends it as soon as it sees the keeper killed or stopped (poll_exit,
//   wait_exit), the next time it looks.
// What neither catches: processes started outside the tree on the program's behalf (by a
// service it asks, such as a session manager or another program's server). A program started
// through the dynamic loader by name (ld.so <program>) or under an emulator has the loader as
// its file, and starting a keeper fails there (ECHILD).
//
// A program whose descendants may outlive it (the browser an opener starts) runs under a keeper
// that stays, reaping what the program started, until the last of it has ended by itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvane/platform/files.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform {

// One environment variable; a list of them is a child's whole environment. A value may be a
// credential, so it is wiped before its memory is freed.
struct EnvVar {
  std::string name;
  WipedString value;
  friend bool operator==(EnvVar const&, EnvVar const&) = default;
};

using Environment = WipedVector<EnvVar>;

// This process's own environment, in the system's order.
Environment current_environment();

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int code);

// True for a regular file (links followed) that this process may execute.
bool is_executable_file(std::filesystem::path const& path);

// Both ends of a new pipe, close-on-exec, never on descriptors 0 to 2.
struct Pipe {
  File read_end;
  File write_end;
};
[[nodiscard]] std::expected<Pipe, int> make_pipe();

// Wakes every read_pipe that waits on it, once and for good: a reader can then be told to give
// up on a pipe that a stray process keeps open. fire() may be called once from any one thread
// while readers wait; the Wakeup must outlive those readers.
class Wakeup {
 public:
  [[nodiscard]] static std::expected<Wakeup, int> make();
  Wakeup(Wakeup&&) noexcept = default;
  Wakeup& operator=(Wakeup&&) noexcept = default;

  void fire();
  int wait_fd() const { return pipe_.read_end.fd(); }

 private:
  explicit Wakeup(Pipe pipe) : pipe_(std::move(pipe)) {}
  Pipe pipe_;
};

// Waits until the pipe has bytes, reaches its end, fails or the wakeup fires; answers the
// number of bytes read into `into`, and 0 when reading is over for any of those reasons.
std::size_t read_pipe(File const& pipe, Wakeup const& wakeup, std::span<uint8_t> into);

// A started program until it has been waited for. A child dropped before that is ended with
// its whole tree and reaped, so no run leaves a zombie or a stray tree behind by accident.
struct StartRequest;

// What became of a keeper that gave no report of its program's end. Its tree has been ended all
// the same (but for a tree that outlives its program).
enum class KeeperLoss : uint8_t {
  Killed,   // it ended without its report: a signal killed it, as a rule the program's own
  Stopped,  // a signal (SIGSTOP) stopped it, so it could neither watch nor end the tree
};

// What becomes of the processes a program starts once the program itself has ended.
enum class Descendants : uint8_t {
  EndWithProgram,  // the whole tree ends with the program
  OutliveProgram,  // what it started goes on (the browser an opener started)
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(ChildProcess const&) = delete;
  ChildProcess& operator=(ChildProcess const&) = delete;
  ~ChildProcess();

  // The program's process id, also the id of its process group. 0 when there is no child.
  uint32_t pid() const { return program_ > 0 ? static_cast<uint32_t>(program_) : 0; }

  // Without blocking: the program's exit code once it has ended and the rest of its tree has
  // been ended, none until then. ECHILD when its keeper was killed or stopped before it reported
  // (keeper_loss() says which) or the child was let go already; the child is let go then and
  // nothing is ever sent to it again. A program ended by a signal reports 128 plus the signal's
  // number, as a shell does.
  [[nodiscard]] std::expected<std::optional<int32_t>, int> poll_exit();

  // Blocks until the program and its tree have ended; errors as for poll_exit. After kill() the
  // wait is bounded: a keeper that does not answer within a few seconds is killed, its tree
  // ended, and ETIMEDOUT returned.
  [[nodiscard]] std::expected<int32_t, int> wait_exit();

  // Ends the program and every process of its tree (with OutliveProgram: the program's process
  // group), without waiting; does nothing once it has been waited for.
  void kill();

  // Set once poll_exit or wait_exit has found the keeper killed or stopped.
  std::optional<KeeperLoss> keeper_loss() const { return loss_; }

 private:
  friend std::expected<ChildProcess, int> start_process(StartRequest const& request);
  int32_t finish(int32_t status);
  void lose_keeper(std::optional<KeeperLoss> loss);
  void let_go();

  int keeper_ = -1;
  int program_ = -1;
  Descendants descendants_ = Descendants::EndWithProgram;
  uint64_t keeper_start_ = 0;  // clock ticks after boot: what a lost keeper held started later
  File reports_;  // the keeper's reports: the program started, and later how it ended
  File orders_;   // a byte, or the close of this end, tells the keeper to end the tree
  bool ordered_ = false;
  std::optional<KeeperLoss> loss_;
};

struct StartRequest {
  std::filesystem::path program;            // absolute; also the child's argv[0]
  std::span<std::string const> arguments;   // argv[1] on
  std::span<EnvVar const> environment;      // the child's whole environment
  std::filesystem::path working_folder;
  int stdout_fd = -1;                       // become the child's descriptors 1 and 2
  int stderr_fd = -1;
  int stdin_fd = -1;                        // becomes its descriptor 0; -1: /dev/null
  Descendants descendants = Descendants::EndWithProgram;
  // Whether a tree that ends with its program gets a process-id namespace of its own where one
  // can be made (see above). A helper run to its end (curl for a report) can do without: its
  // tree ends with it all the same, and the namespace costs each start a fork and a mount.
  bool own_namespace = true;
};

// Starts the program under its keeper as described at the top; the first start makes this
// process the subreaper of everything it starts from then on. Fails with EINVAL, before
// anything starts, for a relative program path, a zero byte in any text, or a variable name
// that is empty or holds "="; otherwise with the errno of the start itself (a missing or
// non-executable program, a working folder that can't be entered), or ECHILD when the keeper
// ended without a word. The copies of the environment made for the start are wiped before this
// returns, and in the keeper once the program has started.
[[nodiscard]] std::expected<ChildProcess, int> start_process(StartRequest const& request);

// Sends SIGKILL to every process in the group `pid` leads, at once and without waiting. Ids
// that can't name a child's group (0, 1, above the largest id, or this process's own group)
// are ignored, so a stray value can never end the desktop itself.
void kill_process_group(uint32_t pid);

}  // namespace kelvane::platform
