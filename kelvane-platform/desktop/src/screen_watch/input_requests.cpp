// XInput 2 requests through XCB (input_requests.hpp). XCB has the extension's binding only in a
// package of its own; the few requests the watch makes are laid out here from the protocol
// (XI2proto.h names the same fields), and XCB fills in each request's opcodes and length.
#include "input_requests.hpp"

#include <X11/extensions/XI2.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "kelvane/platform/x11.hpp"

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace kelvane::platform::shell::xi {

namespace {

xcb_extension_t input_extension{"XInputExtension", 0};

// The minor opcodes of the requests made here.
constexpr uint8_t QUERY_POINTER = 40;
constexpr uint8_t CHANGE_CURSOR = 42;
constexpr uint8_t SET_CLIENT_POINTER = 44;
constexpr uint8_t GET_CLIENT_POINTER = 45;
constexpr uint8_t SELECT_EVENTS = 46;
constexpr uint8_t QUERY_VERSION = 47;
constexpr uint8_t QUERY_DEVICE = 48;

struct Header {
  uint8_t major = 0;   // XCB's to fill
  uint8_t minor = 0;   // XCB's to fill
  uint16_t length = 0; // XCB's to fill
};

using Reply = x11::Reply<uint8_t>;

// Whether the server has the extension: XCB ends a connection that sends a request of an
// extension the server lacks.
bool present(xcb_connection_t* connection) {
  xcb_query_extension_reply_t const* extension = xcb_get_extension_data(connection, &input_extension);
  return extension != nullptr && extension->present != 0;
}

// Sends one request of the extension; its sequence, or 0 when it could not be sent.
template <typename Request>
unsigned int send(xcb_connection_t* connection, Request& request, uint8_t minor, bool answered) {
  if (!present(connection)) return 0;
  xcb_protocol_request_t protocol{1, &input_extension, minor, static_cast<uint8_t>(answered ? 0 : 1)};
  iovec parts[3] = {};  // XCB uses the two before the request's own
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  // Errors of an answered request come with its reply; of the others, to the error handler.
  return xcb_send_request(connection, answered ? XCB_REQUEST_CHECKED : 0, parts + 2, &protocol);
}

// The reply to a request, with at least `least` bytes; none after an error or a break.
Reply reply_to(xcb_connection_t* connection, unsigned int sequence, std::size_t least) {
  if (sequence == 0) return nullptr;
  xcb_generic_error_t* error = nullptr;
  Reply reply(static_cast<uint8_t*>(xcb_wait_for_reply(connection, sequence, &error)));
  std::free(error);
  if (reply == nullptr) return nullptr;
  uint32_t words = 0;
  std::memcpy(&words, reply.get() + 4, sizeof words);
  if (32 + std::size_t{words} * 4 < least) return nullptr;
  return reply;
}

template <typename T>
T field(uint8_t const* bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes + at, sizeof value);
  return value;
}

}  // namespace

std::optional<uint8_t> query_version(xcb_connection_t* connection) {
  struct {
    Header header;
    uint16_t major_version = 2;
    uint16_t minor_version = 0;
  } request;
  static_assert(sizeof request == 8);
  Reply const reply = reply_to(connection, send(connection, request, QUERY_VERSION, true), 32);
  if (reply == nullptr || field<uint16_t>(reply.get(), 8) < 2) return std::nullopt;
  return xcb_get_extension_data(connection, &input_extension)->major_opcode;
}

void select_hierarchy(xcb_connection_t* connection, uint32_t window, bool reported) {
  struct {
    Header header;
    uint32_t window = 0;
    uint16_t masks = 1;
    uint16_t pad = 0;
    uint16_t device = XIAllDevices;
    uint16_t mask_words = 1;
    uint32_t mask = 0;
  } request;
  static_assert(sizeof request == 20);
  request.window = window;
  request.mask = reported ? uint32_t{1} << XI_HierarchyChanged : 0;
  (void)send(connection, request, SELECT_EVENTS, false);
}

