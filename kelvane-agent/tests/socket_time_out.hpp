// Bounds every wait of a test on a socket, so that a server that never answers or never
// closes fails the test instead of hanging it: a read or write that waits longer fails with
// EAGAIN.
#pragma once
#include <sys/socket.h>
#include <sys/time.h>

namespace kelvane::support {

inline constexpr int SOCKET_TIME_OUT_SECONDS = 20;

inline void bound_socket_waits(int fd) {
  timeval const wait{SOCKET_TIME_OUT_SECONDS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

}  // namespace kelvane::support
