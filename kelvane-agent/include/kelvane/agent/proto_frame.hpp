// Frames of the agent pipe, the same in both directions: a 4-byte little-endian length, then
// exactly that many bytes (UTF-8 JSON: an envelope to the desktop, a reply back). The desktop's
// connection threads and both console clients read and write them with these routines, over
// the descriptor of a connected socket. Also the clock the broker's time checks read.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::proto {

// The largest frame in either direction, the 4 length bytes not counted. 0 is a valid, empty
// frame.
inline constexpr std::size_t MAX_FRAME = 1'048'576;
inline constexpr std::size_t FRAME_HEADER = 4;

enum class FrameFault : uint8_t {
  TooLarge,   // a length above MAX_FRAME, read or about to be written; nothing more moves
  CutShort,   // the peer closed within a frame's body
  WriteZero,  // the peer took no more bytes
  Os,         // any other read or write failure; errno in code
  TimedOut,   // the deadline passed before the frame was whole, or before it was all written
};

struct [[nodiscard]] FrameError {
  FrameFault fault;
  int code = 0;
  friend bool operator==(FrameError const&, FrameError const&) = default;
};

// "frame too large", "failed to fill whole buffer", "failed to write whole buffer", "timed out",
// or the system's message followed by " (os error N)".
std::string frame_error_text(FrameError const& error);

using Deadline = std::chrono::steady_clock::time_point;

// Collects one frame as its bytes arrive, so that a server can read many connections at once
// without a thread each. The body's buffer grows with the bytes that came, never to the
// announced length in advance: a peer that announces 1 MiB and sends nothing holds no more
// than the four length bytes. Never reads past the frame's end, so the next frame's bytes stay
// where they are. The bytes are held in a std::string only as a container.
class FrameReader {
 public:
  enum class Progress : uint8_t {
    Partial,  // more bytes are needed
    Whole,    // the frame is complete: take() it
    Ended,    // the peer closed or broke the connection before all four length bytes came
  };

  // One read of what the frame still lacks (at most 64 KiB). With `wait` the read blocks as the
  // descriptor does; without it a socket that has nothing to give answers Partial at once.
  // Errors: a length above MAX_FRAME (nothing of the body is read), a body cut short, or any
  // other read failure.
  [[nodiscard]] std::expected<Progress, FrameError> read_once(int fd, bool wait);

  // The whole frame's bytes; the reader then starts on the next frame.
  std::string take();

 private:
  uint8_t header_[4] = {};
  std::size_t header_filled_ = 0;
  std::size_t length_ = 0;
  std::string body_;
};

// Reads one frame. Nothing (no frame) when the peer closed or broke the connection before all
// four length bytes arrived; an error for any other failure, a body cut short, or a length
// above MAX_FRAME (then not one byte of the body is read).
[[nodiscard]] std::expected<std::optional<std::string>, FrameError> read_frame(int fd);

// The same within a deadline for the whole frame: a peer that trickles its bytes cannot stretch
// it. TimedOut once it has passed.
[[nodiscard]] std::expected<std::optional<std::string>, FrameError> read_frame(int fd, Deadline deadline);

// Writes the length and then the bytes, each until all are written. A frame longer than
// MAX_FRAME is refused before anything is written. A peer that went away gives EPIPE, never the
// signal.
[[nodiscard]] std::expected<void, FrameError> write_frame(int fd, std::string_view bytes);

// The same within a deadline for the whole frame (sockets only wait that long; a peer that reads
// nothing gets TimedOut once it has passed).
[[nodiscard]] std::expected<void, FrameError> write_frame(int fd, std::string_view bytes, Deadline deadline);

// Whole seconds since 1970-01-01 UTC, fractions dropped; 0 when the clock reads earlier.
uint64_t unix_now();

}  // namespace kelvane::proto
