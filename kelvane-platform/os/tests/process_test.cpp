#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/platform/process.hpp"
#include "kelvane/support/memory_scan.hpp"
#include "kelvane/support/run_marks.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using platform::EnvVar;

struct Finished {
  int32_t exit_code = -1;
  std::string out;
  std::string err;
};

std::string drain(platform::File const& pipe, platform::Wakeup const& wakeup) {
  std::string text;
  uint8_t chunk[4096];
  while (std::size_t got = platform::read_pipe(pipe, wakeup, chunk))
    text.append(reinterpret_cast<char const*>(chunk), got);
  return text;
}

// Starts a program, reads both streams to their end and waits for it.
Finished run_to_end(fs::path const& program, std::vector<std::string> const& arguments,
                    std::vector<EnvVar> const& environment = {}, fs::path const& folder = "/") {
  auto wakeup = platform::Wakeup::make();
  auto out = platform::make_pipe();
  auto err = platform::make_pipe();
  EXPECT_TRUE(wakeup && out && err);
  auto child = platform::start_process({.program = program,
                                        .arguments = arguments,
                                        .environment = environment,
                                        .working_folder = folder,
                                        .stdout_fd = out->write_end.fd(),
                                        .stderr_fd = err->write_end.fd()});
  out->write_end = platform::File();
  err->write_end = platform::File();
  EXPECT_TRUE(child.has_value()) << (child ? "" : platform::system_error_text(child.error()));
  if (!child) return {};
  Finished finished;
  std::thread err_reader([&] { finished.err = drain(err->read_end, *wakeup); });
  finished.out = drain(out->read_end, *wakeup);
  err_reader.join();
  auto code = child->wait_exit();
  EXPECT_TRUE(code.has_value());
  finished.exit_code = code.value_or(-1);
  return finished;
}

// /bin/sleep for that many seconds, its output into `out`.
std::expected<platform::ChildProcess, int> sleeping(int seconds, platform::File const& out,
                                                    std::span<EnvVar const> environment = {}) {
  std::vector<std::string> const arguments = {std::to_string(seconds)};
  return platform::start_process({.program = "/bin/sleep",
                                  .arguments = arguments,
                                  .environment = environment,
                                  .working_folder = "/",
                                  .stdout_fd = out.fd(),
                                  .stderr_fd = out.fd()});
}

Finished shell(std::string const& script) { return run_to_end("/bin/sh", {"-c", script}); }

TEST(Process, ExitCodes) {
  struct Case {
    char const* script;
    int32_t code;
  } const cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"exit 256", 0},       // the system keeps the low 8 bits
      {"kill -9 $$", 137},   // ended by a signal: 128 + its number, as a shell reports it
      {"kill -15 $$", 143},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(shell(c.script).exit_code, c.code);
  }
}

TEST(Process, ArgumentsArriveExactlyAsGivenWithoutAShell) {
  std::vector<std::string> const arguments = {"-c", "printf '[%s]' \"$@\"", "me", "a b", "$HOME",
                                              "*", "`id`", "", "x;y", "\"q\""};
  auto finished = run_to_end("/bin/sh", arguments);
  EXPECT_EQ(finished.out, "[a b][$HOME][*][`id`][][x;y][\"q\"]");
}

TEST(Process, EnvironmentIsExactlyTheGivenList) {
  ScopedEnv leak("KELVANE_TEST_LEAK", "must not reach the child");
  std::vector<EnvVar> const environment = {{"A", "1"}, {"KVN_TOKEN", "s3cret=with=equals"}, {"EMPTY", ""}};
  auto finished = run_to_end("/usr/bin/env", {}, environment);
  EXPECT_EQ(finished.out, "A=1\nKVN_TOKEN=s3cret=with=equals\nEMPTY=\n");
  EXPECT_EQ(run_to_end("/usr/bin/env", {}).out, "");
}

