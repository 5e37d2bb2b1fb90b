// kelvane-mcp: the MCP server an AI client starts, and the pair command.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelvane/mcp/command_line.hpp"
#include "kelvane/platform/memory_privacy.hpp"

// Before the initialiser of any library, and long before a secret is read (memory_privacy.hpp).
[[gnu::used, gnu::section(".preinit_array")]] static auto* const close_memory_first =
    &kelvane::platform::close_memory_at_load;

int main(int argc, char** argv) {
  // Before the client key is read: no other program of the user reads this process's memory.
  if (auto closed = kelvane::platform::close_memory_to_other_programs(); !closed)
    std::fprintf(stderr, "kelvane-mcp: other programs could not be kept out of this process's memory: %s\n",
                 std::strerror(closed.error()));
  // A client that goes away while an answer is written must end the server with its exit code,
  // not kill it with a signal; socket writes already go out without one.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelvane::mcp::main(args);
}
