#include "kelvane/client/pipe.hpp"

#include <cerrno>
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

std::expected<std::string, ExchangeError> exchange(platform::File const& connection, std::string_view request) {
  if (request.size() > proto::MAX_FRAME) return std::unexpected(ExchangeError{ExchangeFault::TooLarge, {}});
  if (auto written = proto::write_frame(connection.fd(), request); !written)
    return std::unexpected(ExchangeError{ExchangeFault::Write, written.error()});
  auto reply = proto::read_frame(connection.fd());
  if (!reply) return std::unexpected(ExchangeError{ExchangeFault::Read, reply.error()});
  if (!*reply) return std::unexpected(ExchangeError{ExchangeFault::Closed, {}});
  return std::move(**reply);
}

}  // namespace kelvane::client
