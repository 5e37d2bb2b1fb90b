// The frame-buffer presenter: a pixel buffer per window that the desktop draws into and shows.
// Pixels are 0x00RRGGBB, rows top first, width * height of them; the buffer is the window's
// client size, set by the desktop with resize_surface. When the window's own X11 image has
// that size and pixel layout, the buffer is that image, so showing a frame is the one copy to
// the X server; otherwise the buffer is the surface's own and is stretched onto the image.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "kelvane/platform/shell/shell.hpp"

struct SDL_Surface;
struct SDL_Window;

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
  friend bool drawn_in_current_image(Surface const& surface, SDL_Surface const* image);
  Surface(SDL_Window* window) : window_(window) {}
  void release();

  SDL_Window* window_ = nullptr;
  // The window's image when the frame is drawn straight into it (SDL owns it), else null.
  SDL_Surface* image_ = nullptr;
  // The surface's own buffer, and an SDL view of it for the copy, when the image does not fit.
  std::unique_ptr<uint32_t[]> own_;
  SDL_Surface* own_view_ = nullptr;
  uint32_t* pixels_ = nullptr;
  Size size_;
  uint64_t reallocations_ = 0;
  std::chrono::steady_clock::time_point presented_at_{};
};

// A surface for the window; NoDrawingSurface when the window system cannot give one. The
// surface draws in software, so it works on any X server, a virtual one included.
[[nodiscard]] std::expected<Surface, ShellError> create_surface(Window& window);

// Makes the buffer width x height; nothing happens when it has that size already and the
// window's image it may be drawn in is still the window's. The pixels are black after a change. NoDrawingSurface when the size is not positive or the memory or
// texture cannot be had; the surface is then unsized.
[[nodiscard]] std::expected<void, ShellError> resize_surface(Surface& surface, Size size);

// Shows the buffer in the window. NoDrawingSurface when the surface was never sized or the
// window system failed.
[[nodiscard]] std::expected<void, ShellError> present(Surface& surface);

}  // namespace kelvane::platform::shell
