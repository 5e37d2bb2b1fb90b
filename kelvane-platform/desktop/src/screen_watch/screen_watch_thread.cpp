// The watch thread: looks at the screen over the watched parts on a connection of its own, at the
// times it draws, and at once when a press asks or the server reports a change over a part (see
// screen_watch.cpp for the rules). It touches the shared record only under its mutex, and never
// holds the mutex while it waits for the server.
// First: the platform's headers name values that X11's macros would take.
#include "kelvane/platform/threads.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/random.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "../shell_state.hpp"
#include "watch_runs.hpp"

namespace kelvane::platform::shell::watch {

namespace {

using Clock = ScreenWatch::Clock;
using Shared = ScreenWatch::Shared;
using Watched = ScreenWatch::Watched;
using Part = ScreenWatch::Part;

// The time between two looks: exponential, of this mean, and never longer than the cap. Where the
// server reports every change, how long a look waits decides nothing (a change calls for a
// reading at once, and the reports tell what stood unread), and the looks come half as often;
// where it does not, they come often enough to stay within the bounds.
constexpr double MEAN_GAP_US = 30'000;
constexpr int64_t LONGEST_GAP_US = 50'000;
constexpr double MEAN_GAP_REPORTED_US = 60'000;
constexpr int64_t LONGEST_GAP_REPORTED_US = 100'000;
// Of the looks that find no change reported, one in this many reads the pixels all the same, at
// random: a drawing the server did not report is met there. Where the watched parts are so large
// that these readings would read more than UNPROMPTED_BYTES_PER_S on average, they come less
// often, so that watching a card costs little on any screen (a 1200 x 2160 card on a 4K screen at
// 200 % is read about every 2 s instead of every second). A press, and every change the server
// reports, is read whatever its size.
constexpr uint64_t READ_ONE_IN = 20;
constexpr double UNPROMPTED_BYTES_PER_S = 4e6;
// At a press, a frame presented this recently may not be on the screen yet: it is read again
// every few milliseconds within this time.
constexpr auto SETTLE = std::chrono::milliseconds(50);
constexpr auto READ_AGAIN_AFTER = std::chrono::milliseconds(4);
// A reading takes rows of frames replaced this recently as our own.
constexpr auto RECENT_FOR = std::chrono::milliseconds(1000);
// From one look that asks the server's time to the next, the thread waits for the first one's
// answer and for answers that carry no time, and does its own work: longer than this outside its
// wait for the next look, and the server may have been stopped meanwhile.
constexpr auto UNTIMED_WAIT = std::chrono::milliseconds(100);

// xorshift64*, seeded from the system's random source once: the program's memory is closed to
// the user's other programs, so they cannot learn the state. 64 bits of a draw.
uint64_t next_draw(WatchConnection& c) {
  while (c.jitter == 0) {
    if (::getrandom(&c.jitter, sizeof c.jitter, 0) != static_cast<ssize_t>(sizeof c.jitter))
      c.jitter = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) | 1u;
  }
  c.jitter ^= c.jitter >> 12;
  c.jitter ^= c.jitter << 25;
  c.jitter ^= c.jitter >> 27;
  return c.jitter * 2685821657736338717ull;
}

// A uniform draw in (0, 1].
double uniform_draw(WatchConnection& c) { return (static_cast<double>(next_draw(c) >> 11) + 1.0) * 0x1.0p-53; }

Clock::duration next_gap(WatchConnection& c) {
  bool const reported = damage_reported(c);
  double const gap = -(reported ? MEAN_GAP_REPORTED_US : MEAN_GAP_US) * std::log(uniform_draw(c));
  return std::chrono::microseconds(
      std::min(static_cast<int64_t>(gap), reported ? LONGEST_GAP_REPORTED_US : LONGEST_GAP_US));
}

// Whether the server took up a look later than it could have: the server's time at the look
// against our clock when it was asked, less the least such difference seen (the clocks' offset
// and the quickest answer). Another client holding the server, or a server that did not run, makes
// it grow; a delay of our own after the answer came does not. The least difference may rise by a
// millisecond a second where no look comes as quickly again, so that a server's clock drifting
// from ours is followed. A late answer is kept as a stall of the server, from its answer before
// (the last moment it visibly ran) to this one: the server did not visibly run meanwhile. So is the
// time since the look before where the thread spent longer than UNTIMED_WAIT from asking it to
// asking this one, outside its wait for the next look: it waited that long for the answer before
// (a server stopped right after it took the look up sends the answer only once continued), or on
// answers that carry no time, or did not run itself. The first answer in time after a stall tells
// that the server ran again: a press it stamps well after that was read when it was made.
struct Lateness {
  bool late = false;
  uint32_t by_ms = 0;  // beyond the quickest answer
};
Lateness answered_late(WatchConnection& c, Shared& shared, std::optional<Time> at, Clock::time_point asked) {
  if (!at) return {true, 0};
  auto const ours = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(asked.time_since_epoch()).count());
  int32_t const difference = static_cast<int32_t>(static_cast<uint32_t>(*at) - ours);
  Clock::time_point const now = Clock::now();
  if (c.quickest) {
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(now - c.quickest_at).count();
    if (seconds > 0) {
      c.quickest = *c.quickest + static_cast<int32_t>(std::min<int64_t>(seconds, 1000));
      c.quickest_at = now;
    }
  }
  if (!c.quickest || difference < *c.quickest) {
    c.quickest = difference;
    c.quickest_at = now;
  }
  int32_t const behind = difference - *c.quickest;
  bool const late = behind > static_cast<int32_t>(LATE_ANSWER.count());
  std::optional<ServerStalls::Stall> stall;
  auto const round = c.last_asked ? asked - *c.last_asked - c.waited : Clock::duration{};
  if (c.last_asked && round > UNTIMED_WAIT) {
    stall = ServerStalls::Stall{c.last_answer, *at, WatchBreak::SlowRound,
                                static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(round).count()),
                                std::nullopt};
  } else if (late) {
    // From the server's latest answer before, the last moment it visibly ran: it may have stopped
    // right after it, before this look was asked.
    auto const would_have = static_cast<Time>(ours + static_cast<uint32_t>(*c.quickest));
    Time const from = c.last_asked && ms_between(c.last_answer, would_have) > 0 ? c.last_answer : would_have;
    stall = ServerStalls::Stall{from, *at, WatchBreak::LateAnswer, static_cast<uint32_t>(behind), std::nullopt};
  }
  c.last_asked = asked;
  c.last_answer = *at;
  c.waited = {};
  if (stall) {
    std::lock_guard lock(shared.mutex);
    take_stall(shared.stalls, *stall);
    c.stall_unresolved = true;
  } else if (!late && c.stall_unresolved) {
    std::lock_guard lock(shared.mutex);
    server_ran(shared.stalls, *at);
    c.stall_unresolved = false;
  }
  return {late, late ? static_cast<uint32_t>(behind) : 0};
}

