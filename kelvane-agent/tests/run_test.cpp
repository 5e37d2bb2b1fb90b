#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <stop_token>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/run.hpp"
#include "kelvane/support/run_marks.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using run::CommandVar;

constexpr std::string_view MARKER = redact::MARKER;

void make_file(fs::path const& path, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, perms);
}

void make_program(fs::path const& path) { make_file(path, fs::perms::owner_all); }

// The working folder for a test's duration.
struct ScopedCwd {
  fs::path old = fs::current_path();
  explicit ScopedCwd(fs::path const& to) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old); }
};

std::expected<run::RunOutcome, std::string> shell(std::string const& script, std::vector<CommandVar> const& vars = {},
                                                  std::chrono::milliseconds limit = 10s, run::RunTiming timing = {}) {
  TempDir folder;
  std::vector<std::string> const argv = {"/bin/sh", "-c", script};
  return run::run_with_limit(argv, vars, folder.path, limit, timing);
}

TEST(Run, CheckArgv) {
  auto many = [](std::size_t count) { return std::vector<std::string>(count, "a"); };
  auto sized = [](std::size_t bytes) { return std::vector<std::string>{"prog", std::string(bytes - 4, 'a')}; };
  std::vector<std::string> nul_third = {"prog", "one", std::string("t\0o", 3)};
  std::vector<std::string> long_with_nul = sized(8193);
  long_with_nul.push_back(std::string(1, '\0'));

  std::string const first = "Give the command as an argument list: the program first.";
  std::string const too_long = "That command line is too long (at most 64 arguments and 8 KB).";
  std::string const nul = "An argument has a NUL character.";
  struct Case {
    char const* why;
    std::vector<std::string> argv;
    std::string error;  // empty: accepted
  } const cases[] = {
      {"empty list", {}, first},
      {"empty program", {""}, first},
      {"program of spaces", {"   "}, first},
      {"program of Unicode white space", {"\t\u3000\u00A0"}, first},
      {"blank program wins over everything after it", {" ", std::string(9000, 'a'), std::string(1, '\0')}, first},
      {"64 texts", many(64), ""},
      {"65 texts", many(65), too_long},
      {"8,192 bytes", sized(8192), ""},
      {"8,193 bytes", sized(8193), too_long},
      {"too long wins over a NUL", long_with_nul, too_long},
      {"NUL in the third text", nul_third, nul},
      {"program with spaces around a name", {" git "}, ""},
      {"empty arguments after the program", {"git", "", ""}, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto checked = run::check_argv(c.argv);
    if (c.error.empty())
      EXPECT_TRUE(checked.has_value());
    else
      EXPECT_EQ(checked ? "" : checked.error(), c.error);
  }
}

TEST(Run, ResolveProgram) {
  TempDir dir;
  fs::path const first = dir / "first", second = dir / "second";
  make_program(second / "tool");
  make_program(second / "both");
  make_program(first / "both");
  make_file(first / "plain", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  make_program(second / "plain");
  make_program(dir / "rel" / "hidden");   // reachable only through relative entries
  make_program(dir / "hidden");
  make_program(second / "v1.2");
  fs::create_directories(first / "adir");
  ScopedCwd cwd(dir.path);
  ScopedEnv path("PATH", ".:rel::\"" + first.string() + "\":" + first.string() + ":" + second.string());
  ScopedEnv pathext("PATHEXT", std::nullopt);

  std::string const relative = "Give the program as an absolute path, or a bare name found in PATH.";
  struct Case {
    std::string program;
    std::expected<fs::path, std::string> resolved;
  } const cases[] = {
      {"tool", second / "tool"},
      {"both", first / "both"},                      // PATH order
      {"plain", second / "plain"},                   // a file that can't be executed is not found
      {"v1.2", second / "v1.2"},
      {"hidden", std::unexpected("hidden was not found in PATH.")},  // ".", "rel" and "" are never searched
      {"adir", std::unexpected("adir was not found in PATH.")},
      {"nothing", std::unexpected("nothing was not found in PATH.")},
      {"", std::unexpected(" was not found in PATH.")},
      {(second / "tool").string(), second / "tool"},
      {(first / "plain").string(), first / "plain"},  // absolute: only existence counts here
      {(dir / "missing").string(), std::unexpected((dir / "missing").string() + " is not there.")},
      {(first / "adir").string(), std::unexpected((first / "adir").string() + " is not there.")},
      {"rel/hidden", std::unexpected(relative)},
      {"./hidden", std::unexpected(relative)},
      {"tools\\run.exe", std::unexpected(relative)},
      {"C:/tools/run.exe", std::unexpected(relative)},  // no drive letters here: it would be relative
      {"C:\\tools\\run.exe", std::unexpected(relative)},
      {"\\\\server\\share\\run.exe", std::unexpected(relative)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(run::resolve_program(c.program), c.resolved);
  }
}

TEST(Run, ResolveProgramWithExtensions) {
  TempDir dir;
  fs::path const a = dir / "a", b = dir / "b";
  make_program(a / "git.exe");
  make_program(b / "git.com");
  make_program(b / "git.exe");
  make_program(b / "tool");
  make_program(b / "name.txt.exe");
  ScopedEnv path("PATH", a.string() + ":" + b.string());
  struct Case {
    std::optional<std::string> pathext;
    std::string program;
    std::expected<fs::path, std::string> resolved;
  } const cases[] = {
      {".COM;.EXE;.BAT;.CMD", "git", a / "git.exe"},     // the first folder that has any
      {".EXE;.COM", "git", a / "git.exe"},
      {".COM;.EXE", "git.exe", a / "git.exe"},          // found under its own name
      {".COM;.EXE", "tool", std::unexpected("tool was not found in PATH.")},  // no empty piece
      {".COM;;.EXE", "tool", b / "tool"},               // an empty piece tries the name itself
      {".Exe", "name.txt", b / "name.txt.exe"},         // pieces are lower-cased
      {std::nullopt, "tool", b / "tool"},
      {std::nullopt, "git", std::unexpected("git was not found in PATH.")},
      {"\xFF", "tool", b / "tool"},                     // not UTF-8: as if unset
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.pathext.value_or("<unset>") + " " + c.program);
    ScopedEnv pathext("PATHEXT", c.pathext);
    EXPECT_EQ(run::resolve_program(c.program), c.resolved);
  }
}

TEST(Run, ProgramExtensions) {
  ScopedEnv pathext("PATHEXT", ".COM;.EXE;;.Bat");
  EXPECT_EQ(run::program_extensions(), (std::vector<std::string>{".com", ".exe", "", ".bat"}));
  ScopedEnv unset("PATHEXT", std::nullopt);
  EXPECT_EQ(run::program_extensions(), (std::vector<std::string>{""}));
}

TEST(Run, ExitCodes) {
  struct Case {
    char const* script;
    int32_t code;
  } const cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -9 $$", 137},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.script);
    auto outcome = shell(c.script);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->exit_code, c.code);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_FALSE(outcome->truncated);
  }
}

