// The event loop: waiting for the next event until a deadline, the events as plain records,
// and the proxy through which other threads post their own events to the loop.
//
// The UI thread calls wait_event with the time of its next tick. When that time has come the
// answer is Deadline, before any other event that waits: a flood of pointer moves or posted
// events never delays the tick. Otherwise the answer is the next window or posted event, or
// Deadline once the time comes while waiting.
//
// A post owns its payload. While the loop runs, a posted payload travels to the UI thread and
// comes out of exactly one User event; once end_event_loop has run, every post is refused
// (false) and its payload destroyed at once, and end_event_loop itself destroys the payloads
// still waiting. A payload whose destruction answers someone (a reply channel that closes) is
// therefore always answered.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/shell/shell.hpp"

namespace kelvane::platform::shell {

// The physical keys the desktop maps. Letters are keys by their position on a US keyboard
// (the key left of S is A whatever its label), so a shortcut stays on its key in every layout.
enum class Key : uint8_t {
  Other = 0,  // any key not named here; its text (if any) still comes with the event
  Enter,
  KeypadEnter,
  Tab,
  Escape,
  Backspace,
  Up,
  Down,
  PageUp,
  PageDown,
  Left,
  Right,
  Home,
  End,
  Delete,
  A,  // A..Z are contiguous: the letter's index is key - Key::A
  B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y,
  Z,
};
static_assert(static_cast<int>(Key::Z) - static_cast<int>(Key::A) == 25);

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  friend bool operator==(Modifiers const&, Modifiers const&) = default;
};

// The text a key press gives (UTF-8, at most 31 bytes, as the window system delivers it).
// What a person types may be a password, so the bytes are wiped when the event goes.
struct KeyText {
  char bytes[32] = {};
  uint8_t size = 0;

  KeyText() = default;
  KeyText(KeyText const& other);
  KeyText& operator=(KeyText const& other);
  ~KeyText();
  std::string_view view() const { return {bytes, size}; }
};

enum class PointerButton : uint8_t { Left, Middle, Right, Other };

// Who made a key or button press. Person only when XInput 2 showed that the press came from
// one of the person's own devices and the recording of programs' requests (the RECORD
// extension), shown whole and alive at that moment, shows no fake input of its kind at its time.
// Program when the press is seen to be a program's: made through XTEST (xdotool and every program
// like it, in its core or its device form) or sent with XSendEvent. Unchecked when the shell
// could not tell: no XInput 2 or RECORD, a recording that had to be started anew (nothing before
// its start was seen), or a press it could not match to a device's. Only Person is the person's.
enum class InputOrigin : uint8_t { Program, Person, Unchecked };

// X11 wheels step in lines; Pixels is there for devices that scroll smoothly, which the window
// system on X11 does not report.
enum class WheelUnit : uint8_t { Lines, Pixels };

// Why a CoverChanged came.
enum class CoverChange : uint8_t {
  WindowChanged,   // another window over the watched part of ours came, went, moved or was restacked
  BroughtToFront,  // ours was stacked above windows that lay over it (as a window manager raises it
                   // on the owner's click): what it shows there was hidden until now
  Shaped,          // a program set a shape on ours
};

enum class EventKind : uint8_t {
  Deadline,        // the deadline of wait_event has come
  KeyPressed,      // key, scancode, repeat, modifiers, text (key releases are not reported)
  PointerMoved,    // x, y, modifiers
  ButtonPressed,   // button, x, y, modifiers
  ButtonReleased,  // button, x, y, modifiers
  Wheel,           // wheel_unit, wheel_x, wheel_y (positive y: away from the person, "up")
  PointerLeft,     // the pointer left the window
  Resized,         // width, height of the client area
  Moved,           // the window was moved, or shown again: it stands somewhere new on the screen
  CoverChanged,    // what lies over this window changed for the owner (cover): another window over the
                   // watched part of it came, went, moved or was restacked, this one was brought in front
                   // of windows that lay over it, or a program set a shape on it
  ScaleChanged,    // scale
  ThemeChanged,    // dark
  FocusLost,
  CloseRequest,    // the window manager asks to close the window
  RepaintRequest,  // the window must be drawn again (exposed, or asked for with request_repaint)
  PopupClosed,     // a popup closed itself: a click outside it, or Escape (popup.hpp)
  User,            // a posted payload, in user
};

