// The program's entry: single instance, start-up, the event loop, and the end of the process.
#pragma once
#include <span>
#include <string>

namespace kelvane::main {

// Runs kelvane with its command-line arguments (without the program name). Returns only when
// another instance runs (0) or start-up failed (1); otherwise the process ends inside, with
// _exit once the loop is over.
int run(std::span<std::string const> args);

}  // namespace kelvane::main
