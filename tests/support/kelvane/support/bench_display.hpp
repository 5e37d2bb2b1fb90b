// An X server for a benchmark's run: Xvfb of the benchmark's own (killed with the process), or
// the display the environment names, and one connection to it held for the whole run. An X server
// resets itself when its last client leaves, and refuses connections while it does: benchmarks
// that start a program, wait for its window and end it leave the server without clients between
// their runs, and the next connection would then fail now and then.
#pragma once
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kelvane::support {

// The process id of the benchmark's own X server, for the processor time it takes; 0 when the
// display is one the environment named.
inline pid_t& bench_server_pid() {
  static pid_t pid = 0;
  return pid;
}

// `screen` is Xvfb's WxHxD; with `own_server` false a display the environment names is used as
// it is.
inline void ensure_bench_display(char const* screen, bool own_server) {
  static bool done = false;
  if (done) return;
  done = true;
  if (own_server || std::getenv("DISPLAY") == nullptr) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    std::string const fd = std::to_string(ready[1]);
    pid_t const pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int const null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::fcntl(ready[1], F_SETFD, 0);
      char const* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                            nullptr};
      ::execv("/usr/bin/Xvfb", const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(ready[1]);
    bench_server_pid() = pid;
    std::string number;
    char c = 0;
    pollfd p{ready[0], POLLIN, 0};
    while (::poll(&p, 1, 10'000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  static Display* const kept = XOpenDisplay(nullptr);
  (void)kept;
}

}  // namespace kelvane::support
