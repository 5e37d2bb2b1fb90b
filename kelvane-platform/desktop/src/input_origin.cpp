// Who made a press. SDL2 reads core events, which do not say where they came from; XInput 2
// device events do (the slave device, and whether they were sent with XSendEvent). A connection
// of our own selects those on each normal window and on the sign-in bar, for the slave devices
// one by one, and each press SDL2 reads is matched to them by its kind and server time (one
// another client's grab took first may come stamped a little late: seen_press). The same
// connection follows the pointer's moves by each device (raw motion), so a press can say whether
// the person's hand brought the pointer there.
//
// A program of the same user can press anywhere on the display through XTEST, or send events
// with XSendEvent; the controls that give an agent access or disclose a secret must be able to
// tell that from the person's own hand. XTEST's device form looks like the real device even to
// XInput 2: the recording of programs' requests (record_watch.cpp) catches it. A press seen to be
// a program's is marked so; one that cannot be checked (not matched to a device's, or at a moment
// the recording cannot be shown whole and alive) is marked unchecked, which is no more the
// person's: a press on those controls then does nothing, which is the safe way to be wrong, and
// the owner hears that Kelvane could not check it rather than that a program pressed.
//
// A key on those controls is the person's only where the person's hand was on our window: the
// same connection follows the keyboard focus our windows hold, since when they hold it, and which
// modifiers the person pressed while they held it (a program can hand our window the focus in the
// middle of the owner's Control+C in another window), and each key carries those marks.
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "shell_state.hpp"

namespace kelvane::platform::shell {

namespace {

// Every X server since 1.7 has it; a server without it leaves the person unrecognised.

// The X server marks the devices it injects XTEST input through with this property; clients
// cannot change it. The name is the fallback for servers that do not set it.
bool is_program_device(Display* display, XIDeviceInfo const& device) {
  Atom const xtest = XInternAtom(display, "XTEST Device", True);
  if (xtest != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Status const status = XIGetProperty(display, device.deviceid, xtest, 0, 1, False, AnyPropertyType, &type, &format,
                                        &items, &after, &data);
    bool const marked = status == Success && format == 8 && items == 1 && data != nullptr && data[0] != 0;
    if (data != nullptr) XFree(data);
    if (marked) return true;
  }
  std::string_view const name = device.name != nullptr ? device.name : "";
  return name.ends_with(" XTEST pointer") || name.ends_with(" XTEST keyboard");
}

void read_devices(InputOriginWatch& w) {
  w.slaves.clear();
  w.program_devices.clear();
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(w.x->display(), XIAllDevices, &count);
  for (int i = 0; devices != nullptr && i < count; ++i) {
    XIDeviceInfo const& device = devices[i];
    // Floating slaves reach no master, so none of their presses reaches SDL2 either.
    if (device.use != XISlavePointer && device.use != XISlaveKeyboard) continue;
    w.slaves.push_back(device.deviceid);
    if (is_program_device(w.x->display(), device)) w.program_devices.push_back(device.deviceid);
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
}

void select_presses(InputOriginWatch& w, ::Window window) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_ButtonPress);
  XISetMask(bits, XI_KeyPress);
  XISetMask(bits, XI_KeyRelease);
  XISetMask(bits, XI_Motion);
  unsigned char focus_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(focus_bits, XI_FocusIn);
  XISetMask(focus_bits, XI_FocusOut);
  XISetMask(focus_bits, XI_Enter);
  XISetMask(focus_bits, XI_Leave);
  std::vector<XIEventMask> masks;
  masks.push_back(XIEventMask{XIAllMasterDevices, sizeof focus_bits, focus_bits});
  for (int device : w.slaves) masks.push_back(XIEventMask{device, sizeof bits, bits});
  if (!masks.empty()) XISelectEvents(w.x->display(), window, masks.data(), static_cast<int>(masks.size()));
}

void remember_move(InputOriginWatch& w, XIRawEvent const& event) {
  bool const program = std::ranges::find(w.program_devices, event.sourceid) != w.program_devices.end();
  add_time(program ? w.program_device_moves : w.person_moves, event.time);
}

// The key codes of the modifiers a guarded key may be held with. Caps Lock and Num Lock lock
// rather than hold, and are left out.
void read_modifier_map(InputOriginWatch& w) {
  w.focus.modifier_of.fill(0);
  XModifierKeymap* map = XGetModifierMapping(w.x->display());
  if (map == nullptr) return;
  for (int row = 0; row < 8; ++row) {
    unsigned const bit = 1u << row;
    if ((bit & KeyboardFocus::WATCHED) == 0) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode const code = map->modifiermap[row * map->max_keypermod + i];
      if (code != 0) w.focus.modifier_of[code] |= static_cast<uint8_t>(bit);
    }
  }
  XFreeModifiermap(map);
}

