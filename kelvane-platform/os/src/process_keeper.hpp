// The keeper a program runs under (see process.hpp): forked from the caller, it starts the
// program, reaps its tree as the tree's subreaper and ends the whole tree when the program
// exits or when it is told to. It runs in a copy of a process that has other threads, so it
// calls nothing that allocates or takes a lock: system calls only, on memory prepared before
// the fork.
#pragma once
#include <cstdint>
#include <spawn.h>

namespace kelvane::platform::detail {

// What the keeper writes on its report pipe: first Started (with the program's id) or
// NotStarted (with the errno of the start), then, after a start, Ended (with the program's wait
// status). Each report is one write of eight bytes, never split.
struct KeeperReport {
  enum Kind : int32_t { Started = 1, NotStarted = 2, Ended = 3 };
  int32_t kind;
  int32_t value;
};

struct KeeperPlan {
  char const* program;
  char* const* argv;
  char* const* envp;  // wiped in the keeper once the program has started
  posix_spawn_file_actions_t const* actions;
  posix_spawnattr_t const* attributes;
  int reports;  // write end
  int orders;   // read end: a byte, or the caller's end closing, means "end the tree now"
  int stdin_fd;  // -1: none of the caller's
  int stdout_fd;
  int stderr_fd;
};

[[noreturn]] void run_keeper(KeeperPlan const& plan);

}  // namespace kelvane::platform::detail
