// kelvane: the desktop program.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kelvane/desktop/startup.hpp"
#include "kelvane/platform/memory_privacy.hpp"

// Before the initialiser of any library, and long before a secret is read (memory_privacy.hpp).
[[gnu::used, gnu::section(".preinit_array")]] static auto* const close_memory_first =
    &kelvane::platform::close_memory_at_load;

int main(int argc, char** argv) {
  // Before anything holds a secret: no other program of the user reads this process's memory.
  if (auto closed = kelvane::platform::close_memory_to_other_programs(); !closed)
    std::fprintf(stderr, "kelvane: other programs could not be kept out of this process's memory: %s\n",
                 std::strerror(closed.error()));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  kelvane::main::run(args);
}