namespace {

Bool event_kept(Display* display, XGenericEventCookie* cookie, xEvent* wire) {
  auto const* bytes = reinterpret_cast<uint8_t const*>(wire);
  cookie->type = GenericEvent;
  cookie->serial = _XSetLastRequestRead(display, reinterpret_cast<xGenericReply*>(wire));
  cookie->send_event = (bytes[0] & 0x80) != 0;
  cookie->display = display;
  cookie->extension = bytes[1];
  cookie->evtype = field<uint16_t>(bytes, 8);
  cookie->data = nullptr;
  return True;
}

}  // namespace

void keep_events(Display* display, uint8_t opcode) { XESetWireToEventCookie(display, opcode, event_kept); }

std::optional<std::vector<uint16_t>> master_pointers(xcb_connection_t* connection) {
  struct {
    Header header;
    uint16_t device = XIAllMasterDevices;
    uint16_t pad = 0;
  } request;
  static_assert(sizeof request == 8);
  Reply const reply = reply_to(connection, send(connection, request, QUERY_DEVICE, true), 32);
  if (reply == nullptr) return std::nullopt;
  std::size_t const end = 32 + std::size_t{field<uint32_t>(reply.get(), 4)} * 4;
  uint16_t const devices = field<uint16_t>(reply.get(), 8);
  std::vector<uint16_t> masters;
  // Each device: its id, use, attachment, number of classes, name's length, then the name (to a
  // whole word) and its classes, each with its length in words.
  std::size_t at = 32;
  for (uint16_t i = 0; i < devices; ++i) {
    if (at + 12 > end) return std::nullopt;
    uint16_t const id = field<uint16_t>(reply.get(), at);
    uint16_t const use = field<uint16_t>(reply.get(), at + 2);
    uint16_t const classes = field<uint16_t>(reply.get(), at + 6);
    uint16_t const name = field<uint16_t>(reply.get(), at + 8);
    at += 12 + (std::size_t{name} + 3) / 4 * 4;
    for (uint16_t k = 0; k < classes; ++k) {
      if (at + 4 > end) return std::nullopt;
      uint16_t const words = field<uint16_t>(reply.get(), at + 2);
      if (words == 0) return std::nullopt;
      at += std::size_t{words} * 4;
    }
    if (at > end) return std::nullopt;
    if (use == XIMasterPointer) masters.push_back(id);
  }
  return masters;
}

std::optional<uint16_t> client_pointer(xcb_connection_t* connection) {
  struct {
    Header header;
    uint32_t window = 0;  // None: this connection's own
  } request;
  static_assert(sizeof request == 8);
  Reply const reply = reply_to(connection, send(connection, request, GET_CLIENT_POINTER, true), 32);
  if (reply == nullptr || field<uint8_t>(reply.get(), 8) == 0) return std::nullopt;
  return field<uint16_t>(reply.get(), 10);
}

void set_client_pointer(xcb_connection_t* connection, uint16_t device) {
  struct {
    Header header;
    uint32_t window = 0;  // None: this connection's own
    uint16_t device = 0;
    uint16_t pad = 0;
  } request;
  static_assert(sizeof request == 12);
  request.device = device;
  (void)send(connection, request, SET_CLIENT_POINTER, false);
}

std::optional<PointerPlace> pointer_place(xcb_connection_t* connection, uint32_t root, uint16_t device) {
  struct {
    Header header;
    uint32_t window = 0;
    uint16_t device = 0;
    uint16_t pad = 0;
  } request;
  static_assert(sizeof request == 12);
  request.window = root;
  request.device = device;
  Reply const reply = reply_to(connection, send(connection, request, QUERY_POINTER, true), 56);
  // Root, child, then the places as 16.16 fixed point, then whether it is on this screen.
  if (reply == nullptr || field<uint8_t>(reply.get(), 32) == 0) return std::nullopt;
  return PointerPlace{field<int32_t>(reply.get(), 16) / 65536.0, field<int32_t>(reply.get(), 20) / 65536.0};
}

void change_cursor(xcb_connection_t* connection, uint32_t window, uint32_t cursor, uint16_t device) {
  struct {
    Header header;
    uint32_t window = 0;
    uint32_t cursor = 0;
    uint16_t device = 0;
    uint16_t pad = 0;
  } request;
  static_assert(sizeof request == 16);
  request.window = window;
  request.cursor = cursor;
  request.device = device;
  (void)send(connection, request, CHANGE_CURSOR, false);
}

}  // namespace kelvane::platform::shell::xi
