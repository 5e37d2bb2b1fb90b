#include "process_reaper.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvane::platform::detail {

namespace {

// The fields of /proc/<pid>/stat read here.
struct ProcessStat {
  pid_t parent = 0;
  pid_t session = 0;
  uint64_t start = 0;
};

std::optional<ProcessStat> read_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[1024];
  ssize_t got;
  do got = ::read(fd, text, sizeof text - 1);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string_view line(text, static_cast<std::size_t>(got));
  // The program's name, in parentheses, may hold spaces and parentheses: the fields start after
  // the last ')'. Counted from there: the state is field 3, the parent 4, the session 6, the
  // start time 22.
  std::size_t const name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  line.remove_prefix(name_end + 1);
  ProcessStat stat;
  int field = 2;
  while (!line.empty() && field < 22) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::size_t const end = std::min(line.find(' '), line.size());
    std::string_view const value = line.substr(0, end);
    ++field;
    auto number = [&](auto& into) { return std::from_chars(value.data(), value.data() + value.size(), into).ec == std::errc{}; };
    if (field == 4 && !number(stat.parent)) return std::nullopt;
    if (field == 6 && !number(stat.session)) return std::nullopt;
    if (field == 22 && !number(stat.start)) return std::nullopt;
    line.remove_prefix(end);
  }
  if (field != 22) return std::nullopt;
  return stat;
}

// Every child of this process handed to it from a run that started no earlier than `since`.
std::vector<pid_t> adopted_children(pid_t self, pid_t session, uint64_t since) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view const name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0) continue;
    auto stat = read_stat(pid);
    if (stat && stat->parent == self && stat->session != session && stat->start >= since) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

std::mutex& ending() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void serve_as_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

std::optional<uint64_t> start_ticks(pid_t pid) {
  auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start;
}

bool stopped_by_signal(pid_t child) {
  siginfo_t state{};
  return ::waitid(P_PID, static_cast<id_t>(child), &state, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
         state.si_pid == child && state.si_code == CLD_STOPPED;
}

void end_adopted(uint64_t since) {
  std::lock_guard lock(ending());
  pid_t const self = ::getpid();
  pid_t const session = ::getsid(0);
  for (;;) {
    std::vector<pid_t> const adopted = adopted_children(self, session, since);
    if (adopted.empty()) return;
    for (pid_t pid : adopted) ::kill(pid, SIGKILL);
    // A process killed here hands its own children over as it ends; the next round finds them.
    // The first process of a namespace ends only once the last of it has been reaped, so none
    // is waited for alone.
    bool reaped = false;
    for (pid_t pid : adopted) reaped = ::waitpid(pid, nullptr, WNOHANG | __WALL) == pid || reaped;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kelvane::platform::detail
