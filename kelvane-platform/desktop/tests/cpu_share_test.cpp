// What a user may set of the desktop's share of the processors is read like a lowered priority: a
// control group of the desktop's (its own or one above it) given a lower weight, a quota, the idle
// setting, or throttled since the last reading, and its threads' affinity narrowed, each count as
// a time the watch could not look. The control groups are read from files laid out as the
// unified hierarchy lays them out (a test cannot write the real ones); the affinity is the test
// thread's own.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../src/shell_state.hpp"

namespace kelvane::platform::shell {
namespace {

namespace fs = std::filesystem;

class CpuShareFiles : public testing::Test {
 protected:
  void SetUp() override {
    mount_ = fs::temp_directory_path() / ("kelvane-cgroup-" + std::to_string(::getpid()));
    fs::remove_all(mount_);
    for (char const* group : {"/user.slice/app.slice/kelvane.scope", "/user.slice/other.scope"})
      fs::create_directories(mount_.string() + group);
  }
  void TearDown() override { fs::remove_all(mount_); }

  void write(std::string const& group, char const* file, std::string const& text) {
    std::ofstream(mount_.string() + group + "/" + file) << text << "\n";
  }
  // Every level as an unlimited group of the default weight.
  void lay_out_defaults() {
    for (char const* group : {"/user.slice", "/user.slice/app.slice", "/user.slice/app.slice/kelvane.scope"}) {
      write(group, "cpu.weight", "100");
      write(group, "cpu.max", "max 100000");
      write(group, "cpu.idle", "0");
      write(group, "cpu.stat", "usage_usec 1000\nnr_periods 0\nnr_throttled 0\nthrottled_usec 0");
    }
  }
  std::vector<std::string> levels(char const* group = "/user.slice/app.slice/kelvane.scope") {
    return cgroup_levels(mount_.string(), group);
  }

