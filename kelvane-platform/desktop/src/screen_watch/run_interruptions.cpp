// What the system reports of the times the screen watch could not look, so that a run that spans
// one starts over whatever its length (the timing bounds of watch_runs.hpp stay as the last net):
// - a stop of the desktop (SIGSTOP, SIGTSTP, a debugger's) ends with SIGCONT, which reaches a
//   handler of ours even though the stop itself cannot be caught: the handler only counts, and
//   the watch thread compares the count at each look with the one at the look before;
// - a freeze of the desktop's control group (cgroup v2's cgroup.freeze, by the owner's session
//   manager or any program the group is delegated to) shows in the group's cgroup.events, whose
//   every change inotify reports; a freezer of the older hierarchy reports nothing, and a group at
//   the root cannot be frozen;
// - a program that lowers the desktop's priority (SCHED_IDLE or SCHED_BATCH, or a higher nice
//   value) lets busy processes hold it off: that shows when the watch reads the policy and nice
//   value of the desktop's main thread and its own, and the policy is set back where it may be;
//   so does its share of the processors made smaller (its control groups' weight, quota and
//   throttling, its threads' affinity: cpu_share.cpp), read at the same time;
// - another client's hold of the server (GrabServer until its UngrabServer, or until it goes)
//   shows in the recording of every client's requests (record_watch.cpp), with the server's time
//   of each: a run counts only from the latest release of such a hold. Our own readings hold the
//   server too; the connections that make them are named here so that theirs are told apart.
#include <X11/Xlib-xcb.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

std::atomic<uint64_t> continues{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the SIGCONT handler may only touch a lock-free atomic");

void on_continued(int) { continues.fetch_add(1, std::memory_order_relaxed); }

// The resource bases of our connections that hold the server while they read it.
std::array<std::atomic<uint32_t>, 8> own_bases{};

}  // namespace

void watch_continues() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action{};
    action.sa_handler = on_continued;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)::sigaction(SIGCONT, &action, nullptr);
  });
}

uint64_t continues_so_far() { return continues.load(std::memory_order_relaxed); }

namespace {

// Where the desktop's control group of the unified hierarchy keeps its cgroup.events, if it has
// one that can be frozen.
std::optional<std::string> cgroup_events_path() {
  std::optional<std::string> const group = own_cgroup();
  std::optional<std::string> const mount = group ? cgroup2_mount() : std::nullopt;
  if (!mount) return std::nullopt;
  std::vector<std::string> const levels = cgroup_levels(*mount, *group);
  if (levels.empty()) return std::nullopt;
  return levels.front() + "/cgroup.events";
}

struct Priority {
  int policy = SCHED_OTHER;
  int nice = 0;
};

std::optional<Priority> priority_of(pid_t thread) {
  int const policy = ::sched_getscheduler(thread);
  if (policy < 0) return std::nullopt;
  errno = 0;
  int const nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (nice == -1 && errno != 0) return std::nullopt;
  return Priority{policy & ~SCHED_RESET_ON_FORK, nice};
}

// What was seen of the threads the watch and the presses run on, and of the control group.
struct Slowdowns {
  std::mutex mutex;
  bool started = false;
  int events_fd = -1;
  std::optional<Priority> last[2];
  std::optional<int> processors[2];
  std::optional<std::string> mount;  // the unified hierarchy's, found at the start
  KeptFile cgroup{"/proc/self/cgroup"};
  CpuShare share;
  uint64_t count = 0;
};

Slowdowns& slowdowns() {
  static Slowdowns* const seen = new Slowdowns();  // read by the watch thread until the process ends
  return *seen;
}

// A thread whose policy or nice value was made worse since the last reading counts as held off;
// a policy that lets every busy process go first is set back to the ordinary one.
bool lowered(std::optional<Priority>& last, pid_t thread) {
  std::optional<Priority> now = priority_of(thread);
  if (!now) return false;
  bool const background = now->policy == SCHED_IDLE || now->policy == SCHED_BATCH;
  bool const worse = last && (now->nice > last->nice || (background && last->policy != now->policy));
  if (worse && background) {
    sched_param const ordinary{};
    if (::sched_setscheduler(thread, SCHED_OTHER, &ordinary) == 0) now->policy = SCHED_OTHER;
  }
  last = now;
  return worse;
}

}  // namespace

