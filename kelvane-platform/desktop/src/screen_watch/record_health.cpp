// Whether the recording of programs' input (record_watch.cpp) still sees what it was made to see.
// Any client may change a recording context it can name, and X-Resource lets it find ours: it
// can unregister every client (the context stays enabled and records nothing, with no end of the
// data ever coming), register only the clients yet to come, narrow the requests, drop the
// server's time, or flood the recording so that what it shows comes too late. A fake press made
// after any of these would look like the person's. So before a press counts as the person's, the
// recording must show itself whole and alive at that moment:
//
// - its registration, read back from the server (RecordGetContext), is enabled, carries the
//   server's time, and names every client X-Resource lists that has finished setting up its
//   connection (but the server itself and the recording's own data connection, which RECORD never
//   records) and the clients yet to come, each with every request the recording was made for;
// - a NoOperation sent on a connection of our own comes back on the data connection within
//   PROBE_WAIT_MS, so the recording is neither stopped nor backlogged.
//
// When either fails, a new recording is started in place of the old one (standard error hears
// so once); nothing before its start counts as the person's. Only when no recording can be had
// do the controls that need the person stay closed.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/record.h>
#include <sys/types.h>

#include <poll.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "../shell_state.hpp"
#include "record_stream.hpp"

namespace kelvane::platform::shell {

namespace {

// A recording that keeps up hands the probe back within a millisecond or two; one that has not
// done so in this time is stopped or backlogged, and the press it was asked for does nothing.
constexpr int PROBE_WAIT_MS = 250;

struct Client {
  unsigned long base = 0;
  unsigned long mask = 0;
};

// Every client of the server, as X-Resource lists them; none when it cannot.
std::optional<std::vector<Client>> server_clients(Display* display) {
  int count = 0;
  XResClient* clients = nullptr;
  if (XResQueryClients(display, &count, &clients) == 0) return std::nullopt;
  std::vector<Client> out;
  for (int i = 0; i < count; ++i) out.push_back({clients[i].resource_base, clients[i].resource_mask});
  if (clients != nullptr) XFree(clients);
  return out;
}

// The client id of a connection: the base of the client whose range holds an id it made.
std::optional<unsigned long> base_of(std::vector<Client> const& clients, XID id) {
  for (Client const& c : clients)
    if ((id & ~c.mask) == c.base) return c.base;
  return std::nullopt;
}

bool range_holds(XRecordRange const& range, RecordWatch::Wanted const& want) {
  if (!want.extension) return range.core_requests.first <= want.major && want.major <= range.core_requests.last;
  return range.ext_requests.ext_major.first <= want.major && want.major <= range.ext_requests.ext_major.last &&
         range.ext_requests.ext_minor.first <= want.minor && want.minor <= range.ext_requests.ext_minor.last;
}

// Whether a client's registration records every request the recording was made for.
bool records_everything(RecordWatch const& r, XRecordClientInfo const& info) {
  return std::ranges::all_of(r.wanted, [&](RecordWatch::Wanted const& want) {
    for (unsigned long i = 0; i < info.nranges; ++i)
      if (info.ranges[i] != nullptr && range_holds(*info.ranges[i], want)) return true;
    return false;
  });
}

// Whether a client can make requests now. X-Resource lists a client from the moment it
// connects, but until its connection is set up the server takes no request from it, and RECORD
// registers the clients yet to come only as their setup completes: a connection that never
// finishes its setup (one that sends nothing, or half of it, again and again) is listed and never
// recorded, and would hold every press off for as long as it pleases. RECORD itself tells the
// two apart: a context made for one client by name is refused with BadMatch unless that client
// is set up and still there. The context is made on the control connection and freed at once;
// any other answer than BadMatch alone counts the client as running, the safe way to be wrong.
bool client_running(RecordWatch& r, unsigned long base) {
  Display* display = r.control->display();
  XRecordClientSpec spec = base;
  XRecordContext const named = XRecordCreateContext(display, 0, &spec, 1, nullptr, 0);
  std::bitset<256> const errors = r.control->sync_error_codes();
  if (errors.any()) return !(errors.count() == 1 && errors.test(BadMatch));
  XRecordFreeContext(display, named);
  r.control->sync_failed();  // a failure to free says nothing about the client
  return true;
}

// Whether the registration leaves out a client of `before` that can make requests: not the
// server (base 0), not the data connection, and not one whose connection is not set up yet or
// has gone since.
bool leaves_a_client_out(RecordWatch& r, std::vector<Client> const& before, std::vector<unsigned long> const& covered) {
  return std::ranges::any_of(before, [&](Client const& c) {
    return c.base != 0 && c.base != r.data_base && std::ranges::find(covered, c.base) == covered.end() &&
           client_running(r, c.base);
  });
}

// One reading of the registration against the clients listed before it.
bool registration_covers(RecordWatch& r, std::vector<Client> const& before) {
  Display* display = r.control->display();
  XRecordState* state = nullptr;
  if (XRecordGetContext(display, r.context, &state) == 0 || state == nullptr) {
    r.control->take_errors();
    return false;
  }
  bool whole = state->enabled && state->datum_flags == XRecordFromClientTime;
  bool future = false;
  std::vector<unsigned long> covered;
  for (unsigned long i = 0; whole && i < state->nclients; ++i) {
    XRecordClientInfo const* info = state->client_info[i];
    if (info == nullptr || !records_everything(r, *info)) continue;
    if (info->client == XRecordFutureClients)
      future = true;
    else
      covered.push_back(info->client);
  }
  XRecordFreeState(state);
  if (r.control->take_errors() || !whole || !future) return false;
  return !leaves_a_client_out(r, before, covered);
}

// A client whose setup completes between X-Resource's list and the reading of the registration
// is set up but not yet seen registered, on a busy machine for tens of milliseconds (the owner's
// press would then go unchecked, and the recording be started anew for nothing). So the
// registration is read again for up to REGISTRATION_WAIT_MS before it counts as not whole; a
// client another program took out of the recording stays out all along.
constexpr int REGISTRATION_WAIT_MS = 100;
constexpr int REGISTRATION_STEP_MS = 5;

bool registration_whole(RecordWatch& r) {
  auto const before = server_clients(r.control->display());
  if (!before) return false;
  for (int attempt = 0; attempt < REGISTRATION_WAIT_MS / REGISTRATION_STEP_MS; ++attempt) {
    if (registration_covers(r, *before)) return true;
    if (r.context == 0 || r.state != RecordWatch::State::Recording) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(REGISTRATION_STEP_MS));
  }
  return false;
}

// Sends the probe and reads the recording until it comes back, or the wait is over.
bool probe_returns(InputOriginWatch& w) {
  RecordWatch& r = w.record;
  // The server sends what it recorded when it next flushes its output to clients: the round trip
  // after the probe's request makes it flush.
  XNoOp(r.probe->display());
  XSync(r.probe->display(), False);
  ++r.probes_sent;
  int const fd = record_stream::descriptor(r.data);
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PROBE_WAIT_MS);
  for (;;) {
    read_recording(r);
    if (r.state != RecordWatch::State::Recording) return false;
    if (r.probes_seen == r.probes_sent) return true;
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool learn_record_clients(RecordWatch& r) {
  int event_base = 0;
  int error_base = 0;
  if (!XResQueryExtension(r.control->display(), &event_base, &error_base)) return false;
  auto const clients = server_clients(r.control->display());
  if (!clients) return false;
  auto const data = base_of(*clients, record_stream::resource_base(r.data));
  auto const probe = base_of(*clients, XAllocID(r.probe->display()));
  if (!data || !probe) return false;
  r.data_base = *data;
  r.probe_base = *probe;
  r.probes_sent = r.probes_seen = 0;
  return true;
}

void take_probe(RecordWatch& r, unsigned long id_base) {
  if (id_base == r.probe_base && r.probes_seen < r.probes_sent) ++r.probes_seen;
}

bool recording_alive(InputOriginWatch& w) {
  RecordWatch& r = w.record;
  if (!recording(w)) return false;
  if (registration_whole(r) && probe_returns(w)) return true;
  if (r.state == RecordWatch::State::Recording)
    renew_recording(w, "another program changed the recording of programs' input");
  return false;
}

bool renew_recording(InputOriginWatch& w, char const* why) {
  RecordWatch& r = w.record;
  stop_recording(r);
  // What happened between the old recording's end and this one's start is taken with the start
  // of its data, whenever that comes (record_watch.cpp).
  start_record_watch(w);
  if (r.state == RecordWatch::State::Missing) {
    tell_presses_unverified(w, "the recording of programs' input stopped and no new one could be started");
    return false;
  }
  if (!r.told_renewed) {
    r.told_renewed = true;
    std::fprintf(stderr, "kelvane: %s, so Kelvane started a new one.\n", why);
  }
  return recording(w);
}

}  // namespace kelvane::platform::shell
