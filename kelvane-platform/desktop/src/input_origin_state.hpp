// What the shell keeps to tell who made a press or a key (input_origin.cpp, pointer_path.cpp), and
// the calls into the recording of programs' input that need it. Internal to the desktop shell.
#pragma once
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/platform/x11.hpp"
#include "screen_watch/record_watch_state.hpp"

namespace kelvane::platform::shell {

struct NativeWindow;

// The keyboard focus as our windows had it, and the modifiers (Shift, Control, Alt, Super) the
// person pressed while they had it and still holds. A program can hand our window the focus the
// moment the owner presses Control in another window, so that the owner's "c" lands here.
struct KeyboardFocus {
  static constexpr unsigned WATCHED = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  bool ours = false;
  Time since = 0;                       // when one of our windows took it (server time)
  std::array<uint8_t, 256> modifier_of{};  // each key code's modifier bits among WATCHED
  unsigned held_here = 0;               // modifier bits the person pressed here and still holds
  std::array<Time, 8> pressed_at{};     // when each modifier bit's key went down here
};

// What the shell can say about a press or a key (input_origin.cpp).
struct PressMarks {
  InputOrigin origin = InputOrigin::Program;
  bool pointer_by_person = false;  // button presses
  // Not the person's, and no program's move came after the person's latest motion (none was
  // seen at all, or the person's hand moved last and its way to the press was not seen).
  bool pointer_way_unseen = false;
  // Not the person's because the recording started anew since (what came before went unseen),
  // and no program's move the recording showed is what put it there.
  bool pointer_way_unchecked = false;
  // Keys: every modifier held with the key went down by the person while our window had the
  // keyboard focus, and for how long the window had held it when the key went down.
  bool modifiers_pressed_here = false;
  uint32_t focus_held_ms = 0;
  std::optional<Time> time;  // the server's time of the raw press or key
};

// Who made each press in the normal windows, from XInput 2 device events on a connection of our
// own (input_origin.cpp). The selection names the slave devices one by one: a selection for all
// devices would take the core events SDL2 reads away from its connection.
struct InputOriginWatch {
  struct Press {
    Time time = 0;
    int type = 0;  // XI_ButtonPress or XI_KeyPress
    unsigned detail = 0;  // the button, or the key code
    bool program = true;
    unsigned modifiers = 0;  // keys: the WATCHED modifiers in effect
    bool modifiers_here = false;
    uint32_t focus_held_ms = 0;
    int32_t x = 0;  // buttons: where in the window it was made
    int32_t y = 0;
  };
  std::unique_ptr<x11::Connection> x;
  int opcode = -1;  // XInput's major opcode; -1 without XInput 2, when every press is a program's
  std::vector<int> slaves;           // the devices selected on every watched window
  std::vector<int> program_devices;  // those of them that programs type and click through (XTEST)
  std::vector<::Window> windows;
  std::array<Press, 64> presses{};  // the latest, oldest overwritten first
  std::size_t next = 0;
  std::optional<Time> press_dropped;  // the latest time of a press overwritten
  // The pointer's moves by a device (XInput 2 raw motion, which a warp does not make): the
  // person's devices, and the XTEST devices programs move it through.
  TimeRing<256> person_moves;
  TimeRing<256> program_device_moves;
  RecordWatch record;
  KeyboardFocus focus;
  // Where the person's own device moved the pointer in our windows (XInput 2 motion), and where
  // it entered them, oldest overwritten first (pointer_path.cpp).
  struct PathPoint {
    Time time = 0;
    ::Window window = None;
    int32_t x = 0;
    int32_t y = 0;
    bool entered = false;  // the pointer came into the window from outside here
    bool left = false;     // the pointer went out of the window here: where it is now is not known
  };
  std::array<PathPoint, 512> path{};
  std::size_t path_next = 0;
  std::size_t path_count = 0;
  // The latest button press in our windows: its time, window and place in it (the place as the
  // device's own event gives it, once matched).
  Time last_press_time = 0;
  ::Window last_press_window = None;
  int32_t last_press_x = 0;
  int32_t last_press_y = 0;
  // What the shell says of the X event SDL2 read last: the SDL2 events made from it follow its
  // raw copy in the queue, and take this.
  PressMarks current;
};

// The origin side of event translation (input_origin.cpp): the watch starts with the shell,
// watches each normal window, and gives the origin of each raw X11 event SDL2 reads.
void start_origin_watch(Shell::State& state);
void watch_origins_of(Shell::State& state, NativeWindow window);
void stop_watching_origins_of(Shell::State& state, ::Window window);
void take_origin_events(Shell::State& state);
// Every event of the origins' connection the server sent up to now, taken.
void origins_caught_up(Shell::State& state);
// The origin of a raw press or key; for a button press, whether the pointer got where it was
// pressed by the person's own motion; for a key, whether its modifiers went down here.
PressMarks marks_of(Shell::State& state, XEvent const& event);

// The recording of programs' input (record_watch.cpp): started with the origin watch; its
// replies read at every look at the origin connection; asked about a press's time.
void start_record_watch(InputOriginWatch& w);
void take_record_replies(InputOriginWatch& w);
bool recording(InputOriginWatch const& w);
// Whether one recording has shown every request from before `at` up to now without a break: it
// runs, and its data started before that millisecond. The rule every press, key, modifier and
// move of the pointer a press relies on must meet to be the person's.
bool recorded_from(InputOriginWatch const& w, Time at);

// The recording's health (record_health.cpp). Whether the recording is alive and covers every
// client with every request it was made for, at this moment: its registration, read back from
// the server, names every client X-Resource lists and the clients yet to come, and a harmless
// request of our own comes back on the data connection within a short wait. When it is not,
// a new recording is started in its place (said once on standard error) and false is answered.
bool recording_alive(InputOriginWatch& w);
// Starts a new recording in place of one that stopped or lost its clients; false when none
// runs yet (its start may still come, and is taken then, as every start is) or none could be had.
bool renew_recording(InputOriginWatch& w, char const* why);
// Whether the recording shows a program's fake press of this kind (XI_ButtonPress, XI_KeyPress)
// that could be the one at `time`, or cannot tell (it is not recording, or dropped a time that
// could have been near).
enum class FakePresses : uint8_t { Absent, Seen, CannotTell };
FakePresses fake_presses_near(InputOriginWatch const& w, int type, Time time);
// Whether the latest move of the pointer up to `time` was the person's (their device moved it,
// and no program moved or warped it since); false when that cannot be told.
bool person_moved_pointer_last(InputOriginWatch const& w, Time time);
// Whether a program's move of the pointer (a new recording's start among them) is the latest up to
// `time`: no motion of the person's device came after it, or only within MOVE_SETTLE_MS, as a fake
// move in the device's name makes; false when that cannot be told.
bool program_moved_pointer_last(InputOriginWatch const& w, Time time);
// The latest move of the pointer by a program up to `time` (a warp, a fake move in either form,
// a confined grab, a new recording's start); `uncertain` when a later one may have been dropped.
std::optional<Time> latest_program_move(InputOriginWatch const& w, Time time, bool& uncertain);
// Whether the pointer's place at `time`, where the person's motion does not explain it, is owed
// to a new recording's start rather than to a program's move the recording showed: no such move
// lies after the person's latest motion, and none came after that start.
bool pointer_way_unchecked(InputOriginWatch const& w, Time time);
// The pointer counts as moved by the person only when their device moved it after the last
// program's move by more than this: a fake move in a device's name makes that device's own
// motion event a moment after the request.
inline constexpr int32_t MOVE_SETTLE_MS = 100;
// How long after a program's fake press a press of its kind counts as the program's (the
// recording's times), and how far back from a press SDL2 reads the device press it came from is
// looked for (input_origin.cpp: a grab may have it stamped late).
inline constexpr int32_t FAKE_AFTER_MS = 500;
// Keeps a point of the person's path (pointer_path.cpp).
void add_path_point(InputOriginWatch& w, InputOriginWatch::PathPoint point);
// Whether the latest point of the person's path up to the latest press lies where that press is,
// in its window, with the pointer not gone out of it since (pointer_path.cpp).
bool place_explained_by_person(InputOriginWatch const& w);
// What the shell says of the pointer's way to the latest press, made by the device at `made`
// (pointer_path.cpp): the person's, or why not, as PressMarks holds it.
PointerWay pointer_way_to_press(InputOriginWatch const& w, Time made);
// Whether the person's own path brought the pointer into `area` of `window` for the latest press:
// its place is explained, and after a program's move the path came into the area from outside
// it (pointer_path.cpp).
bool brought_in_by_person(InputOriginWatch const& w, ::Window window, PixelRect area);

// Says once on standard error why presses cannot be told apart.
void tell_presses_unverified(InputOriginWatch& w, char const* why);

}  // namespace kelvane::platform::shell
