#include "kelvane/client/pipe.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::client {

std::filesystem::path pipe_name() { return platform::agent_socket_path(host::data_dir()); }

std::expected<platform::File, OpenError> open_pipe(std::filesystem::path const& name, int tries,
                                                   std::chrono::milliseconds busy_wait) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    // Each try waits in the kernel's queue of connections, served in turn, rather than asking
    // again now and then: a program that connects in a loop would take nearly every turn.
    auto connection = platform::connect_local_socket(name, busy_wait);
    if (connection) return std::move(*connection);
    platform::SocketError const error = connection.error();
    bool const connect = error.op == platform::SocketOp::Connect;
    if (connect && (error.code == ENOENT || error.code == ECONNREFUSED))
      return std::unexpected(OpenError{OpenFault::NotRunning, platform::os_error_text(error.code)});
    if (!connect || (error.code != EAGAIN && error.code != EWOULDBLOCK))
      return std::unexpected(OpenError{OpenFault::Other, platform::socket_error_text(error)});
  }
  return std::unexpected(OpenError{OpenFault::Busy, std::string(STAYED_BUSY)});
}

namespace {

std::expected<void, ExchangeError> send_request(platform::File const& connection, std::string_view request) {
  if (request.size() > proto::MAX_FRAME) return std::unexpected(ExchangeError{ExchangeFault::TooLarge, {}});
  if (auto written = proto::write_frame(connection.fd(), request); !written)
    return std::unexpected(ExchangeError{ExchangeFault::Write, written.error()});
  return {};
}

std::expected<std::string, ExchangeError> read_reply_frame(platform::File const& connection) {
  // A reset says that the desktop closed the connection with bytes of the request it never read,
  // which the frame reader takes for an end like any other: it is looked for first.
  char first = 0;
  ssize_t peeked = 0;
  do {
    peeked = ::recv(connection.fd(), &first, 1, MSG_PEEK);
  } while (peeked < 0 && errno == EINTR);
  if (peeked < 0 && errno == ECONNRESET)
    return std::unexpected(ExchangeError{ExchangeFault::Read, proto::FrameError{proto::FrameFault::Os, ECONNRESET}});
  auto reply = proto::read_frame(connection.fd());
  if (!reply) return std::unexpected(ExchangeError{ExchangeFault::Read, reply.error()});
  if (!*reply) return std::unexpected(ExchangeError{ExchangeFault::Closed, {}});
  return std::move(**reply);
}

// Until the connection has something to read (or has ended): false when the watch gave up.
bool await_reply(platform::File const& connection, ReplyWatch const& watch) {
  int watched = watch.fd;
  for (;;) {
    pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {watched, POLLIN, 0}};
    int const ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A poll that fails leaves the blocking read to report what is wrong with the connection.
    if (ready < 0 || fds[0].revents != 0) return true;
    if (fds[1].revents == 0) continue;
    if (watch.readable(watch.context) == WatchVerdict::GiveUp) return false;
    // A descriptor that has ended and that the watch keeps waiting through has nothing more to say.
    if ((fds[1].revents & POLLIN) == 0) watched = -1;
  }
}

// A desktop that lets a request go unread says so before it closes the connection, which may
// happen while the request is still being written: the answer waits to be read all the same.
std::expected<std::string, ExchangeError> after_failed_send(platform::File const& connection,
                                                            ExchangeError const& failed) {
  bool const closed_under_us = failed.fault == ExchangeFault::Write && failed.frame &&
                               failed.frame->fault == proto::FrameFault::Os &&
                               (failed.frame->code == EPIPE || failed.frame->code == ECONNRESET);
  if (!closed_under_us) return std::unexpected(failed);
  auto left = read_reply_frame(connection);
  if (left) return left;
  return std::unexpected(failed);
}

}  // namespace

bool may_have_taken(ExchangeError const& error) {
  switch (error.fault) {
    case ExchangeFault::TooLarge:
    case ExchangeFault::Write: return false;
    case ExchangeFault::Read:
      return !(error.frame && error.frame->fault == proto::FrameFault::Os && error.frame->code == ECONNRESET);
    case ExchangeFault::Closed:
    case ExchangeFault::GaveUp: return true;
  }
  return true;
}

std::expected<std::string, ExchangeError> exchange(platform::File const& connection, std::string_view request) {
  if (auto sent = send_request(connection, request); !sent) return after_failed_send(connection, sent.error());
  return read_reply_frame(connection);
}

std::expected<std::string, ExchangeError> exchange(platform::File const& connection, std::string_view request,
                                                   ReplyWatch const& watch) {
  if (auto sent = send_request(connection, request); !sent) return after_failed_send(connection, sent.error());
  if (!await_reply(connection, watch)) return std::unexpected(ExchangeError{ExchangeFault::GaveUp, {}});
  return read_reply_frame(connection);
}

}  // namespace kelvane::client
