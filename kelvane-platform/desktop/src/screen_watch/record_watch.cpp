// What programs make the X server do in the person's name. XInput 2 tells a press that came
// through the XTEST devices every program can use, but XTEST also presses through any other
// device (its device form, an XInput 1 request aimed at the real mouse's id), and that press is
// field for field the mouse's own. The RECORD extension shows every client's requests as the
// server takes them: each FakeInput, core or device form, with the server's time, and each
// request that moves the pointer where it pleases (WarpPointer, XInput 2's XIWarpPointer, and a
// pointer grab confined to a window, which warps the pointer into it: an active one at once, a
// passive one, GrabButton's, at the press that sets it off, which no request of the program's
// marks), and each hold of the server
// (GrabServer, for the screen watch: run_interruptions.cpp). A press of the same kind
// near such a fake input's time counts as a program's, and so does one made where a program last
// put the pointer.
//
// The recording runs on two connections of our own: RECORD answers the request that enables it
// with one reply after another for as long as it records, so that connection carries nothing
// else, and its bytes are read by record_stream.cpp, which a server that garbles them cannot end
// or hold up. Any client may disable the recording or empty it of clients: record_health.cpp
// shows it alive and whole at each press, and starts a new one when it is not. Where the server
// has no RECORD, or no recording can be had, the person's presses cannot be told from a
// program's, and the controls that need the person take none: the safe way to be wrong.
//
// So a press, a key with its modifiers, and the person's move of the pointer a press relies on
// count only where the running recording has shown every request from the start of its data, by
// the server's time, up to them (recorded_from); a start of data, however it comes, is taken alike
// (take_start_of_data).
#include <X11/Xproto.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/record.h>
#include <X11/extensions/xtestproto.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "../shell_state.hpp"
#include "record_stream.hpp"

