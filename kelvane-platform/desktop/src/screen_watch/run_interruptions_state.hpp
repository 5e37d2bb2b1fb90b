// What the screen watch keeps of the times it could not look (run_interruptions.cpp,
// cpu_share.cpp): the holds of the server, its stalls, the changes over a part, and the readings of
// the desktop's share of the processors. Internal to the desktop shell.
#pragma once
#include <X11/Xlib.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvane/platform/shell/events.hpp"

namespace kelvane::platform::shell {

// Another client's hold of the server (GrabServer) as the recording shows it: while one is held
// our readings wait, and what the screen showed meanwhile went unread (run_interruptions.cpp).
struct ServerHolds {
  std::optional<unsigned long> holder;  // the client holding it now, by its resource base
  Time since = 0;
  std::optional<Time> released;  // the latest release of a hold not ours (or of one we missed)
  // The latest holds that ended, by the server's time; `unseen` where the recording started anew
  // and a hold may have gone unseen before it.
  struct Hold {
    Time since = 0;
    Time released = 0;
    bool unseen = false;
  };
  std::array<Hold, 64> ended{};
  std::size_t ended_count = 0;
};

// The times the server visibly did not run, as the screen watch's looks show them: each look the
// server took up later than the bound after it was asked (the server stopped, or held up), and
// each round of the watch thread that took longer than its bound, from the server's time it last
// answered a look to the server's time of the answer that came late, oldest overwritten first. An
// event the server stamped meanwhile may have been made long before its stamp: a press a stopped
// server reads only once it is continued is stamped then. `ran_again` is the server's time of the
// first look it answered in time after the stall: a press stamped later than that was read once
// the server ran again, and its stamp is its own.
struct ServerStalls {
  struct Stall {
    Time from = 0;
    Time to = 0;
    // Which rule found it (a late answer, or a slow round of the watch thread), and by how much
    // the time went past that rule's bound.
    WatchBreak why = WatchBreak::LateAnswer;
    uint32_t over_ms = 0;
    std::optional<Time> ran_again;
  };
  std::array<Stall, 16> latest{};
  std::size_t count = 0;
};

// The server's times of the latest changes reported over a part of a watched window, met by a
// reading or not: whether one came while another client held the server.
struct ChangeTimes {
  std::array<Time, 32> at{};
  std::size_t count = 0;
};

// What the system reports of the times the screen watch could not look (run_interruptions.cpp).
// The SIGCONT handler is installed once; the count of continuations since, read by the watch at
// each look, changes when the desktop was stopped and continued meanwhile.
void watch_continues();
uint64_t continues_so_far();
// The continuations so far, with every freeze of the desktop's control group, every lowering of
// the priority of its main thread or the calling one, and every lowering of their share of the
// processors (cpu_share.cpp) seen since the first call: a change between two looks leaves the time
// between them unread. Called by the watch thread.
uint64_t interruptions_so_far();
// A small file of the kernel's (in /proc, or a control group's) read at every look through a
// descriptor kept open: the kernel makes its text anew at each read from its start, while opening
// it by its path again walks every directory above it, which costs more than the read. A read that
// fails (the file went, as a group's cpu files go when its controller is turned off) opens the
// path again, and one that cannot be opened is tried again at the next read, as a file read anew
// each time would be. Its text is read whole, however long.
struct KeptFile {
  std::string path;
  int fd = -1;
  explicit KeptFile(std::string file) : path(std::move(file)) {}
  KeptFile(KeptFile&& other) noexcept : path(std::move(other.path)), fd(std::exchange(other.fd, -1)) {}
  KeptFile& operator=(KeptFile&&) = delete;
  KeptFile(KeptFile const&) = delete;
  KeptFile& operator=(KeptFile const&) = delete;
  ~KeptFile();
};
std::optional<std::string> read_kept(KeptFile& file);
// What a user may set of the desktop's share of the processors (cpu_share.cpp), read at each look
// with the priority. The desktop's group of the unified hierarchy (/proc/self/cgroup, or the text
// given of it) and where that hierarchy is mounted, none where there is none; the group's
// directory and each one above it, up to the mount (none for the root group).
std::optional<std::string> own_cgroup();
std::optional<std::string> own_cgroup(std::string_view proc_self_cgroup);
std::optional<std::string> cgroup2_mount();
std::vector<std::string> cgroup_levels(std::string const& mount, std::string const& group);
// One group's settings as read, each none where its file is missing: cpu.weight; cpu.max as a
// quota (`limited`) and its share of one processor; cpu.idle; and, with a quota, the throttlings
// counted in cpu.stat.
struct CpuGroupLevel {
  std::string dir;
  std::optional<uint64_t> weight;
  bool limited = false;
  std::optional<double> share;
  bool idle = false;
  std::optional<uint64_t> throttled;
};
struct CpuShare {
  std::vector<std::string> dirs;  // the levels read last
  std::vector<CpuGroupLevel> levels;
  std::vector<KeptFile> files;  // the levels' files, kept open while the levels stay the same
};
// Reads the levels anew: true when one was made worse since the reading before (a lower weight, a
// quota set or narrowed, idle set, a throttling since), or the levels are others (moved).
bool cpu_share_lowered(CpuShare& share, std::vector<std::string> const& levels);
// True when the thread may run on fewer processors than at the reading before.
bool affinity_narrowed(std::optional<int>& last, pid_t thread);
// A connection of ours whose readings hold the server; its holds are not another client's.
void name_own_connection(Display* display);
// The connection is gone: a client of another program may come to hold its resource base.
void forget_own_connection(Display* display);
// Another client's GrabServer and UngrabServer (or its end) as the recording shows them, and a
// recording started at `at`, whose data shows nothing since `since` (the latest time the one
// before it showed), where any hold may have gone unseen.
void take_server_grab(ServerHolds& holds, unsigned long base, Time at);
void take_server_release(ServerHolds& holds, unsigned long base, Time at);
void take_unknown_holds(ServerHolds& holds, Time since, Time at);
// From when a run that began at `run_since` counts for a press at `press`: from the latest
// release after the run began of a hold not ours under which the part changed (or may have: a
// hold unseen, or changes older than those kept), the press itself while one is held, or none
// when no such hold broke into it. A hold under which nothing changed over the part (a window
// manager's or a compositing manager's own, say) hid nothing there.
std::optional<Time> counts_from(ServerHolds const& holds, ChangeTimes const& changes, Time run_since, Time press);
// A look the server took up late: it did not visibly run from `stall.from` to `stall.to`.
void take_stall(ServerStalls& stalls, ServerStalls::Stall stall);
// The server answered a look in time at `at`: it ran again after every stall that ended by then,
// in the same millisecond too. Told once, at the first such answer after a stall.
void server_ran(ServerStalls& stalls, Time at);
// How long before a press the server must have answered a look in time after a stall for the
// press's stamp to be its own: a press read once the server was continued is stamped a moment
// after the answers it held back, never this long after one it gave in time.
inline constexpr int32_t RAN_AGAIN_BEFORE_PRESS_MS = 40;
// The part of a run that began at `run_since` that counts for a press stamped at `press`, where
// the server's stalls cut into it: a press stamped after a stall began, with no look answered in
// time between the stall's end and RAN_AGAIN_BEFORE_PRESS_MS before the press, may have been made
// at any moment from the stall's start (the server reads it only once it runs again), so the run
// counts only up to then; a press stamped well after the server ran again was made when stamped,
// and the stall cuts nothing (what the screen showed meanwhile the reports or the bounds tell).
// Where stalls older than those kept may have broken into the run, it counts only from the oldest
// kept one's start: a press stamped after that was not held in any of them. None where no stall
// cut the run; `stall` is the one that cut it last.
struct StalledRun {
  Time since = 0;
  std::optional<Time> until;  // none: up to the press
  ServerStalls::Stall stall;
};
std::optional<StalledRun> counts_within(ServerStalls const& stalls, Time run_since, Time press);
void take_change(ChangeTimes& changes, Time at);

}  // namespace kelvane::platform::shell
