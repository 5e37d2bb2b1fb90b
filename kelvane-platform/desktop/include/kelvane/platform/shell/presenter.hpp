// The frame-buffer presenter: a pixel buffer per window that the desktop draws into and shows.
// Pixels are 0x00RRGGBB, rows top first, width * height of them; the buffer is the window's
// client size, set by the desktop with resize_surface.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "kelvane/platform/shell/shell.hpp"

struct SDL_Renderer;
struct SDL_Texture;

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
    return {pixels_.get(), static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height)};
  }

 private:
  friend std::expected<Surface, ShellError> create_surface(Window& window);
  friend std::expected<void, ShellError> resize_surface(Surface& surface, Size size);
  friend std::expected<void, ShellError> present(Surface& surface);
  Surface(SDL_Renderer* renderer) : renderer_(renderer) {}
  void release();

  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::unique_ptr<uint32_t[]> pixels_;
  Size size_;
  uint64_t reallocations_ = 0;
};

// A surface for the window; NoDrawingSurface when the window system cannot give one. The
// surface draws in software, so it works on any X server, a virtual one included.
[[nodiscard]] std::expected<Surface, ShellError> create_surface(Window& window);

// Makes the buffer width x height; nothing happens when it has that size already. The pixels
// are black after a change. NoDrawingSurface when the size is not positive or the memory or
// texture cannot be had; the surface is then unsized.
[[nodiscard]] std::expected<void, ShellError> resize_surface(Surface& surface, Size size);

// Shows the buffer in the window. NoDrawingSurface when the surface was never sized or the
// window system failed.
[[nodiscard]] std::expected<void, ShellError> present(Surface& surface);

}  // namespace kelvane::platform::shell