namespace kelvane::platform::shell {

namespace {

// The XInput 1 device events, numbered from the extension's first event, as the device form of
// FakeInput names them.
constexpr int DEVICE_KEY_PRESS = 1;
constexpr int DEVICE_BUTTON_PRESS = 3;
constexpr int DEVICE_MOTION = 5;

// A fake input takes effect at its request's time, or later by the delay it asks for; the event
// it makes carries the time the server made it at, a little after the request was recorded. A
// press from 50 ms before to FAKE_AFTER_MS after a fake one of its kind is taken for the fake one.
constexpr int32_t FAKE_BEFORE_MS = 50;

void take_fake_input(RecordWatch& r, record_stream::Request const& request, uint32_t at) {
  std::optional<uint8_t> const type_field = record_stream::card8_field(request, 4);
  std::optional<uint32_t> const delay = record_stream::card32_field(request, 8);
  if (!type_field || !delay) return;
  int const type = *type_field & 0x7F;
  Time const takes_effect = at + *delay;
  int const device = r.xinput_first_event;
  if (type == KeyPress || (device >= 0 && type == device + DEVICE_KEY_PRESS))
    add_time(r.key_presses, takes_effect);
  else if (type == ButtonPress || (device >= 0 && type == device + DEVICE_BUTTON_PRESS))
    add_time(r.button_presses, takes_effect);
  else if (type == MotionNotify || (device >= 0 && type == device + DEVICE_MOTION))
    add_time(r.pointer_moves, takes_effect);
}

void take_request(RecordWatch& r, record_stream::Datum const& data) {
  record_stream::Request const request = record_stream::request_of(data);
  std::optional<uint8_t> const major = record_stream::major_of(request);
  std::optional<uint8_t> const minor = record_stream::minor_of(request);
  if (!major || !minor) return;
  if (*major == X_NoOperation) {
    take_probe(r, data.id_base);
  } else if (*major == X_GrabServer) {
    take_server_grab(r.holds, data.id_base, data.server_time);
  } else if (*major == X_UngrabServer) {
    take_server_release(r.holds, data.id_base, data.server_time);
  } else if (*major == X_WarpPointer) {
    add_time(r.pointer_moves, data.server_time);
  } else if (*major == X_GrabPointer || *major == X_GrabButton) {
    // confineTo, after the request's header, grab window, event mask and modes, in both. A passive
    // grab moves the pointer only when a press sets it off, later; taken here as moved now, so
    // only the person's way in after it counts, and the pointer's place where no motion of the
    // person's explains it is no one's (pointer_path.cpp). XInput's grabs confine nothing.
    std::optional<uint32_t> const confine_to = record_stream::card32_field(request, 12);
    if (confine_to && *confine_to != None) add_time(r.pointer_moves, data.server_time);
  } else if (*major == r.xinput_opcode && *minor == X_XIWarpPointer) {
    add_time(r.pointer_moves, data.server_time);
  } else if (*major == r.xtest_opcode && *minor == X_XTestFakeInput) {
    take_fake_input(r, request, data.server_time);
  }
}

// The start of a recording's data, however it comes: at once, after the shell stopped waiting for
// it, at a later look, or in place of a recording garbled or closed. Only from here on does the
// recording show every request, and no press before it counts (recorded_from). Where a recording
// ran before, what came between the latest thing it showed and now went unseen: a program may have
// moved the pointer (taken as a move no one was seen to make, so only the person's motion after
// this brings the pointer in, and kept apart from the moves the recording showed, so that a press
// refused for it says Kelvane could not check it) or held the server. The first recording starts
// with the desktop, before any control it guards is shown.
void take_start_of_data(RecordWatch& r, Time at) {
  r.state = RecordWatch::State::Recording;
  r.start_time = at;
  r.covered_since = at;
  if (!r.last_seen) return;
  add_time(r.starts_anew, at);
  take_unknown_holds(r.holds, *r.last_seen, at);
}

}  // namespace

void take_recorded(RecordWatch& r, record_stream::Datum const& data) {
  if (data.category == XRecordStartOfData) take_start_of_data(r, data.server_time);
  if (r.state == RecordWatch::State::Recording &&
      (!r.last_seen || ms_between(*r.last_seen, data.server_time) > 0))
    r.last_seen = data.server_time;
  switch (data.category) {
    case XRecordEndOfData: r.state = RecordWatch::State::Stopped; break;
    case XRecordFromClient: take_request(r, data); break;
    // A client that goes lets go of the server with it.
    case XRecordClientDied: take_server_release(r.holds, data.id_base, data.server_time); break;
    default: break;
  }
}

namespace {

void recorded(void* closure, record_stream::Datum const& data) {
  take_recorded(*static_cast<RecordWatch*>(closure), data);
}

XRecordRange* core_request(RecordWatch& r, int opcode) {
  r.wanted.push_back({static_cast<uint8_t>(opcode), 0, false});
  XRecordRange* range = XRecordAllocRange();
  if (range != nullptr) range->core_requests = {static_cast<unsigned char>(opcode), static_cast<unsigned char>(opcode)};
  return range;
}

XRecordRange* extension_request(RecordWatch& r, int major, int minor) {
  r.wanted.push_back({static_cast<uint8_t>(major), static_cast<uint16_t>(minor), true});
  XRecordRange* range = XRecordAllocRange();
  if (range != nullptr) {
    range->ext_requests.ext_major = {static_cast<unsigned char>(major), static_cast<unsigned char>(major)};
    range->ext_requests.ext_minor = {static_cast<unsigned short>(minor), static_cast<unsigned short>(minor)};
  }
  return range;
}

// The recording context for every client, present and future, of the requests above and of
// NoOperation (the probe's), each with the server's time; 0 when the server would not make one.
XRecordContext make_context(RecordWatch& r) {
  Display* display = r.control->display();
  int event_base = 0;
  int error_base = 0;
  if (!XQueryExtension(display, "XTEST", &r.xtest_opcode, &event_base, &error_base)) r.xtest_opcode = -1;
  if (!XQueryExtension(display, "XInputExtension", &r.xinput_opcode, &r.xinput_first_event, &error_base)) {
    r.xinput_opcode = -1;
    r.xinput_first_event = -1;
  }
  r.wanted.clear();
  XRecordRange* ranges[8] = {core_request(r, X_WarpPointer), core_request(r, X_GrabPointer),
                             core_request(r, X_GrabButton),   core_request(r, X_NoOperation),
                             core_request(r, X_GrabServer),   core_request(r, X_UngrabServer),
                             nullptr,                         nullptr};
  int count = 6;
  if (ranges[5] != nullptr) ranges[5]->client_died = True;
  if (r.xtest_opcode >= 0) ranges[count++] = extension_request(r, r.xtest_opcode, X_XTestFakeInput);
  if (r.xinput_opcode >= 0) ranges[count++] = extension_request(r, r.xinput_opcode, X_XIWarpPointer);
  bool const allocated = std::all_of(ranges, ranges + count, [](XRecordRange* range) { return range != nullptr; });
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext const context =
      allocated ? XRecordCreateContext(display, XRecordFromClientTime, &clients, 1, ranges, count) : 0;
  for (int i = 0; i < count; ++i)
    if (ranges[i] != nullptr) XFree(ranges[i]);
  if (r.control->sync_failed()) return 0;
  return context;
}

// Whether a time of the ring lies within [at - before, at + after]; CannotTell when none does
// but the ring dropped a time that could have.
template <std::size_t N>
FakePresses near(TimeRing<N> const& ring, Time at, int32_t before, int32_t after) {
  auto within = [&](Time t) {
    int32_t const offset = ms_between(at, t);
    return offset >= -before && offset <= after;
  };
  for (std::size_t i = 0; i < ring.count; ++i)
    if (within(ring.times[i])) return FakePresses::Seen;
  if (ring.latest_dropped && ms_between(at, *ring.latest_dropped) >= -before) return FakePresses::CannotTell;
  return FakePresses::Absent;
}

// The latest time of the ring up to `at`; none when there is none, and none too when the ring
// dropped a time that may have been later than every kept one up to `at` (`uncertain` says so).
template <std::size_t N>
std::optional<Time> latest_until(TimeRing<N> const& ring, Time at, bool& uncertain) {
  std::optional<Time> latest;
  for (std::size_t i = 0; i < ring.count; ++i) {
    Time const t = ring.times[i];
    if (ms_between(t, at) < 0) continue;
    if (!latest || ms_between(*latest, t) > 0) latest = t;
  }
  if (ring.latest_dropped && ms_between(*ring.latest_dropped, at) >= 0 &&
      (!latest || ms_between(*latest, *ring.latest_dropped) >= 0))
    uncertain = true;
  return latest;
}

}  // namespace

void start_record_watch(InputOriginWatch& w) {
  RecordWatch& r = w.record;
  r.control = x11::Connection::open();
  if (std::optional<record_stream::Stream> data = record_stream::connect()) r.data = std::move(*data);
  r.probe = x11::Connection::open();
  int major = 0;
  int minor = 0;
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  if (!r.control || !r.data.connection || !r.probe || !XRecordQueryVersion(r.control->display(), &major, &minor) ||
      !XQueryExtension(r.control->display(), "RECORD", &opcode, &event_base, &error_base) || !learn_record_clients(r)) {
    r.control.reset();
    r.data = {};
    r.probe.reset();
    r.state = RecordWatch::State::Missing;
    return;
  }
  r.fault.reset();
  r.context = make_context(r);
  r.state = RecordWatch::State::Starting;
  if (r.context == 0 ||
      !record_stream::enable(r.data, static_cast<uint8_t>(opcode), static_cast<uint32_t>(r.context))) {
    stop_recording(r);
    return;
  }
  // Until the start of the data has come no press can be told, so the shell waits for it here
  // (briefly: a server that says nothing in two seconds is taken as recording nothing yet, and
  // later looks read the start when it comes).
  int const fd = record_stream::descriptor(r.data);
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (r.state == RecordWatch::State::Starting && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20) < 0 && errno != EINTR) break;
    read_recording(r);
  }
  // A server that will not record is like one without RECORD. A recording garbled or stopped as
  // soon as it began is started anew at the next look, as one that stopped later is.
  if (r.fault == record_stream::Fault::Refused) stop_recording(r);
}

