// kelvane-hook: started by a coding agent's hook for every tool use, or with --offer to offer a
// new item to the vault.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "kelvane/hook/hook.hpp"
#include "kelvane/platform/memory_privacy.hpp"

// The hook lets no exception escape; should the runtime still end it, a plain abort will do.
// Naming the handler here keeps the runtime's verbose one, and the name demangler with its
// tables of addresses, out of the program, which the loader would patch on every start.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = std::abort;
}

// Before the initialiser of any library, and long before a secret is read (memory_privacy.hpp).
[[gnu::used, gnu::section(".preinit_array")]] static auto* const close_memory_first =
    &kelvane::platform::close_memory_at_load;

int main(int argc, char** argv) {
  // Before the client key, a source key or an offered secret is read: no other program of the
  // user reads this process's memory. The hook says nothing in hook mode, so a failure is not
  // reported; the run goes on as it would have before.
  (void)kelvane::platform::close_memory_to_other_programs();
  // A desktop or a reader that went away must never end the hook with a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelvane::hook::main(args);
}
