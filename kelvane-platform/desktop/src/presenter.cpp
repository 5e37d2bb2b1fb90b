#include "kelvane/platform/shell/presenter.hpp"

#include <SDL2/SDL.h>

#include <new>
#include <utility>

namespace kelvane::platform::shell {

Surface::Surface(Surface&& other) noexcept
    : renderer_(std::exchange(other.renderer_, nullptr)), texture_(std::exchange(other.texture_, nullptr)),
      pixels_(std::move(other.pixels_)), size_(std::exchange(other.size_, Size{})),
      reallocations_(other.reallocations_) {}

Surface& Surface::operator=(Surface&& other) noexcept {
  if (this != &other) {
    release();
    renderer_ = std::exchange(other.renderer_, nullptr);
    texture_ = std::exchange(other.texture_, nullptr);
    pixels_ = std::move(other.pixels_);
    size_ = std::exchange(other.size_, Size{});
    reallocations_ = other.reallocations_;
  }
  return *this;
}

Surface::~Surface() { release(); }

void Surface::release() {
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  texture_ = nullptr;
  renderer_ = nullptr;
  pixels_.reset();
  size_ = {};
}

std::expected<Surface, ShellError> create_surface(Window& window) {
  // The software renderer: the desktop draws every pixel itself, and copying a frame to the
  // X server needs no graphics driver, which a virtual X server does not have.
  SDL_Renderer* renderer = SDL_CreateRenderer(window.sdl(), -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) return std::unexpected(ShellError::NoDrawingSurface);
  return Surface(renderer);
}

std::expected<void, ShellError> resize_surface(Surface& surface, Size size) {
  if (surface.sized() && surface.size_ == size) return {};
  if (surface.texture_ != nullptr) SDL_DestroyTexture(surface.texture_);
  surface.texture_ = nullptr;
  surface.pixels_.reset();
  surface.size_ = {};
  if (surface.renderer_ == nullptr || size.width <= 0 || size.height <= 0)
    return std::unexpected(ShellError::NoDrawingSurface);
  auto const count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[count]());
  if (!pixels) return std::unexpected(ShellError::NoDrawingSurface);
  SDL_Texture* texture =
      SDL_CreateTexture(surface.renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, size.width, size.height);
  if (texture == nullptr) return std::unexpected(ShellError::NoDrawingSurface);
  surface.texture_ = texture;
  surface.pixels_ = std::move(pixels);
  surface.size_ = size;
  ++surface.reallocations_;
  return {};
}

std::expected<void, ShellError> present(Surface& surface) {
  if (!surface.sized() || surface.texture_ == nullptr) return std::unexpected(ShellError::NoDrawingSurface);
  if (SDL_UpdateTexture(surface.texture_, nullptr, surface.pixels_.get(), surface.size_.width * 4) != 0 ||
      SDL_RenderCopy(surface.renderer_, surface.texture_, nullptr, nullptr) != 0)
    return std::unexpected(ShellError::NoDrawingSurface);
  SDL_RenderPresent(surface.renderer_);
  return {};
}

}  // namespace kelvane::platform::shell