TEST(Run, StreamsAreKeptApartAndCappedEach) {
  constexpr std::size_t CAP = run::OUTPUT_CAP;
  struct Case {
    char const* stream;
    std::size_t written;
    bool truncated;
  } const cases[] = {
      {"", 0, false},
      {"", CAP, false},
      {"", CAP + 1, true},
      {"", 300000, true},
      {">&2", CAP, false},
      {">&2", CAP + 1, true},
      {">&2", 300000, true},
  };
  for (auto const& c : cases) {
    bool const on_stderr = *c.stream != '\0';
    SCOPED_TRACE(std::string(on_stderr ? "stderr " : "stdout ") + std::to_string(c.written));
    auto outcome = shell("head -c " + std::to_string(c.written) + " /dev/zero | tr '\\0' x " + c.stream +
                         "; echo other " + (on_stderr ? "" : ">&2"));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    std::string const& capped = on_stderr ? outcome->stderr : outcome->stdout;
    std::string const& other = on_stderr ? outcome->stdout : outcome->stderr;
    EXPECT_EQ(capped, std::string(std::min(c.written, CAP), 'x'));
    EXPECT_EQ(other, "other\n");
    EXPECT_EQ(outcome->truncated, c.truncated);
    EXPECT_EQ(outcome->exit_code, 0);
  }
}

