// The recording's data connection (record_watch.cpp), read here rather than by Xlib or XCB.
//
// The X server can garble what it sends a recording client: its flush of a client's output counts
// the bytes to send before it lets RECORD add the recording's own to that very output (os/io.c's
// FlushClient calls the flush hook that record.c's RecordFlushAllContexts answers), so a
// recording client whose output is waiting, as a slow reader's is, loses bytes or is sent memory
// already given back. A program of the session brings that about with a flood of XTEST requests,
// each of which the recording carries, on a busy machine. Xlib meets the garbled bytes as an
// event whose sequence number it never issued and ends the process (the assertion in xcb_io.c's
// poll_for_event); XCB takes them as packets of whatever length they claim, and waits without
// end for the rest of one. So the bytes are read here, never waiting for more than has come, and
// framed by RECORD's own layout. Anything but a reply to the enabling request whose elements fill
// it exactly, or the notice of a new keyboard mapping that every client gets, means the stream
// can no longer be trusted: the recording is then started anew, the safe way to be wrong.
// Internal to the desktop shell (record_stream.cpp).
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct xcb_connection_t;

namespace kelvane::platform::shell::record_stream {

// One element of the recording, with the fields of the reply it came in that the recording reads.
struct Datum {
  uint8_t category = 0;      // XRecordFromClient, XRecordStartOfData, ...
  uint32_t id_base = 0;      // the resource base of the client it is about
  uint32_t server_time = 0;  // the element's own time where it carries one, else its reply's
  bool client_swapped = false;  // the recorded client's byte order is not ours
  std::span<uint8_t const> data;  // a request, reply, event or setup, whole; empty for the others
};

// Where each element goes, in the order the server recorded them.
struct Taker {
  void (*take)(void* context, Datum const& datum);
  void* context;
};

enum class Fault : uint8_t {
  Garbled,  // bytes that are not the recording's
  Refused,  // the server answered the enabling request with an error
  Closed,   // the connection broke or was closed
};
char const* fault_text(Fault fault);

// A 32-bit field of the recording: in our own byte order, or in a recorded client's where it is
// swapped against ours.
uint32_t card32(uint8_t const* at, bool swapped = false);

// A recorded request (a datum of XRecordFromClient), whose fields are read at the offsets of its
// plain form whichever form the client sent it in: in BIG-REQUESTS' form (a 16-bit length of 0,
// then a 32-bit length) every field after the 4-byte header lies 4 bytes further on, and the
// server performs most requests sent so just as it does the plain ones.
struct Request {
  std::span<uint8_t const> bytes;  // whole; empty when the datum holds no request
  bool swapped = false;            // the client's byte order is not ours
  std::size_t shift = 0;           // 4 in BIG-REQUESTS' form
};
Request request_of(Datum const& datum);
// The request's major and minor opcode (the header's first two bytes); none when it has no header.
std::optional<uint8_t> major_of(Request const& request);
std::optional<uint8_t> minor_of(Request const& request);
// A field of the request after the header, named by its offset in the plain form; none where the
// request is too short to hold it.
std::optional<uint8_t> card8_field(Request const& request, std::size_t plain_offset);
std::optional<uint32_t> card32_field(Request const& request, std::size_t plain_offset);

// The replies of the recording take at most this much: one request, at the longest a server takes
// (BIG-REQUESTS' 16 MiB), after what the server had gathered. A length beyond it is garbled.
inline constexpr std::size_t MAX_REPLY_BYTES = std::size_t{32} << 20;

// Hands every whole packet at the front of `unread` to `taker` and takes it off; what is left is
// the start of a packet still to come. `sequence` is the low half of the enabling request's.
[[nodiscard]] std::expected<void, Fault> frame(std::vector<uint8_t>& unread, uint16_t sequence, Taker taker);

struct Disconnect {
  void operator()(xcb_connection_t* connection) const;
};

struct Stream {
  std::unique_ptr<xcb_connection_t, Disconnect> connection;
  uint16_t sequence = 0;         // of the enabling request
  std::vector<uint8_t> unread;   // read, and not yet a whole packet
};

// A connection of its own to DISPLAY; none when no server answers. XCB sets it up and reads
// nothing more of it.
std::optional<Stream> connect();
int descriptor(Stream const& stream);
uint32_t resource_base(Stream const& stream);

// Sends the request that enables the context, under RECORD's major opcode as another connection
// learnt it (asking it here would have XCB read this connection); false when it could not be sent.
[[nodiscard]] bool enable(Stream& stream, uint8_t record_opcode, uint32_t context);

// Reads what the server has sent, without waiting for more, and hands on every element whole.
// A read stops after a bound, so that a flood of the recording holds the caller up only so long;
// the rest waits in the socket.
[[nodiscard]] std::expected<void, Fault> read_available(Stream& stream, Taker taker);

}  // namespace kelvane::platform::shell::record_stream
