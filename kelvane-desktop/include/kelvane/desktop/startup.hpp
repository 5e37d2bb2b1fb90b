// The program's entry: single instance, start-up, the event loop, and the end of the process.
#pragma once
#include <span>
#include <string>

namespace kelvane::main {

// Runs kelvane with its command-line arguments (without the program name). Never returns: the
// process ends with _exit, with 0 when another instance runs or the loop ended, 1 when start-up
// failed.
[[noreturn]] void run(std::span<std::string const> args);

}  // namespace kelvane::main
