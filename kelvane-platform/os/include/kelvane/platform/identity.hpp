// Who is at the other end and where this computer is: the program of a process, the account
// and host names, and the default gateway. These are the raw readings of the system, bytes
// as the kernel gives them; the agent services turn them into texts by their own rules.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

// The full path of a process's program (the target of /proc/<pid>/exe, " (deleted)" included
// when the file is gone). None for pid 0, a process that has ended, one this user may not look
// at, or a path longer than PATH_MAX.
std::optional<std::string> process_image_path(uint32_t pid);

// The name the kernel shows every user for a process (/proc/<pid>/comm: its program's file name
// as it was started, cut to 15 bytes, or what the process set since). Readable also for a
// process that hides its program's path, as one does that closed its memory to other programs.
// None for pid 0 or a process that has ended.
std::optional<std::string> process_name(uint32_t pid);

// The name of the effective user in the password database; none when it has no entry.
std::optional<std::string> account_name();

// The host name (gethostname); none when it cannot be read or is empty.
std::optional<std::string> host_name();

// The IPv4 next hop of the default route, as four decimal numbers joined by dots: among the
// routes that are up with destination and mask 0.0.0.0, the one with the lowest metric, the
// earlier one on a tie. None when there is no such route or the table cannot be read.
std::optional<std::string> default_gateway();

// The same choice over the text of /proc/net/route.
std::optional<std::string> default_gateway_in(std::string_view route_table);

}  // namespace kelvane::platform
