// The frame-buffer presenter: a pixel buffer per window that the desktop draws into and shows.
// Pixels are 0x00RRGGBB, rows top first, width * height of them; the buffer is the window's
// client size, set by the desktop with resize_surface. The buffer is memory of this process that
// the X server reads the frame from (shared memory no other process can reach, where the server
// takes it), so showing a frame is the one copy, by the server; a server that does not take it is
// sent the pixels over the connection.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "kelvane/platform/shell/shell.hpp"

namespace kelvane::platform::shell {

class Surface {
 public:
  Surface(Surface&& other) noexcept;
  Surface& operator=(Surface&& other) noexcept;
  Surface(Surface const&) = delete;
  Surface& operator=(Surface const&) = delete;
  ~Surface();

  Size size() const { return size_; }
  // False until the first resize_surface.
  bool sized() const { return pixels_ != nullptr; }
  // How many times the buffer was made anew; a resize to the same size makes nothing.
  uint64_t reallocations() const { return reallocations_; }
  std::span<uint32_t> pixels() {
    return {pixels_, static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height)};
  }
  std::span<uint32_t const> pixels() const {
    return {pixels_, static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height)};
  }
  // When the frame in the buffer was last shown in the window.
  std::chrono::steady_clock::time_point presented_at() const { return presented_at_; }

 private:
  friend std::expected<Surface, ShellError> create_surface(Window& window);
  friend std::expected<void, ShellError> resize_surface(Surface& surface, Size size);
  friend std::expected<void, ShellError> present(Surface& surface);
  // Where the pixels live and how they reach the server (presenter.cpp).
  struct Image;
  Surface(Shell& shell, uint64_t window);
  void release();

  Shell* shell_ = nullptr;
  uint64_t window_ = 0;  // the X11 window the frames are shown in
  std::unique_ptr<Image> image_;
  uint32_t* pixels_ = nullptr;
  Size size_;
  uint64_t reallocations_ = 0;
  std::chrono::steady_clock::time_point presented_at_{};
};

// A surface for the window; NoDrawingSurface when the window system cannot give one. The
// surface draws in software, so it works on any X server, a virtual one included.
[[nodiscard]] std::expected<Surface, ShellError> create_surface(Window& window);

// Makes the buffer width x height; nothing happens when it has that size already. The pixels are
// black after a change. NoDrawingSurface when the size is not positive or above 65535, or the
// memory cannot be had; the surface is then unsized.
[[nodiscard]] std::expected<void, ShellError> resize_surface(Surface& surface, Size size);

// Shows the buffer in the window, at its top-left corner, and returns once the server has copied
// it: the next frame may be drawn at once. NoDrawingSurface when the surface was never sized or
// the window system failed.
[[nodiscard]] std::expected<void, ShellError> present(Surface& surface);

}  // namespace kelvane::platform::shell
