#include "kelvane/peers/child_program.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvane::peers {

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there into `into`; false once the pipe has ended.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

[[noreturn]] void exec_child(ProgramRun const& run, int in, int out, int err) {
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  if (!run.working_folder.empty() && ::chdir(run.working_folder.c_str()) != 0) ::_exit(126);
  std::signal(SIGPIPE, SIG_DFL);
  std::vector<std::string> texts;
  for (auto const& [name, value] : run.environment) texts.push_back(name + "=" + value);
  std::vector<char*> argv{const_cast<char*>(run.program.c_str())};
  for (auto const& argument : run.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  ::execve(run.program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

ProgramResult run_program(ProgramRun const& run) {
  std::signal(SIGPIPE, SIG_IGN);  // a program that stops reading its input must not end the test
  ProgramResult result;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  auto const started = Clock::now();
  pid_t child = ::fork();
  if (child == 0) exec_child(run, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  int to_child = in[1], from_out = out[0], from_err = err[0];
  ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  auto const all_answered = [&] {
    return static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >= run.input_open_until_lines;
  };
  if (run.input.empty() && all_answered()) close_fd(to_child);

  while (from_out >= 0 || from_err >= 0) {
    auto left = run.time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      result.timed_out = true;
      break;
    }
    bool const writing = to_child >= 0 && written < run.input.size();
    pollfd fds[3] = {{from_out, POLLIN, 0}, {from_err, POLLIN, 0}, {writing ? to_child : -1, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (fds[0].revents && !drain(from_out, result.out)) close_fd(from_out);
    if (fds[1].revents && !drain(from_err, result.err)) close_fd(from_err);
    if (writing && fds[2].revents) {
      ssize_t put = ::write(to_child, run.input.data() + written, run.input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      if (put < 0 && errno != EAGAIN && errno != EINTR) close_fd(to_child);
    }
    if (to_child >= 0 && written == run.input.size() && (all_answered() || from_out < 0)) close_fd(to_child);
  }
  close_fd(to_child);
  close_fd(from_out);
  close_fd(from_err);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

std::vector<std::pair<std::string, std::string>> test_environment(std::filesystem::path const& data_folder,
                                                                  std::filesystem::path const& state_folder) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"KELVANE_HOME", data_folder.string()},
      {"XDG_STATE_HOME", state_folder.string()},
      {"HOME", state_folder.string()},
  };
  if (char const* path = std::getenv("PATH")) env.emplace_back("PATH", path);
  // The programs under test carry the sanitizers of the test build; leaks in a program that
  // ends while a worker still waits are not the test's subject.
  if (char const* asan = std::getenv("ASAN_OPTIONS")) env.emplace_back("ASAN_OPTIONS", asan);
  return env;
}

}  // namespace kelvane::peers
