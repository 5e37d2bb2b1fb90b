// The shell's start and end, the desktop settings it watches, and the operations on windows.
#include "kelvane/platform/shell/shell.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

#include "kelvane/platform/shell/desktop_settings.hpp"
#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

std::atomic<bool> shell_is_open{false};

}  // namespace

std::string_view shell_error_text(ShellError error) {
  switch (error) {
    case ShellError::NoDisplay: return "no X display could be opened";
    case ShellError::AlreadyOpen: return "the window shell is open already";
    case ShellError::WindowNotCreated: return "the window could not be created";
    case ShellError::NoDrawingSurface: return "no drawing surface";
    case ShellError::NotAvailable: return "not available on X11";
    case ShellError::GrabFailed: return "the popup could not take the pointer and keyboard";
  }
  return "window shell failure";
}

int32_t to_physical(int32_t logical, double scale) {
  double const value = std::round(static_cast<double>(logical) * scale);
  if (!(value >= 0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// ---- start and end ----------------------------------------------------------------------

Shell::Shell() : state_(std::make_unique<State>()) {}

std::expected<std::unique_ptr<Shell>, ShellError> Shell::open() {
  bool expected = false;
  if (!shell_is_open.compare_exchange_strong(expected, true)) return std::unexpected(ShellError::AlreadyOpen);
  std::unique_ptr<Shell> shell(new Shell());
  State& state = shell->state();
  state.aux = x11::Connection::open();
  // These win over any SDL_* variable of the environment: the shell's X11 work needs the X11
  // driver, the desktop's Ctrl-C and SIGTERM keep their ordinary meaning, and closing the last
  // window is a close request for the program to answer, not a quit.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  SDL_SetHintWithPriority(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0", SDL_HINT_OVERRIDE);
  // The presenter puts its frames into the window itself (presenter.cpp) and never asks SDL2 for a
  // window surface. Should anything ask, SDL2 is not to draw it through OpenGL: to do that it
  // replaces the window with a new X11 window, whose id the desktop and other programs would then
  // not know.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  // The click that brings a window forward is a click, as people expect.
  SDL_SetHintWithPriority(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1", SDL_HINT_OVERRIDE);
  // Left to itself SDL2 keeps the screen saver, and with it the screen lock, from starting while
  // the program runs; a password manager left open must not keep the owner's screen unlocked.
  SDL_SetHintWithPriority(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1", SDL_HINT_OVERRIDE);
  // Every window of SDL2's is made with the TrueColor visual of the default depth: left to itself
  // SDL2 takes a DirectColor one first, whose colormap any client may write (x11.hpp). The pixel
  // layout the presenter and the screen watch read stays the default depth's.
  // (The hint's name has no macro in SDL2 2.26's headers; the library reads it.)
  SDL_SetHintWithPriority("SDL_VIDEO_X11_NODIRECTCOLOR", "1", SDL_HINT_OVERRIDE);
  auto const true_color = state.aux ? x11::true_color_visual(state.aux->display()) : std::nullopt;
  if (true_color)
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, std::to_string(true_color->visualid).c_str(),
                            SDL_HINT_OVERRIDE);
  else
    SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
  std::vector<int> const sockets_before = state.aux ? x11::sockets_to_server_of(state.aux->display()) : std::vector<int>{};
  if (!state.aux || SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.aux.reset();
    shell.reset();  // the destructor clears the open flag
    return std::unexpected(ShellError::NoDisplay);
  }
  // SDL2's connections, which it does not hand out: the one its windows and events use, and one
  // it only writes its wake-ups to, which nothing ever reads. Both are watched for the server
  // closing them, as ours are (x11.hpp). No other connection of the program is opened meanwhile:
  // the shell opens first, and the screen watch, which carries on after a close, much later.
  for (int const socket : x11::sockets_to_server_of(state.aux->display()))
    if (std::ranges::find(sockets_before, socket) == sockets_before.end()) {
      x11::watch_for_close(socket);
      state.sdl_sockets.push_back(socket);
    }
  uint32_t const first_type = SDL_RegisterEvents(2);
  if (first_type == static_cast<uint32_t>(-1)) return std::unexpected(ShellError::NoDisplay);
  state.proxy = std::make_shared<EventProxy::Shared>();
  state.proxy->user_event_type = first_type;
  state.repaint_event_type = first_type + 1;
  start_settings_watch(state);
  // Every raw X11 event SDL2 reads comes through the queue ahead of what SDL2 makes of it: the
  // origin of each press is told from it, and a popup sees a click outside itself.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  start_origin_watch(state);
  return shell;
}

Shell::~Shell() {
  end_screen_watch(*state_);
  if (state_->proxy) end_event_loop(*this);
  for (int const socket : state_->sdl_sockets) x11::stop_watching_for_close(socket);
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_Quit();
  state_->aux.reset();
  shell_is_open = false;
}

// ---- desktop settings ---------------------------------------------------------------------

namespace {

std::optional<std::string> read_resources(Shell::State& state) {
  x11::Connection& c = *state.aux;
  auto property = x11::read_property(c, c.root(), state.settings.resource_manager, XA_STRING);
  if (!property || property->format != 8) return std::nullopt;
  return std::move(property->bytes);
}

std::optional<std::string> read_xsettings(Shell::State& state) {
  if (state.settings.xsettings_owner == None) return std::nullopt;
  auto property = x11::read_property(*state.aux, state.settings.xsettings_owner, state.settings.xsettings_property,
                                     state.settings.xsettings_property);
  if (!property || property->format != 8) return std::nullopt;
  return std::move(property->bytes);
}

// The XSETTINGS manager may start, stop or be replaced while the program runs; its window is
// watched for property changes and for going away.
void find_xsettings_owner(Shell::State& state) {
  x11::Connection& c = *state.aux;
  state.settings.xsettings_owner = XGetSelectionOwner(c.display(), state.settings.xsettings_selection);
  if (state.settings.xsettings_owner != None)
    XSelectInput(c.display(), state.settings.xsettings_owner, PropertyChangeMask | StructureNotifyMask);
  if (c.sync_failed()) state.settings.xsettings_owner = None;
}

void queue_for_every_window(Shell::State& state, EventKind kind) {
  for (WindowId id : state.windows) {
    Event event;
    event.kind = kind;
    event.window = id;
    event.scale = state.scale;
    event.dark = state.dark;
    state.pending.push_back(std::move(event));
  }
}

}  // namespace

void start_settings_watch(Shell::State& state) {
  x11::Connection& c = *state.aux;
  SettingsWatch& s = state.settings;
  s.resource_manager = c.atom("RESOURCE_MANAGER");
  std::string const selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(c.display()));
  s.xsettings_selection = c.atom(selection.c_str());
  s.xsettings_property = c.atom("_XSETTINGS_SETTINGS");
  s.manager = c.atom("MANAGER");
  // The root's children's structure too: a window over ours that maps, unmaps, moves or
  // restacks arms our controls anew (window_cover.cpp).
  XSelectInput(c.display(), c.root(), PropertyChangeMask | StructureNotifyMask | SubstructureNotifyMask);
  start_shape_watch(state);
  find_xsettings_owner(state);
  check_desktop_settings(state, true);
  s.last_check = std::chrono::steady_clock::now();
}

void check_desktop_settings(Shell::State& state, bool force) {
  x11::Connection& c = *state.aux;
  SettingsWatch& s = state.settings;
  bool scale_news = force;
  bool theme_news = force;
  while (XPending(c.display()) > 0) {
    XEvent event;
    XNextEvent(c.display(), &event);
    if (event.type == PropertyNotify && event.xproperty.window == c.root() &&
        event.xproperty.atom == s.resource_manager) {
      scale_news = true;
    } else if (event.type == PropertyNotify && event.xproperty.window == s.xsettings_owner &&
               event.xproperty.atom == s.xsettings_property) {
      theme_news = true;
    } else if (event.type == ClientMessage && event.xclient.message_type == s.manager &&
               static_cast<Atom>(event.xclient.data.l[1]) == s.xsettings_selection) {
      find_xsettings_owner(state);
      theme_news = true;
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == s.xsettings_owner) {
      s.xsettings_owner = None;
      theme_news = true;
    }
    take_structure_event(state, event);
    take_shape_event(state, event);
  }
  c.take_errors();
  settle_covers(state);
  if (scale_news) {
    auto const resources = read_resources(state);
    double const scale = desktop_scale(resources ? std::optional<std::string_view>(*resources) : std::nullopt);
    bool const changed = scale != state.scale;
    state.scale = scale;
    if (changed && !force) queue_for_every_window(state, EventKind::ScaleChanged);
  }
  if (theme_news) {
    auto const settings = read_xsettings(state);
    std::optional<std::span<uint8_t const>> bytes;
    if (settings) bytes = std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(settings->data()), settings->size());
    bool const dark = desktop_dark(bytes);
    bool const changed = dark != state.dark;
    state.dark = dark;
    if (changed && !force) queue_for_every_window(state, EventKind::ThemeChanged);
  }
}

double scale_factor(Shell const& shell) { return shell.state().scale; }
bool dark_theme(Shell const& shell) { return shell.state().dark; }

// ---- windows ----------------------------------------------------------------------------

NativeWindow native_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

void add_window(Shell::State& state, WindowId id, WindowRole role, uint64_t native_id, Size size) {
  if (role == WindowRole::Popup)
    state.popups.push_back({id, native_id, size, false});
  else
    state.windows.push_back(id);
}

void remove_window(Shell::State& state, WindowId id) {
  if (SDL_Window* sdl = SDL_GetWindowFromID(id)) stop_watching_origins_of(state, native_of(sdl).window);
  std::erase(state.windows, id);
  std::erase(state.repaint_asked, id);
  stop_watching_screen(state, id);
  std::erase_if(state.popups, [id](PopupState const& p) { return p.id == id; });
}

struct WindowFactory {
  static Window make(Shell& shell, SDL_Window* sdl, WindowRole role) {
    return Window(shell, sdl, SDL_GetWindowID(sdl), native_of(sdl).window, role);
  }
};

Window::Window(Window&& other) noexcept
    : shell_(other.shell_), sdl_(std::exchange(other.sdl_, nullptr)), id_(std::exchange(other.id_, 0)),
      native_id_(std::exchange(other.native_id_, 0)), role_(other.role_) {}

Window& Window::operator=(Window&& other) noexcept {
  if (this != &other) {
    close();
    shell_ = other.shell_;
    sdl_ = std::exchange(other.sdl_, nullptr);
    id_ = std::exchange(other.id_, 0);
    native_id_ = std::exchange(other.native_id_, 0);
    role_ = other.role_;
  }
  return *this;
}

Window::~Window() { close(); }

void Window::close() {
  if (sdl_ == nullptr) return;
  if (role_ == WindowRole::Popup) {
    // A popup may hold the pointer and keyboard; they go back with the window.
    NativeWindow native = native_of(sdl_);
    if (native.display != nullptr) {
      XUngrabPointer(native.display, CurrentTime);
      XUngrabKeyboard(native.display, CurrentTime);
    }
  }
  remove_window(shell_->state(), id_);
  SDL_DestroyWindow(sdl_);
  sdl_ = nullptr;
}

// Made by create_window, the bar and the popups with their own flags; a window that cannot be
// reached as an X11 window is refused, since half of the shell works on that.
std::expected<Window, ShellError> make_window(Shell& shell, std::string_view title, Size size, uint32_t flags,
                                              WindowRole role) {
  std::string const title_text(title);
  SDL_Window* sdl = SDL_CreateWindow(title_text.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     std::max(size.width, 1), std::max(size.height, 1), flags | SDL_WINDOW_HIDDEN);
  if (sdl == nullptr) return std::unexpected(ShellError::WindowNotCreated);
  Window window = WindowFactory::make(shell, sdl, role);
  if (window.native_id() == 0) return std::unexpected(ShellError::WindowNotCreated);
  add_window(shell.state(), window.id(), role, window.native_id(), size);
  // SDL sets its pointer only on the windows it has when asked, and is not asked again for the one
  // it shows already: a window made after our own pointer was set would show the desktop's, a
  // picture the screen watch never read, whenever the pointer came over it.
  if (::Cursor const own = shell.state().watch.pointer.cursor; own != None) {
    NativeWindow const native = native_of(sdl);
    XDefineCursor(native.display, native.window, own);
  }
  // A popup is ours alone to press (a menu of the tray); the program's windows and the sign-in
  // bar say who pressed.
  if (role != WindowRole::Popup) {
    watch_origins_of(shell.state(), native_of(sdl));
    watch_shape_of(shell.state(), native_of(sdl).window);
  }
  return window;
}

std::expected<Window, ShellError> create_window(Shell& shell, WindowSpec const& spec) {
  double const scale = scale_factor(shell);
  Size const size{to_physical(spec.logical_size.width, scale), to_physical(spec.logical_size.height, scale)};
  uint32_t flags = 0;
  if (spec.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!spec.decorated) flags |= SDL_WINDOW_BORDERLESS;
  auto window = make_window(shell, spec.title, size, flags, WindowRole::Normal);
  if (!window) return window;
  if (spec.logical_min_size.width > 0 || spec.logical_min_size.height > 0)
    SDL_SetWindowMinimumSize(window->sdl(), std::max(1, to_physical(spec.logical_min_size.width, scale)),
                             std::max(1, to_physical(spec.logical_min_size.height, scale)));
  if (spec.visible) show_window(*window);
  return window;
}

namespace {

// SDL2 maps a window only while it holds it as hidden, and it learns that the window was unmapped
// (minimised by the window manager, or by anyone) only when it reads the server's UnmapNotify;
// asked to show the window before then, it does nothing and the window stays unmapped. So SDL2
// first reads what the server has sent up to now; should it still hold as shown a window the
// server has unmapped, it is told the window is hidden (which sends nothing to the server for an
// unmapped window) before it is asked to show it.
void show_normal_window(Window& window) {
  NativeWindow native = native_of(window.sdl());
  if (native.display != nullptr) XSync(native.display, False);
  SDL_PumpEvents();
  if (native.display != nullptr && (SDL_GetWindowFlags(window.sdl()) & SDL_WINDOW_SHOWN) != 0) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(native.display, native.window, &attributes) != 0 && attributes.map_state == IsUnmapped)
      SDL_HideWindow(window.sdl());
  }
  SDL_ShowWindow(window.sdl());
}

}  // namespace

