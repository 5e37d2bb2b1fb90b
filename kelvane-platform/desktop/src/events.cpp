// The event loop: SDL2's events turned into the shell's records, the deadline, the proxy.
#include "kelvane/platform/shell/events.hpp"

#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "kelvane/platform/wipe.hpp"
#include "shell_state.hpp"

namespace kelvane::platform::shell {

// ---- key text ---------------------------------------------------------------------------

KeyText::KeyText(KeyText const& other) : size(other.size) { std::memcpy(bytes, other.bytes, sizeof bytes); }

KeyText& KeyText::operator=(KeyText const& other) {
  if (this != &other) {
    std::memcpy(bytes, other.bytes, sizeof bytes);
    size = other.size;
  }
  return *this;
}

KeyText::~KeyText() { secure_zero(bytes, sizeof bytes); }

namespace {

// The code of a RepaintRequest the screen watch posts: the window showed something else in place
// of the frame, which is presented again even where it is the same as the last one.
constexpr int32_t PRESENT_AGAIN = 1;

void set_text(KeyText& out, char const* text) {
  std::size_t const size = ::strnlen(text, sizeof out.bytes - 1);
  std::memcpy(out.bytes, text, size);
  out.size = static_cast<uint8_t>(size);
}

// ---- translation ------------------------------------------------------------------------

Key key_of(SDL_Scancode code) {
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z)
    return static_cast<Key>(static_cast<int>(Key::A) + (code - SDL_SCANCODE_A));
  switch (code) {
    case SDL_SCANCODE_RETURN: return Key::Enter;
    case SDL_SCANCODE_KP_ENTER: return Key::KeypadEnter;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_PAGEUP: return Key::PageUp;
    case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_HOME: return Key::Home;
    case SDL_SCANCODE_END: return Key::End;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    default: return Key::Other;
  }
}

Modifiers modifiers_of(uint16_t mod) {
  return {(mod & KMOD_SHIFT) != 0, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0};
}

PointerButton button_of(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return PointerButton::Left;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    case SDL_BUTTON_RIGHT: return PointerButton::Right;
    default: return PointerButton::Other;
  }
}

Event window_event(EventKind kind, WindowId window) {
  Event event;
  event.kind = kind;
  event.window = window;
  return event;
}

// SDL2 delivers the text of a key press as a separate event right behind it; they become one.
void attach_text(Event& key) {
  SDL_Event next;
  if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) return;
  if (next.type != SDL_TEXTINPUT || next.text.windowID != key.window) return;
  SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
  set_text(key.text, next.text.text);
  secure_zero(next.text.text, sizeof next.text.text);
}

std::optional<Event> from_window_event(Shell::State&, SDL_WindowEvent const& w) {
  switch (w.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      Event event = window_event(EventKind::Resized, w.windowID);
      SDL_Window* sdl = SDL_GetWindowFromID(w.windowID);
      if (sdl != nullptr)
        SDL_GetWindowSizeInPixels(sdl, &event.width, &event.height);
      else
        event.width = w.data1, event.height = w.data2;
      return event;
    }
    case SDL_WINDOWEVENT_EXPOSED: {
      Event event = window_event(EventKind::RepaintRequest, w.windowID);
      event.exposed = true;
      return event;
    }
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_SHOWN: return window_event(EventKind::Moved, w.windowID);
    case SDL_WINDOWEVENT_LEAVE: return window_event(EventKind::PointerLeft, w.windowID);
    case SDL_WINDOWEVENT_FOCUS_LOST: return window_event(EventKind::FocusLost, w.windowID);
    case SDL_WINDOWEVENT_CLOSE: return window_event(EventKind::CloseRequest, w.windowID);
    default: return std::nullopt;
  }
}

// The window an SDL2 event is about, 0 when it is about none.
WindowId window_of(SDL_Event const& e) {
  switch (e.type) {
    case SDL_KEYDOWN: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_WINDOWEVENT: return e.window.windowID;
    default: return 0;
  }
}

