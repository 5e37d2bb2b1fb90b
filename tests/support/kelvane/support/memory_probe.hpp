// Whether another program of the same user can read a process's memory: the probe opens
// /proc/<pid>/mem, as that user's programs can open every process's of theirs unless the process
// closed its memory to other programs (platform/memory_privacy.hpp). The test program itself
// probes the programs it started, so a system that lets a program read only its descendants'
// memory (Yama's ptrace scope 1) answers as one that lets it read any of its user's.
//
// A test run as root could read into every process: give_up_tracing_power() first, so the
// test and the programs it starts see what an ordinary user's programs see.
#pragma once
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

namespace kelvane::support {

// Drops CAP_SYS_PTRACE from the calling thread and from every program it starts from now on
// (its bounding set), for the rest of the test program: with it, root reads into any process,
// and a root process holds it, so without it root's processes read into each other only when
// the target allows it, as an ordinary user's do. Without the power to drop it (not root) there
// is nothing to drop.
inline void give_up_tracing_power() {
  (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  constexpr uint32_t ptrace_bit = 1u << CAP_SYS_PTRACE;
  data[0].effective &= ~ptrace_bit;
  data[0].permitted &= ~ptrace_bit;
  data[0].inheritable &= ~ptrace_bit;
  (void)::syscall(SYS_capset, &header, data);
}

enum class MemoryProbe { Readable, Closed, Gone, Failed };

inline std::ostream& operator<<(std::ostream& out, MemoryProbe probe) {
  switch (probe) {
    case MemoryProbe::Readable: return out << "readable";
    case MemoryProbe::Closed: return out << "closed";
    case MemoryProbe::Gone: return out << "gone";
    case MemoryProbe::Failed: return out << "failed";
  }
  return out << "?";
}

inline MemoryProbe probe_memory(pid_t pid) {
  std::string const path = "/proc/" + std::to_string(pid) + "/mem";
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return MemoryProbe::Readable;
  }
  if (errno == EACCES || errno == EPERM) return MemoryProbe::Closed;
  if (errno == ENOENT || errno == ESRCH) return MemoryProbe::Gone;
  return MemoryProbe::Failed;
}

// Probes until the process is closed (a program closes itself first thing in main(), a moment
// after it was started) or gone; the last answer.
inline MemoryProbe wait_for_closed_memory(pid_t pid, std::chrono::seconds patience = std::chrono::seconds(20)) {
  auto const deadline = std::chrono::steady_clock::now() + patience;
  MemoryProbe answer = probe_memory(pid);
  while (answer == MemoryProbe::Readable && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    answer = probe_memory(pid);
  }
  return answer;
}

}  // namespace kelvane::support