// Whether the thread's connection broke: the server ended it, or another client closed it with
// KillClient (any client may, given one of its resource ids, which X-Resource lists). Nothing more
// is asked on a broken connection: Xlib's state after the break is not to be leaned on, and the
// connection is made anew before the next look.
bool connection_lost(WatchConnection const& c) {
  return c.x && xcb_connection_has_error(XGetXCBConnection(c.x->display())) != 0;
}

// Where a window of ours stands on the screen, when it is shown there.
std::optional<std::pair<int, int>> place_of(x11::Connection& c, ::Window window) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(c.display(), window, &a) == 0 || a.map_state != IsViewable) return std::nullopt;
  int left = 0;
  int top = 0;
  ::Window child = None;
  if (XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &left, &top, &child) == 0) return std::nullopt;
  return std::pair{left, top};
}

bool on_screen(x11::Connection& c, PixelRect area, std::pair<int, int> origin) {
  Screen const* screen = DefaultScreenOfDisplay(c.display());
  int64_t const x0 = int64_t{origin.first} + area.x;
  int64_t const y0 = int64_t{origin.second} + area.y;
  return x0 >= 0 && y0 >= 0 && x0 + area.width <= WidthOfScreen(screen) && y0 + area.height <= HeightOfScreen(screen);
}

