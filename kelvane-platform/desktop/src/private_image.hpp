// Pixel memory that this process shares with the X server and with nobody else. Internal to the
// desktop shell (private_image.cpp).
#pragma once
#include <X11/Xlib.h>

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

namespace kelvane::platform::shell {

// Memory from memfd_create, mapped here and handed to the server by its descriptor (MIT-SHM 1.2),
// so it has no System V id another process could attach and no name in any file system. The
// descriptor is kept to hand it over again; only this process and the server hold it.
struct PrivateImage {
  void* address = nullptr;
  std::size_t bytes = 0;
  int fd = -1;
  uint32_t segment = 0;  // the server's name of it (ShmSeg) while attached, else 0
};

// Whether the server behind the connection takes memory by descriptor: MIT-SHM 1.2 over a local
// socket (a descriptor cannot cross TCP, and sending one there would break the connection).
// Asked of the server once per call: callers keep the answer.
bool server_takes_memory(Display* display);

// Zeroed memory of `bytes`, sealed at that size; false (and nothing made) when the system will
// not give it.
bool make_private_image(PrivateImage& image, std::size_t bytes);

// Lets the server go of the image if it holds it, and frees it here.
void free_private_image(Display* display, PrivateImage& image);

// Hands the image to the server for it to read frames from. Read-only: any client of the display
// may name another's segment, and the server refuses a write through a read-only one, so no
// program can paint into the frame through the server. One round trip; false when the server
// refused it.
bool attach_for_reading(Display* display, PrivateImage& image);

// Puts width x height pixels of the attached image (rows with no padding, the drawable's depth and
// ZPixmap layout) at the drawable's top-left corner, and waits until the server has copied them;
// false (and the image no longer counted attached) when the server refused.
bool put_from(Display* display, PrivateImage& image, unsigned long drawable, unsigned long gc, int32_t width,
              int32_t height, uint8_t depth);

}  // namespace kelvane::platform::shell
