// The limit of open files: the desktop raises its soft limit to its hard limit, and the
// programs it starts begin with the soft limit it started with. In a program of its own, since
// the limit is the whole process's.
#include "kelvane/platform/open_files.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "kelvane/platform/program_output.hpp"

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

// What `ulimit -n` says in a program started as every command is.
std::string limit_of_a_started_program() {
  std::vector<std::string> const arguments{"-c", "ulimit -n"};
  platform::OutputRequest request;
  request.program = "/bin/sh";
  request.arguments = arguments;
  request.working_folder = "/";
  request.output_cap = 1024;
  request.error_cap = 1024;
  request.time_limit = 20'000ms;
  auto result = platform::run_for_output(request);
  if (!result) return "(did not run)";
  return result->output;
}

TEST(OpenFiles, TheSoftLimitIsRaisedAndStartedProgramsGetTheOldOne) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max <= 256) GTEST_SKIP() << "a hard limit of " << limit.rlim_max << " leaves nothing to raise";
  // A soft limit below the hard one, as a desktop session starts a program with.
  limit.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(platform::starting_open_file_limit(), std::nullopt);
  EXPECT_EQ(limit_of_a_started_program(), "256\n");

  auto raised = platform::raise_open_file_limit();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(*raised, (platform::OpenFileLimit{limit.rlim_max, limit.rlim_max}));
  EXPECT_EQ(platform::open_file_limit(), *raised);
  EXPECT_EQ(platform::starting_open_file_limit(), 256u);
  EXPECT_EQ(limit_of_a_started_program(), "256\n");

  // Raising again keeps what the process started with.
  EXPECT_EQ(platform::raise_open_file_limit(), *raised);
  EXPECT_EQ(platform::starting_open_file_limit(), 256u);
}

}  // namespace
}  // namespace kelvane::support
