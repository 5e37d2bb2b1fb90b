// Handing an address to the system's browser: the stand-in for rundll32 with url.dll is
// xdg-open, started with the address as its one argument, found in the absolute folders of
// PATH, with standard input, output and error connected to /dev/null and this process's own
// environment (so BROWSER and the desktop's settings reach it). The caller decides what the
// address may be; this only starts the opener.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kelvane/platform/process.hpp"

namespace kelvane::platform {

// The first regular, executable file of that name in the absolute entries of PATH (empty and
// relative entries, which would mean the working folder, are skipped); none when there is none.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The started opener, or an errno (ENOENT when no xdg-open is installed).
[[nodiscard]] std::expected<ChildProcess, int> start_url_opener(std::string_view url);

}  // namespace kelvane::platform