void show_window(Window& window) {
  if (window.role() != WindowRole::Bar) {
    show_normal_window(window);
    return;
  }
  // SDL2 gives the keyboard focus to every window it shows when no window manager runs; the
  // bar must never take it, so it is mapped here directly. The window manager is told the same
  // by the bar's hints (bar_window.cpp).
  NativeWindow native = native_of(window.sdl());
  if (native.display == nullptr) return;
  XMapRaised(native.display, native.window);
  XSync(native.display, False);
}

void hide_window(Window& window) {
  if (window.role() != WindowRole::Bar) {
    SDL_HideWindow(window.sdl());
    return;
  }
  // Mapped past SDL2, so SDL2 may not know yet that it is shown.
  NativeWindow native = native_of(window.sdl());
  if (native.display == nullptr) return;
  XWithdrawWindow(native.display, native.window, DefaultScreen(native.display));
  XSync(native.display, False);
}

void minimize_window(Window& window) { SDL_MinimizeWindow(window.sdl()); }

void restore_window(Window& window) { SDL_RestoreWindow(window.sdl()); }

void raise_window(Window& window) {
  if (window.role() != WindowRole::Bar) {
    SDL_RaiseWindow(window.sdl());
    return;
  }
  NativeWindow native = native_of(window.sdl());
  if (native.display == nullptr) return;
  XRaiseWindow(native.display, native.window);
  XSync(native.display, False);
}

