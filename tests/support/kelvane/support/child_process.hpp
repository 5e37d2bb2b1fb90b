// A helper program a test runs beside itself (a compositing manager, a nested compositor): started
// with an environment of the test's choosing and its output in a file the test can quote when
// it fails, killed when the test program ends however it ends, and waited for without end
// never.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::support {

// Starts `program` with these arguments (the program's name first) and exactly this
// environment, its standard output and error appended to `output` (a file path; /dev/null when
// empty). Its process id, or -1. fork rather than posix_spawn: the child asks to be killed when
// this process ends, so a test program that crashes leaves no helper behind. Only calls that are
// safe after fork run in the child.
inline pid_t spawn_child(std::string const& program, std::vector<std::string> const& args,
                         std::vector<std::string> const& env, std::string const& output = {}) {
  std::vector<char const*> argv;
  for (std::string const& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<char const*> envp;
  for (std::string const& e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  std::string const target = output.empty() ? "/dev/null" : output;
  pid_t const parent = ::getpid();
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int const out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(program.c_str(), const_cast<char**>(argv.data()), const_cast<char**>(envp.data()));
    ::_exit(127);
  }
  return pid;
}

// Whether the child is still running. One that has ended is reaped here, so its process id is
// free for another process from then on: signal a child only after this says it runs.
inline bool child_running(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}

// Asks the test until it says yes, a few milliseconds apart; false when `limit` passed first.
// The limit only keeps a broken helper from hanging the test: every caller waits for a state
// that normally comes long before it.
template <class Ready>
bool wait_for_state(Ready ready, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The last lines of a helper's output file, for a failure message.
inline std::string output_tail(std::string const& path, std::size_t lines = 8) {
  std::ifstream in(path);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::ostringstream tail;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) tail << "\n  " << all[i];
  return tail.str();
}

}  // namespace kelvane::support