uint64_t interruptions_so_far() {
  Slowdowns& s = slowdowns();
  std::lock_guard lock(s.mutex);
  if (!s.started) {
    s.started = true;
    s.mount = cgroup2_mount();
    if (std::optional<std::string> const path = cgroup_events_path()) {
      s.events_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (s.events_fd >= 0 && ::inotify_add_watch(s.events_fd, path->c_str(), IN_MODIFY) < 0) {
        ::close(s.events_fd);
        s.events_fd = -1;
      }
    }
  }
  if (s.events_fd >= 0) {
    // Any change of the group's state (frozen, then thawed) since the last round: the desktop may
    // not have run meanwhile.
    alignas(inotify_event) char events[4096];
    bool changed = false;
    while (::read(s.events_fd, events, sizeof events) > 0) changed = true;
    if (changed) ++s.count;
  }
  pid_t const threads[2] = {::getpid(), static_cast<pid_t>(::syscall(SYS_gettid))};
  for (int i = 0; i < 2; ++i) {
    if (lowered(s.last[i], threads[i])) ++s.count;
    if (affinity_narrowed(s.processors[i], threads[i])) ++s.count;
  }
  std::vector<std::string> levels;
  if (s.mount)
    if (std::optional<std::string> const text = read_kept(s.cgroup))
      if (std::optional<std::string> const group = own_cgroup(*text)) levels = cgroup_levels(*s.mount, *group);
  if (cpu_share_lowered(s.share, levels)) ++s.count;
  return continues_so_far() + s.count;
}

void name_own_connection(Display* display) {
  if (display == nullptr) return;
  xcb_setup_t const* setup = xcb_get_setup(XGetXCBConnection(display));
  if (setup == nullptr) return;
  uint32_t const base = setup->resource_id_base;
  for (std::atomic<uint32_t>& slot : own_bases) {
    uint32_t expected = 0;
    if (slot.load() == base) return;
    if (slot.compare_exchange_strong(expected, base)) return;
  }
}

void forget_own_connection(Display* display) {
  if (display == nullptr) return;
  xcb_setup_t const* setup = xcb_get_setup(XGetXCBConnection(display));
  if (setup == nullptr) return;
  uint32_t expected = setup->resource_id_base;
  for (std::atomic<uint32_t>& slot : own_bases) {
    if (slot.compare_exchange_strong(expected, 0)) return;
    expected = setup->resource_id_base;
  }
}

bool own_connection(unsigned long base) {
  return std::ranges::any_of(own_bases, [&](std::atomic<uint32_t> const& slot) {
    uint32_t const b = slot.load();
    return b != 0 && b == base;
  });
}

void take_server_grab(ServerHolds& holds, unsigned long base, Time at) {
  if (own_connection(base)) return;
  // Only one client holds the server at a time; a client's second grab changes nothing.
  if (!holds.holder) {
    holds.holder = base;
    holds.since = at;
  }
}

namespace {

void take_ended(ServerHolds& holds, ServerHolds::Hold hold) {
  holds.ended[holds.ended_count % holds.ended.size()] = hold;
  ++holds.ended_count;
  if (!holds.released || ms_between(*holds.released, hold.released) > 0) holds.released = hold.released;
}

// Whether a change over the part came while a hold lasted, from its grab up to the millisecond of
// its release (a change in that millisecond came after it: the holder's drawing, with the
// millisecond it ended in, lies before), or may have: the changes kept do not reach back that far.
bool changed_within(ChangeTimes const& changes, Time from, Time to) {
  std::size_t const kept = std::min(changes.count, changes.at.size());
  for (std::size_t i = 0; i < kept; ++i)
    if (ms_between(from, changes.at[i]) >= 0 && ms_between(changes.at[i], to) > 0) return true;
  if (changes.count > changes.at.size()) {
    Time const oldest = changes.at[changes.count % changes.at.size()];
    if (ms_between(from, oldest) > 0) return true;
  }
  return false;
}

}  // namespace