std::optional<Event> translate(Shell::State& state, SDL_Event& e) {
  if (e.type == state.proxy->user_event_type) {
    std::unique_ptr<UserPayload> boxed(static_cast<UserPayload*>(e.user.data1));
    Event event;
    event.kind = EventKind::User;
    if (boxed) event.user = std::move(*boxed);
    return event;
  }
  if (e.type == state.repaint_event_type) {
    auto const id = static_cast<WindowId>(reinterpret_cast<uintptr_t>(e.user.data1));
    if (e.user.code == PRESENT_AGAIN) {
      Event event = window_event(EventKind::RepaintRequest, id);
      event.exposed = true;
      return event;
    }
    std::erase(state.repaint_asked, id);
    return window_event(EventKind::RepaintRequest, id);
  }
  if (e.type == SDL_SYSWMEVENT) {
    // The SDL2 events made from this X11 event come next and take its origin. What a popup makes
    // of it is queued, and handed out next.
    state.origins.current = PressMarks{};
    if (e.syswm.msg != nullptr && e.syswm.msg->subsystem == SDL_SYSWM_X11) {
      XEvent const& x = e.syswm.msg->msg.x11.event;
      state.origins.current = marks_of(state, x);
      popup_saw_x_event(state, x);
      // Our window took or lost the focus: a compositing manager may fade it from now on, and the
      // screen watch must know at once whether it is the window in use.
      if (x.type == FocusIn || x.type == FocusOut) origins_caught_up(state);
    }
    return std::nullopt;
  }
  // The pointer left a window of ours (a popup that closed among them): ours goes back on them.
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_LEAVE) keep_own_pointer(state);
  if (WindowId const id = window_of(e); id != 0 && popup_closed(state, id)) {
    if (e.type == SDL_TEXTINPUT) secure_zero(e.text.text, sizeof e.text.text);
    return std::nullopt;
  }
  switch (e.type) {
    case SDL_KEYDOWN: {
      Event event = window_event(EventKind::KeyPressed, e.key.windowID);
      event.key = key_of(e.key.keysym.scancode);
      event.scancode = static_cast<uint16_t>(e.key.keysym.scancode);
      event.repeat = e.key.repeat != 0;
      event.modifiers = modifiers_of(e.key.keysym.mod);
      event.origin = state.origins.current.origin;
      event.modifiers_pressed_here = state.origins.current.modifiers_pressed_here;
      event.focus_held_ms = state.origins.current.focus_held_ms;
      event.server_time = state.origins.current.time;
      attach_text(event);
      return event;
    }
    case SDL_TEXTINPUT: {
      // Text that came without a key press of its own (an input method's result).
      Event event = window_event(EventKind::KeyPressed, e.text.windowID);
      event.modifiers = modifiers_of(static_cast<uint16_t>(SDL_GetModState()));
      set_text(event.text, e.text.text);
      secure_zero(e.text.text, sizeof e.text.text);
      return event;
    }
    case SDL_MOUSEMOTION: {
      Event event = window_event(EventKind::PointerMoved, e.motion.windowID);
      event.x = e.motion.x;
      event.y = e.motion.y;
      event.modifiers = modifiers_of(static_cast<uint16_t>(SDL_GetModState()));
      return event;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Event event = window_event(e.type == SDL_MOUSEBUTTONDOWN ? EventKind::ButtonPressed : EventKind::ButtonReleased,
                                 e.button.windowID);
      event.button = button_of(e.button.button);
      // A press SDL2 makes from a touch has no raw press of its own to be matched with.
      if (e.type == SDL_MOUSEBUTTONDOWN && e.button.which != SDL_TOUCH_MOUSEID) {
        event.origin = state.origins.current.origin;
        event.pointer_by_person = state.origins.current.pointer_by_person;
        event.pointer_way_unseen = state.origins.current.pointer_way_unseen;
        event.pointer_way_unchecked = state.origins.current.pointer_way_unchecked;
        event.server_time = state.origins.current.time;
      }
      event.x = e.button.x;
      event.y = e.button.y;
      event.modifiers = modifiers_of(static_cast<uint16_t>(SDL_GetModState()));
      return event;
    }
    case SDL_MOUSEWHEEL: {
      Event event = window_event(EventKind::Wheel, e.wheel.windowID);
      // X11 wheels are button presses (4 to 7): the press's origin is the wheel's.
      if (e.wheel.which != SDL_TOUCH_MOUSEID) event.origin = state.origins.current.origin;
      float const sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
      event.wheel_unit = WheelUnit::Lines;
      event.wheel_x = e.wheel.preciseX * sign;
      event.wheel_y = e.wheel.preciseY * sign;
      event.modifiers = modifiers_of(static_cast<uint16_t>(SDL_GetModState()));
      return event;
    }
    case SDL_WINDOWEVENT: return from_window_event(state, e.window);
    default: return std::nullopt;
  }
}

