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
// A program whose descendants must not outlive it (an agent's command, the default) runs under
// a keeper of its own: a small process that starts it and is the "child subreaper" of its tree,
// so every descendant whose parent ends is handed to the keeper instead of to the system,
// including those that left the program's session with setsid. When the program exits, or when
// the caller ends it, the keeper ends its process group and then every process left in its
// tree, reaps them all, and only then reports the program's exit; so a background child can
// neither keep running with the credential in its environment nor keep the output pipes open.
// The keeper is this same program started afresh through /proc/self/exe, never a fork of the
// caller, so it holds nothing of the caller's memory (the desktop's open vault): the program,
// its arguments and its environment reach it over a socket, never in an argument list, and it
// wipes them once the program has started. It holds no descriptor but its own, ignores the
// ordinary signals and cannot be traced. Every program that links these routines can be a
// keeper (a constructor looks for the keeper's argument before main() runs). What it cannot
// catch: processes started outside the tree on the program's behalf (by a service it asks, such
// as a session manager or another program's server), and descendants of a program that stops or
// kills its own keeper (then only the process group is ended). A program started through the
// dynamic loader by name (ld.so <program>) or under an emulator has the loader as its file, and
// starting a keeper fails there (ECHILD).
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
  // been ended, none until then; an errno when its state can't be read (its keeper ended without
  // a word), after which the child is let go and nothing is ever sent to it again. A program
  // ended by a signal reports 128 plus the signal's number, as a shell does.
  [[nodiscard]] std::expected<std::optional<int32_t>, int> poll_exit();

  // Blocks until the program and its tree have ended; errors as for poll_exit. After kill() the
  // wait is bounded: a keeper that does not answer within a few seconds (one stopped by the
  // program, say) is killed, the process group ended, and ETIMEDOUT returned.
  [[nodiscard]] std::expected<int32_t, int> wait_exit();

  // Ends the program and every process of its tree (with OutliveProgram: the program alone),
  // without waiting; does nothing once it has been waited for.
  void kill();

 private:
  friend std::expected<ChildProcess, int> start_process(StartRequest const& request);
  std::expected<int32_t, int> finish(std::optional<int32_t> status);
  void let_go();

  int keeper_ = -1;   // the process waited for: the keeper, or the program started directly
  int program_ = -1;
  bool kept_ = false;  // the program runs under a keeper
  File reports_;  // the keeper's reports: the program started, and later how it ended
  File orders_;   // a byte, or the close of this end, tells the keeper to end the tree
  bool ordered_ = false;
};

// What becomes of the processes a program starts once the program itself has ended.
enum class Descendants : uint8_t {
  EndWithProgram,  // under a keeper, the whole tree ends with the program
  OutliveProgram,  // started directly; what it started goes on (the browser an opener started)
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
};

// Starts the program under its keeper as described at the top. Fails with EINVAL, before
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