// Far more than a socket's buffer holds on its way to the keeper: it arrives whole.
TEST(Process, ALargeEnvironmentAndArgumentListArriveWhole) {
  std::vector<EnvVar> environment;
  for (char name : std::string_view("ABCDEFGH")) environment.push_back({std::string(1, name), platform::WipedString(100'000, name)});
  std::vector<std::string> arguments = {"-c", "printf %s \"$A$B$C$D$E$F$G$H\" | wc -c; echo $#", "sh"};
  for (int i = 0; i < 2000; ++i) arguments.push_back("argument-" + std::to_string(i));
  EXPECT_EQ(run_to_end("/bin/sh", arguments, environment).out, "800000\n2000\n");
}

TEST(Process, NoOtherDescriptorReachesTheChild) {
  // A descriptor deliberately left inheritable, high and low, must still not arrive.
  int low = ::open("/dev/null", O_RDONLY);
  int high = ::fcntl(low, F_DUPFD, 200);
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 200);
  // ls opens one descriptor of its own (the folder it lists), which takes the lowest free number.
  auto finished = run_to_end("/bin/ls", {"/proc/self/fd"});
  ::close(low);
  ::close(high);
  EXPECT_EQ(finished.out, "0\n1\n2\n3\n");
}

TEST(Process, StandardInputIsTheNullDevice) {
  auto finished = run_to_end("/bin/readlink", {"/proc/self/fd/0"});
  EXPECT_EQ(finished.out, "/dev/null\n");
}

TEST(Process, OwnSessionAndDefaultSignals) {
  // The desktop ignores SIGPIPE; its children must not inherit that.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  auto finished = run_to_end("/bin/grep", {"-E", "^(SigIgn|SigBlk)", "/proc/self/status"});
  std::signal(SIGPIPE, old);
  EXPECT_NE(finished.out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << finished.out;
  // glibc's posix_spawn leaves its own two internal real-time signals (32 and 33) ignored;
  // every ordinary signal (1 to 31) must be back at its default.
  auto at = finished.out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << finished.out;
  EXPECT_EQ(std::stoull(finished.out.substr(at + 8, 16), nullptr, 16) & 0x7FFFFFFFull, 0u) << finished.out;

  auto wakeup = platform::Wakeup::make();
  auto out = platform::make_pipe();
  ASSERT_TRUE(wakeup && out);
  auto child = sleeping(10, out->write_end);
  ASSERT_TRUE(child.has_value());
  auto pid = static_cast<pid_t>(child->pid());
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_EQ(::getsid(pid), pid);
  platform::kill_process_group(child->pid());
  EXPECT_EQ(child->wait_exit().value_or(-1), 137);
}

TEST(Process, WorkingFolder) {
  TempDir dir;
  auto finished = run_to_end("/bin/pwd", {"-P"}, {}, dir.path);
  EXPECT_EQ(finished.out, fs::canonical(dir.path).string() + "\n");
}

TEST(Process, StartFailures) {
  TempDir dir;
  fs::path const plain = dir / "plain";
  { auto file = platform::create_file(plain, platform::Create::Truncate); }
  fs::path const script = dir / "noshebang";
  {
    auto file = platform::create_file(script, platform::Create::Truncate);
    std::string_view text = "echo ran\n";
    ASSERT_TRUE(platform::write_all(*file, {reinterpret_cast<uint8_t const*>(text.data()), text.size()}));
  }
  ::chmod(script.c_str(), 0700);

  struct Case {
    char const* why;
    fs::path program;
    std::vector<std::string> arguments;
    std::vector<EnvVar> environment;
    fs::path folder;
    int error;
  } const cases[] = {
      {"relative program", "bin/sh", {}, {}, "/", EINVAL},
      {"bare name: no search here", "sh", {}, {}, "/", EINVAL},
      {"zero in an argument", "/bin/true", {std::string("a\0b", 3)}, {}, "/", EINVAL},
      {"zero in a value", "/bin/true", {}, {{"A", platform::WipedString("x\0y", 3)}}, "/", EINVAL},
      {"= in a name", "/bin/true", {}, {{"A=B", "c"}}, "/", EINVAL},
      {"empty name", "/bin/true", {}, {{"", "c"}}, "/", EINVAL},
      {"missing program", dir / "missing", {}, {}, "/", ENOENT},
      {"not executable", plain, {}, {}, "/", EACCES},
      {"no #! line: never handed to a shell", script, {}, {}, "/", ENOEXEC},
      {"missing working folder", "/bin/true", {}, {}, dir / "nowhere", ENOENT},
      {"more than any program can be given", "/bin/true", {}, {{"A", platform::WipedString(17 << 20, 'x')}}, "/",
       E2BIG},
  };
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto child = platform::start_process({.program = c.program,
                                          .arguments = c.arguments,
                                          .environment = c.environment,
                                          .working_folder = c.folder,
                                          .stdout_fd = out->write_end.fd(),
                                          .stderr_fd = out->write_end.fd()});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error) << platform::system_error_text(child.error());
  }
}

// Waits up to `limit` for the pipe to report its end; false if it stays open.
bool reaches_end(platform::File const& pipe, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char sink[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watched{pipe.fd(), POLLIN, 0};
    if (::poll(&watched, 1, 50) <= 0) continue;
    ssize_t got = ::read(pipe.fd(), sink, sizeof sink);
    if (got == 0) return true;
  }
  return false;
}

TEST(Process, KillingTheGroupEndsGrandchildrenThatHoldThePipe) {
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  auto child = platform::start_process({.program = "/bin/sh",
                                        .arguments = std::vector<std::string>{"-c", "sleep 30 & sleep 30"},
                                        .environment = {},
                                        .working_folder = "/",
                                        .stdout_fd = out->write_end.fd(),
                                        .stderr_fd = out->write_end.fd()});
  out->write_end = platform::File();
  ASSERT_TRUE(child.has_value());
  EXPECT_FALSE(reaches_end(out->read_end, std::chrono::milliseconds(200)));
  platform::kill_process_group(child->pid());
  EXPECT_EQ(child->wait_exit().value_or(-1), 137);
  EXPECT_TRUE(reaches_end(out->read_end, std::chrono::seconds(5)));
}

// A program whose group was killed from outside: its keeper reports and ends before kill() is
// called, and kill() must still return quietly rather than end this process with SIGPIPE.
TEST(Process, KillAfterTheKeeperHasEndedRaisesNoSignal) {
  auto const old = std::signal(SIGPIPE, SIG_DFL);
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  auto child = sleeping(30, out->write_end);
  ASSERT_TRUE(child.has_value());
  platform::kill_process_group(child->pid());
  // The keeper is this test's only child: wait until it has ended, without reaping it.
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT), 0);
  child->kill();
  EXPECT_EQ(child->wait_exit().value_or(-1), 137);
  std::signal(SIGPIPE, old);
}

