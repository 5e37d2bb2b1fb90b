// Each program closes its memory to the user's other programs before any library's initialiser
// runs, those a program is made to preload among them: a library preloaded into it finds it no
// longer dumpable. The program built without the mark shows that the probe sees the difference.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

// The dumpable flag the preloaded probe found in the program ("0" or "1"), or what went wrong.
std::string dumpable_at_first_initialiser(std::string const& program) {
  char pattern[] = "/tmp/kelvane-early-mark-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return "no temporary folder";
  std::filesystem::path const folder = pattern;
  std::filesystem::path const out = folder / "dumpable";

  // A sanitized program wants its runtime first among the loaded libraries; the probe comes first.
  std::string asan_options = "ASAN_OPTIONS=";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view const entry = *e;
    if (entry.starts_with("ASAN_OPTIONS="))
      asan_options = std::string(entry) + ":";
    else if (!entry.starts_with("LD_PRELOAD="))
      env.emplace_back(entry);
  }
  env.push_back(asan_options + "verify_asan_link_order=0");
  env.push_back("LD_PRELOAD=" KELVANE_DUMPABLE_PROBE_LIBRARY);
  env.push_back("KELVANE_DUMPABLE_PROBE=" + out.string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = -1;
  int const spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  std::string found = "not started";
  if (spawned == 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ifstream in(out);
    found = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "the probe did not run";
  }
  std::filesystem::remove_all(folder);
  return found;
}

TEST(EarlyMark, NoLibraryInitialiserFindsAProgramDumpable) {
  struct Case {
    char const* program;
    char const* dumpable;
  } const cases[] = {
      {KELVANE_DESKTOP_PROGRAM, "0"},
      {KELVANE_MCP_PROGRAM, "0"},
      {KELVANE_HOOK_PROGRAM, "0"},
      {KELVANE_PLAIN_PROGRAM, "1"},  // no mark: the probe would see any program so
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(dumpable_at_first_initialiser(c.program), c.dumpable);
  }
}

}  // namespace
