// A display of its own in front of a test's X server that passes every byte between the clients
// and the server, and, when the test asks, sends a client that enabled a RECORD context what a
// server garbling that recording sends it: a packet the server never sent, with a sequence number
// ahead of the client's requests, or a reply of the recording whose end is lost. The X server does
// both to a recording client under a flood of the requests it records (its flush of a client's
// output counts the bytes before RECORD adds its own to that very output); the relay does it at
// once, and only where told. Or it holds back a client's request that enables a recording, and
// all that client sends after it, until told to let it go: as if another client had taken the
// server just before that request. Descriptors a client passes with its bytes (MIT-SHM's) are
// passed on with them. Needs libX11.
#pragma once
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::support {

class XRelay {
 public:
  enum class Garble : uint8_t {
    ForeignPacket,  // an event with a sequence number no request of the client's had yet
    LostTail,       // the next reply of the recording that holds a request cut after that request's time
  };

  // A relay on a display number no server holds, to the server of `server_display` (":N"); none,
  // with the reason in why_not, when it cannot be made.
  static std::unique_ptr<XRelay> start(std::string const& server_display, std::string& why_not) {
    std::unique_ptr<XRelay> relay(new XRelay());
    relay->server_path_ = "/tmp/.X11-unix/X" + display_number(server_display);
    Display* d = XOpenDisplay(server_display.c_str());
    if (d == nullptr) {
      why_not = "the X server does not answer";
      return nullptr;
    }
    int event_base = 0;
    int error_base = 0;
    int opcode = 0;
    bool const record = XQueryExtension(d, "RECORD", &opcode, &event_base, &error_base) != 0;
    XCloseDisplay(d);
    if (!record) {
      why_not = "the X server has no RECORD";
      return nullptr;
    }
    relay->record_opcode_ = static_cast<uint8_t>(opcode);
    if (!relay->listen_somewhere() || ::pipe2(relay->wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      why_not = "no display number was free for the relay";
      return nullptr;
    }
    relay->thread_ = std::thread([r = relay.get()] { r->run(); });
    return relay;
  }

  ~XRelay() {
    stopping_ = true;
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (Link& link : links_) close_link(link);
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
    if (!lock_path_.empty()) ::unlink(lock_path_.c_str());
  }
  XRelay(XRelay const&) = delete;
  XRelay& operator=(XRelay const&) = delete;

  std::string const& display_name() const { return name_; }

  // Garbles, once, every recording running now: at once for a foreign packet, at its next reply
  // that holds data for a lost tail.
  void garble(Garble how) {
    {
      std::lock_guard lock(mutex_);
      asked_ = how;
      ++asked_count_;
    }
    (void)::write(wake_[1], "g", 1);
  }

  // How many recordings were garbled so far, and how many of their connections the client closed
  // since: it let go of what it could no longer read.
  int garbled() const { return garbled_.load(); }
  int garbled_closed() const { return garbled_closed_.load(); }

  // Holds back the next request that enables a recording, from whichever client sends it, and
  // everything that client sends after it, until let_go.
  void hold_next_enable() { hold_next_ = true; }
  // How many enabling requests were held back so far.
  int enables_held() const { return enables_held_.load(); }
  // Sends on what was held back.
  void let_go() {
    let_go_ = true;
    (void)::write(wake_[1], "l", 1);
  }

 private:
  // Where each direction of one client's bytes stands in the protocol's framing.
  struct Framing {
    bool setup_done = false;
    std::vector<uint8_t> partial;  // read, not yet a whole unit
  };
  struct Link {
    int client = -1;
    int server = -1;
    Framing from_client;
    Framing from_server;
    std::vector<uint8_t> to_client;
    std::vector<uint8_t> to_server;
    std::vector<int> fds_to_client;  // descriptors passed with the bytes, sent on with the next
    std::vector<int> fds_to_server;
    bool holding = false;            // the client's bytes wait in `held` from its enabling request on
    std::vector<uint8_t> held;
    uint16_t requests = 0;           // the sequence number of the client's latest request
    std::optional<uint16_t> enable;  // the sequence of its request that enabled a recording
    bool started = false;            // a reply of the recording came
    int garbles_done = 0;            // of the garbles asked, those this recording had
    bool cutting = false;            // the next data reply loses its tail
    bool garbled = false;
    bool closed = false;
  };

  XRelay() = default;

  static std::string display_number(std::string const& display) {
    std::string number = display.substr(display.find(':') + 1);
    return number.substr(0, number.find('.'));
  }

  // A display number whose lock file this relay makes, as an X server does, so that no server a
  // test starts meanwhile takes it.
  bool listen_somewhere() {
    int const first = static_cast<int>(static_cast<unsigned>(::getpid()) * 7919u % 600);
    for (int i = 0; i < 64; ++i) {
      int const number = 1800 + (first + i) % 600;
      std::string const lock = "/tmp/.X" + std::to_string(number) + "-lock";
      int const held = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
      if (held < 0) continue;
      std::string const pid = std::to_string(::getpid()) + "\n";
      (void)::write(held, pid.data(), pid.size());
      ::close(held);
      std::string const path = "/tmp/.X11-unix/X" + std::to_string(number);
      ::unlink(path.c_str());  // left by a server that died without its lock file
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 64) == 0) {
        listener_ = fd;
        socket_path_ = path;
        lock_path_ = lock;
        name_ = ":" + std::to_string(number);
        return true;
      }
      if (fd >= 0) ::close(fd);
      ::unlink(lock.c_str());
    }
    return false;
  }

  int connect_server() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, server_path_.c_str(), sizeof address.sun_path - 1);
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  static uint16_t card16(uint8_t const* at) {
    uint16_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  static uint32_t card32(uint8_t const* at) {
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
  }

  // The length of the unit at the front of a client's bytes: its setup, then its requests (the
  // test's clients speak our byte order); 0 while that is not known yet.
  static std::size_t client_unit(Framing const& f) {
    std::vector<uint8_t> const& b = f.partial;
    if (!f.setup_done) {
      if (b.size() < 12) return 0;
      return 12 + (card16(&b[6]) + 3u) / 4 * 4 + (card16(&b[8]) + 3u) / 4 * 4;
    }
    if (b.size() < 4) return 0;
    if (card16(&b[2]) != 0) return std::size_t{card16(&b[2])} * 4;
    return b.size() < 8 ? 0 : std::size_t{card32(&b[4])} * 4;
  }

  // The same for the server's bytes: the answer to the setup, then replies, errors and events.
  static std::size_t server_unit(Framing const& f) {
    std::vector<uint8_t> const& b = f.partial;
    if (!f.setup_done) return b.size() < 8 ? 0 : 8 + std::size_t{card16(&b[6])} * 4;
    if (b.size() < 32) return 0;
    if (b[0] == 1 || (b[0] & 0x7F) == 35) return 32 + std::size_t{card32(&b[4])} * 4;
    return 32;
  }

  void from_client(Link& link, uint8_t const* bytes, std::size_t n) {
    Framing& f = link.from_client;
    f.partial.insert(f.partial.end(), bytes, bytes + n);
    for (std::size_t unit = client_unit(f); unit != 0 && f.partial.size() >= unit; unit = client_unit(f)) {
      if (f.setup_done) {
        ++link.requests;
        if (f.partial[0] == record_opcode_ && f.partial[1] == 5) {  // EnableContext
          link.enable = link.requests;
          if (hold_next_.exchange(false)) {
            link.holding = true;
            ++enables_held_;
          }
          // Only what the test asks once this recording runs garbles it: one started in place of
          // a garbled one is left whole.
          std::lock_guard lock(mutex_);
          link.garbles_done = asked_count_;
        }
      }
      f.setup_done = true;
      std::vector<uint8_t>& to = link.holding ? link.held : link.to_server;
      to.insert(to.end(), f.partial.begin(), f.partial.begin() + static_cast<long>(unit));
      f.partial.erase(f.partial.begin(), f.partial.begin() + static_cast<long>(unit));
    }
  }

  void from_server(Link& link, uint8_t const* bytes, std::size_t n) {
    Framing& f = link.from_server;
    f.partial.insert(f.partial.end(), bytes, bytes + n);
    for (std::size_t unit = server_unit(f); unit != 0 && f.partial.size() >= unit; unit = server_unit(f)) {
      std::size_t passed = unit;
      if (f.setup_done && link.enable && f.partial[0] == 1 && card16(&f.partial[2]) == *link.enable) {
        link.started = true;
        // A reply of the recording with data: its header and the first element's time go out.
        if (link.cutting && unit >= 32 + 8) {
          passed = 32 + 4;
          link.cutting = false;
          link.garbled = true;
          ++garbled_;
        }
      }
      f.setup_done = true;
      link.to_client.insert(link.to_client.end(), f.partial.begin(), f.partial.begin() + static_cast<long>(passed));
      f.partial.erase(f.partial.begin(), f.partial.begin() + static_cast<long>(unit));
    }
    garble_where_asked(link);
  }

  // Between two whole packets of a recording that has started, the garble asked for.
  void garble_where_asked(Link& link) {
    std::lock_guard lock(mutex_);
    if (!link.enable || !link.started || link.garbles_done == asked_count_) return;
    link.garbles_done = asked_count_;
    if (asked_ == Garble::LostTail) {
      link.cutting = true;
      return;
    }
    uint8_t event[32] = {};
    event[0] = 2;  // KeyPress
    uint16_t const ahead = static_cast<uint16_t>(*link.enable + 7);
    std::memcpy(&event[2], &ahead, sizeof ahead);
    link.to_client.insert(link.to_client.end(), event, event + sizeof event);
    link.garbled = true;
    ++garbled_;
  }

  // Reads what came, and the descriptors passed with it, false when that end closed.
  template <class Take>
  static bool read_from(int fd, std::vector<int>& fds, Take&& take) {
    uint8_t chunk[1 << 16];
    for (;;) {
      iovec part{chunk, sizeof chunk};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      ssize_t const got = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      for (cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr; c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        std::size_t const count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
          fds.push_back(passed);
        }
      }
      if (got > 0) {
        take(chunk, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  }

  // Writes what it can, the descriptors passed with its first bytes, false when that end closed.
  static bool write_to(int fd, std::vector<uint8_t>& pending, std::vector<int>& fds) {
    while (!pending.empty()) {
      iovec part{pending.data(), pending.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)] = {};
      msghdr message{};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      std::size_t const passing = std::min<std::size_t>(fds.size(), 16);
      if (passing > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * passing);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * passing);
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * passing);
      }
      ssize_t const put = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put > 0) {
        for (std::size_t i = 0; i < passing; ++i) ::close(fds[i]);
        fds.erase(fds.begin(), fds.begin() + static_cast<long>(passing));
        pending.erase(pending.begin(), pending.begin() + put);
        continue;
      }
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (put < 0 && errno == EINTR) continue;
      return false;
    }
    return true;
  }

  static void close_link(Link& link) {
    ::close(link.client);
    ::close(link.server);
    for (int fd : link.fds_to_client) ::close(fd);
    for (int fd : link.fds_to_server) ::close(fd);
    link.fds_to_client.clear();
    link.fds_to_server.clear();
    link.closed = true;
  }

  void run() {
    while (!stopping_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (Link const& link : links_) {
        fds.push_back({link.client, static_cast<short>(POLLIN | (link.to_client.empty() ? 0 : POLLOUT)), 0});
        fds.push_back({link.server, static_cast<short>(POLLIN | (link.to_server.empty() ? 0 : POLLOUT)), 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      char drained[16];
      while (::read(wake_[0], drained, sizeof drained) > 0) {
      }
      if ((fds[0].revents & POLLIN) != 0)
        for (int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); client >= 0;
             client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) {
          int const server = connect_server();
          if (server < 0) {
            ::close(client);
            continue;
          }
          Link& link = links_.emplace_back();
          link.client = client;
          link.server = server;
        }
      bool const letting_go = let_go_.exchange(false);
      for (Link& link : links_) {
        bool open = read_from(link.client, link.fds_to_server,
                              [&](uint8_t const* b, std::size_t n) { from_client(link, b, n); }) &&
                    read_from(link.server, link.fds_to_client,
                              [&](uint8_t const* b, std::size_t n) { from_server(link, b, n); });
        garble_where_asked(link);
        if (letting_go && link.holding) {
          link.holding = false;
          link.to_server.insert(link.to_server.end(), link.held.begin(), link.held.end());
          link.held.clear();
        }
        open = write_to(link.server, link.to_server, link.fds_to_server) &&
               write_to(link.client, link.to_client, link.fds_to_client) && open;
        if (!open) {
          if (link.garbled) ++garbled_closed_;
          close_link(link);
        }
      }
      links_.remove_if([](Link const& link) { return link.closed; });
    }
  }

  std::string name_;
  std::string server_path_;
  std::string socket_path_;
  std::string lock_path_;
  uint8_t record_opcode_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::list<Link> links_;  // the relay thread's alone
  std::mutex mutex_;
  Garble asked_ = Garble::ForeignPacket;  // guarded by mutex_
  int asked_count_ = 0;                   // guarded by mutex_
  std::atomic<int> garbled_{0};
  std::atomic<int> garbled_closed_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hold_next_{false};
  std::atomic<bool> let_go_{false};
  std::atomic<int> enables_held_{0};
};

}  // namespace kelvane::support
