// Frames of the agent pipe, the same in both directions: a 4-byte little-endian length, then
// exactly that many bytes (UTF-8 JSON: an envelope to the desktop, a reply back). The desktop's
// connection threads and both console clients read and write them with these routines, over
// the descriptor of a connected socket. Also the clock the broker's time checks read.
#pragma once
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
};

struct [[nodiscard]] FrameError {
  FrameFault fault;
  int code = 0;
  friend bool operator==(FrameError const&, FrameError const&) = default;
};

// "frame too large", "failed to fill whole buffer", "failed to write whole buffer", or the
// system's message followed by " (os error N)".
std::string frame_error_text(FrameError const& error);

// Reads one frame. Nothing (no frame) when the peer closed or broke the connection before all
// four length bytes arrived; an error for any other failure, a body cut short, or a length
// above MAX_FRAME (then not one byte of the body is read). The body goes into a zero-filled
// buffer of the announced length. The bytes are held in a std::string only as a container.
[[nodiscard]] std::expected<std::optional<std::string>, FrameError> read_frame(int fd);

// Writes the length and then the bytes, each until all are written. A frame longer than
// MAX_FRAME is refused before anything is written. A peer that went away gives EPIPE, never the
// signal.
[[nodiscard]] std::expected<void, FrameError> write_frame(int fd, std::string_view bytes);

// Whole seconds since 1970-01-01 UTC, fractions dropped; 0 when the clock reads earlier.
uint64_t unix_now();

}  // namespace kelvane::proto
