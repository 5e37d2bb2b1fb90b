// A temporary folder that is removed with everything in it when the test ends, an environment
// variable set for the length of a scope, and the mode bits of a file. Tests that touch HOME,
// XDG_STATE_HOME or KELVANE_HOME point them at a TempDir, never at the real home.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane::support {

struct TempDir {
  std::filesystem::path path;

  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have left a folder we cannot enter; open it again so it can be removed.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    for (auto const& entry : std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ignored))
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(TempDir const&) = delete;
  TempDir& operator=(TempDir const&) = delete;

  std::filesystem::path operator/(std::filesystem::path const& child) const { return path / child; }
};

// The permission bits of what is at the path (a link itself, not its target); 0xFFFF when
// nothing is there.
inline unsigned mode_of(std::filesystem::path const& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// Sets (or with nullopt removes) an environment variable and restores the old state on exit.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;

  ScopedEnv(std::string variable, std::optional<std::string> value) : name(std::move(variable)) {
    if (char const* current = std::getenv(name.c_str())) old = current;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ScopedEnv(ScopedEnv const&) = delete;
  ScopedEnv& operator=(ScopedEnv const&) = delete;
};

}  // namespace kelvane::support
