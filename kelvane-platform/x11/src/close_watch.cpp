// The watch of closed connections. A connection learns that the server closed it (the server went,
// or another client closed it with KillClient, given one of its resource ids) only at its next read
// or write, and Xlib's handler of a lost connection runs on the thread that made it. Some of the
// desktop's connections are read only when the loop that owns them wakes for something else: the
// shell's own queries and its watch of who pressed, the recording of programs' input, the
// connection SDL2 writes only its wake-ups to. One of them closed left the program running, its
// window drawn and the vault open, until the owner's next click or key. So each connection that
// does not carry on is watched here as well, on a thread of its own, for its socket's hang-up: the
// server's side closed (POLLRDHUP, with POLLHUP and POLLERR, which no byte the server sends sets,
// so nothing is read here and the connection's own reader is left alone). One that hangs up ends
// the program through its WhenServerLost, as the next request on it would have.
//
// A connection is taken out of the watch before its owner closes it, so that a descriptor closed
// by us, or given to another file since, is never taken for one the server closed; each is known
// by a key of its own, and a hang-up reported for a key no longer held is let go. A connection that
// hangs up before it is taken out (one whose owner read the close first and now lets it go) ends
// the program there, on its owner's thread. Until the program sets its WhenServerLost nothing
// is watched: tests and the programs that never set it meet a closed connection as Xlib does.
#include "close_watch.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvane/platform/x11.hpp"

namespace kelvane::platform::x11 {

namespace {

struct Watched {
  uint64_t key;
  int descriptor;
};

// Never destroyed, as the trap's table of connections (x11.cpp): a thread nobody joins may let
// go of its connection while a process that returns from main runs its static destructors.
std::mutex watch_mutex;
std::vector<Watched>& watched_connections() {
  static auto* const kept = new std::vector<Watched>;  // guarded by watch_mutex
  return *kept;
}
uint64_t next_key = 1;         // guarded by watch_mutex
int epoll_descriptor = -1;     // guarded by watch_mutex; made at the first connection watched
bool thread_started = false;   // guarded by watch_mutex
std::atomic<void (*)()> end_on_close{nullptr};

constexpr uint32_t HANG_UP = EPOLLRDHUP | EPOLLHUP | EPOLLERR;

bool hung_up(int descriptor) {
  pollfd p{descriptor, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

[[noreturn]] void watch_loop(int epoll) {
  epoll_event events[16];
  for (;;) {
    int const count = ::epoll_wait(epoll, events, 16, -1);
    for (int i = 0; i < count; ++i) {
      if ((events[i].events & HANG_UP) == 0) continue;
      bool still_watched = false;
      {
        std::lock_guard lock(watch_mutex);
        std::vector<Watched> const& watched = watched_connections();
        still_watched = std::ranges::find(watched, events[i].data.u64, &Watched::key) != watched.end();
      }
      if (still_watched) end_on_close.load()();  // never returns
    }
  }
}

}  // namespace

void start_close_watch(void (*end_now)()) {
  end_on_close.store(end_now);
  bool closed_already = false;
  {
    std::lock_guard lock(watch_mutex);
    if (thread_started) return;
    if (epoll_descriptor < 0) epoll_descriptor = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_descriptor < 0) return;
    try {
      std::thread(watch_loop, epoll_descriptor).detach();
      thread_started = true;
    } catch (std::system_error const&) {
      // Without the thread each connection is found closed at its next request, as before.
    }
    // A connection closed before the watch began is found now.
    closed_already =
        std::ranges::any_of(watched_connections(), [](Watched const& w) { return hung_up(w.descriptor); });
  }
  // Outside the lock: the end never returns, and an owner letting go of its connection meanwhile
  // must not wait for ever.
  if (closed_already) end_now();
}

void watch_for_close(int descriptor) {
  if (descriptor < 0) return;
  std::lock_guard lock(watch_mutex);
  std::vector<Watched>& watched = watched_connections();
  if (std::ranges::find(watched, descriptor, &Watched::descriptor) != watched.end()) return;
  if (epoll_descriptor < 0) epoll_descriptor = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_descriptor < 0) return;
  epoll_event event{};
  event.events = EPOLLRDHUP;
  event.data.u64 = next_key;
  if (::epoll_ctl(epoll_descriptor, EPOLL_CTL_ADD, descriptor, &event) != 0) return;
  watched.push_back({next_key++, descriptor});
}

void stop_watching_for_close(int descriptor) {
  {
    std::lock_guard lock(watch_mutex);
    std::vector<Watched>& watched = watched_connections();
    auto const at = std::ranges::find(watched, descriptor, &Watched::descriptor);
    if (at == watched.end()) return;
    ::epoll_ctl(epoll_descriptor, EPOLL_CTL_DEL, descriptor, nullptr);
    watched.erase(at);
  }
  if (auto* const end_now = end_on_close.load(); end_now != nullptr && hung_up(descriptor)) end_now();
}

std::vector<int> sockets_to_server_of(Display* display) {
  std::vector<int> found;
  sockaddr_storage server{};
  socklen_t server_size = sizeof server;
  if (::getpeername(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&server), &server_size) != 0) return found;
  DIR* const folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return found;
  int const own = ::dirfd(folder);
  while (dirent const* entry = ::readdir(folder)) {
    char* end = nullptr;
    long const number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number < 0 || number == own) continue;
    int const descriptor = static_cast<int>(number);
    // Only the peer's address is asked of each descriptor, which fails for anything but a
    // connected socket; nothing else is done with a descriptor another thread may own.
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    if (peer_size == server_size && std::memcmp(&peer, &server, peer_size) == 0) found.push_back(descriptor);
  }
  ::closedir(folder);
  return found;
}

}  // namespace kelvane::platform::x11