// What the thread takes of a watched window for one look, so it waits for the server without the
// mutex.
struct Snapshot {
  WindowId id = 0;
  uint64_t version = 0;
  ::Window native = None;
  std::vector<PixelRect> areas;
  std::shared_ptr<std::vector<uint32_t> const> frame;
  Clock::time_point presented_at{};
  std::vector<ScreenWatch::Recent> recent;
  std::optional<std::pair<int, int>> origin;
  bool hidden_under_another = false;
  std::vector<Seen> now;
};

Snapshot snapshot_of(Watched const& w, Clock::time_point now) {
  Snapshot s{w.id, w.version, w.native, {}, w.frame, w.presented_at, {}, w.origin, w.hidden_under_another, {}};
  for (Part const& p : w.parts) {
    s.areas.push_back(p.area);
    s.now.push_back(p.now);
  }
  for (ScreenWatch::Recent const& r : w.recent)
    if (r.rows != nullptr && (r.replaced == Clock::time_point::max() || now - r.replaced <= RECENT_FOR))
      s.recent.push_back(r);
  return s;
}

// The pixels over every part on the screen (one grab of the server), again while they are not
// yet what a frame presented a moment ago should show when `settle` asks for it.
Look read_window(WatchConnection& c, Shared& shared, Snapshot const& s, std::pair<int, int> origin, bool settle) {
  x11::Connection& x = *c.x;
  Look look;
  look.reading = true;
  look.parts.assign(s.areas.size(), Seen::OffScreen);
  std::vector<PartFrame> parts;
  std::vector<std::size_t> part_of;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < s.areas.size(); ++i) {
    PixelRect const& a = s.areas[i];
    if (on_screen(x, a, origin)) {
      parts.push_back({a, s.frame->data() + offset, static_cast<std::size_t>(a.width), nullptr});
      part_of.push_back(i);
    }
    offset += static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
  }
  // What the readings before found dimmed over each part (made first for all, so that none moves).
  auto const kept_for = [&](PixelRect area) {
    return std::ranges::find_if(c.dimmed, [&](auto const& k) { return k.id == s.id && k.before.area == area; });
  };
  for (PartFrame const& part : parts)
    if (kept_for(part.area) == c.dimmed.end()) c.dimmed.push_back({s.id, DimmedBefore{part.area, 0, 0, {}, {}}});
  for (PartFrame& part : parts) part.dimmed_before = &kept_for(part.area)->before;
  // The recent frames' rows come part after part; a reading of some parts only takes none.
  std::span<ScreenWatch::Recent const> const recent =
      parts.size() == s.areas.size() ? std::span<ScreenWatch::Recent const>(s.recent) : std::span<ScreenWatch::Recent const>();
  Reading reading;
  for (;;) {
    reading = read_parts(x, parts, origin.first, origin.second, recent, *c.servertime);
    Lateness const lateness = answered_late(c, shared, reading.at, reading.asked);
    look.late = lateness.late;
    look.late_ms = lateness.by_ms;
    bool const same = std::ranges::all_of(reading.parts, [](Comparison k) {
      return k == Comparison::Same || k == Comparison::Dimmed || k == Comparison::Failed;
    });
    if (!settle || same || Clock::now() - s.presented_at >= SETTLE) break;
    std::this_thread::sleep_for(READ_AGAIN_AFTER);
  }
  look.at = reading.at;
  if (!*c.servertime) {
    // A server without SYNC: the time is ours, counted as the server's would be.
    look.at = static_cast<Time>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  }
  if (connection_lost(c)) {
    std::ranges::fill(look.parts, Seen::Unwatched);
    return look;
  }
  bool focus_ours = false;
  Time focus_since = 0;
  {
    std::lock_guard lock(shared.mutex);
    focus_ours = shared.focus_ours;
    focus_since = shared.focus_since;
  }
  for (std::size_t k = 0; k < parts.size(); ++k)
    look.parts[part_of[k]] =
        judged(x, s.native, parts[k].area, reading.parts[k], focus_ours, focus_since, look.at.value_or(0));
  return look;
}