TEST(Run, OutputIsDecodedAsUtf8WithReplacement) {
  std::string const R = "\uFFFD";
  struct Case {
    char const* printed;  // printf octal escapes
    std::string text;
  } const cases[] = {
      {"plain \\303\\251", "plain \u00E9"},
      {"\\360\\237\\230\\200", "\U0001F600"},
      {"\\377", R},
      {"a\\342\\202", "a" + R},              // a character cut short at the end: one replacement
      {"\\342\\202a", R + "a"},
      {"\\360\\237\\230b", R + "b"},
      {"\\355\\240\\200", R + R + R},        // a surrogate: the lead byte alone, then two strays
      {"\\300\\200", R + R},                 // an overlong form
      {"\\200x", R + "x"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.printed);
    auto outcome = shell(std::string("printf '") + c.printed + "'");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->stdout, c.text);
  }
}

TEST(Run, TimeLimitEndsTheWholeGroupWithoutWaitingForTheGrandchild) {
  auto started = std::chrono::steady_clock::now();
  // The background sleep keeps both pipes open; only ending the group lets the readers finish.
  // The limit leaves the shell time to start and write on a machine running several times its
  // core count.
  auto outcome = shell("sleep 30 & echo started; echo err >&2; sleep 30", {}, 3s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->exit_code, 137);
  EXPECT_EQ(outcome->stdout, "started\n");  // collected as far as it came
  EXPECT_EQ(outcome->stderr, "err\n");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 15s);  // half the grandchild's sleep
}

TEST(Run, ZeroLimitEndsAtTheFirstLook) {
  auto outcome = shell("sleep 30", {}, 0ms);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->timed_out);
}

TEST(Run, WhatTheProgramLeftRunningIsEndedAndItsOutputReturnedAtOnce) {
  // A background child would keep the credential in its environment and the output pipes open.
  struct Case {
    char const* why;
    char const* script;
  } const cases[] = {
      {"a background child in its group", "sleep 600 & echo done; echo err >&2"},
      {"one that left the session", "setsid sleep 600 & echo done; echo err >&2"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    std::string const mark = new_run_mark();
    std::vector<CommandVar> const vars = {{std::string(RUN_MARK_NAME), platform::WipedString(mark), false}};
    std::vector<std::string> const argv = {"/bin/sh", "-c", c.script};
    auto started = std::chrono::steady_clock::now();
    auto outcome = run::run_with_limit(argv, vars, dir.path, 60s);
    auto took = std::chrono::steady_clock::now() - started;
    std::vector<pid_t> const left = processes_marked(mark);
    kill_marked(mark);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 0);
    EXPECT_FALSE(outcome->timed_out);
    EXPECT_EQ(outcome->end, run::RunEnd::Exited);
    EXPECT_EQ(outcome->stdout, "done\n");
    EXPECT_EQ(outcome->stderr, "err\n");
    EXPECT_LT(took, 30s);  // half the limit it would otherwise have run into
    EXPECT_EQ(left, std::vector<pid_t>{});
  }
}