TEST(Process, KillGroupIgnoresIdsThatCannotBeAChildsGroup) {
  // Each of these would reach this test's own processes (or every process) if it were sent.
  for (uint32_t pid : {0u, 1u, static_cast<uint32_t>(::getpgrp()), 0x80000000u, 0xFFFFFFFFu})
    platform::kill_process_group(pid);
  SUCCEED();
}

TEST(Process, DroppedChildIsEndedAndReaped) {
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  pid_t pid;
  {
    auto child = sleeping(30, out->write_end);
    ASSERT_TRUE(child.has_value());
    pid = static_cast<pid_t>(child->pid());
  }
  int status;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped, not merely let go
  EXPECT_EQ(errno, ESRCH);
}

// The id a file of the test's folder holds, once it is there; 0 if it never comes.
pid_t pid_when_written(fs::path const& file) {
  for (int i = 0; i < 500; ++i) {
    pid_t pid = 0;
    std::ifstream in(file);
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

bool gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Until the file is there (written by the test's command); false if it never comes.
bool file_appears(fs::path const& file) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Whatever a command does to its keeper, and wherever its descendants go, nothing that carries
// the run's mark is left once the run has ended or been ended. In a namespace of its own the
// command cannot reach its keeper, and the run ends as the program does; elsewhere it may kill
// or stop its keeper, and the caller then ends the tree itself and says which it was.
TEST(Process, NothingOfARunOutlivesIt) {
  std::string const start_both(LEAVE_TWO_CHILDREN);
  std::string const acted = "touch acted; sleep 600";
  using platform::KeeperLoss;
  struct Case {
    char const* why;
    std::string script;
    bool ended_by_caller;  // as at the time limit, once the command has done what it does
    int32_t exit_code;
    std::optional<KeeperLoss> loss;  // where the command can reach its keeper
  } const cases[] = {
      {"the program exits", start_both + "exit 3", false, 3, {}},
      {"the caller ends it", start_both + acted, true, 137, {}},
      {"it signals its keeper", "kill -TERM $PPID; kill -HUP $PPID; kill -INT $PPID; " + start_both + "exit 3", false,
       3, {}},
      {"it kills its keeper, then exits", start_both + "kill -KILL $PPID; exit 3", false, 3, KeeperLoss::Killed},
      {"it stops its keeper, then exits", start_both + "kill -STOP $PPID; exit 3", false, 3, KeeperLoss::Stopped},
      {"it kills its keeper and runs on until ended", start_both + "kill -KILL $PPID; " + acted, true, 137,
       KeeperLoss::Killed},
      {"it stops its keeper and runs on until ended", start_both + "kill -STOP $PPID; " + acted, true, 137,
       KeeperLoss::Stopped},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    std::string const mark = new_run_mark();
    std::vector<EnvVar> const environment = {{std::string(RUN_MARK_NAME), platform::WipedString(mark)}};
    auto out = platform::make_pipe();
    ASSERT_TRUE(out);
    auto child = platform::start_process({.program = "/bin/sh",
                                          .arguments = std::vector<std::string>{"-c", c.script},
                                          .environment = environment,
                                          .working_folder = dir.path,
                                          .stdout_fd = out->write_end.fd(),
                                          .stderr_fd = out->write_end.fd()});
    out->write_end = platform::File();
    ASSERT_TRUE(child.has_value());
    if (c.ended_by_caller) {
      EXPECT_TRUE(file_appears(dir / "acted"));
      child->kill();
    }
    auto const code = child->wait_exit();
    if (c.loss && commands_reach_their_keeper()) {
      EXPECT_EQ(code, std::unexpected(ECHILD));
      EXPECT_EQ(child->keeper_loss(), c.loss);
    } else {
      EXPECT_EQ(code.value_or(-1), c.exit_code);
      EXPECT_EQ(child->keeper_loss(), std::nullopt);
    }
    EXPECT_TRUE(fs::exists(dir / "left") && fs::exists(dir / "daemon")) << "the command's descendants never ran";
    EXPECT_EQ(processes_marked(mark), std::vector<pid_t>{});
    kill_marked(mark);
    EXPECT_TRUE(reaches_end(out->read_end, std::chrono::seconds(1)));
  }
}

// Whichever way its tree is held together, the command runs as the caller's user with the
// caller's groups, finds itself in /proc under the id it knows, and can start the README's
// sandbox (bubblewrap's namespaces inside the run's).
TEST(Process, TheCommandSeesWhatTheCallerWouldSee) {
  std::string groups;
  {
    FILE* own = ::popen("id -u; id -G", "r");
    ASSERT_NE(own, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, own) != nullptr) groups += line;
    ::pclose(own);
  }
  // read is the shell's own: /proc/self is the shell itself there.
  EXPECT_EQ(shell("id -u; id -G; read -r me rest < /proc/self/stat; [ \"$me\" = \"$$\" ] && echo found").out,
            groups + "found\n");

  std::vector<std::string> const sandbox = {"--user", "--map-current-user", "--net", "/usr/bin/bwrap", "--unshare-all",
                                             "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "/bin/true"};
  if (::access(sandbox[3].c_str(), X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed (Debian package bubblewrap)";
  // Started as the browser an opener starts is, in no namespace of the run's.
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  auto outside = platform::start_process({.program = "/usr/bin/unshare",
                                          .arguments = sandbox,
                                          .environment = {},
                                          .working_folder = "/",
                                          .stdout_fd = out->write_end.fd(),
                                          .stderr_fd = out->write_end.fd(),
                                          .descendants = platform::Descendants::OutliveProgram});
  ASSERT_TRUE(outside.has_value());
  if (outside->wait_exit().value_or(-1) != 0) GTEST_SKIP() << "this machine allows bubblewrap no namespaces at all";
  EXPECT_EQ(run_to_end("/usr/bin/unshare", sandbox).exit_code, 0);
}

TEST(Process, DescendantsOutliveAProgramThatLetsThemGo) {
  // The opener of a browser: the browser it starts stays open after the opener exits.
  TempDir dir;
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  auto child = platform::start_process({.program = "/bin/sh",
                                        .arguments = std::vector<std::string>{"-c", "sleep 600 & echo $! > stray"},
                                        .environment = {},
                                        .working_folder = dir.path,
                                        .stdout_fd = out->write_end.fd(),
                                        .stderr_fd = out->write_end.fd(),
                                        .descendants = platform::Descendants::OutliveProgram});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait_exit().value_or(-1), 0);
  pid_t const stray = pid_when_written(dir / "stray");
  EXPECT_FALSE(gone(stray));
  if (stray > 0) ::kill(stray, SIGKILL);
}

TEST(Process, KeeperHoldsNoDescriptorButItsOwn) {
  // Stands for another run's pipe or a client's socket: once this process closes its end,
  // nobody may be left holding it, however long the program runs.
  auto unrelated = platform::make_pipe();
  auto out = platform::make_pipe();
  ASSERT_TRUE(unrelated && out);
  auto child = sleeping(600, out->write_end);
  ASSERT_TRUE(child.has_value());
  unrelated->write_end = platform::File();
  EXPECT_TRUE(reaches_end(unrelated->read_end, std::chrono::seconds(2)));
  child->kill();
  EXPECT_EQ(child->wait_exit().value_or(-1), 137);
}

// The keepers of this process's runs, and in a namespace of their own also their parts left
// outside: the processes of its tree that call themselves so.
std::vector<pid_t> keepers_of_this_process() {
  std::vector<pid_t> keepers = descendants(::getpid());
  std::erase_if(keepers, [](pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return !std::getline(comm, name) || name != "kelvane-keeper";
  });
  return keepers;
}

// While the program runs, its keeper sleeps until a child of its own ends or it is told to end
// the tree: it waits on a signal descriptor. Without one it would look again and again and keep
// a processor busy for as long as the run lasts.
TEST(Process, TheKeeperWaitsOnASignalDescriptor) {
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  auto child = sleeping(600, out->write_end);
  ASSERT_TRUE(child.has_value());
  bool readable = false;
  bool waits = false;
  for (pid_t keeper : keepers_of_this_process()) {
    std::error_code error;
    for (auto const& fd : fs::directory_iterator("/proc/" + std::to_string(keeper) + "/fd", error)) {
      readable = true;
      waits = waits || fs::read_symlink(fd.path(), error).string() == "anon_inode:[signalfd]";
    }
  }
  child->kill();
  EXPECT_EQ(child->wait_exit().value_or(-1), 137);
  if (!readable && ::geteuid() != 0) GTEST_SKIP() << "a keeper's descriptors are listed only to CAP_SYS_PTRACE";
  EXPECT_TRUE(waits);
}

// The keeper is a fresh start of this program, not a copy of this process: nothing this process
// holds (an open vault, in the desktop) is in its memory, and the credential it handed on to the
// program is wiped once the program has started. The program itself has it in its environment.
TEST(Process, TheKeeperHoldsNothingOfTheCaller) {
  enum Secret : std::size_t { CallersOwn, Credential };
  MemoryScan scan({"caller-only-4Tq9-Wx2e-Lm7p", "handed-on-8Rv3-Kc6n-Zb1s"});
  std::vector<EnvVar> const environment = {{"KVN_TOKEN", "handed-on-8Rv3-Kc6n-Zb1s"}};
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  auto child = sleeping(600, out->write_end, environment);
  ASSERT_TRUE(child.has_value());
  auto const program = static_cast<pid_t>(child->pid());
  std::vector<pid_t> const keepers = keepers_of_this_process();
  ASSERT_FALSE(keepers.empty()) << "no keeper beside the program";

  std::vector<std::string> places;
  for (pid_t keeper : keepers) {
    bool readable = false;
    for (auto const& place : scan.found(keeper, &readable))
      places.push_back(std::to_string(keeper) + ": " + std::to_string(place.secret) + " " + place.where);
    if (!readable && ::geteuid() != 0) GTEST_SKIP() << "reading another process's memory takes CAP_SYS_PTRACE";
    EXPECT_TRUE(readable);
  }
  EXPECT_TRUE(places.empty()) << listed(places);
  auto in_program = scan.found(program);
  EXPECT_TRUE(std::ranges::any_of(in_program, [](auto const& place) { return place.secret == Credential; }))
      << "the scan did not find the credential in the program's environment";
  child->kill();
  EXPECT_EQ(child->wait_exit().value_or(-1), 137);
}

TEST(Process, PollExitWhileRunningThenEnded) {
  auto out = platform::make_pipe();
  ASSERT_TRUE(out);
  auto child = platform::start_process({.program = "/bin/sh",
                                        .arguments = std::vector<std::string>{"-c", "read x; exit 4"},
                                        .environment = {},
                                        .working_folder = "/",
                                        .stdout_fd = out->write_end.fd(),
                                        .stderr_fd = out->write_end.fd()});
  ASSERT_TRUE(child.has_value());
  // stdin is /dev/null, so read returns at once and the shell exits 4.
  std::optional<int32_t> code;
  for (int i = 0; i < 400 && !code; ++i) {
    auto state = child->poll_exit();
    ASSERT_TRUE(state.has_value());
    code = *state;
    if (!code) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(code, 4);
  EXPECT_EQ(child->pid(), 0u);
  EXPECT_EQ(child->poll_exit().error(), ECHILD);
}

TEST(Process, ReadPipeStopsAtEndOrWakeup) {
  auto wakeup = platform::Wakeup::make();
  auto pipe = platform::make_pipe();
  ASSERT_TRUE(wakeup && pipe);
  EXPECT_GT(pipe->read_end.fd(), 2);
  EXPECT_GT(pipe->write_end.fd(), 2);
  uint8_t chunk[8];
  ASSERT_EQ(::write(pipe->write_end.fd(), "hello", 5), 5);
  EXPECT_EQ(platform::read_pipe(pipe->read_end, *wakeup, chunk), 5u);

  // The writer stays open: only the wakeup can end the wait.
  std::thread firing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wakeup->fire();
  });
  EXPECT_EQ(platform::read_pipe(pipe->read_end, *wakeup, chunk), 0u);
  firing.join();
  // Once fired, for good.
  EXPECT_EQ(platform::read_pipe(pipe->read_end, *wakeup, chunk), 0u);

  auto fresh = platform::Wakeup::make();
  pipe->write_end = platform::File();
  EXPECT_EQ(platform::read_pipe(pipe->read_end, *fresh, chunk), 0u);
}

TEST(Process, ExecutableFiles) {
  TempDir dir;
  { auto file = platform::create_file(dir / "plain", platform::Create::Truncate); }
  { auto file = platform::create_file(dir / "tool", platform::Create::Truncate); }
  ::chmod((dir / "tool").c_str(), 0700);
  fs::create_directory(dir / "folder");
  ::chmod((dir / "folder").c_str(), 0700);
  fs::create_symlink(dir / "tool", dir / "link");
  struct Case {
    fs::path path;
    bool executable;
  } const cases[] = {
      {dir / "tool", true},
      {dir / "link", true},     // links are followed
      {dir / "plain", false},   // no execute permission
      {dir / "folder", false},  // searchable, but not a file
      {dir / "missing", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(platform::is_executable_file(c.path), c.executable);
  }
}

TEST(Process, CurrentEnvironmentSplitsAtTheFirstEquals) {
  ScopedEnv variable("KELVANE_TEST_VAR", "a=b");
  auto environment = platform::current_environment();
  EXPECT_NE(std::find(environment.begin(), environment.end(), EnvVar{"KELVANE_TEST_VAR", "a=b"}),
            environment.end());
}

}  // namespace
}  // namespace kelvane::support
