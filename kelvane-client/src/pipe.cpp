#include "kelvane/client/pipe.hpp"

#include <cerrno>
#include <poll.h>
#include <thread>

#include "kelvane/host/data_folder.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::client {

std::filesystem::path pipe_name() { return platform::agent_socket_path(host::data_dir()); }

std::expected<platform::File, OpenError> open_pipe(std::filesystem::path const& name, int tries,
                                                   std::chrono::milliseconds busy_wait) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    auto connection = platform::connect_local_socket(name);
    if (connection) return std::move(*connection);
    platform::SocketError const error = connection.error();
    bool const connect = error.op == platform::SocketOp::Connect;
    if (connect && (error.code == ENOENT || error.code == ECONNREFUSED))
      return std::unexpected(OpenError{OpenFault::NotRunning, platform::os_error_text(error.code)});
    if (!connect || (error.code != EAGAIN && error.code != EWOULDBLOCK))
      return std::unexpected(OpenError{OpenFault::Other, platform::socket_error_text(error)});
    std::this_thread::sleep_for(busy_wait);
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

}  // namespace

std::expected<std::string, ExchangeError> exchange(platform::File const& connection, std::string_view request) {
  if (auto sent = send_request(connection, request); !sent) return std::unexpected(sent.error());
  return read_reply_frame(connection);
}

std::expected<std::string, ExchangeError> exchange(platform::File const& connection, std::string_view request,
                                                   ReplyWatch const& watch) {
  if (auto sent = send_request(connection, request); !sent) return std::unexpected(sent.error());
  if (!await_reply(connection, watch)) return std::unexpected(ExchangeError{ExchangeFault::GaveUp, {}});
  return read_reply_frame(connection);
}

}  // namespace kelvane::client