void move_window(Window& window, int32_t x, int32_t y) { SDL_SetWindowPosition(window.sdl(), x, y); }

void set_client_size(Window& window, Size size) {
  SDL_SetWindowSize(window.sdl(), std::max(size.width, 1), std::max(size.height, 1));
}

Size client_size(Window const& window) {
  Size size;
  SDL_GetWindowSizeInPixels(window.sdl(), &size.width, &size.height);
  return size;
}

bool is_visible(Window const& window) {
  NativeWindow native = native_of(window.sdl());
  if (native.display == nullptr) return false;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(native.display, native.window, &attributes) == 0) return false;
  return attributes.map_state != IsUnmapped;
}

bool is_minimized(Window const& window) { return (SDL_GetWindowFlags(window.sdl()) & SDL_WINDOW_MINIMIZED) != 0; }

bool has_focus(Window const& window) { return (SDL_GetWindowFlags(window.sdl()) & SDL_WINDOW_INPUT_FOCUS) != 0; }

void set_title(Window& window, std::string_view title) {
  std::string const text(title);
  SDL_SetWindowTitle(window.sdl(), text.c_str());
}

void set_window_icon(Window& window, IconImage const& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.argb.size() < static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height))
    return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon.argb.data()), icon.width,
                                                            icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(window.sdl(), surface);
  SDL_FreeSurface(surface);
}

std::expected<void, ShellError> set_capture_exclusion(Window&, bool exclude) {
  if (exclude) return std::unexpected(ShellError::NotAvailable);
  return {};
}

}  // namespace kelvane::platform::shell
