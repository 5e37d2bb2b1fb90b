#include "process_keeper.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/platform/open_files.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform::detail {

char const KEEPER_ARGUMENT[] = "--kelvane-process-keeper";
char const IN_PLACE_ARGUMENT[] = "--kelvane-process-keeper-in-place";
char const LETTING_GO_ARGUMENT[] = "--kelvane-process-keeper-letting-go";

namespace {

void append_text(WipedString& plan, std::string_view text) { plan.append(text).push_back('\0'); }

}  // namespace

WipedString encode_plan(StartRequest const& request, std::string const& program) {
  std::size_t text_bytes = program.size() + request.working_folder.native().size() + 2;
  for (auto const& argument : request.arguments) text_bytes += argument.size() + 1;
  for (auto const& variable : request.environment) text_bytes += variable.name.size() + variable.value.size() + 2;
  // The caller raised its own limit (open_files.hpp): the program gets back the one it started with.
  uint32_t const open_files =
      static_cast<uint32_t>(std::min<uint64_t>(starting_open_file_limit().value_or(0), UINT32_MAX));
  PlanHeader const header{static_cast<uint32_t>(text_bytes), static_cast<uint32_t>(request.arguments.size()),
                          static_cast<uint32_t>(request.environment.size()), request.stdin_fd >= 0 ? 1u : 0u,
                          open_files};
  WipedString plan;
  plan.reserve(sizeof header + text_bytes);
  plan.append(reinterpret_cast<char const*>(&header), sizeof header);
  append_text(plan, program);
  append_text(plan, request.working_folder.native());
  for (auto const& argument : request.arguments) append_text(plan, argument);
  for (auto const& variable : request.environment) {
    plan.append(variable.name).push_back('=');
    append_text(plan, variable.value);
  }
  return plan;
}

int set_start_attributes(posix_spawnattr_t& attributes, bool own_session) {
  // Signals the caller ignores (the desktop ignores SIGPIPE) or blocks would otherwise stay so.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int error = posix_spawnattr_setsigdefault(&attributes, &all)) return error;
  if (int error = posix_spawnattr_setsigmask(&attributes, &none)) return error;
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  return posix_spawnattr_setflags(&attributes, flags);
}

