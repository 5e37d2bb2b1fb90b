// The recording's data read and framed by hand (record_stream.hpp). The layout is the RECORD
// protocol's: a reply of 32 bytes (category, element headers, the recorded client's byte order
// and resource base, the server's time) whose data holds elements one after another, each with
// the headers the context asked for (here the server's time before each request).
#include "record_stream.hpp"

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/recordconst.h>
#include <X11/extensions/recordproto.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "kelvane/platform/x11.hpp"

namespace kelvane::platform::shell::record_stream {

namespace {

constexpr std::size_t PACKET = 32;

// How much one read takes at most before it hands back: a few milliseconds of work.
constexpr std::size_t READ_BUDGET = std::size_t{1} << 20;

// Our connection's fields come in our own byte order; a recorded client's in its own.
uint16_t card16(uint8_t const* at, bool swapped = false) {
  uint16_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return swapped ? std::byteswap(value) : value;
}

// The length of the element at the front of `rest` (its headers taken off), none when what is
// there cannot start an element of its category.
std::optional<std::size_t> element_length(uint8_t category, std::span<uint8_t const> rest, bool swapped) {
  switch (category) {
    case XRecordFromServer: {
      // A reply, an event or an error, as the server sent it to the recorded client.
      if (rest.size() < PACKET) return std::nullopt;
      uint8_t const type = rest[0] & 0x7F;
      if (rest[0] == X_Reply || type == GenericEvent) return PACKET + std::size_t{card32(&rest[4], swapped)} * 4;
      return PACKET;
    }
    case XRecordFromClient: {
      // A request; a length of 0 says BIG-REQUESTS' longer one follows.
      if (rest.size() < 4) return std::nullopt;
      std::size_t words = card16(&rest[2], swapped);
      if (words == 0) {
        if (rest.size() < 8) return std::nullopt;
        words = card32(&rest[4], swapped);
        if (words < 2) return std::nullopt;
      }
      return words * 4;
    }
    case XRecordClientStarted:
      // The setup answer's prefix, which says how many words follow it.
      if (rest.size() < 8) return std::nullopt;
      return 8 + std::size_t{card16(&rest[6], swapped)} * 4;
    default: return 0;
  }
}

// Walks the elements of one reply, handing each to `taker` where there is one; false when they do
// not fill it exactly.
bool walk_reply(std::span<uint8_t const> reply, Taker const* taker) {
  uint8_t const category = reply[1];
  uint8_t const headers = reply[8];
  bool const swapped = reply[9] != 0;
  std::span<uint8_t const> const data = reply.subspan(PACKET);
  if (category > XRecordEndOfData) return false;
  bool const has_data = category == XRecordFromServer || category == XRecordFromClient ||
                        category == XRecordClientStarted;
  bool const time_header = (category == XRecordFromServer && (headers & XRecordFromServerTime) != 0) ||
                           (category == XRecordFromClient && (headers & XRecordFromClientTime) != 0);
  bool const sequence_header = (category == XRecordFromClient || category == XRecordClientDied) &&
                               (headers & XRecordFromClientSequence) != 0;
  std::size_t at = 0;
  do {
    Datum datum{category, card32(&reply[12]), card32(&reply[16]), swapped, {}};
    if (time_header) {
      if (data.size() - at < 4) return false;
      datum.server_time = card32(&data[at]);
      at += 4;
    }
    if (sequence_header) {
      if (data.size() - at < 4) return false;
      at += 4;
    }
    if (has_data) {
      std::optional<std::size_t> const length = element_length(category, data.subspan(at), swapped);
      if (!length || *length == 0 || *length > data.size() - at) return false;
      datum.data = data.subspan(at, *length);
      at += *length;
    }
    // An element without data is alone in its reply.
    if (!has_data && at != data.size()) return false;
    if (taker != nullptr) taker->take(taker->context, datum);
  } while (at < data.size());
  return true;
}

// Hands on the elements of one reply, none of them unless they fill it exactly.
bool take_reply(std::span<uint8_t const> reply, Taker taker) {
  return walk_reply(reply, nullptr) && walk_reply(reply, &taker);
}

}  // namespace

uint32_t card32(uint8_t const* at, bool swapped) {
  uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return swapped ? std::byteswap(value) : value;
}

Request request_of(Datum const& datum) {
  if (datum.category != XRecordFromClient || datum.data.size() < 4) return {};
  bool const big = card16(&datum.data[2], datum.client_swapped) == 0;
  return Request{datum.data, datum.client_swapped, big ? std::size_t{4} : 0};
}

std::optional<uint8_t> major_of(Request const& request) {
  if (request.bytes.size() < 4) return std::nullopt;
  return request.bytes[0];
}

std::optional<uint8_t> minor_of(Request const& request) {
  if (request.bytes.size() < 4) return std::nullopt;
  return request.bytes[1];
}

std::optional<uint8_t> card8_field(Request const& request, std::size_t plain_offset) {
  std::size_t const at = plain_offset + (plain_offset >= 4 ? request.shift : 0);
  if (at >= request.bytes.size()) return std::nullopt;
  return request.bytes[at];
}

std::optional<uint32_t> card32_field(Request const& request, std::size_t plain_offset) {
  std::size_t const at = plain_offset + (plain_offset >= 4 ? request.shift : 0);
  if (request.bytes.size() < 4 || at > request.bytes.size() - 4) return std::nullopt;
  return card32(&request.bytes[at], request.swapped);
}

char const* fault_text(Fault fault) {
  switch (fault) {
    case Fault::Garbled: return "the X server garbled the recording of programs' input";
    case Fault::Refused: return "the X server would not start the recording of programs' input";
    case Fault::Closed: return "the connection of the recording of programs' input closed";
  }
  return "";
}

std::expected<void, Fault> frame(std::vector<uint8_t>& unread, uint16_t sequence, Taker taker) {
  std::size_t at = 0;
  std::expected<void, Fault> outcome;
  while (unread.size() - at >= PACKET) {
    std::span<uint8_t const> const rest(unread.data() + at, unread.size() - at);
    uint16_t const packet_sequence = card16(&rest[2]);
    if (rest[0] == X_Reply) {
      if (packet_sequence != sequence) {
        outcome = std::unexpected(Fault::Garbled);
        break;
      }
      std::size_t const words = card32(&rest[4]);
      if (words > (MAX_REPLY_BYTES - PACKET) / 4) {
        outcome = std::unexpected(Fault::Garbled);
        break;
      }
      std::size_t const length = PACKET + words * 4;
      if (rest.size() < length) break;
      if (!take_reply(rest.first(length), taker)) {
        outcome = std::unexpected(Fault::Garbled);
        break;
      }
      at += length;
    } else if (rest[0] == X_Error) {
      outcome = std::unexpected(packet_sequence == sequence ? Fault::Refused : Fault::Garbled);
      break;
    } else if ((rest[0] & 0x7F) == MappingNotify &&
               (packet_sequence == sequence || packet_sequence == static_cast<uint16_t>(sequence - 1))) {
      // Every client hears of a new keyboard mapping (XTEST's keyboard taking over from another
      // makes one), the recording's too; the server sent it before or after the enabling request.
      at += PACKET;
    } else {
      outcome = std::unexpected(Fault::Garbled);
      break;
    }
  }
  unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(at));
  return outcome;
}