// A modifier goes down here, by the person or a program, or comes up.
void track_modifier(KeyboardFocus& f, XIDeviceEvent const& event, bool program) {
  unsigned const bits = f.modifier_of[static_cast<uint8_t>(event.detail)];
  if (bits == 0) return;
  if (event.evtype == XI_KeyRelease || program || !f.ours) {
    f.held_here &= ~bits;
    return;
  }
  f.held_here |= bits;
  for (int row = 0; row < 8; ++row)
    if ((bits & (1u << row)) != 0) f.pressed_at[row] = event.time;
}

void remember(InputOriginWatch& w, XIDeviceEvent const& event) {
  bool const program = event.send_event != 0 || std::ranges::find(w.program_devices, event.sourceid) !=
                                                    w.program_devices.end();
  KeyboardFocus& f = w.focus;
  if (event.evtype == XI_Motion) {
    if (!program)
      add_path_point(w, {event.time, event.event, static_cast<int32_t>(event.event_x), static_cast<int32_t>(event.event_y), false});
    return;
  }
  if (event.evtype == XI_KeyRelease) {
    track_modifier(f, event, program);
    return;
  }
  InputOriginWatch::Press press{event.time, event.evtype, static_cast<unsigned>(event.detail), program};
  press.x = static_cast<int32_t>(event.event_x);
  press.y = static_cast<int32_t>(event.event_y);
  if (event.evtype == XI_KeyPress) {
    press.modifiers = static_cast<unsigned>(event.mods.effective) & KeyboardFocus::WATCHED;
    press.modifiers_here = (press.modifiers & ~f.held_here) == 0;
    press.focus_held_ms = f.ours ? static_cast<uint32_t>(std::max(0, ms_between(f.since, event.time))) : 0;
    track_modifier(f, event, program);
  }
  InputOriginWatch::Press const& overwritten = w.presses[w.next];
  if (overwritten.type != 0 && (!w.press_dropped || ms_between(*w.press_dropped, overwritten.time) > 0))
    w.press_dropped = overwritten.time;
  w.presses[w.next] = press;
  w.next = (w.next + 1) % w.presses.size();
}

// The pointer came into one of our windows: from outside it, on the pointer's path, only when the
// person's own device moved it in (the server names that device as the crossing's source).
// A grab, taken or let go, moves where the pointer's events go rather than the pointer: the Leave
// and Enter it makes (a window manager's click-to-focus grab makes a pair at the owner's click)
// are not the pointer's path, and the owner's next click without moving still counts. Nor are
// the crossings a window makes by coming or going under a pointer that stands still (the server
// names its master pointer as their source, as for a warp's): a program could otherwise map and
// unmap a window under a pointer it had warped onto a control, and have the owner's nudge there
// taken for a way in from outside. Leaving any of these out lets no program put the pointer
// anywhere: a grab that does move it (one confined to a window, active or passive) is a program's
// move in the recording, after which only the person's own way in counts, and the pointer's place
// it leaves is none the person's path explains (pointer_path.cpp).
//
// The pointer moved out of one of our windows by a device (into a window inside it is no going
// out), the person's or a program's, leaves its place unknown until the person's own motion shows
// it again: a press there without such motion has a place the person's path does not explain. A
// window coming over a pointer that stands still moves nothing (its source is the master pointer).
void pointer_crossed(InputOriginWatch& w, XIEnterEvent const& event) {
  bool const moved = event.mode == XINotifyNormal || event.mode == XINotifyWhileGrabbed;
  bool const by_device = std::ranges::find(w.slaves, event.sourceid) != w.slaves.end();
  auto const x = static_cast<int32_t>(event.event_x);
  auto const y = static_cast<int32_t>(event.event_y);
  if (event.evtype == XI_Leave) {
    if (moved && by_device && event.detail != XINotifyInferior)
      add_path_point(w, {event.time, event.event, x, y, false, true});
    return;
  }
  bool const by_person =
      by_device && std::ranges::find(w.program_devices, event.sourceid) == w.program_devices.end();
  if (moved && by_person) add_path_point(w, {event.time, event.event, x, y, true});
}

// Our window took or lost the keyboard focus; what was held before does not count here.
void focus_changed(InputOriginWatch& w, XIFocusInEvent const& event) {
  if (event.mode == XINotifyGrab || event.mode == XINotifyUngrab) return;
  KeyboardFocus& f = w.focus;
  if (event.evtype == XI_FocusIn) {
    if (!f.ours) f.since = event.time;
    f.ours = true;
  } else if (event.detail != XINotifyInferior) {
    f.ours = false;
  }
  f.held_here = 0;
}