// A move-only owner of one posted payload of any type.
class UserPayload {
 public:
  UserPayload() = default;
  template <class T>
  explicit UserPayload(std::unique_ptr<T> object)
      : object_(object.release()), destroy_([](void* p) { delete static_cast<T*>(p); }), type_(type_tag<T>()) {}
  UserPayload(UserPayload&& other) noexcept { *this = std::move(other); }
  UserPayload& operator=(UserPayload&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
      destroy_ = std::exchange(other.destroy_, nullptr);
      type_ = std::exchange(other.type_, nullptr);
    }
    return *this;
  }
  UserPayload(UserPayload const&) = delete;
  UserPayload& operator=(UserPayload const&) = delete;
  ~UserPayload() { reset(); }

  explicit operator bool() const { return object_ != nullptr; }

  // The payload, when it is a T; none (and the payload kept) when it is of another type.
  template <class T>
  std::unique_ptr<T> take() {
    if (object_ == nullptr || type_ != type_tag<T>()) return nullptr;
    destroy_ = nullptr;
    type_ = nullptr;
    return std::unique_ptr<T>(static_cast<T*>(std::exchange(object_, nullptr)));
  }

  void reset() {
    if (object_ != nullptr) destroy_(object_);
    object_ = nullptr;
    destroy_ = nullptr;
    type_ = nullptr;
  }

 private:
  template <class T>
  static void const* type_tag() {
    static char const tag = 0;
    return &tag;
  }

  void* object_ = nullptr;
  void (*destroy_)(void*) = nullptr;
  void const* type_ = nullptr;
};

// One event; which fields mean something depends on the kind, as listed there. Positions are
// physical pixels from the window's client top-left.
struct Event {
  EventKind kind = EventKind::Deadline;
  WindowId window = 0;  // 0 for Deadline and User
  Key key = Key::Other;
  uint16_t scancode = 0;  // the window system's position code of the key (USB usage), 0 for text alone
  bool repeat = false;
  Modifiers modifiers;
  KeyText text;
  PointerButton button = PointerButton::Other;
  InputOrigin origin = InputOrigin::Program;  // KeyPressed, ButtonPressed, Wheel
  // ButtonPressed: the pointer got where it was pressed by the motion of the person's own
  // device, and no program moved or warped it since.
  bool pointer_by_person = false;
  // ButtonPressed, where the pointer is not the person's: no program's move is known to have come
  // after the person's last motion (the person's way there went unseen: no motion of theirs
  // recorded, the hand's last step not seen before the press, or more moves than kept), so the
  // refusal does not say a program moved it.
  bool pointer_way_unseen = false;
  // ButtonPressed, where the pointer is not the person's: the recording of programs' input started
  // anew since the person's hand last moved it (what came before went unseen), and no move of a
  // program's that it showed put the pointer there: the refusal says Kelvane could not check it.
  bool pointer_way_unchecked = false;
  // KeyPressed: every modifier held with the key (Shift, Control, Alt, Super) went down by the
  // person while this program's window had the keyboard focus; and how long the window had held
  // the focus when the key went down (a program can hand it the focus in the middle of the
  // owner's Ctrl+C in another window).
  bool modifiers_pressed_here = false;
  uint32_t focus_held_ms = 0;
  // KeyPressed, ButtonPressed: the server's time of the press (its 32-bit milliseconds), when the
  // raw event was seen; the screen's history is asked as of that time.
  std::optional<uint32_t> server_time;
  int32_t x = 0;
  int32_t y = 0;
  WheelUnit wheel_unit = WheelUnit::Lines;
  float wheel_x = 0;
  float wheel_y = 0;
  int32_t width = 0;
  int32_t height = 0;
  double scale = 1.0;
  bool dark = false;
  // RepaintRequest: the window system lost what the window showed (it was exposed), so the
  // frame must reach it again even where it is the same as the last one.
  bool exposed = false;
  CoverChange cover = CoverChange::WindowChanged;  // CoverChanged
  UserPayload user;
};

// The posting end of the loop; copies are cheap and may live on any thread, for as long as
// they like (also after the shell has gone, when every post is refused).
class EventProxy {
 public:
  struct Shared;
  explicit EventProxy(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Posts one payload; false when the loop has ended (or its queue is full), in which case the
  // payload has been destroyed before this returns.
  template <class T>
  bool post(std::unique_ptr<T> payload) {
    return post_payload(UserPayload(std::move(payload)));
  }
  bool post_payload(UserPayload payload);

 private:
  std::shared_ptr<Shared> shared_;
};

EventProxy event_proxy(Shell& shell);

// The next event, or Deadline when the deadline has come (see the top of this file).
[[nodiscard]] Event wait_event(Shell& shell, std::chrono::steady_clock::time_point deadline);

// Asks for one RepaintRequest of the window; asking again before it is handed out gives still
// one.
void request_repaint(Shell& shell, Window const& window);

// Ends the loop for posts: later posts are refused, and the payloads still waiting are
// destroyed now. Also done when the shell goes.
void end_event_loop(Shell& shell);

// ---- who pressed ----------------------------------------------------------------------------

// Whether the shell can tell the person's presses from a program's on this display now: XInput 2
// is there and the recording of programs' requests runs, or a new one is starting (the presses
// meanwhile are marked unchecked). While it cannot, every press and key counts as a program's.
bool presses_verifiable(Shell& shell);

// A rectangle of a window's client area, in physical pixels.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(PixelRect const&, PixelRect const&) = default;
};