void take_server_release(ServerHolds& holds, unsigned long base, Time at) {
  if (holds.holder != base) return;
  holds.holder.reset();
  take_ended(holds, {holds.since, at, false});
}

void take_unknown_holds(ServerHolds& holds, Time since, Time at) {
  // A hold seen taken and never seen let go lasted at least from its grab.
  if (holds.holder && ms_between(holds.since, since) > 0) since = holds.since;
  holds.holder.reset();
  take_ended(holds, {since, at, true});
}

void take_stall(ServerStalls& stalls, ServerStalls::Stall stall) {
  stalls.latest[stalls.count % stalls.latest.size()] = stall;
  ++stalls.count;
}

void server_ran(ServerStalls& stalls, Time at) {
  std::size_t const kept = std::min(stalls.count, stalls.latest.size());
  for (std::size_t i = 0; i < kept; ++i) {
    ServerStalls::Stall& s = stalls.latest[i];
    // An answer in time within the late answer's own millisecond shows the server ran again as
    // well as a later one does: the thread tells only the first answer in time after a stall, and
    // a stall left without it would cut every press after it from the run it broke into.
    if (!s.ran_again && ms_between(s.to, at) >= 0) s.ran_again = at;
  }
}

std::optional<StalledRun> counts_within(ServerStalls const& stalls, Time run_since, Time press) {
  std::optional<StalledRun> cut;
  std::size_t const kept = std::min(stalls.count, stalls.latest.size());
  if (stalls.count > stalls.latest.size()) {
    ServerStalls::Stall const& oldest = stalls.latest[stalls.count % stalls.latest.size()];
    if (ms_between(run_since, oldest.from) > 0) cut = StalledRun{oldest.from, std::nullopt, oldest};
  }
  for (std::size_t i = 0; i < kept; ++i) {
    ServerStalls::Stall const& s = stalls.latest[i];
    if (ms_between(run_since, s.to) <= 0) continue;  // over by the time the run began
    if (ms_between(s.from, press) <= 0) continue;    // begun at or after the press
    if (s.ran_again && ms_between(*s.ran_again, press) >= RAN_AGAIN_BEFORE_PRESS_MS) continue;  // the press came after
    if (!cut) cut = StalledRun{run_since, std::nullopt, s};
    if (!cut->until || ms_between(s.from, *cut->until) > 0) {
      cut->until = s.from;
      cut->stall = s;
    }
  }
  return cut;
}

void take_change(ChangeTimes& changes, Time at) {
  changes.at[changes.count % changes.at.size()] = at;
  ++changes.count;
}

std::optional<Time> counts_from(ServerHolds const& holds, ChangeTimes const& changes, Time run_since, Time press) {
  if (holds.holder) return press;  // still held: nothing since counts
  std::optional<Time> from;
  std::size_t const kept = std::min(holds.ended_count, holds.ended.size());
  for (std::size_t i = 0; i < kept; ++i) {
    ServerHolds::Hold const& h = holds.ended[i];
    if (ms_between(run_since, h.released) < 0) continue;  // over before the run began
    if (ms_between(h.since, press) < 0) continue;         // begun after the press
    if (!h.unseen && !changed_within(changes, h.since, h.released)) continue;
    if (!from || ms_between(*from, h.released) > 0) from = h.released;
  }
  // Holds older than those kept may have broken into the run too.
  if (holds.ended_count > holds.ended.size()) {
    ServerHolds::Hold const& oldest = holds.ended[holds.ended_count % holds.ended.size()];
    if (ms_between(run_since, oldest.since) > 0 && (!from || ms_between(*from, oldest.since) > 0)) from = oldest.since;
  }
  return from;
}

}  // namespace kelvane::platform::shell