// The device presses a press SDL2 reads may have come from. The core press carries the time of
// its device press, except where another client's passive grab takes it first: openbox grabs
// every click into a window so, to focus and raise it, and lets it through, and the press it
// takes, and then our window, may carry a later time than the device press, that of input the
// server took in meanwhile (the release of a click made at once, a few milliseconds later). So a
// press is matched to the device presses of its kind from FAKE_AFTER_MS before it up to its own
// time, as far back as a program's fake press counts. A program's among them makes it the
// program's: a program pressing in the same moment as the person makes both count as a
// program's. Else it is the person's latest press of the same button or key among them; none
// when there is none, or when one that could have been it was overwritten since.
struct DevicePress {
  InputOriginWatch::Press const* press = nullptr;
  bool program = false;
};

DevicePress seen_press(InputOriginWatch const& w, Time time, int type, unsigned detail) {
  DevicePress seen;
  for (auto const& press : w.presses) {
    int32_t const before = ms_between(press.time, time);
    if (press.type != type || before < 0 || before > FAKE_AFTER_MS) continue;
    if (press.program) return {&press, true};
    bool const later = seen.press == nullptr || ms_between(seen.press->time, press.time) > 0;
    if (press.detail == detail && later) seen.press = &press;
  }
  if (w.press_dropped && ms_between(*w.press_dropped, time) <= FAKE_AFTER_MS) seen.press = nullptr;
  return seen;
}

// Who pressed the modifiers the key was held with: the person when no fake press of a key came
// near any of them and each went down after the running recording's data started; a program when
// a fake one came near; unchecked when that cannot be told (one went down before that start, as
// the owner's Control does when the recording is renewed at its press). Modifiers that did not all
// go down here leave the keys unarmed whoever pressed them, and their times here are older than
// the press that holds them, so whether the recording covered those times says nothing.
InputOrigin modifiers_origin(InputOriginWatch const& w, unsigned modifiers, bool pressed_here) {
  InputOrigin origin = InputOrigin::Person;
  for (int row = 0; row < 8; ++row) {
    if ((modifiers & (1u << row)) == 0) continue;
    Time const at = w.focus.pressed_at[row];
    FakePresses const fakes = fake_presses_near(w, XI_KeyPress, at);
    if (fakes == FakePresses::Seen) return InputOrigin::Program;
    if (fakes == FakePresses::CannotTell || (pressed_here && !recorded_from(w, at)))
      origin = InputOrigin::Unchecked;
  }
  return origin;
}

}  // namespace

void start_origin_watch(Shell::State& state) {
  InputOriginWatch& w = state.origins;
  w.x = x11::Connection::open();
  int event_base = 0;
  int error_base = 0;
  // 2.2: raw events reach a root window's selection even while another client holds a grab.
  int major = 2;
  int minor = 2;
  if (w.x && XQueryExtension(w.x->display(), "XInputExtension", &w.opcode, &event_base, &error_base) &&
      XIQueryVersion(w.x->display(), &major, &minor) == Success && major >= 2) {
    // New devices (a mouse plugged in) are selected as they come; every device's moves are
    // followed wherever the pointer is.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISelectEvents(w.x->display(), w.x->root(), &mask, 1);
    read_devices(w);
    read_modifier_map(w);
    if (!w.x->sync_failed()) {
      start_record_watch(w);
      if (w.record.state == RecordWatch::State::Missing) tell_presses_unverified(w, "this X server has no RECORD extension");
      return;
    }
  }
  w.opcode = -1;
  w.x.reset();
  tell_presses_unverified(w, "this X server has no XInput 2");
}

void watch_origins_of(Shell::State& state, NativeWindow window) {
  InputOriginWatch& w = state.origins;
  if (w.opcode < 0 || window.display == nullptr) return;
  // The window was made on SDL2's connection; ours can name it once the server has it.
  XSync(window.display, False);
  w.windows.push_back(window.window);
  select_presses(w, window.window);
  w.x->sync_failed();
}

void stop_watching_origins_of(Shell::State& state, ::Window window) { std::erase(state.origins.windows, window); }

void origins_caught_up(Shell::State& state) {
  InputOriginWatch& w = state.origins;
  if (w.opcode < 0 || !w.x) return;
  // After a round trip every event the server wrote before it is there.
  XSync(w.x->display(), False);
  take_origin_events(state);
}

