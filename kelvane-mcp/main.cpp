// kelvane-mcp: the MCP server an AI client starts, and the pair command.
#include <csignal>
#include <string>
#include <vector>

#include "kelvane/mcp/command_line.hpp"

int main(int argc, char** argv) {
  // A client that goes away while an answer is written must end the server with its exit code,
  // not kill it with a signal; socket writes already go out without one.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelvane::mcp::main(args);
}