namespace {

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

void report(KeeperReport::Kind kind, int32_t value) {
  KeeperReport const message{kind, value};
  ssize_t put;
  do put = ::write(REPORTS_FD, &message, sizeof message);
  while (put < 0 && errno == EINTR);
}

bool read_exactly(int fd, void* into, std::size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    ssize_t got = ::read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The plan as it arrived, with the pointers the start takes into it; its texts are wiped when it
// goes. The pointer lists live in the same wiped block, after the texts.
struct Plan {
  PlanHeader header{};
  char* texts = nullptr;
  std::size_t block_bytes = 0;
  char const* program = nullptr;
  char const* folder = nullptr;
  char** argv = nullptr;  // the program first, then the arguments
  char** envp = nullptr;

  Plan() = default;
  Plan(Plan const&) = delete;
  Plan& operator=(Plan const&) = delete;
  ~Plan() {
    if (texts == nullptr) return;
    secure_zero(texts, block_bytes);
    std::free(texts);
  }
};

// Reads the plan from its socket and checks that its texts are exactly the ones announced.
bool receive_plan(Plan& plan) {
  PlanHeader& header = plan.header;
  if (!read_exactly(PLAN_FD, &header, sizeof header)) return false;
  if (header.text_bytes < 2 || header.text_bytes > MOST_PLAN_BYTES || header.arguments > MOST_PLAN_BYTES / 2 ||
      header.variables > MOST_PLAN_BYTES / 2)
    return false;
  std::size_t const pointers = std::size_t{header.arguments} + header.variables + 3;
  std::size_t const pointer_at = (std::size_t{header.text_bytes} + alignof(char*) - 1) / alignof(char*) * alignof(char*);
  plan.block_bytes = pointer_at + pointers * sizeof(char*);
  plan.texts = static_cast<char*>(std::calloc(plan.block_bytes, 1));
  if (plan.texts == nullptr || !read_exactly(PLAN_FD, plan.texts, header.text_bytes)) return false;
  if (plan.texts[header.text_bytes - 1] != '\0') return false;

  // The texts in order: the program, the folder, the arguments, the variables. argv is the
  // program and the arguments, then a null; envp the variables, then a null.
  auto** list = reinterpret_cast<char**>(plan.texts + pointer_at);
  std::size_t const arguments_end = 2 + std::size_t{header.arguments};
  std::size_t const texts = arguments_end + header.variables;
  std::size_t index = 0;
  for (std::size_t at = 0; at < header.text_bytes; at += std::strlen(plan.texts + at) + 1, ++index) {
    if (index == texts) return false;
    char* text = plan.texts + at;
    if (index == 0) list[0] = text;
    else if (index == 1) plan.folder = text;
    else if (index < arguments_end) list[index - 1] = text;
    else list[index] = text;
  }
  if (index != texts) return false;
  plan.program = list[0];
  list[arguments_end - 1] = nullptr;
  list[pointers - 1] = nullptr;
  plan.argv = list;
  plan.envp = list + arguments_end;
  return true;
}

// Starts the program on the descriptors the caller handed over, in its own session, in the
// working folder; answers 0 or the errno of the start. posix_spawn, not posix_spawnp: the path
// is used as it is, and glibc never falls back to a shell for a file the kernel refuses.
int start_program(Plan const& plan, pid_t& program) {
  // The keeper's own limit, which the program inherits; the keeper holds a handful of descriptors.
  if (plan.header.open_files != 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > plan.header.open_files) {
      limit.rlim_cur = plan.header.open_files;
      static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
    }
  }
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  if (int error = posix_spawnattr_init(&attributes)) return error;
  int error = posix_spawn_file_actions_init(&actions);
  if (error != 0) {
    posix_spawnattr_destroy(&attributes);
    return error;
  }
  error = set_start_attributes(attributes, true);
  if (error == 0)
    error = plan.header.caller_input != 0 ? posix_spawn_file_actions_adddup2(&actions, PROGRAM_IN, 0)
                                          : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, PROGRAM_OUT, 1);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, PROGRAM_ERR, 2);
  // The plan's socket, the keeper's pipes and whatever else is open stay out of the program.
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (error == 0) error = posix_spawn_file_actions_addchdir_np(&actions, plan.folder);
  if (error == 0) error = ::posix_spawn(&program, plan.program, &actions, &attributes, plan.argv, plan.envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

// Waits until the program exits or the keeper is told to end the tree, reaping the other
// children that end meanwhile. True when the program has exited; it is then left unreaped, so
// that its id, and with it its process group's, cannot be taken by another process before the
// group is ended.
bool await_program(pid_t program, int children) {
  for (;;) {
    for (;;) {
      siginfo_t ended{};
      if (::waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == 0) break;
      if (ended.si_pid == program) return true;
      ::waitpid(ended.si_pid, nullptr, WNOHANG);
    }
    pollfd watched[2] = {{ORDERS_FD, POLLIN, 0}, {children, POLLIN, 0}};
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

// A descriptor the keeper opens for itself, moved above those it was handed: the numbers of the
// program's descriptors are closed once the program holds them, and a descriptor that had taken a
// free one of those numbers would be closed with them (the signal descriptor once was, and the
// keeper then looked for ended children again and again without pause for the whole run).
int above_keeper_fds(int fd) {
  if (fd < 0 || fd >= KEEPER_FDS) return fd;
  int const moved = ::fcntl(fd, F_DUPFD_CLOEXEC, KEEPER_FDS);
  ::close(fd);
  return moved;
}

// Calls `each` with every process id a /proc "children" file lists; false when it cannot be read.
template <class Each>
bool each_child(int proc, char const* children_file, Each each) {
  int fd = ::openat(proc, children_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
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
        each(pid);
        pid = 0;
        digits = false;
      }
    }
  }
  if (digits) each(pid);
  ::close(fd);
  return true;
}

// SIGKILL to every process of the tree that is left. In a process-id namespace of its own the
// keeper is its first process: every other process of it, wherever it sits in the tree. Else
// every child of the keeper, as listed by the kernel; a descendant whose parent this ends becomes
// the keeper's child in turn, and the next round finds it.
void kill_the_rest() {
  if (::getpid() == 1) {
    ::kill(-1, SIGKILL);
    return;
  }
  each_child(AT_FDCWD, "/proc/thread-self/children", [](pid_t pid) { ::kill(pid, SIGKILL); });
}

// Ends the program's process group and then every process left in the tree, and reaps them
// all; answers the program's wait status.
int end_tree(pid_t program) {
  ::kill(-program, SIGKILL);
  int program_status = 0;
  for (;;) {
    kill_the_rest();
    int status = 0;
    pid_t reaped = ::waitpid(-1, &status, 0);
    if (reaped < 0) {
      if (errno == EINTR) continue;
      return program_status;  // ECHILD: nothing of the tree is left
    }
    if (reaped == program) program_status = status;
  }
}

// The part of the keeper that stays outside the namespace: it holds nothing (the plan never
// reached it) and no descriptor of the keeper's, so the output pipes and the reports end with
// the keeper inside, and it ends when that keeper has. The caller waits for this process; should
// the caller kill it, the keeper inside is killed with it (its parent-death signal), and with
// the keeper the whole namespace.
[[noreturn]] void stand_outside(pid_t inside, int lifeline) {
  // The line the keeper inside looks at once to learn that this part is still there.
  ::dup2(lifeline, 3);
  ::close_range(4, ~0u, 0);
  while (::waitpid(inside, nullptr, 0) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

// The program's own process-id namespace, entered.
struct Namespace {
  int host_proc = -1;  // the system's /proc, where the program's id as the caller knows it is read
};

// Where this process may make a process-id namespace without a user namespace of its own (it
// holds CAP_SYS_ADMIN, as root does), the keeper goes on as the first process of one, with a
// mount namespace beside it whose /proc is the namespace's own, so the program finds itself there
// under the id it knows. Every process the program starts is then in the namespace, wherever it
// moves in the process tree, and ends when the keeper does; and nothing inside can signal the
// keeper: the kernel lets through to a namespace's first process only the signals it has a
// handler for, and the keeper has none. An ordinary user gets such a namespace only together
// with a user namespace, which would change what the program may do (a set-user-ID program no
// longer gains its owner's rights, and files of users outside it read as nobody's): there the
// keeper stays as it is and the caller catches what it cannot (process_reaper.hpp). The
// namespace is made before the plan arrives, so the part of the keeper left outside never holds
// it. None when no namespace was made; an errno when one was made but the keeper could not move
// into it, so nothing can run in it.
std::expected<std::optional<Namespace>, int> enter_own_namespace() {
  if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return std::nullopt;
  // Mounts made inside must not reach the rest of the system: the namespace only receives.
  bool const own_mounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0;
  int const host_proc = above_keeper_fds(::open("/proc", O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  int lifeline[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return std::unexpected(errno);
  lifeline[0] = above_keeper_fds(lifeline[0]);
  lifeline[1] = above_keeper_fds(lifeline[1]);
  pid_t const inside = ::fork();
  if (inside < 0) return std::unexpected(errno);
  if (inside > 0) stand_outside(inside, lifeline[1]);
  ::close(lifeline[1]);
  // Out of the caller's session: should the part outside be lost, the caller ends this keeper
  // with the rest of what it is handed (process_reaper.hpp).
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  pollfd parent_gone{lifeline[0], POLLIN, 0};
  if (::poll(&parent_gone, 1, 0) != 0) ::_exit(0);
  ::close(lifeline[0]);
  if (own_mounts) ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
  return Namespace{host_proc};
}

// The program's id in the system's /proc (as the caller knows it), read among the keeper's
// children by the namespace's id the start gave.
std::optional<pid_t> id_outside(Namespace const& own, pid_t program) {
  std::optional<pid_t> found;
  each_child(own.host_proc, "thread-self/children", [&](pid_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "%d/status", static_cast<int>(pid));
    int fd = ::openat(own.host_proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char text[4096];
    ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return;
    text[got] = '\0';
    // "NSpid:" lists the process's id in each namespace from the system's down to its own.
    char const* line = std::strstr(text, "\nNSpid:");
    if (line == nullptr) return;
    char const* end = std::strchr(line + 1, '\n');
    char const* last = end != nullptr ? end : line + std::strlen(line);
    while (last > line && (last[-1] < '0' || last[-1] > '9')) --last;
    char const* first_digit = last;
    while (first_digit > line && first_digit[-1] >= '0' && first_digit[-1] <= '9') --first_digit;
    if (std::strtol(first_digit, nullptr, 10) == program) found = pid;
  });
  return found;
}

// The program's tree outlives it: told to, this keeper ends the program's process group (the
// program and what stayed in its group) but nothing beyond; when the program has ended it
// reports so, and then reaps what the program started, as their subreaper, until the last of it
// has ended by itself.
[[noreturn]] void let_tree_go(pid_t program, int children) {
  if (!await_program(program, children)) ::kill(-program, SIGKILL);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  report(KeeperReport::Ended, status);
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  ::_exit(0);
}

[[noreturn]] void run_keeper(Descendants descendants, bool own_namespace) {
  // No other process of this user may read the keeper's memory, where the plan is about to be.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // Started through /proc/self/exe, it would be listed as "exe".
  ::prctl(PR_SET_NAME, "kelvane-keeper", 0, 0, 0);
  ignore_ordinary_signals();
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &child_ended, nullptr);

  std::expected<std::optional<Namespace>, int> own = std::nullopt;
  if (own_namespace) own = enter_own_namespace();
  int const children = above_keeper_fds(::signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK));
  pid_t program = -1;
  int error = own ? EPROTO : own.error();
  {
    Plan plan;
    if (receive_plan(plan) && own) error = start_program(plan, program);
  }  // the plan, with the environment, is wiped here
  ::close(PLAN_FD);
  // The program holds its descriptors now: the keeper keeps none of them open.
  ::close_range(PROGRAM_OUT, PROGRAM_IN, 0);
  pid_t known_as = program;
  if (error == 0 && own && *own) {
    auto outside = id_outside(**own, program);
    ::close((*own)->host_proc);
    if (!outside) {
      end_tree(program);
      error = ESRCH;
    } else {
      known_as = *outside;
    }
  }
  if (error != 0) {
    report(KeeperReport::NotStarted, error);
    ::_exit(0);
  }
  report(KeeperReport::Started, known_as);
  if (descendants == Descendants::OutliveProgram) let_tree_go(program, children);
  await_program(program, children);
  report(KeeperReport::Ended, end_tree(program));
  ::_exit(0);
}

// Before main(), among the first of the program's own constructors (those of its shared
// libraries have run): started as a keeper, the program is nothing else. glibc hands
// constructors the program's arguments.
__attribute__((constructor(101))) void start_as_keeper(int argc, char** argv, char**) {
  if (argc != 2 || argv == nullptr || argv[1] == nullptr) return;
  if (std::strcmp(argv[1], KEEPER_ARGUMENT) == 0) run_keeper(Descendants::EndWithProgram, true);
  if (std::strcmp(argv[1], IN_PLACE_ARGUMENT) == 0) run_keeper(Descendants::EndWithProgram, false);
  if (std::strcmp(argv[1], LETTING_GO_ARGUMENT) == 0) run_keeper(Descendants::OutliveProgram, false);
}

}  // namespace

}  // namespace kelvane::platform::detail