// The aux connection is looked at before every wait and, under a stream of events, at least
// this often, so a change of theme or scale is seen within a tick.
constexpr auto SETTINGS_CHECK_PERIOD = std::chrono::milliseconds(100);

std::optional<Event> take_pending(Shell::State& state) {
  if (state.pending.empty()) return std::nullopt;
  Event event = std::move(state.pending.front());
  state.pending.pop_front();
  return event;
}

}  // namespace

// ---- the loop ---------------------------------------------------------------------------

Event wait_event(Shell& shell, std::chrono::steady_clock::time_point deadline) {
  Shell::State& state = shell.state();
  for (;;) {
    if (auto event = take_pending(state)) return std::move(*event);
    auto const now = std::chrono::steady_clock::now();
    if (now >= deadline) return Event{};
    if (now - state.settings.last_check >= SETTINGS_CHECK_PERIOD) {
      state.settings.last_check = now;
      check_desktop_settings(state, false);
      take_origin_events(state);
      if (!state.pending.empty()) continue;
    }
    SDL_Event e;
    if (SDL_PollEvent(&e) != 0) {
      if (auto event = translate(state, e)) return std::move(*event);
      continue;
    }
    state.settings.last_check = now;
    check_desktop_settings(state, false);
    if (!state.pending.empty()) continue;
    auto const until = deadline;
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    int const wait_ms = static_cast<int>(std::clamp<int64_t>(left, 1, INT_MAX));
    if (SDL_WaitEventTimeout(&e, wait_ms) != 0)
      if (auto event = translate(state, e)) return std::move(*event);
  }
}

void request_repaint(Shell& shell, Window const& window) {
  Shell::State& state = shell.state();
  if (window.id() == 0 || std::ranges::find(state.repaint_asked, window.id()) != state.repaint_asked.end()) return;
  SDL_Event e{};
  e.type = state.repaint_event_type;
  e.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(window.id()));
  if (SDL_PushEvent(&e) == 1) state.repaint_asked.push_back(window.id());
}

void post_present_again(EventProxy::Shared& proxy, uint32_t repaint_event_type, WindowId id) {
  std::lock_guard lock(proxy.mutex);
  if (proxy.ended) return;
  SDL_Event e{};
  e.type = repaint_event_type;
  e.user.code = PRESENT_AGAIN;
  e.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
  // A full queue's error stays in storage of this thread's own, which SDL2 frees only for threads
  // it started.
  if (SDL_PushEvent(&e) != 1) SDL_TLSCleanup();
}

// ---- the proxy --------------------------------------------------------------------------

EventProxy event_proxy(Shell& shell) { return EventProxy(shell.state().proxy); }

bool EventProxy::post_payload(UserPayload payload) {
  if (!shared_) return false;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->ended) {
      auto boxed = std::make_unique<UserPayload>(std::move(payload));
      SDL_Event e{};
      e.type = shared_->user_event_type;
      e.user.data1 = boxed.get();
      if (SDL_PushEvent(&e) == 1) {
        boxed.release();  // the event owns it now
        return true;
      }
      // A full queue is an error SDL2 keeps in storage of this thread's own, which it frees only
      // for threads it started: a poster of ours would leave it behind when it ends.
      SDL_TLSCleanup();
      payload = std::move(*boxed);
    }
  }
  // Destroyed outside the lock, so a payload whose destruction posts again cannot deadlock.
  payload.reset();
  return false;
}

void end_event_loop(Shell& shell) {
  Shell::State& state = shell.state();
  {
    std::lock_guard lock(state.proxy->mutex);
    if (state.proxy->ended) return;
    state.proxy->ended = true;
  }
  // No post can add to the queue from here on; what waits there is destroyed now.
  uint32_t const type = state.proxy->user_event_type;
  SDL_Event batch[64];
  for (;;) {
    int const n = SDL_PeepEvents(batch, 64, SDL_GETEVENT, type, type);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) delete static_cast<UserPayload*>(batch[i].user.data1);
  }
}

}  // namespace kelvane::platform::shell