void take_origin_events(Shell::State& state) {
  InputOriginWatch& w = state.origins;
  if (w.opcode < 0) return;
  Display* display = w.x->display();
  bool devices_changed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != w.opcode || !XGetEventData(display, &cookie)) continue;
    if (cookie.evtype == XI_ButtonPress || cookie.evtype == XI_KeyPress || cookie.evtype == XI_KeyRelease ||
        cookie.evtype == XI_Motion)
      remember(w, *static_cast<XIDeviceEvent const*>(cookie.data));
    else if (cookie.evtype == XI_Enter || cookie.evtype == XI_Leave)
      pointer_crossed(w, *static_cast<XIEnterEvent const*>(cookie.data));
    else if (cookie.evtype == XI_FocusIn || cookie.evtype == XI_FocusOut) {
      focus_changed(w, *static_cast<XIFocusInEvent const*>(cookie.data));
      // The screen watch tells a desktop's fade of a window not in use from a program's veil.
      focus_for_watch(state, w.focus.ours, w.focus.since);
    }
    else if (cookie.evtype == XI_RawMotion)
      remember_move(w, *static_cast<XIRawEvent const*>(cookie.data));
    else if (cookie.evtype == XI_HierarchyChanged)
      devices_changed = true;
    XFreeEventData(display, &cookie);
  }
  if (devices_changed) {
    read_devices(w);
    for (::Window window : w.windows) select_presses(w, window);
  }
  // A watched window may have gone between its close and our request.
  w.x->take_errors();
  take_record_replies(w);
}

PressMarks marks_of(Shell::State& state, XEvent const& event) {
  InputOriginWatch& w = state.origins;
  PressMarks marks;
  if (event.xany.send_event) return marks;
  if (event.type != ButtonPress && event.type != KeyPress) return marks;
  marks.time = event.type == ButtonPress ? event.xbutton.time : event.xkey.time;
  marks.origin = InputOrigin::Unchecked;
  if (w.opcode < 0) return marks;
  Time time = 0;
  int type = 0;
  unsigned detail = 0;
  if (event.type == ButtonPress) {
    time = event.xbutton.time;
    type = XI_ButtonPress;
    detail = event.xbutton.button;
    w.last_press_time = time;
    w.last_press_window = event.xbutton.window;
  } else {
    time = event.xkey.time;
    type = XI_KeyPress;
    detail = event.xkey.keycode;
  }
  // The server wrote the device event to our connection before the core event to SDL2's; we may
  // have looked before it arrived.
  origins_caught_up(state);
  DevicePress const seen = seen_press(w, time, type, detail);
  if (seen.program) {
    marks.origin = InputOrigin::Program;
    return marks;
  }
  // What the recording shows of the fake presses before this one has all come once it is shown
  // alive now (its probe, sent after this press was made, came back after them), and only then
  // are its times looked at: near the press as SDL2 read it and as the device made it. A
  // recording started anew saw nothing before its start, nor in the millisecond it started in.
  bool const alive = recording_alive(w);
  Time const made = seen.press != nullptr ? seen.press->time : time;
  FakePresses const fakes = fake_presses_near(w, type, time);
  FakePresses const fakes_when_made = made == time ? fakes : fake_presses_near(w, type, made);
  if (fakes == FakePresses::Seen || fakes_when_made == FakePresses::Seen) {
    marks.origin = InputOrigin::Program;
    return marks;
  }
  if (seen.press == nullptr || fakes == FakePresses::CannotTell || fakes_when_made == FakePresses::CannotTell)
    return marks;
  if (!alive || !recorded_from(w, made)) return marks;
  InputOriginWatch::Press const& press = *seen.press;
  if (type == XI_ButtonPress) {
    // Where the pointer was when the device pressed, not where it went before the late stamp, by
    // the device's own event, as the person's path is.
    w.last_press_time = made;
    w.last_press_x = press.x;
    w.last_press_y = press.y;
    marks.origin = InputOrigin::Person;
    PointerWay const way = pointer_way_to_press(w, made);
    marks.pointer_by_person = way.by_person;
    marks.pointer_way_unseen = way.unseen;
    marks.pointer_way_unchecked = way.unchecked;
    return marks;
  }
  // A chord is the person's as a whole: one whose modifiers cannot be checked cannot be either.
  InputOrigin const modifiers = modifiers_origin(w, press.modifiers, press.modifiers_here);
  if (modifiers == InputOrigin::Unchecked) return marks;
  marks.origin = InputOrigin::Person;
  marks.modifiers_pressed_here = press.modifiers_here && modifiers == InputOrigin::Person;
  marks.focus_held_ms = press.focus_held_ms;
  return marks;
}

}  // namespace kelvane::platform::shell
