// Running a helper program to its end with bytes on its standard input: both outputs, the exit
// code, the caps, the time limit, and a program that stops reading early.
#include "kelvane/platform/program_output.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "kelvane/support/run_marks.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ShellRun {
  std::vector<std::string> arguments;
  std::vector<platform::EnvVar> environment;
  platform::OutputRequest request;

  ShellRun(std::string script, std::string_view input, std::size_t cap = 1 << 20,
           std::chrono::milliseconds limit = 10'000ms)
      : arguments{"-c", std::move(script)} {
    request.program = "/bin/sh";
    request.arguments = arguments;
    request.environment = environment;
    request.working_folder = "/";
    request.input = input;
    request.output_cap = cap;
    request.error_cap = cap;
    request.time_limit = limit;
  }
};

TEST(ProgramOutput, InputOutputErrorAndExitCode) {
  // More than a pipe holds in each direction, so writing and reading must go on together.
  std::string const big(3 << 20, 'x');
  struct Case {
    std::string name, script;
    std::string_view input;
    int32_t exit_code;
    std::size_t out_size;
    std::string err;
  } const cases[] = {
      {"input echoed back", "cat", big, 0, big.size(), ""},
      {"input copied to both outputs", "tee /dev/stderr >/dev/null; exit 3", "line\n", 3, 0, "line\n"},
      {"no input: standard input is at its end at once", "cat; echo done >&2", "", 0, 0, "done\n"},
      {"input never read: the writing ends, the run does not", "echo early; exit 0", big, 0, 6, ""},
      {"a signal's end", "kill -TERM $$", "", 128 + SIGTERM, 0, ""},
  };
  // A program that stops reading must not end this process, whatever it does with SIGPIPE.
  auto const old_handler = std::signal(SIGPIPE, SIG_DFL);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ShellRun run(c.script, c.input, 4 << 20);
    auto result = platform::run_for_output(run.request);
    ASSERT_TRUE(result) << result.error().code;
    EXPECT_EQ(result->exit_code, c.exit_code);
    EXPECT_EQ(result->output.size(), c.out_size);
    EXPECT_EQ(result->error, c.err);
    EXPECT_FALSE(result->output_cut);
    EXPECT_FALSE(result->timed_out);
  }
  std::signal(SIGPIPE, old_handler);
}

TEST(ProgramOutput, OutputsBeyondTheirCapsAreDropped) {
  ShellRun run("head -c 5000 /dev/zero; head -c 7000 /dev/zero >&2", "", 4096);
  auto result = platform::run_for_output(run.request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output.size(), 4096u);
  EXPECT_TRUE(result->output_cut);
  EXPECT_EQ(result->error.size(), 4096u);
  EXPECT_EQ(result->exit_code, 0);
}

// A program that outlives its limit is ended with what it started, even when a descendant
// keeps the outputs open. The limit leaves the shell time to start and write on a machine
// running several times its core count.
TEST(ProgramOutput, TheTimeLimitEndsTheWholeGroup) {
  std::string const mark = support::new_run_mark();
  ShellRun run("sleep 30 & echo started; wait", "", 1 << 20, 3s);
  run.environment = {{std::string(support::RUN_MARK_NAME), platform::WipedString(mark)}};
  run.request.environment = run.environment;
  auto const started = std::chrono::steady_clock::now();
  auto result = platform::run_for_output(run.request);
  auto const took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->output, "started\n");
  EXPECT_LT(took, 15s);  // half the sleep it would have waited for
  EXPECT_EQ(support::processes_marked(mark), std::vector<pid_t>{});
  support::kill_marked(mark);
}

TEST(ProgramOutput, AProgramThatCannotStart) {
  TempDir dir;
  fs::path const garbage = dir / "not-a-program";
  std::ofstream(garbage) << "\x7f" "ELF but not really";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    fs::path program;
    int code;
  } const cases[] = {
      {garbage, ENOEXEC},
      {dir / "missing", ENOENT},
      {"relative/program", EINVAL},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.program);
    ShellRun run("", "input");
    run.request.program = c.program;
    auto result = platform::run_for_output(run.request);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().started);
    EXPECT_EQ(result.error().code, c.code);
  }
}

}  // namespace
}  // namespace kelvane::support