// A look that read nothing: every part found as the look before found it.
Look unchanged(Snapshot const& s, QuietLook const& quiet, Lateness late) {
  Look look;
  look.at = quiet.at;
  look.late = late.late;
  look.late_ms = late.by_ms;
  look.parts = s.now;
  // A pointer's picture is no part of the pixels: it is checked anew at every round.
  std::ranges::replace(look.parts, Seen::PointerChanged, Seen::AsDrawn);
  return look;
}

// The news of our windows' pixels the server reported lost: the frame current then was not
// drawn again where they were uncovered. With the shared mutex held.
void take_exposures(WatchConnection& c, Shared& shared) {
  for (unsigned long native : c.exposed)
    for (Watched& w : shared.windows)
      if (w.native == native) w.exposed_version = w.version;
  c.exposed.clear();
}

// The server reports to this connection the pixels of each watched window it loses (Expose), the
// windows any client makes inside one, every drawing into one (its damage object), and every change
// of its properties (another program's opacity); each window watched asks to be shown opaque.
void select_exposures(WatchConnection& c, std::vector<Snapshot> const& snapshots) {
  Display* display = c.x->display();
  for (Snapshot const& s : snapshots)
    if (std::ranges::find(c.exposure_selected, s.native) == c.exposure_selected.end()) {
      XSelectInput(display, s.native, ExposureMask | SubstructureNotifyMask | PropertyChangeMask);
      c.exposure_selected.push_back(s.native);
    }
  std::erase_if(c.exposure_selected, [&](unsigned long native) {
    return std::ranges::none_of(snapshots, [&](Snapshot const& s) { return s.native == native; });
  });
  forget_inside_unwatched(c.inside, c.exposure_selected);
  report_windows(c, c.exposure_selected);
  opacity_for_watched(c, c.exposure_selected);
}

// What a look at one window came to, for the shared record.
struct Outcome {
  WindowId id = 0;
  uint64_t version = 0;
  std::optional<Look> look;  // none: the window moved under the reading, or changed meanwhile
  std::optional<std::pair<int, int>> origin;
  bool hidden_under_another = false;
  // The server answered a request of the look, and the reports that came before its answer are
  // taken.
  bool reports_taken = false;
};

// One look at a window: its pixels where it stands (the window's place is asked after the reading,
// never before it: a request of ours ahead of the reading would tell a program watching our
// requests that one comes), or only the reports where they show no change over it.
Outcome look_at(WatchConnection& c, Shared& shared, ChangeSeen const& changed, Snapshot const& s,
                std::optional<QuietLook> const& quiet, Lateness quiet_late, bool unmet, bool press) {
  x11::Connection& x = *c.x;
  Outcome out{s.id, s.version, std::nullopt, s.origin, s.hidden_under_another};
  if (s.hidden_under_another && !press) {
    Look look;
    look.parts.assign(s.areas.size(), Seen::WindowOver);
    out.look = look;
    return out;
  }
  if (quiet && !unmet && !press && s.origin) {
    out.look = unchanged(s, *quiet, quiet_late);
    return out;
  }
  if (connection_lost(c)) return out;  // no look: the connection is made anew first
  std::optional<std::pair<int, int>> origin = s.origin ? s.origin : place_of(x, s.native);
  if (!origin) {
    Look look;
    look.parts.assign(s.areas.size(), Seen::OffScreen);
    out.look = look;
    out.origin.reset();
    return out;
  }
  Look look = read_window(c, shared, s, *origin, press);
  if (connection_lost(c)) {
    std::ranges::fill(look.parts, Seen::Unwatched);
    out.look = std::move(look);
    return out;
  }
  auto const now_at = place_of(x, s.native);
  (void)x.sync_failed();
  // A part uncovered a moment ago shows what lay over it until we draw it again: the server's
  // report of it came before the reading's answer.
  take_reported_changes(c, changed);
  out.reports_taken = true;
  bool exposed = false;
  {
    std::lock_guard lock(shared.mutex);
    take_exposures(c, shared);
    if (Watched const* w = watched_of(shared, s.id)) exposed = w->exposed_version == s.version;
  }
  if (exposed)
    for (Seen& seen : look.parts)
      if (seen == Seen::DrawnOver) seen = Seen::Uncovered;
  out.origin = now_at;
  if (now_at != origin) return out;  // moved under the reading: what it saw is no one's
  if (std::ranges::any_of(look.parts, [](Seen seen) { return seen == Seen::WindowOver; }))
    out.hidden_under_another = wholly_under_another(x, s.native, s.areas);
  out.look = std::move(look);
  return out;
}

