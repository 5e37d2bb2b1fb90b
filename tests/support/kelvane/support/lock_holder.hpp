// Another program of the user that takes a file's exclusive lock (flock, as Kelvane's own queue
// appenders do) and keeps it: a forked child that holds it until the test lets it go. The child
// ends by itself after `longest` at most, and when the test program ends, so that a broken test
// never leaves the lock held. Only calls that are safe after fork run in the child.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

namespace kelvane::support {

class LockHolder {
 public:
  // Holds the lock of the file at `path` (created, empty, when missing) once this returns with
  // holding() true: the child has taken it by then.
  explicit LockHolder(std::filesystem::path const& path, std::chrono::seconds longest = std::chrono::seconds(120)) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_t const parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(2);
      // Every other descriptor goes, among them another holder's end of its release pipe, which
      // would keep that holder from ever seeing its test let go.
      for (int fd = 3; fd < 4096; ++fd)
        if (fd != ready[1] && fd != release[0]) ::close(fd);
      int const fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      char const held = 'h';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      // Until the test closes its end (or ends), or the longest hold is over.
      pollfd wait{release[0], POLLIN, 0};
      int const ms = static_cast<int>(std::chrono::milliseconds(longest).count());
      while (::poll(&wait, 1, ms) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    if (pid_ > 0) {
      char held = 0;
      ssize_t got;
      do got = ::read(ready[0], &held, 1);
      while (got < 0 && errno == EINTR);
      holding_ = got == 1;
    }
    ::close(ready[0]);
  }

  LockHolder(LockHolder const&) = delete;
  LockHolder& operator=(LockHolder const&) = delete;
  ~LockHolder() { let_go(); }

  bool holding() const { return holding_; }

  // Whether the child still runs, and so still holds the lock: a call that returned while this
  // is true did not wait for the lock to be free.
  bool still_holding() const {
    if (!holding_) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  // Lets the lock go and waits until the child has ended, so that it is free on return.
  void let_go() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    holding_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

}  // namespace kelvane::support