TEST(Run, TimeLimitEndsADescendantThatLeftTheSession) {
  TempDir dir;
  std::string const mark = new_run_mark();
  std::vector<CommandVar> const vars = {{std::string(RUN_MARK_NAME), platform::WipedString(mark), false}};
  std::vector<std::string> const argv = {"/bin/sh", "-c", "setsid sh -c 'touch inner; exec sleep 600' & sleep 600"};
  auto outcome = run::run_with_limit(argv, vars, dir.path, 500ms);
  std::vector<pid_t> const left = processes_marked(mark);
  kill_marked(mark);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_EQ(outcome->end, run::RunEnd::TimedOut);
  EXPECT_EQ(left, std::vector<pid_t>{});
}

// Asked to stop before its limit (Kelvane quits), the runner ends the program with what it
// started and says so; what the program wrote until then comes back.
TEST(Run, AStopAskedForEndsTheRunAtOnce) {
  TempDir dir;
  std::string const mark = new_run_mark();
  std::vector<CommandVar> const vars = {{std::string(RUN_MARK_NAME), platform::WipedString(mark), false}};
  std::vector<std::string> const argv = {"/bin/sh", "-c",
                                         "setsid sleep 600 & echo started; touch started; exec sleep 600"};
  std::stop_source stop;
  std::thread asking([&] {
    for (int i = 0; i < 1000 && !fs::exists(dir / "started"); ++i) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto outcome = run::run_with_limit(argv, vars, dir.path, 600s, {}, stop.get_token());
  asking.join();
  std::vector<pid_t> const left = processes_marked(mark);
  kill_marked(mark);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->end, run::RunEnd::Cancelled);
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->stdout, "started\n");
  EXPECT_EQ(left, std::vector<pid_t>{});
}

