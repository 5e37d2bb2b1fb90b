#include "kelvane/platform/process.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/platform/wipe.hpp"
#include "process_keeper.hpp"

extern char** environ;

namespace kelvane::platform {

namespace {

bool holds_zero(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Moves a descriptor above 2 so that handing it to a child as 1 or 2 never collides with the
// child's own standard descriptors.
int above_standard(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int error = errno;
  ::close(fd);
  errno = error;
  return moved;
}

// posix_spawn's attribute and file-action records, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  bool have_attributes = false;
  bool have_actions = false;

  SpawnSetup() = default;
  SpawnSetup(SpawnSetup const&) = delete;
  SpawnSetup& operator=(SpawnSetup const&) = delete;
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
  }

  int prepare(StartRequest const& request) {
    if (int error = posix_spawnattr_init(&attributes)) return error;
    have_attributes = true;
    // Signals the desktop ignores (SIGPIPE) or blocks would otherwise stay so in the child.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int error = posix_spawnattr_setsigdefault(&attributes, &all)) return error;
    if (int error = posix_spawnattr_setsigmask(&attributes, &none)) return error;
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (int error = posix_spawnattr_setflags(&attributes, flags)) return error;

    if (int error = posix_spawn_file_actions_init(&actions)) return error;
    have_actions = true;
    int const opened = request.stdin_fd >= 0
                           ? posix_spawn_file_actions_adddup2(&actions, request.stdin_fd, 0)
                           : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (opened != 0) return opened;
    if (int error = posix_spawn_file_actions_adddup2(&actions, request.stdout_fd, 1)) return error;
    if (int error = posix_spawn_file_actions_adddup2(&actions, request.stderr_fd, 2)) return error;
    // Everything else the desktop holds open (sockets, the vault's files, the other end of
    // these very pipes) stays out of the child, whether or not it was opened close-on-exec.
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return error;
    if (int error = posix_spawn_file_actions_addchdir_np(&actions, request.working_folder.c_str()))
      return error;
    return 0;
  }
};

// The "NAME=value" texts of an environment, wiped when they go away: a credential is in them.
struct EnvBlock {
  WipedVector<WipedString> entries;
  std::vector<char*> pointers;
};

// Reads one report of the keeper, waiting up to `wait_ms` (-1: without a limit). None when the
// keeper ended without it or the wait ran out.
std::optional<detail::KeeperReport> read_report(File const& reports, int wait_ms) {
  for (;;) {
    pollfd watched{reports.fd(), POLLIN, 0};
    int ready = ::poll(&watched, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    detail::KeeperReport report{};
    ssize_t got;
    do got = ::read(reports.fd(), &report, sizeof report);
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof report)) return std::nullopt;
    return report;
  }
}

// How long a keeper told to end the tree may take before it is ended itself.
constexpr int KEEPER_ANSWER_MS = 5000;

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Environment current_environment() {
  Environment variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.push_back({std::string(text.substr(0, equals)), WipedString(text.substr(equals + 1))});
  }
  return variables;
}

std::string system_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r, which may answer a static text instead of filling the buffer.
  return ::strerror_r(code, buffer, sizeof buffer);
}

bool is_executable_file(std::filesystem::path const& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  int read_fd = above_standard(ends[0]);
  if (read_fd < 0) {
    int error = errno;
    ::close(ends[1]);
    return std::unexpected(error);
  }
  File read_end(read_fd);
  int write_fd = above_standard(ends[1]);
  if (write_fd < 0) return std::unexpected(errno);
  return Pipe{std::move(read_end), File(write_fd)};
}

std::expected<Wakeup, int> Wakeup::make() {
  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  return Wakeup(std::move(*pipe));
}

void Wakeup::fire() {
  // Closing the write end makes the read end report a hang-up to every poll, now and later.
  File closing = std::move(pipe_.write_end);
}

