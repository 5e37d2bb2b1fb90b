// kelvane: the desktop program.
#include <string>
#include <vector>

#include "kelvane/desktop/startup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  kelvane::main::run(args);
}
