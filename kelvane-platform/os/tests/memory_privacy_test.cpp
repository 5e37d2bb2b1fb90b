#include "kelvane/platform/memory_privacy.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelvane/support/memory_probe.hpp"

namespace kelvane::platform {
namespace {

using support::MemoryProbe;

void end(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A child that has closed its memory, or not, and waits to be ended.
pid_t waiting_child(bool close) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t const child = ::fork();
  if (child == 0) {
    if (close && !close_memory_to_other_programs()) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  bool const waiting = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (waiting || child < 0) return child;
  end(child);
  return -1;
}

// Two children alike but for the mark: another program of the user reads the plain one's memory
// and not the closed one's.
TEST(MemoryPrivacy, AClosedProcessIsNoLongerReadableByTheUsersOtherPrograms) {
  support::give_up_tracing_power();
  pid_t const plain = waiting_child(false);
  ASSERT_GT(plain, 0);
  MemoryProbe const control = support::probe_memory(plain);
  end(plain);
  if (control == MemoryProbe::Closed) GTEST_SKIP() << "this system lets no program read another's memory";
  ASSERT_EQ(control, MemoryProbe::Readable);

  pid_t const closed = waiting_child(true);
  ASSERT_GT(closed, 0);
  EXPECT_EQ(support::probe_memory(closed), MemoryProbe::Closed);
  end(closed);
  EXPECT_EQ(support::probe_memory(closed), MemoryProbe::Gone);
}

}  // namespace
}  // namespace kelvane::platform