std::size_t read_pipe(File const& pipe, Wakeup const& wakeup, std::span<uint8_t> into) {
  if (into.empty()) return 0;
  for (;;) {
    pollfd watched[2] = {{pipe.fd(), POLLIN, 0}, {wakeup.wait_fd(), POLLIN, 0}};
    int ready = ::poll(watched, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (watched[1].revents != 0) return 0;
    if (watched[0].revents == 0) continue;
    ssize_t got;
    do got = ::read(pipe.fd(), into.data(), into.size());
    while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : keeper_(std::exchange(other.keeper_, -1)),
      program_(std::exchange(other.program_, -1)),
      kept_(std::exchange(other.kept_, false)),
      reports_(std::move(other.reports_)),
      orders_(std::move(other.orders_)),
      ordered_(std::exchange(other.ordered_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess dropped(std::move(*this));
    keeper_ = std::exchange(other.keeper_, -1);
    program_ = std::exchange(other.program_, -1);
    kept_ = std::exchange(other.kept_, false);
    reports_ = std::move(other.reports_);
    orders_ = std::move(other.orders_);
    ordered_ = std::exchange(other.ordered_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (keeper_ <= 0) return;
  if (!kept_) kill_process_group(static_cast<uint32_t>(program_));
  kill();
  static_cast<void>(wait_exit());
}

namespace {

// The state of a program started directly, without waiting unless `block`: its wait status,
// none while it runs, or an errno.
std::expected<std::optional<int32_t>, int> direct_state(pid_t pid, bool block) {
  int status = 0;
  pid_t answered;
  do answered = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  while (answered < 0 && errno == EINTR);
  if (answered < 0) return std::unexpected(errno);
  if (answered == 0) return std::nullopt;
  return std::optional<int32_t>{status};
}

}  // namespace

void ChildProcess::let_go() {
  keeper_ = -1;
  program_ = -1;
  reports_ = File();
  orders_ = File();
}

// The keeper reports the end and then exits at once, so reaping it never waits long. A keeper
// that ended without its report (killed by the program, say) leaves only the process group to
// end here.
std::expected<int32_t, int> ChildProcess::finish(std::optional<int32_t> status) {
  if (!status) {
    ::kill(keeper_, SIGKILL);
    kill_process_group(static_cast<uint32_t>(program_));
  }
  reap(keeper_);
  let_go();
  if (!status) return std::unexpected(ECHILD);
  return exit_code_of(*status);
}

std::expected<std::optional<int32_t>, int> ChildProcess::poll_exit() {
  if (keeper_ <= 0) return std::unexpected(ECHILD);
  if (!kept_) {
    auto state = direct_state(keeper_, false);
    if (state && !*state) return state;
    let_go();  // ended, or its state is unknown: its id may no longer be ours
    if (!state) return std::unexpected(state.error());
    return std::optional<int32_t>{exit_code_of(**state)};
  }
  pollfd watched{reports_.fd(), POLLIN, 0};
  if (::poll(&watched, 1, 0) == 0) return std::nullopt;
  auto report = read_report(reports_, 0);
  auto code = finish(report && report->kind == detail::KeeperReport::Ended ? std::optional(report->value)
                                                                           : std::nullopt);
  if (!code) return std::unexpected(code.error());
  return std::optional<int32_t>{*code};
}

std::expected<int32_t, int> ChildProcess::wait_exit() {
  if (keeper_ <= 0) return std::unexpected(ECHILD);
  if (!kept_) {
    auto state = direct_state(keeper_, true);
    let_go();
    if (!state) return std::unexpected(state.error());
    return exit_code_of(**state);
  }
  auto report = read_report(reports_, ordered_ ? KEEPER_ANSWER_MS : -1);
  if (!report && ordered_) {
    static_cast<void>(finish(std::nullopt));
    return std::unexpected(ETIMEDOUT);
  }
  return finish(report && report->kind == detail::KeeperReport::Ended ? std::optional(report->value) : std::nullopt);
}

void ChildProcess::kill() {
  if (keeper_ > 0 && !kept_) ::kill(keeper_, SIGKILL);
  if (keeper_ <= 0 || !kept_ || ordered_) return;
  ordered_ = true;
  // Closing our end is the order. A byte written instead would raise SIGPIPE in this process
  // when the keeper has already ended (its program was killed from outside and it reported).
  orders_ = File();
}

std::expected<ChildProcess, int> start_process(StartRequest const& request) {
  std::string const program = request.program.string();
  if (!request.program.is_absolute() || holds_zero(program)) return std::unexpected(EINVAL);
  if (holds_zero(request.working_folder.native())) return std::unexpected(EINVAL);
  for (auto const& argument : request.arguments)
    if (holds_zero(argument)) return std::unexpected(EINVAL);
  for (auto const& variable : request.environment)
    if (variable.name.empty() || variable.name.find('=') != std::string::npos ||
        holds_zero(variable.name) || holds_zero(variable.value))
      return std::unexpected(EINVAL);

  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto const& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  EnvBlock env;
  env.entries.reserve(request.environment.size());
  for (auto const& variable : request.environment) {
    WipedString entry;
    entry.reserve(variable.name.size() + 1 + variable.value.size());
    entry.append(variable.name).append(1, '=').append(variable.value);
    env.entries.push_back(std::move(entry));
  }
  for (auto& entry : env.entries) env.pointers.push_back(entry.data());
  env.pointers.push_back(nullptr);

  SpawnSetup setup;
  if (int error = setup.prepare(request)) return std::unexpected(error);
  if (request.descendants == Descendants::OutliveProgram) {
    pid_t pid = -1;
    if (int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                  env.pointers.data()))
      return std::unexpected(error);
    ChildProcess child;
    child.keeper_ = pid;
    child.program_ = pid;
    return child;
  }
  auto reports = make_pipe();
  if (!reports) return std::unexpected(reports.error());
  auto orders = make_pipe();
  if (!orders) return std::unexpected(orders.error());

  pid_t keeper = ::fork();
  if (keeper < 0) return std::unexpected(errno);
  if (keeper == 0)
    detail::run_keeper({.program = program.c_str(),
                        .argv = argv.data(),
                        .envp = env.pointers.data(),
                        .actions = &setup.actions,
                        .attributes = &setup.attributes,
                        .reports = reports->write_end.fd(),
                        .orders = orders->read_end.fd(),
                        .stdin_fd = request.stdin_fd,
                        .stdout_fd = request.stdout_fd,
                        .stderr_fd = request.stderr_fd});
  reports->write_end = File();
  orders->read_end = File();

  ChildProcess child;
  child.keeper_ = keeper;
  child.kept_ = true;
  child.reports_ = std::move(reports->read_end);
  child.orders_ = std::move(orders->write_end);
  // The first report: the program started (posix_spawn, not posix_spawnp: the path is used as it
  // is, and glibc never falls back to a shell for a file the kernel refuses to execute), or why
  // it did not.
  auto started = read_report(child.reports_, -1);
  if (!started || started->kind != detail::KeeperReport::Started) {
    reap(keeper);
    child.let_go();
    return std::unexpected(started && started->kind == detail::KeeperReport::NotStarted ? started->value : ECHILD);
  }
  child.program_ = started->value;
  return child;
}

void kill_process_group(uint32_t pid) {
  if (pid <= 1 || pid > static_cast<uint32_t>(INT_MAX)) return;
  auto group = static_cast<pid_t>(pid);
  if (group == ::getpgrp()) return;
  ::killpg(group, SIGKILL);
}

}  // namespace kelvane::platform
