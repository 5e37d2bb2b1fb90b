#include "kelvane/agent/proto_frame.hpp"

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

#include "kelvane/platform/local_socket.hpp"

namespace kelvane::proto {

namespace {

std::unexpected<FrameError> frame_fail(FrameFault fault, int code = 0) {
  return std::unexpected(FrameError{fault, code});
}

// Reads until `into` is full. Answers how many bytes came before the stream ended; a failure
// is reported through `error`.
std::size_t read_full(int fd, uint8_t* into, std::size_t size, int& error) {
  std::size_t filled = 0;
  error = 0;
  while (filled < size) {
    ssize_t got = ::read(fd, into + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

// send(2) keeps a vanished peer from raising SIGPIPE; a descriptor that is not a socket (a
// pipe in a test, say) falls back to write(2).
ssize_t write_some(int fd, uint8_t const* bytes, std::size_t size) {
  ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
  if (put < 0 && errno == ENOTSOCK) put = ::write(fd, bytes, size);
  return put;
}

std::expected<void, FrameError> write_full(int fd, uint8_t const* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t put = write_some(fd, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return frame_fail(FrameFault::Os, errno);
    if (put == 0) return frame_fail(FrameFault::WriteZero);
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

bool broken(int code) { return code == ECONNRESET || code == EPIPE; }

}  // namespace

std::string frame_error_text(FrameError const& error) {
  switch (error.fault) {
    case FrameFault::TooLarge: return "frame too large";
    case FrameFault::CutShort: return "failed to fill whole buffer";
    case FrameFault::WriteZero: return "failed to write whole buffer";
    case FrameFault::Os: break;
  }
  return platform::os_error_text(error.code);
}

std::expected<std::optional<std::string>, FrameError> read_frame(int fd) {
  uint8_t header[FRAME_HEADER];
  int error = 0;
  std::size_t got = read_full(fd, header, sizeof header, error);
  if (got < sizeof header) {
    if (error == 0 || broken(error)) return std::nullopt;
    return frame_fail(FrameFault::Os, error);
  }
  std::size_t length = std::size_t{header[0]} | std::size_t{header[1]} << 8 | std::size_t{header[2]} << 16 |
                       std::size_t{header[3]} << 24;
  if (length > MAX_FRAME) return frame_fail(FrameFault::TooLarge);

  std::string body(length, '\0');
  got = read_full(fd, reinterpret_cast<uint8_t*>(body.data()), length, error);
  if (error != 0) return frame_fail(FrameFault::Os, error);
  if (got < length) return frame_fail(FrameFault::CutShort);
  return body;
}

std::expected<void, FrameError> write_frame(int fd, std::string_view bytes) {
  if (bytes.size() > MAX_FRAME) return frame_fail(FrameFault::TooLarge);
  uint32_t length = static_cast<uint32_t>(bytes.size());
  uint8_t const header[FRAME_HEADER] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (auto written = write_full(fd, header, sizeof header); !written) return written;
  return write_full(fd, reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
}

uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

}  // namespace kelvane::proto