// Whether a look that finds no change reported reads the pixels all the same: one in READ_ONE_IN
// at random, fewer where the parts are large (see UNPROMPTED_BYTES_PER_S). Four bytes a pixel come
// back.
bool reads_unprompted(WatchConnection& c, std::vector<Snapshot> const& snapshots) {
  double bytes = 0;
  for (Snapshot const& s : snapshots)
    for (PixelRect const& area : s.areas) bytes += 4.0 * area.width * area.height;
  double const within_budget = UNPROMPTED_BYTES_PER_S * (MEAN_GAP_REPORTED_US / 1e6) / std::max(bytes, 1.0);
  return uniform_draw(c) <= std::min(1.0 / static_cast<double>(READ_ONE_IN), within_budget);
}

// What the looks of one round found, taken into the shared record. With the mutex held.
void take_outcomes(Shared& shared, std::vector<Outcome> const& outcomes, std::vector<ForeignPointer> const& pointers) {
  for (Outcome const& out : outcomes) {
    Watched* w = watched_of(shared, out.id);
    if (w == nullptr) continue;
    w->origin = out.origin;
    w->hidden_under_another = out.hidden_under_another;
    bool const as_drawn = out.look && std::ranges::all_of(out.look->parts, [](Seen s) { return s == Seen::AsDrawn; });
    // A look at a frame presented since it began counts only where it found that frame's
    // predecessor as drawn; otherwise the next one is made at once.
    if (!out.look || (out.version != w->version && !as_drawn)) {
      shared.next_look = Clock::now();
      continue;
    }
    take_look(shared, *w, *out.look);
  }
  pointers_seen(shared, pointers);
}

