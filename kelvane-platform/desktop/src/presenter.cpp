#include "kelvane/platform/shell/presenter.hpp"

#include <SDL2/SDL.h>

#include <cstring>
#include <new>
#include <utility>

namespace kelvane::platform::shell {

namespace {

// The window's X11 image, when the frame can be drawn straight into it: the size asked for,
// 0x00RRGGBB pixels and rows with no padding. SDL makes it with the shared-memory extension
// where the X server offers it, so showing it is one copy, done by the server.
SDL_Surface* fitting_image(SDL_Window* window, Size size) {
  SDL_Surface* image = SDL_GetWindowSurface(window);
  if (image == nullptr || image->format->format != SDL_PIXELFORMAT_RGB888 || image->w != size.width ||
      image->h != size.height || image->pitch != size.width * 4)
    return nullptr;
  return image;
}

}  // namespace

// Whether the frame drawn in this surface's buffer lies in the window's current image. After
// the window's size changed, even back again, SDL makes a new image; the old one is freed then.
bool drawn_in_current_image(Surface const& surface, SDL_Surface const* image) {
  return image != nullptr && image == surface.image_ && image->pixels == surface.pixels_ &&
         image->w == surface.size_.width && image->h == surface.size_.height;
}

Surface::Surface(Surface&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), image_(std::exchange(other.image_, nullptr)),
      own_(std::move(other.own_)), own_view_(std::exchange(other.own_view_, nullptr)),
      pixels_(std::exchange(other.pixels_, nullptr)), size_(std::exchange(other.size_, Size{})),
      reallocations_(other.reallocations_), presented_at_(other.presented_at_) {}

Surface& Surface::operator=(Surface&& other) noexcept {
  if (this != &other) {
    release();
    window_ = std::exchange(other.window_, nullptr);
    image_ = std::exchange(other.image_, nullptr);
    own_ = std::move(other.own_);
    own_view_ = std::exchange(other.own_view_, nullptr);
    pixels_ = std::exchange(other.pixels_, nullptr);
    size_ = std::exchange(other.size_, Size{});
    reallocations_ = other.reallocations_;
    presented_at_ = other.presented_at_;
  }
  return *this;
}

Surface::~Surface() { release(); }

// The window's image belongs to SDL and goes with the window, which may be gone already.
void Surface::release() {
  if (own_view_ != nullptr) SDL_FreeSurface(own_view_);
  own_view_ = nullptr;
  own_.reset();
  image_ = nullptr;
  pixels_ = nullptr;
  size_ = {};
}

std::expected<Surface, ShellError> create_surface(Window& window) {
  if (window.sdl() == nullptr) return std::unexpected(ShellError::NoDrawingSurface);
  return Surface(window.sdl());
}

std::expected<void, ShellError> resize_surface(Surface& surface, Size size) {
  if (surface.sized() && surface.size_ == size &&
      (surface.image_ == nullptr || drawn_in_current_image(surface, SDL_GetWindowSurface(surface.window_))))
    return {};
  SDL_Window* const window = surface.window_;
  surface.release();
  if (window == nullptr || size.width <= 0 || size.height <= 0) return std::unexpected(ShellError::NoDrawingSurface);
  auto const count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  if (SDL_Surface* image = fitting_image(window, size)) {
    surface.image_ = image;
    surface.pixels_ = static_cast<uint32_t*>(image->pixels);
    std::memset(surface.pixels_, 0, count * sizeof(uint32_t));
  } else {
    std::unique_ptr<uint32_t[]> own(new (std::nothrow) uint32_t[count]());
    if (!own) return std::unexpected(ShellError::NoDrawingSurface);
    SDL_Surface* view = SDL_CreateRGBSurfaceWithFormatFrom(own.get(), size.width, size.height, 32, size.width * 4,
                                                           SDL_PIXELFORMAT_RGB888);
    if (view == nullptr) return std::unexpected(ShellError::NoDrawingSurface);
    surface.own_ = std::move(own);
    surface.own_view_ = view;
    surface.pixels_ = surface.own_.get();
  }
  surface.size_ = size;
  ++surface.reallocations_;
  return {};
}

std::expected<void, ShellError> present(Surface& surface) {
  if (!surface.sized()) return std::unexpected(ShellError::NoDrawingSurface);
  SDL_Surface* const image = SDL_GetWindowSurface(surface.window_);
  if (image == nullptr) return std::unexpected(ShellError::NoDrawingSurface);
  if (surface.image_ != nullptr && !drawn_in_current_image(surface, image)) {
    // The window changed size since the frame was drawn, and the image it was drawn in is gone:
    // the next frame is drawn in the new one.
    surface.release();
    return std::unexpected(ShellError::NoDrawingSurface);
  }
  if (surface.own_view_ != nullptr && SDL_BlitScaled(surface.own_view_, nullptr, image, nullptr) != 0)
    return std::unexpected(ShellError::NoDrawingSurface);
  if (SDL_UpdateWindowSurface(surface.window_) != 0) return std::unexpected(ShellError::NoDrawingSurface);
  surface.presented_at_ = std::chrono::steady_clock::now();
  return {};
}

}  // namespace kelvane::platform::shell