void stop_recording(RecordWatch& r) {
  if (r.control && r.context != 0) {
    XRecordDisableContext(r.control->display(), r.context);
    XRecordFreeContext(r.control->display(), r.context);
    r.control->sync_failed();
  }
  r.context = 0;
  r.data = {};
  r.control.reset();
  r.probe.reset();
  r.state = RecordWatch::State::Missing;
  r.covered_since.reset();
}

RecordWatch::~RecordWatch() { stop_recording(*this); }

void read_recording(RecordWatch& r) {
  if (auto const read = record_stream::read_available(r.data, {recorded, &r}); !read) {
    r.state = RecordWatch::State::Stopped;
    r.fault = read.error();
  }
}

void take_record_replies(InputOriginWatch& w) {
  RecordWatch& r = w.record;
  if (r.state == RecordWatch::State::Starting || r.state == RecordWatch::State::Recording) read_recording(r);
  // Any client may disable the recording, and the server may garble it: a new one takes its
  // place, wherever the stop was read (a probe's wait reads the recording too).
  if (r.state == RecordWatch::State::Stopped)
    renew_recording(w, r.fault ? record_stream::fault_text(*r.fault) : "the recording of programs' input stopped");
}

bool recording(InputOriginWatch const& w) { return w.record.state == RecordWatch::State::Recording; }