// Whether another window lies over the area at this moment, by the stacking order the X server
// holds (visibility events cannot be relied on under a compositing manager): a window stacked
// above ours, or one inside ours, that is mapped and drawn and meets the area. True also when the
// server could not say.
bool area_covered(Shell& shell, Window const& window, PixelRect area);

// The parts of the window the owner cannot see now, in its own pixels: those off the screen and
// those under another window, by the stacking order (at most `room`; more are joined into the
// last). Empty when the whole window is in view, or when the server could not say.
std::vector<PixelRect> hidden_parts(Shell& shell, Window const& window, std::size_t room);

// Whether the pointer was in the area at the latest press in the window by the person's own
// hand: after any program's move of the pointer (a warp, XTEST in either form, a confined grab),
// only the person's own motion that brings the pointer into the area from outside it counts; a
// nudge within it does not. Where no program has moved the pointer, the person's device must
// have moved it last. False when that cannot be told.
bool pointer_brought_in_by_person(Shell& shell, Window const& window, PixelRect area);

// The pointer's way to a press: by the person's own hand, or why not, as an Event's
// pointer_by_person, pointer_way_unseen and pointer_way_unchecked tell it.
struct PointerWay {
  bool by_person = false;
  bool unseen = false;
  bool unchecked = false;
};
// The pointer's way to `press`, the latest press in the window, onto the control in `area`: as the
// press was marked, and not the person's where their own path did not bring the pointer into the
// area (pointer_brought_in_by_person). Every press on a control only the owner may press takes
// its pointer's way from here.
PointerWay pointer_way_into(Shell& shell, Window const& window, PixelRect area, Event const& press);

// What, since the window's last CoverChanged event, changed over the watched part of it (another
// window that lies over it, or did, or may have, came, went, moved or was restacked; ours was
// brought in front of one; a shape was set on ours): read from the server now, so a cover that
// vanished a moment before a press is seen at that press. The event it would have made is taken
// out of the queue. None when nothing changed.
std::optional<CoverChange> cover_changed_now(Shell& shell, Window const& window);

class Surface;

// What the screen shows of a part of our window, against the frame we presented there.
enum class Seen : uint8_t {
  AsDrawn,     // the frame we presented (also as a whole made darker by one factor, as a desktop
               // dims a window it is not using: nothing else shows through it)
  WindowOver,  // something else where another window lies over part of it
  Faded,       // our frame faded or dimmed as a whole by the compositing manager, while our window
               // is not the one in use (or was not a moment ago)
  OffScreen,   // part of it lies off the screen, where the owner cannot see it
  DrawnOver,   // something else, with no window over it to explain it: a picture another program
               // paints (on the compositing manager's overlay window, or blended over ours), or a
               // shape cutting our window
  Unreadable,  // the screen could not be read back (on a display that could be read before)
  Unwatched,   // the looks did not cover the time: the desktop was stopped or its loop stalled,
               // another client held the server, or a change the server reported went unread
  Uncovered,   // something else where a window over ours has just gone or ours came in front of it,
               // and we have not drawn the part again since (the server told us it was lost)
  SeeThrough,  // another program set our window's opacity, asking the compositing manager to show
               // what lies under it through the card (it is set back at once)
  PointerChanged,  // a mouse pointer's picture other than Kelvane's own reached into it (another
                   // program's cursor, on the root or set on our window)
  OpacityChanged,  // another program wrote or deleted our window's opacity where that showed nothing
                   // through the card (no compositing manager runs, or the value keeps it opaque):
                   // the card is watched anew all the same
  WindowInside,    // another program made, put or changed a window inside ours where the watch could
                   // not tell where it lies (so it may lie over the card)
  WindowChanged,   // another program changed our window itself: a border of its own on it (set back
                   // at once), or a window of its own, not the window manager's, holding it
};

