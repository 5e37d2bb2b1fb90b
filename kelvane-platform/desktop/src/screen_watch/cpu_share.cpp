// What a user may set of the desktop's share of the processors, read as a lowered priority is
// (run_interruptions.cpp): a program of the owner's session may hold the desktop's threads back so
// that busy processes go first and the watch's readings come late, without stopping it. Each is
// read at every look and compared with the reading before; one made worse since counts as a time
// the watch could not look, and the run starts over:
// - the control groups of the unified hierarchy that hold the desktop, its own and each one above
//   it up to the root (a user may write those delegated to the session, and a group's share is its
//   parents' too): a lower cpu.weight, a quota set or narrowed in cpu.max, cpu.idle set (the whole
//   group as SCHED_IDLE), and, where a level has a quota, a throttling counted in its cpu.stat
//   since (the group did not run for the rest of its period, as if stopped);
// - the processors the desktop's main thread and the watch thread may run on (their affinity):
//   fewer than before, as one core full of busy threads would leave them.
// The desktop moved to another group counts as its share set anew. Where the unified hierarchy
// does not hold the desktop's group (the older hierarchy, a container without it, the root group,
// which has none of these files) or a file is missing, nothing is read: no reading is made up.
// The files are read at every look through descriptors kept open while the desktop stays in the
// same groups (KeptFile, run_interruptions_state.hpp): a file taken away and made anew is opened again.
#include <fcntl.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

// A small file's text, read anew; none where it cannot be read.
std::optional<std::string> text_of(std::string const& path) {
  int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t const got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

std::optional<uint64_t> number_at(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  uint64_t value = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

// The value after `key ` on its own line of a flat-keyed file (cpu.stat).
std::optional<uint64_t> keyed(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t const end = std::min(text.find('\n', at), text.size());
    std::string_view const line = text.substr(at, end - at);
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ' ')
      return number_at(line.substr(key.size() + 1));
    at = end + 1;
  }
  return std::nullopt;
}

// A level's file, through the descriptor kept for it.
std::optional<std::string> kept_text(CpuShare& share, std::string const& path) {
  auto at = std::ranges::find(share.files, path, &KeptFile::path);
  if (at == share.files.end()) {
    share.files.emplace_back(path);
    at = share.files.end() - 1;
  }
  return read_kept(*at);
}

// A level as read now. cpu.max is "max PERIOD" or "QUOTA PERIOD", in microseconds.
CpuGroupLevel read_level(CpuShare& share, std::string const& dir) {
  CpuGroupLevel now;
  now.dir = dir;
  if (auto const text = kept_text(share, dir + "/cpu.weight")) now.weight = number_at(*text);
  if (auto const text = kept_text(share, dir + "/cpu.max")) {
    std::string_view const line(*text);
    std::size_t const space = line.find(' ');
    now.limited = !line.starts_with("max");
    if (now.limited && space != std::string_view::npos) {
      auto const quota = number_at(line.substr(0, space));
      auto const period = number_at(line.substr(space + 1));
      if (quota && period && *period > 0) now.share = static_cast<double>(*quota) / static_cast<double>(*period);
    }
  }
  if (auto const text = kept_text(share, dir + "/cpu.idle")) now.idle = number_at(*text).value_or(0) != 0;
  // Only a level with a quota is ever throttled.
  if (now.limited)
    if (auto const text = kept_text(share, dir + "/cpu.stat")) now.throttled = keyed(*text, "nr_throttled");
  return now;
}

// Whether the level was made worse between the two readings: what neither reading holds is not
// compared.
bool worse(CpuGroupLevel const& before, CpuGroupLevel const& now) {
  if (before.weight && now.weight && *now.weight < *before.weight) return true;
  if (now.limited && !before.limited) return true;
  if (before.share && now.share && *now.share < *before.share) return true;
  if (now.idle && !before.idle) return true;
  return before.throttled && now.throttled && *now.throttled > *before.throttled;
}

}  // namespace

KeptFile::~KeptFile() {
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> read_kept(KeptFile& file) {
  char buffer[1024];
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (file.fd < 0) file.fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return std::nullopt;
    // The whole text, however long (/proc/self/cgroup names a group on each hierarchy).
    std::string text;
    ssize_t got = 0;
    while ((got = ::pread(file.fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    // A file taken away since it was opened is no longer the one its path names.
    struct stat status{};
    if (got == 0 && ::fstat(file.fd, &status) == 0 && status.st_nlink > 0) return text;
    ::close(file.fd);
    file.fd = -1;
  }
  return std::nullopt;
}

std::optional<std::string> own_cgroup() {
  std::optional<std::string> const text = text_of("/proc/self/cgroup");
  if (!text) return std::nullopt;
  return own_cgroup(*text);
}

std::optional<std::string> own_cgroup(std::string_view proc_self_cgroup) {
  std::string_view rest = proc_self_cgroup;
  while (!rest.empty()) {
    std::size_t const end = std::min(rest.find('\n'), rest.size());
    std::string_view const line = rest.substr(0, end);
    if (line.starts_with("0::")) return std::string(line.substr(3));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return std::nullopt;
}

std::optional<std::string> cgroup2_mount() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // "id parent major:minor root mount-point options ... - type source options"
    std::size_t const dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, device, root, mount_point;
    if (fields >> id >> parent >> device >> root >> mount_point) return mount_point;
  }
  return std::nullopt;
}

std::vector<std::string> cgroup_levels(std::string const& mount, std::string const& group) {
  std::vector<std::string> levels;
  if (!group.starts_with("/") || group == "/") return levels;  // the root group has none of the files
  for (std::string dir = mount + group; dir.size() > mount.size() && dir.back() != '/'; dir.resize(dir.rfind('/')))
    levels.push_back(dir);
  return levels;
}

bool cpu_share_lowered(CpuShare& share, std::vector<std::string> const& levels) {
  bool lowered = false;
  if (levels != share.dirs) {
    // Moved to another group: a move counts as the share set anew (the root group, or none, has
    // no share to lower).
    lowered = !share.dirs.empty() && !levels.empty();
    share.dirs = levels;
    share.levels.clear();
    share.files.clear();
  }
  std::vector<CpuGroupLevel> now;
  for (std::string const& dir : levels) now.push_back(read_level(share, dir));
  if (share.levels.size() == now.size())
    for (std::size_t i = 0; i < now.size(); ++i) lowered = lowered || worse(share.levels[i], now[i]);
  share.levels = std::move(now);
  return lowered;
}

bool affinity_narrowed(std::optional<int>& last, pid_t thread) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(thread, sizeof allowed, &allowed) != 0) return false;
  int const now = CPU_COUNT(&allowed);
  bool const narrowed = last && now < *last;
  last = now;
  return narrowed;
}

}  // namespace kelvane::platform::shell
