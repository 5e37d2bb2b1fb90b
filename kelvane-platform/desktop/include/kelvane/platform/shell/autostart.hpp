// Starting at sign-in: the XDG autostart file $XDG_CONFIG_HOME/autostart/kelvane.desktop
// (~/.config/autostart when the variable is unset or not an absolute path), which desktops
// run when the person signs in. It starts the program hidden: its path, quoted, then
// "--background".
//
// The Exec line is quoted and escaped as desktops read a desktop entry's Exec key: the path is one
// double-quoted argument, in which '"', '`', '$' and '\' get a backslash; then the string
// escapes of the file format double every backslash; and "%" is written "%%" so that no part
// of the path reads as a field code. A path that the format cannot hold is refused: one with a
// line feed or another control character, one that is not UTF-8, one that is not absolute.
//
// A program that runs from a CMake build folder (an ancestor folder holds CMakeCache.txt) is
// a developer's build: turning autostart on for it writes nothing and leaves an existing file
// alone, so testing a build never changes what starts at sign-in. Turning it off removes the
// file as always.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "kelvane/platform/files.hpp"

namespace kelvane::platform::shell {

enum class AutostartErrorKind : uint8_t {
  NoConfigFolder,  // neither XDG_CONFIG_HOME nor HOME names a folder
  NoProgramPath,   // the running program's path cannot be read
  UnusablePath,    // the program's path cannot be written in a desktop entry
  File,            // the folder or file could not be made or removed
};

struct [[nodiscard]] AutostartError {
  AutostartErrorKind kind = AutostartErrorKind::File;
  FileError file{};  // for File
};

enum class AutostartOutcome : uint8_t {
  Written,
  Removed,
  NothingToRemove,
  SkippedBuildFolder,  // turned on for a program in a build folder: nothing written or removed
};

// The autostart file's path from the environment; none without XDG_CONFIG_HOME or HOME.
std::optional<std::filesystem::path> autostart_file_path();

// The running program's full path (/proc/self/exe).
std::optional<std::filesystem::path> running_program_path();

// The Exec value for the program, "--background" included; UnusablePath when the path cannot
// be written.
[[nodiscard]] std::expected<std::string, AutostartError> autostart_exec_line(std::filesystem::path const& program);

// The whole desktop entry.
[[nodiscard]] std::expected<std::string, AutostartError> autostart_entry(std::filesystem::path const& program);

// Whether the program lies inside a CMake build folder.
bool inside_build_folder(std::filesystem::path const& program);

// Whether turning autostart on would register a program, so the settings can show what it
// really does: not for a program in a build folder, nor where no folder or path can be had.
enum class AutostartAvailability : uint8_t { Available, BuildFolder, Unavailable };
AutostartAvailability autostart_availability(std::optional<std::filesystem::path> const& program,
                                             std::optional<std::filesystem::path> const& file);
// The same for the running program and the file the environment names.
AutostartAvailability autostart_availability();

// Writes (atomically, 0600) or removes the autostart file for the program.
[[nodiscard]] std::expected<AutostartOutcome, AutostartError> set_autostart(bool enable,
                                                                            std::filesystem::path const& program,
                                                                            std::filesystem::path const& file);

// The same for the running program and the file the environment names.
[[nodiscard]] std::expected<AutostartOutcome, AutostartError> set_autostart(bool enable);

}  // namespace kelvane::platform::shell
