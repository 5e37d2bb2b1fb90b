// Preloaded into a program by the early-mark test: its initialiser runs before the program's
// own and after the program's .preinit_array, as any library's does. It writes whether the
// process could then still be traced (the dumpable flag, "0" or "1") to the file that
// KELVANE_DUMPABLE_PROBE names, and ends the program there.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

__attribute__((constructor)) static void record_dumpable(void) {
  char const* out = getenv("KELVANE_DUMPABLE_PROBE");
  if (out == NULL) return;
  int const dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  char const digit = (char)('0' + (dumpable == 0 || dumpable == 1 ? dumpable : 9));
  int const fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, &digit, 1);
    close(fd);
  }
  _exit(0);
}
