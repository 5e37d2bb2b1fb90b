#include "kelvane/platform/shell/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <span>
#include <system_error>

#include "utf8.hpp"

namespace kelvane::platform::shell {

namespace {

namespace fs = std::filesystem;

std::unexpected<AutostartError> fail(AutostartErrorKind kind) { return std::unexpected(AutostartError{kind, {}}); }
std::unexpected<AutostartError> file_fail(FileError error) {
  return std::unexpected(AutostartError{AutostartErrorKind::File, error});
}

// A desktop entry is UTF-8 text of one line per key; a path outside that cannot be written.
bool writable_in_entry(std::string const& path) {
  std::span<uint8_t const> const bytes(reinterpret_cast<uint8_t const*>(path.data()), path.size());
  bool control = false;
  bool const utf8 = utf8::each_code_point(bytes, [&](uint32_t cp) { control = control || cp < 0x20 || cp == 0x7F; });
  return utf8 && !control;
}

std::optional<fs::path> absolute_from(char const* variable) {
  char const* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  // The base-directory rules ignore a relative value.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<fs::path> autostart_file_path() {
  if (auto config = absolute_from("XDG_CONFIG_HOME")) return *config / "autostart" / "kelvane.desktop";
  if (auto home = absolute_from("HOME")) return *home / ".config" / "autostart" / "kelvane.desktop";
  return std::nullopt;
}

std::optional<fs::path> running_program_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::expected<std::string, AutostartError> autostart_exec_line(fs::path const& program) {
  std::string const& path = program.native();
  if (!program.is_absolute() || !writable_in_entry(path)) return fail(AutostartErrorKind::UnusablePath);
  // Inside the quotes these four take a backslash; then every backslash of the value is
  // doubled by the file format's string escapes, and "%" is doubled so it is no field code.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string line;
  for (char c : quoted) {
    if (c == '\\')
      line += "\\\\";
    else if (c == '%')
      line += "%%";
    else
      line += c;
  }
  return line + " --background";
}

std::expected<std::string, AutostartError> autostart_entry(fs::path const& program) {
  auto exec = autostart_exec_line(program);
  if (!exec) return std::unexpected(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kelvane\n"
         "Exec=" + *exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool inside_build_folder(fs::path const& program) {
  std::error_code error;
  for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (fs::exists(folder / "CMakeCache.txt", error)) return true;
    if (folder == folder.root_path()) break;
  }
  return false;
}

AutostartAvailability autostart_availability(std::optional<fs::path> const& program,
                                             std::optional<fs::path> const& file) {
  if (!program || !file || !autostart_exec_line(*program)) return AutostartAvailability::Unavailable;
  return inside_build_folder(*program) ? AutostartAvailability::BuildFolder : AutostartAvailability::Available;
}

AutostartAvailability autostart_availability() {
  return autostart_availability(running_program_path(), autostart_file_path());
}

std::expected<AutostartOutcome, AutostartError> set_autostart(bool enable, fs::path const& program,
                                                              fs::path const& file) {
  if (!enable) {
    auto removed = remove_file(file);
    if (removed) return AutostartOutcome::Removed;
    if (removed.error().code == ENOENT) return AutostartOutcome::NothingToRemove;
    return file_fail(removed.error());
  }
  auto entry = autostart_entry(program);
  if (!entry) return std::unexpected(entry.error());
  if (inside_build_folder(program)) return AutostartOutcome::SkippedBuildFolder;
  fs::path const folder = parent_folder(file);
  if (auto made = make_folders(folder); !made) return file_fail(made.error());
  std::span<uint8_t const> const bytes(reinterpret_cast<uint8_t const*>(entry->data()), entry->size());
  // A name the desktop's autostart scan skips, should a failure leave it behind.
  if (auto written = replace_file(file, folder / ".kelvane.desktop.tmp", bytes, Flush::Yes); !written)
    return file_fail(written.error());
  return AutostartOutcome::Written;
}

std::expected<AutostartOutcome, AutostartError> set_autostart(bool enable) {
  auto file = autostart_file_path();
  if (!file) return fail(AutostartErrorKind::NoConfigFolder);
  auto program = running_program_path();
  if (!program && enable) return fail(AutostartErrorKind::NoProgramPath);
  return set_autostart(enable, program.value_or(fs::path{}), *file);
}

}  // namespace kelvane::platform::shell
