#include "kelvane/platform/shell/bar_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

// The Motif hints a window manager reads for decorations: flags (decorations given), functions,
// decorations (none), input mode, status.
constexpr long MOTIF_HINTS_DECORATIONS = 1L << 1;

// Tells the window manager that the bar never takes the focus and is not a normal window.
// Written before the bar is first mapped, when the window manager reads them.
void set_bar_hints(NativeWindow const& bar) {
  Display* d = bar.display;
  auto atom = [d](char const* name) { return XInternAtom(d, name, False); };

  XWMHints* hints = XGetWMHints(d, bar.window);
  XWMHints fresh{};
  XWMHints* h = hints != nullptr ? hints : &fresh;
  h->flags |= InputHint;
  h->input = False;
  XSetWMHints(d, bar.window, h);
  if (hints != nullptr) XFree(hints);

  // Without WM_TAKE_FOCUS a window with input False is one that never takes the focus; with it,
  // the window manager would offer the focus and SDL2 could take it.
  Atom* protocols = nullptr;
  int count = 0;
  std::vector<Atom> kept;
  if (XGetWMProtocols(d, bar.window, &protocols, &count) != 0) {
    Atom const take_focus = atom("WM_TAKE_FOCUS");
    for (int i = 0; i < count; ++i)
      if (protocols[i] != take_focus) kept.push_back(protocols[i]);
    XFree(protocols);
  }
  XSetWMProtocols(d, bar.window, kept.data(), static_cast<int>(kept.size()));

  Atom const types[] = {atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"), atom("_NET_WM_WINDOW_TYPE_UTILITY")};
  x11::set_atoms(d, bar.window, atom("_NET_WM_WINDOW_TYPE"), types);
  Atom const states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                         atom("_NET_WM_STATE_SKIP_PAGER")};
  x11::set_atoms(d, bar.window, atom("_NET_WM_STATE"), states);
  long const no_activation[] = {0};
  x11::set_longs(d, bar.window, atom("_NET_WM_USER_TIME"), XA_CARDINAL, no_activation);
  long const motif[] = {MOTIF_HINTS_DECORATIONS, 0, 0, 0, 0};
  Atom const motif_atom = atom("_MOTIF_WM_HINTS");
  x11::set_longs(d, bar.window, motif_atom, motif_atom, motif);
  XFlush(d);
}

// The window manager keeps the bar where it is put only when the position is the program's.
void claim_position(NativeWindow const& bar) {
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  long supplied = 0;
  XGetWMNormalHints(bar.display, bar.window, hints, &supplied);
  hints->flags |= USPosition | PPosition;
  XSetWMNormalHints(bar.display, bar.window, hints);
  XFree(hints);
}

void show_bar_at(Window& bar, Point at) {
  move_window(bar, at.x, at.y);
  NativeWindow native = native_of(bar.sdl());
  if (native.display != nullptr) claim_position(native);
  show_window(bar);
  raise_window(bar);
}

}  // namespace

std::expected<Window, ShellError> create_bar_window(Shell& shell, std::string_view title, Size logical_size) {
  double const scale = scale_factor(shell);
  Size const size{to_physical(logical_size.width, scale), to_physical(logical_size.height, scale)};
  auto bar = make_window(shell, title, size,
                         SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR, WindowRole::Bar);
  if (!bar) return bar;
  NativeWindow native = native_of(bar->sdl());
  if (native.display == nullptr) return std::unexpected(ShellError::WindowNotCreated);
  set_bar_hints(native);
  return bar;
}

std::optional<Rect> window_rect(Shell& shell, uint64_t native_window) {
  x11::Connection& c = *shell.state().aux;
  auto const window = static_cast<::Window>(native_window);
  if (window == None) return std::nullopt;
  XWindowAttributes attributes{};
  int x = 0;
  int y = 0;
  ::Window child = None;
  bool const read = XGetWindowAttributes(c.display(), window, &attributes) != 0 &&
                    XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &x, &y, &child) != 0;
  if (c.sync_failed() || !read) return std::nullopt;
  int64_t left = x;
  int64_t top = y;
  int64_t right = int64_t{x} + attributes.width;
  int64_t bottom = int64_t{y} + attributes.height;
  // _NET_FRAME_EXTENTS: left, right, top, bottom, set by the window manager on the client.
  if (auto frame = x11::read_longs(c, window, c.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL); frame && frame->size() == 4) {
    left -= (*frame)[0];
    right += (*frame)[1];
    top -= (*frame)[2];
    bottom += (*frame)[3];
  }
  auto const fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return Rect{fit(left), fit(top), fit(right), fit(bottom)};
}

std::vector<Rect> monitors(Shell&) {
  std::vector<Rect> out;
  int const count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back({r.x, r.y, r.x + r.w, r.y + r.h});
  }
  return out;
}

std::optional<Rect> desktop_work_area(Shell& shell) {
  x11::Connection& c = *shell.state().aux;
  auto areas = x11::read_longs(c, c.root(), c.atom("_NET_WORKAREA"), XA_CARDINAL);
  if (!areas || areas->size() < 4) return std::nullopt;
  std::size_t desktop = 0;
  if (auto current = x11::read_longs(c, c.root(), c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
      current && !current->empty() && (*current)[0] >= 0 &&
      static_cast<std::size_t>((*current)[0]) < areas->size() / 4)
    desktop = static_cast<std::size_t>((*current)[0]);
  long const* a = areas->data() + desktop * 4;  // x, y, width, height
  if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
  auto const fit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return Rect{fit(a[0]), fit(a[1]), fit(int64_t{a[0]} + a[2]), fit(int64_t{a[1]} + a[3])};
}

bool show_bar_near(Shell& shell, Window& bar, uint64_t target, int32_t width, int32_t height) {
  auto const rect = window_rect(shell, target);
  if (!rect) return false;
  auto const screens = monitors(shell);
  auto const work = desktop_work_area(shell);
  show_bar_at(bar, place_bar_near(*rect, monitor_work_area(screens, work, *rect), primary_work_area(screens, work),
                                  width, height));
  return true;
}

void show_bar_on_primary(Shell& shell, Window& bar, int32_t width) {
  auto const screens = monitors(shell);
  show_bar_at(bar, place_bar_on_primary(primary_work_area(screens, desktop_work_area(shell)), width));
}

}  // namespace kelvane::platform::shell
