#include "kelvane/platform/process.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/platform/threads.hpp"
#include "kelvane/platform/wipe.hpp"
#include "process_keeper.hpp"
#include "process_reaper.hpp"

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
constexpr auto KEEPER_ANSWER = std::chrono::seconds(5);
// How often a wait for the keeper's report looks whether the keeper was stopped meanwhile.
constexpr int STOP_CHECK_MS = 25;

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A descriptor the keeper takes, and the number it takes it at.
struct Handed {
  int fd;
  int at;
};

// Starts this same program as a keeper (process_keeper.hpp), with the null device as its own
// standard descriptors and the handed ones at their numbers. Each is first copied above every
// number the keeper takes, so that placing one never overwrites another not yet placed.
std::expected<pid_t, int> spawn_keeper(std::span<Handed const> handed, StartRequest const& request) {
  SpawnSetup setup;
  if (int error = posix_spawnattr_init(&setup.attributes)) return std::unexpected(error);
  setup.have_attributes = true;
  if (int error = detail::set_start_attributes(setup.attributes, false)) return std::unexpected(error);
  if (int error = posix_spawn_file_actions_init(&setup.actions)) return std::unexpected(error);
  setup.have_actions = true;
  posix_spawn_file_actions_t* const actions = &setup.actions;
  if (int error = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDWR, 0)) return std::unexpected(error);
  if (int error = posix_spawn_file_actions_adddup2(actions, 0, 1)) return std::unexpected(error);
  if (int error = posix_spawn_file_actions_adddup2(actions, 0, 2)) return std::unexpected(error);
  std::vector<File> copies;
  copies.reserve(handed.size());
  for (Handed const& one : handed) {
    if (one.fd < 0) continue;
    int const copy = ::fcntl(one.fd, F_DUPFD_CLOEXEC, detail::KEEPER_FDS);
    if (copy < 0) return std::unexpected(errno);
    copies.emplace_back(copy);
    if (int error = posix_spawn_file_actions_adddup2(actions, copy, one.at)) return std::unexpected(error);
  }
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions, detail::KEEPER_FDS)) return std::unexpected(error);

  // The caller's environment, not the program's: the keeper is this same program, and needs
  // what the caller needed to start (the loader's variables among them).
  char const* const mode = request.descendants == Descendants::OutliveProgram ? detail::LETTING_GO_ARGUMENT
                           : request.own_namespace                              ? detail::KEEPER_ARGUMENT
                                                                                : detail::IN_PLACE_ARGUMENT;
  char* argv[] = {const_cast<char*>("kelvane-keeper"), const_cast<char*>(mode), nullptr};
  pid_t pid = -1;
  if (int error = ::posix_spawn(&pid, "/proc/self/exe", actions, &setup.attributes, argv, environ))
    return std::unexpected(error);
  return pid;
}

struct Kept {
  pid_t keeper = -1;
  pid_t program = -1;
  uint64_t keeper_start = 0;
  File reports;
  File orders;
};

