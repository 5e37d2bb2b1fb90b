// kelvane-hook: started by a coding agent's hook for every tool use, or with --offer to offer a
// new item to the vault.
#include <csignal>
#include <string>
#include <vector>

#include "kelvane/hook/hook.hpp"

int main(int argc, char** argv) {
  // A desktop or a reader that went away must never end the hook with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelvane::hook::main(args);
}
