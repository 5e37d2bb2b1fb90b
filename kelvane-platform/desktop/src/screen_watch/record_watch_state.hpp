// What the recording of programs' input keeps (record_watch.cpp, record_health.cpp). Internal to
// the desktop shell.
#pragma once
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kelvane/platform/x11.hpp"
#include "record_stream.hpp"
#include "run_interruptions_state.hpp"
#include "server_time.hpp"

namespace kelvane::platform::shell {

// The server times of the latest events of one sort, oldest overwritten first. It also keeps
// the latest time it had to drop, so a question about a time it may have dropped an event near
// can be answered with "cannot tell".
template <std::size_t N>
struct TimeRing {
  std::array<Time, N> times{};
  std::size_t next = 0;
  std::size_t count = 0;
  std::optional<Time> latest_dropped;
};

// Input that programs made, as the X server's RECORD extension shows every client's requests
// (record_watch.cpp): XTEST's FakeInput in its core and its device form, and pointer warps. On
// two connections of our own: RECORD sends what it records as replies on the one that enables
// the recording, which can then carry nothing else, and whose bytes no library reads
// (record_stream.hpp).
struct RecordWatch {
  enum class State : uint8_t { Missing, Starting, Recording, Stopped };
  // One request the recording was asked for: a core request (extension false, minor unused) or
  // an extension's.
  struct Wanted {
    uint8_t major = 0;
    uint16_t minor = 0;
    bool extension = false;
  };
  std::unique_ptr<x11::Connection> control;
  record_stream::Stream data;
  // A connection that sends nothing but the harmless requests that show the recording alive
  // (record_health.cpp).
  std::unique_ptr<x11::Connection> probe;
  unsigned long context = 0;  // the XRecordContext
  State state = State::Missing;
  // Why the latest recording stopped, where its data could no longer be read.
  std::optional<record_stream::Fault> fault;
  int xtest_opcode = -1;
  int xinput_opcode = -1;
  int xinput_first_event = -1;  // the XInput 1 device events' base, as the device form names them
  std::vector<Wanted> wanted;
  // The resource bases (client ids) of the data and probe connections, as X-Resource names them.
  unsigned long data_base = 0;
  unsigned long probe_base = 0;
  uint64_t probes_sent = 0;
  uint64_t probes_seen = 0;
  Time start_time = 0;  // the server's time at the start of the data
  // When a program's fake key press, button press or pointer move takes effect (a delayed
  // request's time plus its delay), and when it warped the pointer.
  TimeRing<256> key_presses;
  TimeRing<256> button_presses;
  TimeRing<256> pointer_moves;
  // The server's times of the starts of recordings after one before them: what came between went
  // unseen, so the pointer's place counts as no one's seen move, as after a program's, but the
  // refusal it brings says that Kelvane could not check, not that a program moved it.
  TimeRing<64> starts_anew;
  ServerHolds holds;
  // The server's time the running recording's data started at: it has shown every request since,
  // and nothing before, so no press or move before it is the person's (recorded_from). None
  // while no recording runs.
  std::optional<Time> covered_since;
  // The server's time of the latest thing a recording showed: a new one saw nothing from there to
  // its own start, and any hold of the server may have lain in between.
  std::optional<Time> last_seen;
  bool told = false;          // standard error has heard why presses cannot be told apart
  bool told_renewed = false;  // and that the recording was started again

  RecordWatch() = default;
  RecordWatch(RecordWatch const&) = delete;
  RecordWatch& operator=(RecordWatch const&) = delete;
  // The recording is disabled and freed from the control connection, and its data connection closed.
  ~RecordWatch();
};

// Takes what the recording sent so far; one whose data can no longer be read counts as stopped,
// with the fault kept.
void read_recording(RecordWatch& r);
// Takes one element of the recording, as read_recording hands each on.
void take_recorded(RecordWatch& r, record_stream::Datum const& datum);
// Disables and frees the recording and closes its connections; the times it gathered stay.
void stop_recording(RecordWatch& r);
// After start_record_watch: the client ids of the data and probe connections; false when the
// server has no X-Resource, without which the recording's reach cannot be checked.
bool learn_record_clients(RecordWatch& r);
// Counts the probe's request when the recording shows it.
void take_probe(RecordWatch& r, unsigned long id_base);

template <std::size_t N>
void add_time(TimeRing<N>& ring, Time time) {
  if (ring.count == N) {
    Time const dropped = ring.times[ring.next];
    if (!ring.latest_dropped || ms_between(*ring.latest_dropped, dropped) > 0) ring.latest_dropped = dropped;
  } else {
    ++ring.count;
  }
  ring.times[ring.next] = time;
  ring.next = (ring.next + 1) % N;
}

}  // namespace kelvane::platform::shell