void Disconnect::operator()(xcb_connection_t* connection) const {
  x11::stop_watching_for_close(xcb_get_file_descriptor(connection));
  xcb_disconnect(connection);
}

std::optional<Stream> connect() {
  Stream stream;
  stream.connection.reset(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(stream.connection.get()) != 0) return std::nullopt;
  // Read only when the shell looks: the server closing it ends the program as any of its
  // connections does (x11.hpp), at once.
  x11::watch_for_close(xcb_get_file_descriptor(stream.connection.get()));
  return stream;
}

int descriptor(Stream const& stream) {
  return stream.connection ? xcb_get_file_descriptor(stream.connection.get()) : -1;
}

uint32_t resource_base(Stream const& stream) {
  xcb_setup_t const* setup = stream.connection ? xcb_get_setup(stream.connection.get()) : nullptr;
  return setup != nullptr ? setup->resource_id_base : 0;
}

bool enable(Stream& stream, uint8_t record_opcode, uint32_t context) {
  if (!stream.connection) return false;
  xcb_connection_t* const connection = stream.connection.get();
  xRecordEnableContextReq request{};
  request.reqType = record_opcode;
  request.recordReqType = X_RecordEnableContext;
  request.length = sz_xRecordEnableContextReq / 4;
  request.context = context;
  iovec parts[3] = {};  // XCB uses the two before the request's own
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  // Laid out whole: XCB puts in neither opcode, so it has no extension to ask the server about.
  xcb_protocol_request_t protocol{1, nullptr, 0, 0};
  unsigned int const sent = xcb_send_request(connection, XCB_REQUEST_RAW, parts + 2, &protocol);
  if (sent == 0 || xcb_flush(connection) <= 0) return false;
  stream.sequence = static_cast<uint16_t>(sent);
  stream.unread.clear();
  return true;
}

std::expected<void, Fault> read_available(Stream& stream, Taker taker) {
  if (!stream.connection || xcb_connection_has_error(stream.connection.get()) != 0)
    return std::unexpected(Fault::Closed);
  int const fd = xcb_get_file_descriptor(stream.connection.get());
  constexpr std::size_t CHUNK = std::size_t{1} << 16;
  for (std::size_t taken = 0; taken < READ_BUDGET;) {
    std::size_t const kept = stream.unread.size();
    stream.unread.resize(kept + CHUNK);
    ssize_t const got = ::recv(fd, stream.unread.data() + kept, CHUNK, MSG_DONTWAIT);
    stream.unread.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) return std::unexpected(Fault::Closed);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return std::unexpected(Fault::Closed);
    }
    taken += static_cast<std::size_t>(got);
    if (auto framed = frame(stream.unread, stream.sequence, taker); !framed) return framed;
  }
  return {};
}

}  // namespace kelvane::platform::shell::record_stream
