#include "kelvane/platform/shell/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "kelvane/support/temp_dir.hpp"

namespace kelvane::platform::shell {
namespace {

using support::ScopedEnv;
using support::TempDir;

std::string read_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads an Exec value back into its arguments the way a desktop reads a desktop
// entry's Exec key: the string escapes of the file format, then the field codes ("%%" is "%"),
// then the quoting of the arguments.
std::vector<std::string> read_exec(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char const next = value[++i];
      unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      unescaped += value[i];
    }
  }
  std::string expanded;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    if (unescaped[i] == '%') {
      if (i + 1 < unescaped.size() && unescaped[i + 1] == '%') expanded += '%';
      ++i;  // any other field code is dropped: this entry must hold none
    } else {
      expanded += unescaped[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < expanded.size(); ++i) {
    char const c = expanded[i];
    if (quoted) {
      if (c == '\\' && i + 1 < expanded.size() && std::string_view("\"`$\\").find(expanded[i + 1]) != std::string_view::npos)
        current += expanded[++i];
      else if (c == '"')
        quoted = false;
      else
        current += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) arguments.push_back(std::exchange(current, {}));
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

TEST(Autostart, ExecLineQuotesAndEscapes) {
  struct Case {
    std::string path;
    std::string exec;
  } const cases[] = {
      {"/usr/bin/kelvane", R"("/usr/bin/kelvane" --background)"},
      {"/opt/My Apps/kelvane", R"("/opt/My Apps/kelvane" --background)"},
      {R"(/opt/a"b/kelvane)", R"("/opt/a\\"b/kelvane" --background)"},
      {"/opt/$HOME/kelvane", R"("/opt/\\$HOME/kelvane" --background)"},
      {"/opt/100%/kelvane", R"("/opt/100%%/kelvane" --background)"},
      {"/opt/%f/kelvane", R"("/opt/%%f/kelvane" --background)"},  // never a field code
      {"/opt/`id`/kelvane", R"("/opt/\\`id\\`/kelvane" --background)"},
      {R"(/opt/back\slash/kelvane)", R"("/opt/back\\\\slash/kelvane" --background)"},
      {"/opt/it's; rm -rf ~ &/kelvane", R"("/opt/it's; rm -rf ~ &/kelvane" --background)"},
      {"/home/zo\xC3\xAB/kelvane", "\"/home/zo\xC3\xAB/kelvane\" --background"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.path);
    auto exec = autostart_exec_line(c.path);
    ASSERT_TRUE(exec.has_value());
    EXPECT_EQ(*exec, c.exec);
    // A desktop reading it back gets the path as one argument, then the option.
    EXPECT_EQ(read_exec(*exec), (std::vector<std::string>{c.path, "--background"}));
  }
}

TEST(Autostart, PathsAnEntryCannotHoldAreRefused) {
  std::string const cases[] = {
      "/opt/line\nfeed/kelvane",
      "/opt/carriage\rreturn/kelvane",
      "/opt/tab\there/kelvane",
      std::string("/opt/nul\0byte/kelvane", 21),
      "/opt/delete\x7F/kelvane",
      "/opt/\xFF\xFE/kelvane",  // not UTF-8
      "kelvane",                // not absolute
      "",
  };
  for (auto const& path : cases) {
    SCOPED_TRACE(path);
    auto exec = autostart_exec_line(path);
    ASSERT_FALSE(exec.has_value());
    EXPECT_EQ(exec.error().kind, AutostartErrorKind::UnusablePath);
  }
}

TEST(Autostart, TheFileFollowsTheEnvironment) {
  TempDir home;
  struct Case {
    std::optional<std::string> config;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;
  } const cases[] = {
      {(home / "cfg").string(), (home / "h").string(), home / "cfg" / "autostart" / "kelvane.desktop"},
      {std::nullopt, (home / "h").string(), home / "h" / ".config" / "autostart" / "kelvane.desktop"},
      {"", (home / "h").string(), home / "h" / ".config" / "autostart" / "kelvane.desktop"},
      {"relative/cfg", (home / "h").string(), home / "h" / ".config" / "autostart" / "kelvane.desktop"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (auto const& c : cases) {
    ScopedEnv config("XDG_CONFIG_HOME", c.config);
    ScopedEnv home_env("HOME", c.home);
    EXPECT_EQ(autostart_file_path(), c.expected);
  }
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  auto nowhere = set_autostart(true);
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().kind, AutostartErrorKind::NoConfigFolder);
}

TEST(Autostart, WrittenPrivatelyAndRemoved) {
  TempDir dir;
  auto const file = dir / "config" / "autostart" / "kelvane.desktop";
  std::filesystem::path const program = "/opt/Kelvane Apps/100% \"real\"/$bin/kelvane";
  auto written = set_autostart(true, program, file);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, AutostartOutcome::Written);
  EXPECT_EQ(read_text(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kelvane\n"
            "Exec=\"/opt/Kelvane Apps/100%% \\\\\"real\\\\\"/\\\\$bin/kelvane\" --background\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(support::mode_of(file), 0600u);
  EXPECT_EQ(support::mode_of(file.parent_path()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / ".kelvane.desktop.tmp"));

  // Moved program: the next start writes the new path over the old.
  ASSERT_TRUE(set_autostart(true, "/usr/bin/kelvane", file).has_value());
  EXPECT_NE(read_text(file).find("Exec=\"/usr/bin/kelvane\" --background\n"), std::string::npos);

  // A path the entry cannot hold changes nothing.
  auto refused = set_autostart(true, "/opt/bad\npath/kelvane", file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(read_text(file).find("/usr/bin/kelvane"), std::string::npos);

  EXPECT_EQ(set_autostart(false, "/usr/bin/kelvane", file), AutostartOutcome::Removed);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(set_autostart(false, "/usr/bin/kelvane", file), AutostartOutcome::NothingToRemove);
}

TEST(Autostart, ABuildFolderProgramNeverStartsAtSignIn) {
  TempDir dir;
  auto const file = dir / "autostart" / "kelvane.desktop";
  std::filesystem::create_directories(dir / "src" / "build" / "kelvane-desktop");
  std::ofstream(dir / "src" / "build" / "CMakeCache.txt") << "# CMake cache\n";
  auto const built = dir / "src" / "build" / "kelvane-desktop" / "kelvane";
  EXPECT_TRUE(inside_build_folder(built));
  EXPECT_FALSE(inside_build_folder("/usr/bin/kelvane"));

  ASSERT_TRUE(set_autostart(true, "/usr/bin/kelvane", file).has_value());
  std::string const installed = read_text(file);
  EXPECT_EQ(set_autostart(true, built, file), AutostartOutcome::SkippedBuildFolder);
  EXPECT_EQ(read_text(file), installed);  // left as it was
  EXPECT_EQ(set_autostart(false, built, file), AutostartOutcome::Removed);  // off works as always
  EXPECT_EQ(set_autostart(true, built, file), AutostartOutcome::SkippedBuildFolder);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Autostart, WhatTurningItOnWouldDo) {
  TempDir dir;
  std::filesystem::create_directories(dir / "build" / "kelvane-desktop");
  std::ofstream(dir / "build" / "CMakeCache.txt") << "# CMake cache\n";
  auto const file = dir / "autostart" / "kelvane.desktop";
  struct Case {
    std::optional<std::filesystem::path> program;
    std::optional<std::filesystem::path> file;
    AutostartAvailability expected;
  } const cases[] = {
      {"/usr/bin/kelvane", file, AutostartAvailability::Available},
      {dir / "build" / "kelvane-desktop" / "kelvane", file, AutostartAvailability::BuildFolder},
      {"/opt/bad\npath/kelvane", file, AutostartAvailability::Unavailable},  // the entry cannot hold it
      {"/usr/bin/kelvane", std::nullopt, AutostartAvailability::Unavailable},  // no HOME, no XDG_CONFIG_HOME
      {std::nullopt, file, AutostartAvailability::Unavailable},                // the program's path is unknown
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.program.value_or("(none)").string());
    EXPECT_EQ(autostart_availability(c.program, c.file), c.expected);
  }
  // The tests run from the build folder.
  ScopedEnv config("XDG_CONFIG_HOME", dir.path.string());
  EXPECT_EQ(autostart_availability(), AutostartAvailability::BuildFolder);
}

TEST(Autostart, TheRunningProgram) {
  auto program = running_program_path();
  ASSERT_TRUE(program.has_value());
  EXPECT_TRUE(program->is_absolute());
  EXPECT_EQ(program->filename(), "kelvane-platform-desktop-autostart_test");
  // The tests run from the build folder, so turning autostart on here writes nothing.
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path.string());
  EXPECT_EQ(set_autostart(true), AutostartOutcome::SkippedBuildFolder);
  EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "kelvane.desktop"));
  EXPECT_EQ(set_autostart(false), AutostartOutcome::NothingToRemove);
}

}  // namespace
}  // namespace kelvane::platform::shell