TEST(Run, EnvironmentHoldsTheAllowListAndTheVariablesOnly) {
  TempDir home;
  ScopedEnv leak("KELVANE_TEST_LEAK", "must not arrive");
  ScopedEnv secret_like("AWS_SECRET_ACCESS_KEY", "must not arrive either");
  ScopedEnv path("PATH", std::nullopt);
  ScopedEnv odd_path("pAtH", "/usr/bin:/bin");  // passes the list in any mix of cases
  ScopedEnv home_var("HOME", home.path.string());
  std::vector<CommandVar> const vars = {
      {"KVN_TOKEN", "tok=en value", false},
      {"KVN_A", "1", false},
      {"kvn_a", "2", false},  // replaces the earlier one whose name differs only in case
      {"home", "/elsewhere", false},
  };
  std::vector<std::string> const argv = {"/usr/bin/env"};
  auto outcome = run::run_with_limit(argv, vars, home.path, 10s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();

  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = outcome->stdout.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(outcome->stdout.substr(at, end - at));
  for (auto const& line : lines) {
    std::string name = line.substr(0, line.find('='));
    bool given = name == "KVN_TOKEN" || name == "kvn_a" || name == "home";
    EXPECT_TRUE(run::allowed_env_var(name) || given) << line;
  }
  auto has = [&](std::string_view line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("pAtH=/usr/bin:/bin"));
  EXPECT_TRUE(has("KVN_TOKEN=tok=en value"));
  EXPECT_TRUE(has("kvn_a=2"));
  EXPECT_FALSE(has("KVN_A=1"));
  EXPECT_TRUE(has("home=/elsewhere"));
  EXPECT_FALSE(has("HOME=" + home.path.string()));
  EXPECT_EQ(outcome->stdout.find("must not arrive"), std::string::npos);
}

TEST(Run, NoDescriptorOfTheDesktopReachesTheProgram) {
  int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  std::vector<std::string> const argv = {"/bin/ls", "/proc/self/fd"};
  TempDir dir;
  auto outcome = run::run_with_limit(argv, {}, dir.path, 10s);
  ::close(inheritable);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // 0 to 2, and the one ls opens to list the folder.
  EXPECT_EQ(outcome->stdout, "0\n1\n2\n3\n");
}

TEST(Run, InputIsTheNullDeviceAndTheFolderIsTheGivenOne) {
  TempDir dir;
  std::vector<std::string> const argv = {"/bin/sh", "-c", "cat; pwd -P"};
  auto outcome = run::run_with_limit(argv, {}, dir.path, 10s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->stdout, fs::canonical(dir.path).string() + "\n");
}

TEST(Run, ArgumentsReachTheProgramUnchanged) {
  // Nothing an agent puts in an argument is read by a shell or a command interpreter on the way.
  std::vector<std::string> const argv = {"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b", "$(id)", "*", "\"",
                                         "x & y", "%PATH%", ""};
  TempDir dir;
  auto outcome = run::run_with_limit(argv, {}, dir.path, 10s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->stdout, "[a b][$(id)][*][\"][x & y][%PATH%][]");
}

TEST(Run, Failures) {
  TempDir dir;
  make_file(dir / "data.txt", fs::perms::owner_read | fs::perms::owner_write);
  ScopedEnv path("PATH", "/usr/bin:/bin");
  struct Case {
    std::vector<std::string> argv;
    fs::path folder;
    std::string error;
  } const cases[] = {
      {{}, dir.path, "Give the command as an argument list: the program first."},
      {{"no-such-program-kelvane"}, dir.path, "no-such-program-kelvane was not found in PATH."},
      {{"/nonexistent/tool"}, dir.path, "/nonexistent/tool is not there."},
      {{"bin/sh"}, dir.path, "Give the program as an absolute path, or a bare name found in PATH."},
      {{(dir / "data.txt").string()}, dir.path, "Could not start " + (dir / "data.txt").string() + ": Permission denied"},
      {{"/bin/sh", "-c", "true"}, dir / "nowhere", "Could not start /bin/sh: No such file or directory"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.error);
    auto outcome = run::run_with_limit(c.argv, {}, c.folder, 10s);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
  }
}

// With every descriptor this process may have in use, a command cannot start: the agent and the
// audit line are told why in a sentence, and nothing ran.
TEST(Run, ACommandThatCannotHaveItsDescriptorsSaysSo) {
  TempDir dir;
  std::vector<std::string> const argv = {"/bin/sh", "-c", "touch ran"};
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  int const lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit full = old;
  full.rlim_cur = static_cast<rlim_t>(lowest_free);  // no number is left below it
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
  auto outcome = run::run_with_limit(argv, {}, dir.path, 10s);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), run::OUT_OF_FILES);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(Run, BareNameRunsFromPath) {
  ScopedEnv path("PATH", "/usr/bin:/bin");
  std::vector<std::string> const argv = {"echo", "hello"};
  TempDir dir;
  auto outcome = run::run_with_limit(argv, {}, dir.path, 10s);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(outcome->stdout, "hello\n");
}

TEST(Run, ConcealedValuesAreHiddenInBothStreams) {
  std::string const secret = "hunter2-Secret-Value";
  std::string const plain = "visible-value-123";
  std::vector<CommandVar> const vars = {
      {"KVN_PASSWORD", platform::WipedString(secret), true},
      {"KVN_USER", platform::WipedString(plain), false},
      {"KVN_EMPTY", "", true},     // an empty concealed value hides nothing
      {"KVN_SHORT", "abc12", true},  // shorter than 6 bytes: never looked for
  };
  struct Case {
    char const* script;
    std::string out;
  } const cases[] = {
      {"echo \"$KVN_PASSWORD\"", std::string(MARKER) + "\n"},
      {"echo \"$KVN_PASSWORD\" >&2", ""},
      {"echo \"user=$KVN_USER\"", "user=" + plain + "\n"},
      // The base64 core is hidden; the last characters, which also depend on what follows, stay.
      {"printf %s \"$KVN_PASSWORD\" | base64", std::string(MARKER) + "WU=\n"},
      {"echo \"x$KVN_PASSWORD$KVN_PASSWORD\"", "x" + std::string(MARKER) + std::string(MARKER) + "\n"},
      {"echo \"$KVN_SHORT\"", "abc12\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.script);
    auto outcome = shell(c.script, vars);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->stdout, c.out);
    EXPECT_EQ(outcome->stdout.find("hunter2"), std::string::npos);
    EXPECT_EQ(outcome->stderr.find("hunter2"), std::string::npos);
  }
  auto on_stderr = shell("echo \"$KVN_PASSWORD\" >&2", vars);
  ASSERT_TRUE(on_stderr.has_value());
  EXPECT_EQ(on_stderr->stderr, std::string(MARKER) + "\n");
}

