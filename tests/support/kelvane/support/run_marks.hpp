// A mark a test puts into the environment of a command it runs, and the walk over every process
// of the system that still carries it. Whatever the command started inherits the mark, and is
// found by it wherever it went in the process tree: into a session of its own, to the system's
// first process as its parent, or into a process-id namespace (the walk reads the system's
// /proc, where every process is listed).
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/platform/process.hpp"

namespace kelvane::support {

// The variable that carries the mark; an item field labelled "Run mark" gives a command this
// name.
inline constexpr std::string_view RUN_MARK_NAME = "KVN_RUN_MARK";

// The start of a shell script that leaves two children where a keeper does not simply see them
// end: one in a session of its own, and a daemon whose parent is gone (a double fork). The
// script goes on once both run, each having written its file ("left", "daemon") in the working
// folder.
inline constexpr std::string_view LEAVE_TWO_CHILDREN =
    "rm -f left daemon; setsid sh -c 'touch left; exec sleep 600' & "
    "sh -c 'setsid sh -c \"touch daemon; exec sleep 600\" & exit 0'; "
    "until [ -f left ] && [ -f daemon ]; do sleep 0.01; done; ";

// A value no other run of any test program carries: this process's id, a count, and the time.
inline std::string new_run_mark() {
  static std::atomic<uint32_t> count{0};
  return "mark-" + std::to_string(::getpid()) + "-" + std::to_string(count.fetch_add(1)) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Every process whose environment holds the mark. A process that has ended but is not reaped
// yet has no memory left to read, and counts as gone.
inline std::vector<pid_t> processes_marked(std::string_view mark) {
  std::string const entry = std::string(RUN_MARK_NAME) + "=" + std::string(mark);
  std::vector<pid_t> found;
  std::error_code error;
  for (auto const& dir : std::filesystem::directory_iterator("/proc", error)) {
    std::string const name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(dir.path() / "environ", std::ios::binary);
    std::string const environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < environment.size();) {
      std::size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (std::string_view(environment).substr(at, end - at) == entry) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

// Whether a command can reach its keeper on this system: not when the keeper runs it in a
// process-id namespace of its own (the process has CAP_SYS_ADMIN), where its parent is the
// namespace's first process, the keeper, whose id it sees as 1.
inline bool commands_reach_their_keeper() {
  static bool const reach = [] {
    auto out = platform::make_pipe();
    if (!out) return true;
    std::string const arguments[] = {"-c", "echo $PPID"};
    auto child = platform::start_process({.program = "/bin/sh",
                                          .arguments = arguments,
                                          .environment = {},
                                          .working_folder = "/",
                                          .stdout_fd = out->write_end.fd(),
                                          .stderr_fd = out->write_end.fd()});
    out->write_end = platform::File();
    if (!child) return true;
    std::string said;
    char chunk[64];
    for (ssize_t got; (got = ::read(out->read_end.fd(), chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
    static_cast<void>(child->wait_exit());
    return said != "1\n";
  }();
  return reach;
}

// Kills what carries the mark, so a test that failed leaves nothing running behind it.
inline void kill_marked(std::string_view mark) {
  for (pid_t pid : processes_marked(mark)) ::kill(pid, SIGKILL);
}

}  // namespace kelvane::support