// The parts of the window that hold the controls only the owner may press (the cards the owner
// reads them by), given with each frame drawn in the surface just before it is presented (so that
// no look finds the new frame on the screen before the watch knows it), and an empty list when it
// shows none. While the window shows such parts, the watch looks at the screen over them at times
// a program cannot foresee: it reads the pixels back, or, where the server reports every change
// of the screen (the DAMAGE extension), asks whether any came over them since the last look, and
// reads them at once when one did. Nothing is looked at while the window shows no such part, is
// hidden, or has another window over all of them. While it shows them, the window asks the
// compositing manager to show it opaque (its _NET_WM_WINDOW_OPACITY), so a desktop that makes the
// windows not in use see-through does not do so to the card. `showing` names what the parts show
// (the item or request the controls act on): frames that showed something else are never taken
// as ours. The surface must stay alive while it is watched, or be given again.
void watch_screen(Shell& shell, Window const& window, Surface const& surface, std::span<PixelRect const> areas,
                  uint64_t showing = 0);

// The clock the history below is told in (the system's until the desktop gives its own).
void use_clock(Shell& shell, platform::Clock clock);

// How the screen has shown watched parts of the window, as of a press or key made at the server's
// time `at` (the latest look when none is given). `shown_ms` is how long every one of them has
// shown as drawn without a break, up to the press's own time however late it is judged (asked of
// no press, up to now by the watch's clock): time counts only where looks covered it,
// two looks no further apart than a short bound, each answered at once, and every change the
// server reported over the part met by a reading of its pixels soon after; and only up to a press
// the looks reached (the press no further from the latest look before it than that bound, and no
// change reported before it left unread). 0 when the time up to the press was not covered. `now`
// is what the latest look found; `last_other` what ended the time counted last (Unwatched when
// the looks did not cover it; AsDrawn when nothing did). A display that cannot be read back at
// all (rootless XWayland keeps no picture of the whole screen) shows them as drawn, for as long as
// they are watched: the other checks decide there. `areas` picks the parts (those that meet one of
// them); empty means every part.
//
// Where the looks did not cover the time (`last_other` Unwatched), `broke_by` names the watch's
// rule that ended it and `over_ms` how far past that rule's bound the time went (how late the
// answer or the round came, how long a change stood unread, how long the stall lasted): the owner
// is told only that the screen could not be checked, and these tell a machine's own hiccups from
// a program's hold when someone counts the refusals.
enum class WatchBreak : uint8_t {
  Nothing,
  NoLookNear,     // no look came near enough before the press
  ChangeUnmet,    // a change reported before the press was met by no reading yet
  LateAnswer,     // a look the server took up later than the bound after it was asked
  SlowRound,      // the watch thread took longer than the bound from one look to the next
  LooksApart,     // two looks further apart than the bound (where the server reports no changes)
  ChangeMetLate,  // a change the server reported was met by a reading only past the bound
  Interrupted,    // the desktop was stopped, frozen, or given a smaller share of the processors
  ReportsLapsed,  // the reports of the screen's changes were started anew, or could not be trusted
  ServerHeld,     // another client held the server while the part changed
  NoServerTime,   // a look came back without the server's time (its connection broke)
  NotYetChecked,  // the part was shown a moment ago and no look has found it as drawn yet
};
struct ScreenHistory {
  Seen now = Seen::AsDrawn;
  uint32_t shown_ms = 0;
  Seen last_other = Seen::AsDrawn;
  uint64_t readings = 0;  // how many looks the watch of this window has made
  bool watched = false;   // the window shows such parts now, and the screen can be read back
  WatchBreak broke_by = WatchBreak::Nothing;
  uint32_t over_ms = 0;
};
ScreenHistory screen_history(Shell& shell, Window const& window, std::span<PixelRect const> areas = {},
                             std::optional<uint32_t> at = std::nullopt);

// What the screen shows, at this moment, of the areas of the window against the frame last
// presented there from the surface, read back from the screen itself: a picture another program
// paints over ours, with a window or without one, is seen, and so is a shape a program set on our
// window, or on a window that holds it, that cuts an area, and a border or a window not the
// window manager's that a program put around ours. A frame presented a moment ago that a
// compositing manager has not painted yet is waited for a little. Where the display cannot be
// read back at all, standard error says so once and the answer is AsDrawn: the other checks
// decide there. While the window is watched, the reading is one of its looks (over every part).
Seen screen_seen(Shell& shell, Window const& window, Surface& surface, std::span<PixelRect const> areas);
inline Seen screen_seen(Shell& shell, Window const& window, Surface& surface, PixelRect area) {
  return screen_seen(shell, window, surface, std::span(&area, 1));
}

// Whether a program cut the window to a shape of its own: a bounding or input shape on it that
// leaves out part of it (this program sets none), or a bounding shape on a window that holds it
// (a window manager's frame) that leaves out part of the area. A shape set on one of our windows
// brings a CoverChanged event, so its controls wait their arming time again.
bool shaped_by_another(Shell& shell, Window const& window, PixelRect area);

}  // namespace kelvane::platform::shell