// Starts the keeper, hands it the plan and waits for its first report: the program started
// (with its id), or why it did not.
std::expected<Kept, int> start_under_keeper(StartRequest const& request, std::string const& program) {
  WipedString const plan = detail::encode_plan(request, program);
  if (plan.size() > detail::MOST_PLAN_BYTES) return std::unexpected(E2BIG);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(errno);
  File plan_ours(ends[0]);
  File plan_theirs(ends[1]);
  auto reports = make_pipe();
  if (!reports) return std::unexpected(reports.error());
  auto orders = make_pipe();
  if (!orders) return std::unexpected(orders.error());
  Handed const handed[] = {{plan_theirs.fd(), detail::PLAN_FD},
                           {reports->write_end.fd(), detail::REPORTS_FD},
                           {orders->read_end.fd(), detail::ORDERS_FD},
                           {request.stdout_fd, detail::PROGRAM_OUT},
                           {request.stderr_fd, detail::PROGRAM_ERR},
                           {request.stdin_fd, detail::PROGRAM_IN}};
  auto keeper = spawn_keeper(handed, request);
  if (!keeper) return std::unexpected(keeper.error());
  plan_theirs = File();
  reports->write_end = File();
  orders->read_end = File();

  // Read while the keeper is certainly still this process's child: whatever is handed over from
  // its tree started after it.
  Kept kept{*keeper, -1, detail::start_ticks(*keeper).value_or(0), std::move(reports->read_end),
            std::move(orders->write_end)};
  // A keeper that could not take it all finds the socket closed early and reports so.
  static_cast<void>(send_all(plan_ours.fd(), plan));
  plan_ours = File();
  auto started = read_report(kept.reports, -1);
  if (!started || started->kind != detail::KeeperReport::Started) {
    reap(kept.keeper);
    return std::unexpected(started && started->kind == detail::KeeperReport::NotStarted ? started->value : ECHILD);
  }
  kept.program = started->value;
  return kept;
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
      descendants_(other.descendants_),
      keeper_start_(other.keeper_start_),
      reports_(std::move(other.reports_)),
      orders_(std::move(other.orders_)),
      ordered_(std::exchange(other.ordered_, false)),
      loss_(std::exchange(other.loss_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess dropped(std::move(*this));
    keeper_ = std::exchange(other.keeper_, -1);
    program_ = std::exchange(other.program_, -1);
    descendants_ = other.descendants_;
    keeper_start_ = other.keeper_start_;
    reports_ = std::move(other.reports_);
    orders_ = std::move(other.orders_);
    ordered_ = std::exchange(other.ordered_, false);
    loss_ = std::exchange(other.loss_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (keeper_ <= 0) return;
  kill();
  static_cast<void>(wait_exit());
}

void ChildProcess::let_go() {
  keeper_ = -1;
  program_ = -1;
  reports_ = File();
  orders_ = File();
}

// The keeper reported the end and exits at once, so reaping it never waits long; but one that
// lets the tree outlive the program stays until the last of that tree has ended, maybe hours
// later, and a thread of its own reaps it then. Should that thread not start, the keeper is left
// unreaped rather than waited for here.
int32_t ChildProcess::finish(int32_t status) {
  if (descendants_ == Descendants::EndWithProgram)
    reap(keeper_);
  else
    static_cast<void>(start_detached([keeper = keeper_] { reap(keeper); }));
  let_go();
  return exit_code_of(status);
}

// The keeper gave no report (it was killed) or can give none (it is stopped). Once it has been
// killed and reaped, every process it held has been handed to this process (its subreaper), and
// for a tree that ends with its program they are ended here with whatever they hand over in turn.
void ChildProcess::lose_keeper(std::optional<KeeperLoss> loss) {
  ::kill(keeper_, SIGKILL);
  reap(keeper_);
  if (descendants_ == Descendants::EndWithProgram) detail::end_adopted(keeper_start_);
  loss_ = loss;
  let_go();
}

std::expected<std::optional<int32_t>, int> ChildProcess::poll_exit() {
  if (keeper_ <= 0) return std::unexpected(ECHILD);
  pollfd watched{reports_.fd(), POLLIN, 0};
  if (::poll(&watched, 1, 0) <= 0) {
    if (!detail::stopped_by_signal(keeper_)) return std::nullopt;
    lose_keeper(KeeperLoss::Stopped);
    return std::unexpected(ECHILD);
  }
  auto report = read_report(reports_, 0);
  if (!report || report->kind != detail::KeeperReport::Ended) {
    lose_keeper(KeeperLoss::Killed);
    return std::unexpected(ECHILD);
  }
  return std::optional<int32_t>{finish(report->value)};
}

std::expected<int32_t, int> ChildProcess::wait_exit() {
  auto const answer_by = std::chrono::steady_clock::now() + KEEPER_ANSWER;
  for (;;) {
    auto state = poll_exit();
    if (!state) return std::unexpected(state.error());
    if (*state) return **state;
    if (ordered_ && std::chrono::steady_clock::now() >= answer_by) {
      lose_keeper(std::nullopt);
      return std::unexpected(ETIMEDOUT);
    }
    // Until the keeper writes, or a moment has passed in which it may have been stopped.
    pollfd watched{reports_.fd(), POLLIN, 0};
    static_cast<void>(::poll(&watched, 1, STOP_CHECK_MS));
  }
}

void ChildProcess::kill() {
  if (keeper_ <= 0 || ordered_) return;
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

  // Before the first keeper starts, so that nothing of its tree can be handed past this process.
  detail::serve_as_subreaper();
  auto kept = start_under_keeper(request, program);
  if (!kept) return std::unexpected(kept.error());
  ChildProcess child;
  child.keeper_ = kept->keeper;
  child.program_ = kept->program;
  child.descendants_ = request.descendants;
  child.keeper_start_ = kept->keeper_start;
  child.reports_ = std::move(kept->reports);
  child.orders_ = std::move(kept->orders);
  return child;
}

void kill_process_group(uint32_t pid) {
  if (pid <= 1 || pid > static_cast<uint32_t>(INT_MAX)) return;
  auto group = static_cast<pid_t>(pid);
  if (group == ::getpgrp()) return;
  ::killpg(group, SIGKILL);
}

}  // namespace kelvane::platform
