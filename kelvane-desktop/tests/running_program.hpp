// The real program `kelvane`, started as its own process on the test's X server.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kelvane::main::apptest {

using namespace std::chrono_literals;

// The program running in the background for the length of a test; ended with SIGTERM (which it
// takes as Quit) when the test is done with it.
class RunningProgram {
 public:
  // With a file for standard error, the program's messages go there.
  explicit RunningProgram(std::vector<std::string> arguments, std::filesystem::path const& errors = {}) {
    std::vector<char*> argv;
    std::string program = KELVANE_DESKTOP_PROGRAM;
    argv.push_back(program.data());
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!errors.empty()) posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait(10s);
      if (pid_ > 0) ::kill(pid_, SIGKILL), wait(5s);
    }
  }
  RunningProgram(RunningProgram const&) = delete;
  RunningProgram& operator=(RunningProgram const&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number) { ::kill(pid_, number); }
  // The exit code once the program ended within the time (128 + a signal); none otherwise. Asked
  // at least once, so a limit of 0 asks whether it has ended by now.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace kelvane::main::apptest
