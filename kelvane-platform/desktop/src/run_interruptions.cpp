// What the system reports of the times the screen watch could not look, so that a run that spans
// one starts over whatever its length (the timing bounds of watch_runs.hpp stay as the last net):
// - a stop of the desktop (SIGSTOP, SIGTSTP, a debugger's) ends with SIGCONT, which reaches a
//   handler of ours even though the stop itself cannot be caught: the handler only counts, and
//   the watch thread compares the count at each look with the one at the look before;
// - another client's hold of the server (GrabServer until its UngrabServer, or until it goes)
//   shows in the recording of every client's requests (record_watch.cpp), with the server's time
//   of each: a run counts only from the latest release of such a hold. Our own readings hold the
//   server too; the connections that make them are named here so that theirs are told apart.
#include <X11/Xlib-xcb.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "shell_state.hpp"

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

void take_server_release(ServerHolds& holds, unsigned long base, Time at) {
  if (holds.holder != base) return;
  holds.holder.reset();
  if (!holds.released || ms_between(*holds.released, at) > 0) holds.released = at;
}

void take_unknown_holds(ServerHolds& holds, Time at) {
  holds.holder.reset();
  if (!holds.released || ms_between(*holds.released, at) > 0) holds.released = at;
}

std::optional<Time> counts_from(ServerHolds const& holds, Time run_since, Time press) {
  if (holds.holder) return press;  // still held: nothing since counts
  if (holds.released && ms_between(run_since, *holds.released) >= 0) return holds.released;
  return std::nullopt;
}

}  // namespace kelvane::platform::shell