bool recorded_from(InputOriginWatch const& w, Time at) {
  // Nor in the millisecond the data started in, which may hold what came just before it.
  return recording(w) && w.record.covered_since && ms_between(*w.record.covered_since, at) > 0;
}

FakePresses fake_presses_near(InputOriginWatch const& w, int type, Time time) {
  TimeRing<256> const& fakes = type == XI_KeyPress ? w.record.key_presses : w.record.button_presses;
  FakePresses const seen = near(fakes, time, FAKE_AFTER_MS, FAKE_BEFORE_MS);
  return seen == FakePresses::Absent && !recording(w) ? FakePresses::CannotTell : seen;
}

namespace {

std::optional<Time> later_of(std::optional<Time> a, std::optional<Time> b) {
  if (!a) return b;
  if (!b) return a;
  return ms_between(*a, *b) > 0 ? b : a;
}

// The latest move up to `time` that a program was seen to make: a request the recording showed,
// or a fake move in a device's name.
std::optional<Time> latest_seen_program_move(InputOriginWatch const& w, Time time, bool& uncertain) {
  return later_of(latest_until(w.record.pointer_moves, time, uncertain),
                  latest_until(w.program_device_moves, time, uncertain));
}

}  // namespace

std::optional<Time> latest_program_move(InputOriginWatch const& w, Time time, bool& uncertain) {
  std::optional<Time> const seen = latest_seen_program_move(w, time, uncertain);
  return later_of(seen, latest_until(w.record.starts_anew, time, uncertain));
}

bool pointer_way_unchecked(InputOriginWatch const& w, Time time) {
  bool uncertain = false;
  std::optional<Time> const start = latest_until(w.record.starts_anew, time, uncertain);
  if (!start) return false;
  std::optional<Time> const seen = latest_seen_program_move(w, time, uncertain);
  if (!seen) return true;
  // A program's move with no motion of the person's after it put the pointer where it is,
  // whatever the gap hid: that is what the refusal says.
  std::optional<Time> const person = latest_until(w.person_moves, time, uncertain);
  if (!person || ms_between(*seen, *person) <= MOVE_SETTLE_MS) return false;
  return ms_between(*seen, *start) >= 0;
}

bool program_moved_pointer_last(InputOriginWatch const& w, Time time) {
  bool uncertain = false;
  std::optional<Time> const program = latest_program_move(w, time, uncertain);
  std::optional<Time> const person = latest_until(w.person_moves, time, uncertain);
  if (uncertain || !program) return false;
  return !person || ms_between(*program, *person) <= MOVE_SETTLE_MS;
}

bool person_moved_pointer_last(InputOriginWatch const& w, Time time) {
  bool uncertain = false;
  std::optional<Time> const person = latest_until(w.person_moves, time, uncertain);
  std::optional<Time> const program = latest_program_move(w, time, uncertain);
  if (uncertain || !person || !recorded_from(w, *person)) return false;
  return !program || ms_between(*program, *person) > MOVE_SETTLE_MS;
}

bool presses_verifiable(Shell& shell) {
  InputOriginWatch& w = shell.state().origins;
  if (w.opcode < 0) return false;
  take_record_replies(w);
  // A recording another program emptied or narrowed is renewed here too, not only at a press.
  if (recording(w)) recording_alive(w);
  // While a new recording is starting, presses can be told apart again in a moment: each press
  // meanwhile is one Kelvane could not check (marks_of), not one it never can.
  return recording(w) || w.record.state == RecordWatch::State::Starting;
}

void tell_presses_unverified(InputOriginWatch& w, char const* why) {
  if (w.record.told) return;
  w.record.told = true;
  std::fprintf(stderr,
               "kelvane: %s, so a press made by a program cannot be told from yours. Approve, the grant choices, "
               "Pair, the copies of secrets, Show, switching the idle lock off and the fill of the sign-in bar will not "
               "take any press. Deny and Don't pair still work. Start Kelvane again on an X server with the RECORD "
               "extension on (Xorg and Xwayland have it) to make them take your presses.\n",
               why);
}

}  // namespace kelvane::platform::shell