// One round of the thread: the looks that are due, or that a press asked for.
void one_round(WatchConnection& c, Shared& shared, ChangeSeen const& changed) {
  std::vector<Snapshot> snapshots;
  bool press = false;
  uint64_t asked = 0;
  uint64_t continues = 0;
  {
    std::lock_guard lock(shared.mutex);
    Clock::time_point const now = Clock::now();
    press = shared.asked > shared.answered_up_to;
    asked = shared.asked;
    bool const due = !shared.windows.empty() && now >= shared.next_look;
    if (!press && !due) return;
    if (due) shared.next_look = now + next_gap(c);
    continues = interruptions_so_far();
    for (Watched const& w : shared.windows)
      if (w.frame != nullptr && !w.parts.empty()) snapshots.push_back(snapshot_of(w, now));
  }
  auto const answer_press = [&] {
    if (!press) return;
    std::lock_guard lock(shared.mutex);
    shared.answered_up_to = std::max(shared.answered_up_to, asked);
    shared.answered.notify_all();
  };
  if (!c.x || connection_lost(c) || !screen_readable(*c.x, c.readback)) {
    answer_press();
    return;
  }
  if (!c.servertime) c.servertime = servertime_counter(XGetXCBConnection(c.x->display()));
  DrawingsDone answered;
  {
    std::lock_guard lock(shared.mutex);
    answered = drawings_done(shared);
  }
  select_exposures(c, snapshots);
  if (!c.window_damage_made.empty() || !c.window_damage_lost.empty()) {
    std::lock_guard lock(shared.mutex);
    for (unsigned long window : std::exchange(c.window_damage_made, {})) damage_made_over(shared, window, answered);
    for (unsigned long window : std::exchange(c.window_damage_lost, {})) drawings_unreported(shared, window, Clock::now());
  }
  // What readings found dimmed is kept only for the parts still watched.
  std::erase_if(c.dimmed, [&](WatchConnection::KeptDimmed const& k) {
    return std::ranges::none_of(snapshots, [&](Snapshot const& s) {
      return s.id == k.id && std::ranges::find(s.areas, k.before.area) != s.areas.end();
    });
  });
  // A press always reads; the round trip through the reports first takes every change made before it.
  std::optional<QuietLook> quiet;
  bool broken = false;
  if (damage_reported(c) && (press || !reads_unprompted(c, snapshots))) {
    quiet = look_through_reports(c, changed);
    broken = !quiet;
  }
  Lateness const quiet_late = quiet ? answered_late(c, shared, quiet->at, quiet->asked) : Lateness{};
  // Whether a round trip asked after `answered` was taken has been answered, and the reports that
  // came before its answer taken: then every report of the drawings of ours counted there has
  // come, and those whose report did not drew nothing.
  bool answered_since = quiet.has_value();
  std::vector<Outcome> outcomes;
  for (Snapshot const& s : snapshots) {
    bool unmet = false;
    {
      std::lock_guard lock(shared.mutex);
      if (Watched const* w = watched_of(shared, s.id))
        unmet = std::ranges::any_of(w->parts, [](Part const& p) { return p.unmet.has_value(); });
    }
    Outcome out = look_at(c, shared, changed, s, quiet, quiet_late, unmet, press);
    // A look whose connection broke under it could not check the screen; it did not find it unreadable.
    if (out.look && connection_lost(c))
      std::ranges::replace(out.look->parts, Seen::Unreadable, Seen::Unwatched);
    // The reports could not be trusted just now: what they would have said went unseen.
    if (broken && out.look) {
      out.look->late = true;
      out.look->reports_broken = true;
    }
    if (out.look) out.look->reports = broken ? 0 : reports_in_use(c);
    if (out.look) out.look->continues = continues;
    answered_since = answered_since || out.reports_taken;
    outcomes.push_back(std::move(out));
  }
  std::vector<ForeignPointer> const pointers = foreign_pointers(c, shared);
  std::vector<WindowId> present_again;
  {
    std::lock_guard lock(shared.mutex);
    // Caught up before the looks count, so that a drawing of ours that drew nothing is left in the
    // count no longer than this round: a program's drawing reported meanwhile would pass for it.
    if (answered_since && !connection_lost(c)) drawings_caught_up(shared, answered);
    take_outcomes(shared, outcomes, pointers);
    Clock::time_point const now = Clock::now();
    for (Watched& w : shared.windows)
      if (ask_present_again(w, now)) present_again.push_back(w.id);
    if (press) {
      shared.answered_up_to = std::max(shared.answered_up_to, asked);
      shared.answered.notify_all();
    }
  }
  // Posted without the mutex: the loop's queue has a lock of its own.
  if (shared.proxy)
    for (WindowId id : present_again) post_present_again(*shared.proxy, shared.repaint_event_type, id);
}

// The connection broke: what the looks found says nothing of the screen from here on, so every
// part is told not checked until a connection made anew has watched it for the arming time, and a
// press meanwhile is refused as such. Only the draw of the times between looks is kept.
// Nothing is said yet: when the X server itself went, no connection comes again, and the
// program's end says why it ends.
void start_over(WatchConnection& c, Shared& shared) {
  uint64_t const jitter = c.jitter;
  uint64_t const damage_made = c.damage_made;
  if (c.x) forget_own_connection(c.x->display());
  c = WatchConnection{};
  c.jitter = jitter;
  c.damage_made = damage_made;  // the new connection's reports are others than the old one's
  std::lock_guard lock(shared.mutex);
  for (Watched& w : shared.windows) {
    Look look;
    look.parts.assign(w.parts.size(), Seen::Unwatched);
    take_look(shared, w, look);
    drawings_unreported(shared, w.native, Clock::now());
    w.origin.reset();
    w.hidden_under_another = false;
  }
}

// How soon a connection is tried again after one could not be made.
constexpr auto CONNECT_AGAIN_AFTER = std::chrono::milliseconds(100);

