#include "process_keeper.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform::detail {

namespace {

// Closes every descriptor but the five given: the keeper must not hold the caller's sockets,
// files or the pipes of other runs, which would keep them open for as long as this run lasts.
void keep_only(int a, int b, int c, int d, int e) {
  int kept[5] = {a, b, c, d, e};
  std::sort(kept, kept + 5);
  unsigned from = 0;
  for (int fd : kept) {
    if (fd < 0) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, UINT_MAX, 0);
}

// The program and its descendants may signal the keeper (they run as the same user): every
// ordinary signal that can be ignored is, so that only SIGKILL and SIGSTOP still reach it. The
// signals of a fault in the keeper itself keep their default, and SIGCHLD must stay at its
// default or the children would be reaped without a status.
void ignore_ordinary_signals() {
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    switch (signal) {
      case SIGKILL: case SIGSTOP: continue;
      case SIGSEGV: case SIGBUS: case SIGFPE: case SIGILL: case SIGABRT: case SIGCHLD:
        ::sigaction(signal, &fallback, nullptr);
        continue;
      default:
        ::sigaction(signal, &ignore, nullptr);
    }
  }
}

void report(int fd, KeeperReport::Kind kind, int32_t value) {
  KeeperReport const message{kind, value};
  ssize_t put;
  do put = ::write(fd, &message, sizeof message);
  while (put < 0 && errno == EINTR);
}

void wipe_environment(char* const* envp) {
  for (; *envp != nullptr; ++envp) secure_zero(*envp, std::strlen(*envp));
}

// Waits until the program exits or the keeper is told to end the tree, reaping the other
// children that end meanwhile. True when the program has exited; it is then left unreaped, so
// that its id, and with it its process group's, cannot be taken by another process before the
// group is ended.
bool await_program(pid_t program, int orders, int children) {
  for (;;) {
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
      if (ended.si_pid == program) return true;
      ::waitpid(ended.si_pid, nullptr, WNOHANG);
    }
    pollfd watched[2] = {{orders, POLLIN, 0}, {children, POLLIN, 0}};
    // Without a signal descriptor the keeper looks again every 25 ms.
    int ready = ::poll(watched, children >= 0 ? 2 : 1, children >= 0 ? -1 : 25);
    if (ready < 0 && errno != EINTR) return false;
    if (watched[0].revents != 0) return false;
    if (children >= 0 && watched[1].revents != 0) {
      signalfd_siginfo drained[8];
      while (::read(children, drained, sizeof drained) > 0) {
      }
    }
  }
}

// SIGKILL to every child of the keeper, as listed by the kernel. A descendant whose parent
// this ends becomes the keeper's child in turn, and the next round finds it.
void kill_children() {
  int fd = ::open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char text[512];
  pid_t pid = 0;
  bool digits = false;
  for (;;) {
    ssize_t got = ::read(fd, text, sizeof text);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (text[i] >= '0' && text[i] <= '9') {
        pid = pid * 10 + (text[i] - '0');
        digits = true;
      } else if (digits) {
        ::kill(pid, SIGKILL);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits) ::kill(pid, SIGKILL);
  ::close(fd);
}

// Ends the program's process group and then every process left in the tree, and reaps them
// all; answers the program's wait status.
int end_tree(pid_t program) {
  ::kill(-program, SIGKILL);
  int program_status = 0;
  for (;;) {
    kill_children();
    int status = 0;
    pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      return program_status;  // ECHILD: nothing of the tree is left
    }
    if (reaped == program) program_status = status;
  }
}

}  // namespace

void run_keeper(KeeperPlan const& plan) {
  keep_only(plan.reports, plan.orders, plan.stdin_fd, plan.stdout_fd, plan.stderr_fd);
  // No other process of this user may read the keeper's memory, a copy of the caller's.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  ignore_ordinary_signals();
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &child_ended, nullptr);
  int children = ::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);

  pid_t program = -1;
  int error = ::posix_spawn(&program, plan.program, plan.actions, plan.attributes, plan.argv, plan.envp);
  wipe_environment(plan.envp);
  if (plan.stdin_fd >= 0) ::close(plan.stdin_fd);
  ::close(plan.stdout_fd);
  if (plan.stderr_fd != plan.stdout_fd) ::close(plan.stderr_fd);
  if (error != 0) {
    report(plan.reports, KeeperReport::NotStarted, error);
    ::_exit(0);
  }
  report(plan.reports, KeeperReport::Started, program);
  await_program(program, plan.orders, children);
  report(plan.reports, KeeperReport::Ended, end_tree(program));
  ::_exit(0);
}

}  // namespace kelvane::platform::detail