TEST(Run, ValueStraddlingTheCapIsHiddenWhole) {
  std::string const secret = "Zq9vLk2mXw7pRt4sBn6y";
  std::vector<CommandVar> const vars = {{"KVN_KEY", platform::WipedString(secret), true}};
  struct Case {
    std::size_t before;  // bytes written ahead of the value
    std::string tail;    // what follows them in the output
  } const cases[] = {
      {run::OUTPUT_CAP - 15, std::string(MARKER)},
      {run::OUTPUT_CAP - 1, std::string(MARKER)},
      {run::OUTPUT_CAP, ""},  // the value starts past the cap: nothing of it is kept
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.before);
    auto outcome = shell("head -c " + std::to_string(c.before) + " /dev/zero | tr '\\0' x; printf %s \"$KVN_KEY\"",
                         vars);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->truncated);
    EXPECT_EQ(outcome->stdout, std::string(c.before, 'x') + c.tail);
  }
}

TEST(Run, CutStreamKeepsWhatItsFirstBytesDecodeTo) {
  // 97 bytes: the cap falls inside the 2,112th copy, and the reader's extra bytes end inside a
  // later one, which must not show either.
  std::string const secret =
      "Kq7Zp2Lm9Xv4Rt8Bn3Wc6Yd1Hf5Gj0Ks7Qa2Ue9Io4Pz8Mx3Nv6Lb1Cr5Dt0Ey7Fw2Gh9Ji4Kl8Zm3Xn6Vo1Bp5Aq0Sr7Tu2W";
  ASSERT_EQ(secret.size(), 97u);
  std::vector<CommandVar> const vars = {{"KVN_KEY", platform::WipedString(secret), true}};
  std::string many_markers;
  for (std::size_t i = 0; i < run::OUTPUT_CAP / 97 + 1; ++i) many_markers += MARKER;
  std::string replacements;
  for (std::size_t i = 0; i < run::OUTPUT_CAP; ++i) replacements += "\uFFFD";
  struct Case {
    char const* why;
    std::string script;
    std::string out;
  } const cases[] = {
      {"copies of a long value, each hidden", "i=0; while [ $i -lt 3000 ]; do printf %s \"$KVN_KEY\"; i=$((i+1)); done",
       many_markers},
      // Each stray byte becomes three: the cap counts the bytes that came, not those of the text.
      {"bytes that are not UTF-8", "head -c 300000 /dev/zero | tr '\\0' '\\377'", replacements},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto outcome = shell(c.script, vars);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->truncated);
    EXPECT_EQ(outcome->stdout, c.out);
  }
}

TEST(Run, CharacterStraddlingTheCapIsDroppedWhole) {
  auto outcome = shell("head -c " + std::to_string(run::OUTPUT_CAP - 1) + " /dev/zero | tr '\\0' x; printf '\\303\\251'");
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_TRUE(outcome->truncated);
  EXPECT_EQ(outcome->stdout, std::string(run::OUTPUT_CAP - 1, 'x'));
}

TEST(Run, KillTreeIgnoresIdsOutsideAChildsGroup) {
  run::kill_tree(0);
  run::kill_tree(static_cast<uint32_t>(::getpgrp()));
  SUCCEED();
}

}  // namespace
}  // namespace kelvane::support
