// A program built without the hardening options, so the check of the built programs can show
// that it tells one apart.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  char line[64];
  std::snprintf(line, sizeof line, "%s", argc > 1 ? argv[1] : "plain");
  std::puts(line);
  return static_cast<int>(std::strlen(line)) == 0;
}
