// Searching a process's memory for secrets, as another program of the user (or root) could:
// every writable mapping of /proc/<pid>/mem, for each secret as UTF-8 and as UTF-16. The tests
// that check no secret outlives its use (after Lock, in the processes an agent's command runs in)
// share it, with the walk over a process's descendants.
#pragma once
#include <fcntl.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::support {

struct MemoryRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool holds(uintptr_t at) const { return at >= begin && at < end; }
};

inline MemoryRange range_of(std::span<uint8_t const> bytes) {
  auto const at = reinterpret_cast<uintptr_t>(bytes.data());
  return {at, at + bytes.size()};
}

// Where a needle occurs in the writable memory of a process, leaving out the scan's own buffers
// when the process is this one. Mappings of a gigabyte or more are passed over: they are the
// address sanitizer's shadow and reserved allocator space, which hold no program data and cannot
// be read whole.
//
// The scan's needles are the test's only copies of the secrets: they are made straight from the
// views given (no text in between that would be freed unwiped) and wiped when the scan ends, as is
// the buffer memory is read into. An allocator that leaves a freed block whole (ThreadSanitizer's)
// would otherwise let a later scan in the same test program find an earlier scan's needle.
class MemoryScan {
 public:
  struct Place {
    std::size_t secret = 0;  // the index of the secret in the order given
    std::string where;       // "(UTF-8) at 0x... in <mapping>"
  };

  MemoryScan() { chunk_.resize(CHUNK); }
  MemoryScan(std::initializer_list<std::string_view> secrets) : MemoryScan() {
    for (std::string_view secret : secrets) add(secret);
  }
  MemoryScan(MemoryScan const&) = delete;
  MemoryScan& operator=(MemoryScan const&) = delete;
  ~MemoryScan() {
    for (auto& needle : needles_) ::explicit_bzero(needle.data(), needle.capacity());
    ::explicit_bzero(chunk_.data(), chunk_.capacity());
  }

  // One more secret, numbered after those before it.
  void add(std::span<uint8_t const> secret) {
    needles_.emplace_back(secret.begin(), secret.end());
    // ASCII secrets; for a key's bytes this form is merely one more pattern that never occurs.
    // Sized at once, so no partial copy is left behind by a growing buffer.
    std::vector<uint8_t> wide(secret.size() * 2, 0);
    for (std::size_t at = 0; at < secret.size(); ++at) wide[2 * at] = secret[at];
    needles_.push_back(std::move(wide));
  }
  void add(std::string_view secret) {
    add(std::span(reinterpret_cast<uint8_t const*>(secret.data()), secret.size()));
  }

  // Every place found in the process `pid` (this process by default); none when its memory
  // cannot be read, which `readable` then says.
  std::vector<Place> found(pid_t pid = ::getpid(), bool* readable = nullptr) {
    std::vector<MemoryRange> own;
    if (pid == ::getpid()) {
      own.push_back(range_of(chunk_));
      for (auto const& needle : needles_) own.push_back(range_of(needle));
    }
    std::vector<Place> places;
    std::string const folder = "/proc/" + std::to_string(pid);
    int const mem = ::open((folder + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (readable != nullptr) *readable = mem >= 0;
    if (mem < 0) return places;
    std::ifstream maps(folder + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string span, perms;
      fields >> span >> perms;
      if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w') continue;
      uintptr_t const begin = std::stoull(span.substr(0, span.find('-')), nullptr, 16);
      uintptr_t const end = std::stoull(span.substr(span.find('-') + 1), nullptr, 16);
      if (end - begin >= (uintptr_t{1} << 30)) continue;
      scan(mem, begin, end, own, line, places);
    }
    ::close(mem);
    return places;
  }

 private:
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;
  static constexpr uintptr_t PAGE = 4096;

  void scan(int mem, uintptr_t begin, uintptr_t end, std::vector<MemoryRange> const& own, std::string const& mapping,
            std::vector<Place>& places) {
    // Consecutive reads overlap by the longest needle, so one across their border is found.
    std::size_t overlap = 0;
    for (auto const& needle : needles_) overlap = std::max(overlap, needle.size());
    for (uintptr_t at = begin; at < end;) {
      std::size_t const want = static_cast<std::size_t>(std::min<uintptr_t>(CHUNK, end - at));
      ssize_t const got = ::pread(mem, chunk_.data(), want, static_cast<off_t>(at));
      if (got <= 0) {  // a page that cannot be read
        at += PAGE;
        continue;
      }
      auto const size = static_cast<std::size_t>(got);
      for (std::size_t n = 0; n < needles_.size(); ++n) {
        auto const& needle = needles_[n];
        uint8_t const* from = chunk_.data();
        uint8_t const* const last = chunk_.data() + size;
        while (void const* hit = ::memmem(from, static_cast<std::size_t>(last - from), needle.data(), needle.size())) {
          auto const* found = static_cast<uint8_t const*>(hit);
          from = found + 1;
          uintptr_t const where = at + static_cast<uintptr_t>(found - chunk_.data());
          if (std::ranges::any_of(own, [&](MemoryRange const& r) { return r.holds(where); })) continue;
          std::ostringstream place;
          place << (n % 2 == 0 ? "(UTF-8)" : "(UTF-16)") << " at 0x" << std::hex << where << " in " << mapping;
          places.push_back({n / 2, place.str()});
        }
      }
      if (size <= overlap || at + size >= end) return;
      at += size - overlap;
    }
  }

  std::vector<std::vector<uint8_t>> needles_;
  std::vector<uint8_t> chunk_;
};

// The lines, each ended by a line feed, for a failure message.
inline std::string listed(std::vector<std::string> const& lines) {
  std::string all;
  for (auto const& line : lines) all += line + "\n";
  return all;
}

// The processes `pid` started and those they started in turn, through every thread (a child
// is listed under the thread that started it).
inline std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (auto const& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      found.push_back(child);
      for (pid_t below : descendants(child)) found.push_back(below);
    }
  }
  return found;
}

// The file name of the program the process runs; empty once it has gone.
inline std::string program_of(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
}

}  // namespace kelvane::support
