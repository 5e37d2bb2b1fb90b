// Pixel memory shared with the X server alone. The shared-memory extension's first form names a
// System V segment by an id that every process of the machine can look up in /proc/sysvipc/shm;
// another user attaches one whose mode lets it (SDL2 makes its window images 0777), and a
// process of the same user attaches any of its own user's while it exists, removed or not. The
// memory here comes from memfd_create instead: it has no id and no name, only this process and
// the server hold its descriptor, and the desktop's process is closed to other processes'
// /proc reads (it is not dumpable), so none can open it there.
//
// The server itself answers any of its clients that names a segment, whosever it is. So the
// frames are attached read-only: the server refuses to write into them. (The screen is read back
// over the socket instead, screen_readback.cpp: memory the server must write would be any client's
// to have written.)
#include "private_image.hpp"

#include <X11/Xlib-xcb.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kelvane/platform/x11.hpp"

namespace kelvane::platform::shell {

namespace {

using x11::Reply;

bool on_local_socket(xcb_connection_t* connection) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  return address.ss_family == AF_UNIX;
}

// Lets the server go of the segment without waiting; an error (another client detached it
// first) is dropped.
void detach_now(xcb_connection_t* connection, PrivateImage& image) {
  if (image.segment == 0) return;
  xcb_discard_reply(connection, xcb_shm_detach_checked(connection, image.segment).sequence);
  image.segment = 0;
}

bool succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  Reply<xcb_generic_error_t> const error(xcb_request_check(connection, cookie));
  return error == nullptr;
}

bool attach(Display* display, PrivateImage& image, bool read_only) {
  if (image.segment != 0) return true;
  // XCB closes the descriptor it sends: it is sent a copy of ours.
  int const fd = ::fcntl(image.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  xcb_connection_t* const connection = XGetXCBConnection(display);
  uint32_t const segment = xcb_generate_id(connection);
  if (!succeeded(connection, xcb_shm_attach_fd_checked(connection, segment, fd, read_only ? 1 : 0))) return false;
  image.segment = segment;
  return true;
}

}  // namespace

bool server_takes_memory(Display* display) {
  xcb_connection_t* const connection = XGetXCBConnection(display);
  xcb_query_extension_reply_t const* extension = xcb_get_extension_data(connection, &xcb_shm_id);
  if (extension == nullptr || !extension->present || !on_local_socket(connection)) return false;
  Reply<xcb_shm_query_version_reply_t> const version(
      xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
  return version != nullptr &&
         (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2));
}

bool make_private_image(PrivateImage& image, std::size_t bytes) {
  image = {};
  if (bytes == 0) return false;
  int const fd = ::memfd_create("kelvane-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return false;
  // Sealed at its size, so neither side's mapping can lose its pages to a truncation.
  void* address = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
    address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  image.address = address;
  image.bytes = bytes;
  image.fd = fd;
  return true;
}

void free_private_image(Display* display, PrivateImage& image) {
  if (image.segment != 0 && display != nullptr) {
    detach_now(XGetXCBConnection(display), image);
    xcb_flush(XGetXCBConnection(display));
  }
  if (image.address != nullptr) ::munmap(image.address, image.bytes);
  if (image.fd >= 0) ::close(image.fd);
  image = {};
}

bool attach_for_reading(Display* display, PrivateImage& image) { return attach(display, image, true); }

bool put_from(Display* display, PrivateImage& image, unsigned long drawable, unsigned long gc, int32_t width,
              int32_t height, uint8_t depth) {
  xcb_connection_t* const connection = XGetXCBConnection(display);
  if (image.segment == 0 || width <= 0 || height <= 0 || width > UINT16_MAX || height > UINT16_MAX ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 > image.bytes)
    return false;
  auto const w = static_cast<uint16_t>(width);
  auto const h = static_cast<uint16_t>(height);
  xcb_void_cookie_t const cookie =
      xcb_shm_put_image_checked(connection, static_cast<xcb_drawable_t>(drawable), static_cast<xcb_gcontext_t>(gc), w,
                                h, 0, 0, w, h, 0, 0, depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, image.segment, 0);
  // The check's round trip is also the wait: the next frame is drawn in these pixels, and must
  // not be drawn while the server still copies this one.
  if (succeeded(connection, cookie)) return true;
  // Another client may have detached it: the next frame attaches it anew.
  detach_now(connection, image);
  return false;
}

}  // namespace kelvane::platform::shell