void run(std::shared_ptr<Shared> const& shared) {
  WatchConnection c;
  c.x = x11::Connection::open(x11::WhenLost::CarryOn);
  Clock::time_point connected_at = Clock::now();
  bool lost = false;  // the connection broke, and none has been made anew since
  // A stop of the desktop is known from its end, and this connection's holds of the server
  // for reading are ours.
  watch_continues();
  if (c.x) name_own_connection(c.x->display());
  ChangeSeen const changed{
      [&](Time at, unsigned long window, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        std::lock_guard lock(shared->mutex);
        screen_changed(*shared, at, window, x0, y0, x1, y1);
      },
      [&](unsigned long window, std::optional<PixelRect> box) {
        std::lock_guard lock(shared->mutex);
        window_inside_changed(*shared, window, box);
      },
      [&](unsigned long window, uint32_t writes) { opacity_written(c, *shared, window, writes); },
      [&](unsigned long window) {
        std::lock_guard lock(shared->mutex);
        drawing_reported(*shared, window, Clock::now());
      }};
  for (;;) {
    int timeout_ms = -1;
    bool wanted = false;
    bool watching = false;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stop) break;
      watching = !shared->windows.empty();
      wanted = shared->asked > shared->answered_up_to;
      if (watching) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(shared->next_look - Clock::now()).count();
        timeout_ms = static_cast<int>(std::clamp<int64_t>(left, 0, 1000));
      }
    }
    if (connection_lost(c)) {
      start_over(c, *shared);
      lost = true;
    }
    if (!c.x && Clock::now() - connected_at >= CONNECT_AGAIN_AFTER) {
      c.x = x11::Connection::open(x11::WhenLost::CarryOn);
      connected_at = Clock::now();
      if (c.x) name_own_connection(c.x->display());
      if (c.x && std::exchange(lost, false))
        std::fprintf(stderr, "kelvane: the screen watch lost its connection to the display and has made it anew.\n");
    }
    if (c.x && watching) (void)start_damage_reports(c);
    if (c.x && !watching) {
      stop_damage_reports(c);
      opacity_for_watched(c, {});
    }
    if (c.x) start_pointer_reports(c, watching);
    // Without a wake signal the thread finds news by looking often, and without a connection it
    // tries for one again soon.
    if (shared->wake_fd < 0) timeout_ms = timeout_ms < 0 ? 20 : std::min(timeout_ms, 20);
    if (!c.x) timeout_ms = timeout_ms < 0 ? 100 : std::min(timeout_ms, 100);
    if (!wanted && timeout_ms != 0) {
      pollfd fds[2] = {{shared->wake_fd, POLLIN, 0}, {c.x ? ConnectionNumber(c.x->display()) : -1, POLLIN, 0}};
      // Events the connection read already wait in its queue: no need to wait for the socket.
      bool const queued = c.x && XEventsQueued(c.x->display(), QueuedAlready) > 0;
      if (!queued) {
        Clock::time_point const wait_began = Clock::now();
        (void)::poll(fds, 2, timeout_ms);
        c.waited += Clock::now() - wait_began;
      }
    }
    clear_rings(*shared);
    if (c.x && !connection_lost(c)) {
      take_reported_changes(c, changed);
      // A pointer's picture that changed is checked at once, before it can go again.
      std::vector<ForeignPointer> const pointers =
          c.pointer.reported.empty() ? std::vector<ForeignPointer>{} : foreign_pointers(c, *shared);
      std::lock_guard lock(shared->mutex);
      take_exposures(c, *shared);
      pointers_seen(*shared, pointers);
    }
    one_round(c, *shared, changed);
  }
  if (c.x && !connection_lost(c)) {
    stop_damage_reports(c);
    let_opacity_go(c);
  }
  c.x.reset();
  std::lock_guard lock(shared->mutex);
  shared->ended = true;
  shared->answered.notify_all();
}

}  // namespace

bool start_watch_thread(std::shared_ptr<Shared> shared) {
  return platform::start_detached([shared] { run(shared); }).has_value();
}

}  // namespace kelvane::platform::shell::watch