  fs::path mount_;
};

TEST_F(CpuShareFiles, TheLevelsRunFromTheDesktopsGroupUpToTheMount) {
  std::string const m = mount_.string();
  EXPECT_EQ(levels(), (std::vector<std::string>{m + "/user.slice/app.slice/kelvane.scope", m + "/user.slice/app.slice",
                                                m + "/user.slice"}));
  EXPECT_TRUE(levels("/").empty()) << "the root group has none of the files";
}

// Each change made to the files between two readings, as a program of the owner's session may
// make it to the groups delegated to the session.
TEST_F(CpuShareFiles, ASmallerShareSinceTheLastReadingCounts) {
  struct Change {
    char const* group;
    char const* file;
    char const* text;
  };
  struct Case {
    char const* how;
    std::vector<Change> before;  // after the defaults, before the first reading
    std::vector<Change> between;
    bool lowered;
  } const cases[] = {
      {"nothing changed", {}, {}, false},
      {"the desktop's own weight lowered", {}, {{"/user.slice/app.slice/kelvane.scope", "cpu.weight", "1"}}, true},
      {"a weight above it lowered", {}, {{"/user.slice/app.slice", "cpu.weight", "10"}}, true},
      {"the weight raised", {}, {{"/user.slice/app.slice/kelvane.scope", "cpu.weight", "500"}}, false},
      {"a quota set", {}, {{"/user.slice/app.slice/kelvane.scope", "cpu.max", "5000 100000"}}, true},
      {"a quota set above it", {}, {{"/user.slice", "cpu.max", "20000 100000"}}, true},
      {"a quota narrowed",
       {{"/user.slice/app.slice/kelvane.scope", "cpu.max", "50000 100000"}},
       {{"/user.slice/app.slice/kelvane.scope", "cpu.max", "50000 1000000"}},
       true},
      {"a quota widened",
       {{"/user.slice/app.slice/kelvane.scope", "cpu.max", "50000 100000"}},
       {{"/user.slice/app.slice/kelvane.scope", "cpu.max", "max 100000"}},
       false},
      {"the group set idle", {}, {{"/user.slice/app.slice/kelvane.scope", "cpu.idle", "1"}}, true},
      {"throttled since, under a quota",
       {{"/user.slice/app.slice", "cpu.max", "50000 100000"},
        {"/user.slice/app.slice", "cpu.stat", "usage_usec 9\nnr_periods 40\nnr_throttled 3\nthrottled_usec 900"}},
       {{"/user.slice/app.slice", "cpu.stat", "usage_usec 9\nnr_periods 41\nnr_throttled 4\nthrottled_usec 990"}},
       true},
      {"under a quota, not throttled since",
       {{"/user.slice/app.slice", "cpu.max", "50000 100000"},
        {"/user.slice/app.slice", "cpu.stat", "usage_usec 9\nnr_periods 40\nnr_throttled 3\nthrottled_usec 900"}},
       {{"/user.slice/app.slice", "cpu.stat", "usage_usec 19\nnr_periods 41\nnr_throttled 3\nthrottled_usec 900"}},
       false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    lay_out_defaults();
    for (Change const& change : c.before) write(change.group, change.file, change.text);
    CpuShare share;
    EXPECT_FALSE(cpu_share_lowered(share, levels())) << "the first reading counted";
    EXPECT_FALSE(cpu_share_lowered(share, levels())) << "a reading of the same files counted";
    for (Change const& change : c.between) write(change.group, change.file, change.text);
    EXPECT_EQ(cpu_share_lowered(share, levels()), c.lowered);
    EXPECT_FALSE(cpu_share_lowered(share, levels())) << "a share that stayed lowered counted again";
  }
}

// The files are read through descriptors kept from one reading to the next: a file taken away
// and made anew between two readings (a controller turned off and on again) is the one read.
TEST_F(CpuShareFiles, AFileMadeAnewIsTheOneRead) {
  struct Case {
    char const* how;
    char const* weight;
    bool lowered;
  } const cases[] = {
      {"made anew with a lower weight", "1", true},
      {"made anew with the same weight", "100", false},
  };
  std::string const own = "/user.slice/app.slice/kelvane.scope";
  for (Case const& c : cases) {
    SCOPED_TRACE(c.how);
    lay_out_defaults();
    CpuShare share;
    EXPECT_FALSE(cpu_share_lowered(share, levels()));
    fs::remove(mount_.string() + own + "/cpu.weight");
    write(own, "cpu.weight", c.weight);
    EXPECT_EQ(cpu_share_lowered(share, levels()), c.lowered);
  }
}

// A group list longer than one read's buffer (a hybrid layout with long names, the unified
// hierarchy's line last) is read whole through the kept descriptor, and read again after a move.
TEST_F(CpuShareFiles, ALongGroupListIsReadWhole) {
  std::string const path = mount_.string() + "/cgroup";
  auto const list = [](std::string const& own) {
    std::string text;
    for (int hierarchy = 12; hierarchy >= 1; --hierarchy)
      text += std::to_string(hierarchy) + ":controller" + std::to_string(hierarchy) + ":/user.slice/user-1000.slice/" +
              std::string(120, 'a') + ".scope\n";
    return text + "0::" + own + "\n";
  };
  std::ofstream(path) << list("/user.slice/app.slice/kelvane.scope");
  KeptFile file(path);
  std::optional<std::string> text = read_kept(file);
  ASSERT_TRUE(text.has_value());
  ASSERT_GT(text->size(), 1024u);
  EXPECT_EQ(own_cgroup(*text), "/user.slice/app.slice/kelvane.scope");
  {
    std::ofstream rewritten(path, std::ios::in | std::ios::out);
    rewritten << list("/user.slice/app.slice/other.scope");
  }
  text = read_kept(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(own_cgroup(*text), "/user.slice/app.slice/other.scope");
}

// Moved to another group, the desktop's share is set anew.
TEST_F(CpuShareFiles, AMoveToAnotherGroupCounts) {
  lay_out_defaults();
  CpuShare share;
  EXPECT_FALSE(cpu_share_lowered(share, levels()));
  EXPECT_TRUE(cpu_share_lowered(share, levels("/user.slice/other.scope")));
}

// Where the files are not there (the older hierarchy, a container without the unified one, a
// group without the cpu controller), nothing is read and nothing counts.
TEST_F(CpuShareFiles, WithoutTheFilesNothingIsRead) {
  CpuShare share;
  EXPECT_FALSE(cpu_share_lowered(share, levels()));
  EXPECT_FALSE(cpu_share_lowered(share, levels()));
  for (CpuGroupLevel const& level : share.levels) {
    EXPECT_FALSE(level.weight.has_value()) << level.dir;
    EXPECT_FALSE(level.limited) << level.dir;
    EXPECT_FALSE(level.throttled.has_value()) << level.dir;
  }
  CpuShare none;
  EXPECT_FALSE(cpu_share_lowered(none, {})) << "no group of the unified hierarchy";
  EXPECT_FALSE(cpu_share_lowered(none, {}));
}

// A program that narrows the processors a thread of the desktop may run on (to one core full of
// busy threads, say) holds it back: the next reading counts it, once. On a thread of its own,
// whose affinity the test may narrow.
TEST(CpuShare, ANarrowedAffinityIsAnInterruption) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "this machine lets the test run on one processor only";
  std::thread([&] {
    std::optional<int> last;
    EXPECT_FALSE(affinity_narrowed(last, 0)) << "the first reading counted";
    uint64_t const before = interruptions_so_far();
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_TRUE(affinity_narrowed(last, 0));
    EXPECT_FALSE(affinity_narrowed(last, 0)) << "an affinity that stayed narrowed counted again";
    uint64_t const after = interruptions_so_far();
    EXPECT_GT(after, before) << "the watch's reading missed the narrowed affinity";
    EXPECT_EQ(interruptions_so_far(), after);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_FALSE(affinity_narrowed(last, 0)) << "an affinity made wider counted";
  }).join();
}

}  // namespace
}  // namespace kelvane::platform::shell
