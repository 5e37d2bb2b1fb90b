#include "kelvane/agent/proto_frame.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kelvane/platform/local_socket.hpp"

namespace kelvane::proto {

namespace {

using Clock = std::chrono::steady_clock;

// The most one read takes of a frame: a large frame arrives in pieces, and its buffer grows
// with them.
constexpr std::size_t READ_PIECE = 64 * 1024;
constexpr std::size_t FIRST_PIECE = 4 * 1024;

std::unexpected<FrameError> frame_fail(FrameFault fault, int code = 0) {
  return std::unexpected(FrameError{fault, code});
}

bool broken(int code) { return code == ECONNRESET || code == EPIPE; }
bool would_block(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

// One recv(2); without `wait` a socket answers EAGAIN instead of waiting. A descriptor that is
// not a socket (a pipe or a file in tests) falls back to read(2).
ssize_t read_piece(int fd, uint8_t* into, std::size_t size, bool wait) {
  ssize_t got;
  do {
    got = ::recv(fd, into, size, wait ? 0 : MSG_DONTWAIT);
    if (got < 0 && errno == ENOTSOCK) got = ::read(fd, into, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

// send(2) keeps a vanished peer from raising SIGPIPE; a descriptor that is not a socket (a
// pipe in a test, say) falls back to write(2).
ssize_t write_some(int fd, uint8_t const* bytes, std::size_t size, bool wait) {
  ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
  if (put < 0 && errno == ENOTSOCK) put = ::write(fd, bytes, size);
  return put;
}

// Waits until the descriptor is ready for `events`; false once the deadline has passed.
std::expected<bool, FrameError> wait_ready(int fd, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, events, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return frame_fail(FrameFault::Os, errno);
  }
}

std::expected<void, FrameError> write_full(int fd, uint8_t const* bytes, std::size_t size,
                                           std::optional<Deadline> deadline) {
  while (size > 0) {
    if (deadline) {
      auto ready = wait_ready(fd, POLLOUT, *deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return frame_fail(FrameFault::TimedOut);
    }
    ssize_t put = write_some(fd, bytes, size, !deadline);
    if (put < 0 && (errno == EINTR || (deadline && would_block(errno)))) continue;
    if (put < 0) return frame_fail(FrameFault::Os, errno);
    if (put == 0) return frame_fail(FrameFault::WriteZero);
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return {};
}

std::expected<void, FrameError> write_frame_until(int fd, std::string_view bytes, std::optional<Deadline> deadline) {
  if (bytes.size() > MAX_FRAME) return frame_fail(FrameFault::TooLarge);
  uint32_t length = static_cast<uint32_t>(bytes.size());
  uint8_t const header[FRAME_HEADER] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (auto written = write_full(fd, header, sizeof header, deadline); !written) return written;
  return write_full(fd, reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size(), deadline);
}

}  // namespace

std::string frame_error_text(FrameError const& error) {
  switch (error.fault) {
    case FrameFault::TooLarge: return "frame too large";
    case FrameFault::CutShort: return "failed to fill whole buffer";
    case FrameFault::WriteZero: return "failed to write whole buffer";
    case FrameFault::TimedOut: return "timed out";
    case FrameFault::Os: break;
  }
  return platform::os_error_text(error.code);
}

std::expected<FrameReader::Progress, FrameError> FrameReader::read_once(int fd, bool wait) {
  if (header_filled_ < FRAME_HEADER) {
    ssize_t got = read_piece(fd, header_ + header_filled_, FRAME_HEADER - header_filled_, wait);
    if (got < 0) {
      if (!wait && would_block(errno)) return Progress::Partial;
      // An early end or a broken connection within the length, after 1 to 3 bytes too, is no
      // frame.
      if (broken(errno)) return Progress::Ended;
      return frame_fail(FrameFault::Os, errno);
    }
    if (got == 0) return Progress::Ended;
    header_filled_ += static_cast<std::size_t>(got);
    if (header_filled_ < FRAME_HEADER) return Progress::Partial;
    length_ = std::size_t{header_[0]} | std::size_t{header_[1]} << 8 | std::size_t{header_[2]} << 16 |
              std::size_t{header_[3]} << 24;
    if (length_ > MAX_FRAME) return frame_fail(FrameFault::TooLarge);
    return length_ == 0 ? Progress::Whole : Progress::Partial;
  }
  // Read straight into the body: each read makes room for at most as much again as has come
  // (a small piece first), so the buffer grows with the bytes that came, never with the length
  // a peer claims; and no piece-sized buffer on the stack costs a page fault per page on every
  // read.
  std::size_t const had = body_.size();
  std::size_t const want = std::min({READ_PIECE, length_ - had, std::max(FIRST_PIECE, had)});
  ssize_t got = 0;
  body_.resize_and_overwrite(had + want, [&](char* data, std::size_t) {
    got = read_piece(fd, reinterpret_cast<uint8_t*>(data + had), want, wait);
    return had + (got > 0 ? static_cast<std::size_t>(got) : 0);
  });
  if (got < 0) {
    if (!wait && would_block(errno)) return Progress::Partial;
    return frame_fail(FrameFault::Os, errno);
  }
  if (got == 0) return frame_fail(FrameFault::CutShort);
  return body_.size() == length_ ? Progress::Whole : Progress::Partial;
}

std::string FrameReader::take() {
  std::string body = std::move(body_);
  *this = FrameReader();
  return body;
}

std::expected<std::optional<std::string>, FrameError> read_frame(int fd) {
  FrameReader reader;
  for (;;) {
    auto progress = reader.read_once(fd, true);
    if (!progress) return std::unexpected(progress.error());
    if (*progress == FrameReader::Progress::Whole) return reader.take();
    if (*progress == FrameReader::Progress::Ended) return std::nullopt;
  }
}

std::expected<std::optional<std::string>, FrameError> read_frame(int fd, Deadline deadline) {
  FrameReader reader;
  for (;;) {
    auto ready = wait_ready(fd, POLLIN, deadline);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return frame_fail(FrameFault::TimedOut);
    auto progress = reader.read_once(fd, false);
    if (!progress) return std::unexpected(progress.error());
    if (*progress == FrameReader::Progress::Whole) return reader.take();
    if (*progress == FrameReader::Progress::Ended) return std::nullopt;
  }
}

std::expected<void, FrameError> write_frame(int fd, std::string_view bytes) {
  return write_frame_until(fd, bytes, std::nullopt);
}

std::expected<void, FrameError> write_frame(int fd, std::string_view bytes, Deadline deadline) {
  return write_frame_until(fd, bytes, deadline);
}

uint64_t unix_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

}  // namespace kelvane::proto
