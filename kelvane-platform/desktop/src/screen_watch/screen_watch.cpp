// The screen watched while Kelvane shows a control only the owner may press. Reading the screen
// back at the press alone is not enough: a program that paints a decoy over the card (another
// command on the Action line, Approve and Deny in each other's places) sees the owner's press
// coming on the raw input events every client may select, and copies Kelvane's own pixels back
// over its lie a few microseconds later, before any reading of ours can reach the server. So the
// parts of our windows that hold such controls are looked at all along, and a press counts only
// once the screen has shown them as we drew them, without a break, for the arming time.
//
// Time counts only where looks covered it. A program of the same user can stop the desktop
// (SIGSTOP) while its decoy stands and continue it after the press, hold the server with a grab of
// its own so that no reading of ours is served, or time its decoy from the requests of ours it
// sees through RECORD, drawing it right after a reading and taking it away before the next. So:
// - a thread of the shell's own looks (screen_watch_thread.cpp), so that the desktop's own work
//   never holds the looks up; the looks come at times drawn anew each time from an exponential
//   law, as likely in any coming millisecond whatever time has passed since the last (no moment
//   after a look is safe), and at the latest a little after the mean;
// - where the server reports every change of the screen (DAMAGE, screen_damage.cpp), stamped with
//   its own time, a change over a part calls for a reading of its pixels at once, and the reports
//   decide what went unread: a picture stood that no reading saw where two changes over the part
//   came further apart than CHANGE_STEP with no reading between them (what the first drew was
//   replaced before any reading came), or where no reading met a change within MET_WITHIN,
//   whatever held the reading off (so a chain of changes each a few milliseconds after the one
//   before stands unread no longer than that), and that ends the run, from the moment the picture
//   began to stand: a press made before then (the owner's own click brings a frame, and a compositing
//   manager's paint of it, before the look that answers the press) still counts by the run that
//   covered it. A decoy drawn after one reading and taken away before the next is two such
//   changes, however the times fall; a look that finds no change reported since the one before
//   shows that the parts still show what it saw, however long ago that was. A change the reading
//   could not meet (one in the reading's own millisecond may have come after it) calls for another
//   reading at once. The reports are taken before anything else the watch's connection brings, so
//   that no flood of other events holds them back. The run starts over where the reports lapsed
//   (our damage object destroyed by another client, or made anew), since nothing covered the time
//   meanwhile. Some looks read the pixels all the same, in case a drawing escaped the reports;
// - where the server does not report its changes, time counts by bounds: every look is stamped
//   with the server's own time, two looks further apart than GAP_BOUND, a look whose answer took
//   longer than LATE_ANSWER, or a change no reading met within MET_WITHIN end the run;
// - in every mode, time counts only where the server visibly ran: a look the server took up
//   later than LATE_ANSWER after it was asked shows that it did not run (stopped, as a program of
//   the same user may stop a server that runs as the user, or held up), and a press it stamped
//   meanwhile may have been made long before its stamp (a stopped server reads the press only once
//   continued, and stamps it then). So does a thread of ours that took longer than a bound from
//   asking one look to asking the next, beyond its wait for the next look (a server stopped right
//   after it took a look up, or while the thread waited on an answer that carries no time). A press
//   stamped after such a stall began, before the server answered a look in time again, may have
//   been made at any moment since the stall's start: it counts only the time up to that start
//   (a decoy taken away a moment before the server was stopped still refuses it, while a card that
//   stood its time before a moment the whole machine paused still counts). A press stamped well
//   after the server answered in time again was made when stamped, and the stall takes nothing
//   from it: what the screen showed during the stall the reports tell, read by the look the press
//   asks for, or the bounds where there are none (a late look ends the run there);
// - what the system reports ends a run whatever the times: a desktop continued after a stop
//   (SIGCONT, counted by a handler), or held back since the look before (a lowered priority, a
//   smaller share of the processors: run_interruptions.cpp, cpu_share.cpp), starts over at its
//   next look, and a run counts only from the release of another client's hold of the server
//   under which a part changed (its GrabServer and UngrabServer, as the recording of every
//   client's requests shows them: run_interruptions.cpp);
// - another program's write of our window's opacity, whatever it wrote, starts the run over
//   (window_opacity.cpp), and a shape it set on our window is set back (window_shape.cpp);
// - a picture a program draws straight into our window would stay on the screen until our frame
//   changes, however long the card stands still: where the server reports a drawing into the
//   window that is none of ours, or a look finds a part showing what is no frame of ours with no
//   window over it, the desktop presents the frame again at once, as after a lost present
//   (present_again.cpp), and the run counts from the first look that finds the part as drawn again;
// - a press counts only when the latest look before it lies within GAP_BOUND of it, and only after
//   a look made once the press was handled, with no change before it left unmet.
//
// A compositing manager paints a frame of ours at its own next frame (on a busy machine, hundreds
// of milliseconds late), so a reading may find a frame we presented before: rows that are those
// of a frame replaced within a second (however long it stood before), showing the same item or
// request, whole or darkened by the one factor of the desktop's dimming, are our own and pass; a
// part shown less than a second ago and never yet found as drawn may still stand under what the
// window showed before it, so what a look finds there is not yet checked rather than a program's.
// A reading that finds anything else says what it saw (another window over the part, our window
// faded by the desktop, the part off the screen, a picture with nothing to explain it), for the
// owner's message. Nothing is looked at while the window shows no such control, is hidden, or
// lies wholly under another window.
//
// The history a press is judged by, what each part showed and since when, is told by the server's
// clock and counted up to the press's own server time, however late the desktop comes to judge
// it. A part shown too newly to have been found as drawn blames neither a program nor a fade.
//
// The family, here in src/screen_watch/ and beside it in src/:
// - screen_watch.cpp: these rules and the history a press asks for; how looks count toward a
//   part's run: watch_runs.hpp;
// - screen_watch_thread.cpp: the thread that looks, on a connection of its own;
// - screen_damage.cpp: the server's reports of the screen's changes (inside_windows.cpp: where the
//   windows other clients make inside ours lie); server_time.cpp: the server's time each look is
//   stamped with;
// - ../screen_readback.cpp: the screen read back and compared with our frames;
// - present_again.cpp: our drawings into the window counted, and the frame presented again;
// - window_cover.cpp: the windows over ours; ../window_shape.cpp: a shape set on ours;
//   window_opacity.cpp: its opacity;
// - screen_pointer.cpp (its XInput 2 requests in input_requests.cpp): the mouse pointer's picture;
// - run_interruptions.cpp and cpu_share.cpp: the times the watch could not look;
// - record_watch.cpp, record_stream.hpp and record_health.cpp: the recording of programs' input,
//   which ../input_origin.cpp and ../pointer_path.cpp ask whether a press, and the pointer's way
//   to it, were the person's.
// Each family keeps its state in a header beside it (screen_watch_state.hpp, window_cover_state.hpp,
// record_watch_state.hpp, run_interruptions_state.hpp, server_time.hpp, ../input_origin_state.hpp,
// ../window_shape_state.hpp); ../shell_state.hpp holds Shell::State, which holds them all, and the
// event proxy's record that every thread posting to the loop shares.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kelvane/platform/shell/presenter.hpp"
#include "../shell_state.hpp"
#include "watch_runs.hpp"

namespace kelvane::platform::shell {

namespace {

using Clock = ScreenWatch::Clock;
using Shared = ScreenWatch::Shared;
using Watched = ScreenWatch::Watched;
using Part = ScreenWatch::Part;

// For this long after a part is first watched where it lies, a compositing manager on a busy
// machine may still paint what the window showed there before (whose rows are not compared).
constexpr int64_t FRESH_FOR_MS = 1000;
// How long a press waits for the watch thread's look before it counts the screen unread.
constexpr auto LOOK_ANSWER_WAIT = std::chrono::seconds(2);
// At a press, a frame presented this recently may not be on the screen yet (a reading of a window
// not watched is made again every few milliseconds within this time).
constexpr auto SETTLE = std::chrono::milliseconds(50);
constexpr auto READ_AGAIN_AFTER = std::chrono::milliseconds(4);

bool meets(PixelRect const& a, PixelRect const& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool inside(PixelRect const& a, PixelRect const& b) {
  return a.x >= b.x && a.y >= b.y && a.x + a.width <= b.x + b.width && a.y + a.height <= b.y + b.height;
}

void end_run(Part& p, Seen why, WatchBreak by = WatchBreak::Nothing, uint32_t over_ms = 0) {
  p.running = false;
  p.broke = why;
  p.broke_by = why == Seen::Unwatched ? by : WatchBreak::Nothing;
  p.broke_over_ms = over_ms;
}

// The server's times of readings: the first at or after `at`, if any.
std::optional<Time> first_reading_after(Watched const& w, Time at) {
  std::optional<Time> first;
  for (std::size_t i = 0; i < w.readings_count; ++i) {
    Time const t = w.readings[i];
    if (ms_between(at, t) < 0) continue;
    if (!first || ms_between(t, *first) > 0) first = t;
  }
  return first;
}

Shared& shared_of(Shell::State& state) {
  ScreenWatch& watch = state.watch;
  if (!watch.shared) {
    watch.shared = std::make_shared<Shared>();
    watch.shared->clock = watch.clock;
    // The focus may have come before anything was watched.
    watch.shared->focus_ours = state.origins.focus.ours;
    watch.shared->focus_since = state.origins.focus.since;
    watch.shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watch.shared->proxy = state.proxy;
    watch.shared->repaint_event_type = state.repaint_event_type;
    if (state.aux) name_own_connection(state.aux->display());
    if (!watch::start_watch_thread(watch.shared)) watch.shared->ended = true;
  }
  return *watch.shared;
}

// A window not watched (or areas it does not watch), read on the aux connection for this press.
Seen read_unwatched(Shell::State& state, Window const& window, Surface& surface, std::span<PixelRect const> in_frame) {
  x11::Connection& c = *state.aux;
  auto const ours = static_cast<::Window>(window.native_id());
  int left = 0;
  int top = 0;
  ::Window child = None;
  if (XTranslateCoordinates(c.display(), ours, c.root(), 0, 0, &left, &top, &child) == 0) return Seen::Unreadable;
  Screen const* screen = DefaultScreenOfDisplay(c.display());
  for (PixelRect const& a : in_frame)
    if (int64_t{left} + a.x < 0 || int64_t{top} + a.y < 0 || int64_t{left} + a.x + a.width > WidthOfScreen(screen) ||
        int64_t{top} + a.y + a.height > HeightOfScreen(screen))
      return Seen::OffScreen;
  if (!state.watch.aux_servertime) state.watch.aux_servertime = servertime_counter(XGetXCBConnection(c.display()));
  std::span<uint32_t const> const pixels = surface.pixels();
  auto const width = static_cast<std::size_t>(surface.size().width);
  std::vector<PartFrame> parts;
  for (PixelRect const& a : in_frame)
    parts.push_back({a, pixels.data() + static_cast<std::size_t>(a.y) * width + static_cast<std::size_t>(a.x), width});
  Reading reading;
  for (;;) {
    reading = read_parts(c, parts, left, top, {}, *state.watch.aux_servertime);
    bool const same = std::ranges::all_of(reading.parts, [](Comparison k) {
      return k == Comparison::Same || k == Comparison::Dimmed || k == Comparison::Failed;
    });
    if (same || Clock::now() - surface.presented_at() >= SETTLE) break;
    std::this_thread::sleep_for(READ_AGAIN_AFTER);
  }
  for (std::size_t k = 0; k < in_frame.size(); ++k)
    if (Seen const seen = judged(c, ours, in_frame[k], reading.parts[k], state.origins.focus.ours,
                                 state.origins.focus.since, reading.at.value_or(0));
        seen != Seen::AsDrawn)
      return seen;
  return Seen::AsDrawn;
}

// A change over a part no reading has met yet: met by the next reading, whenever it comes, unless
// another change comes first.
void note_unmet(Part& p, Time at, bool on_screen) {
  constexpr std::size_t KEPT = 64;
  if (p.unmet_changes.size() < KEPT)
    p.unmet_changes.push_back({at, on_screen});
  else
    p.unmet_lost = true;
  if (!p.unmet || ms_between(at, *p.unmet) > 0) p.unmet = at;
}

// A reading at `at` meets the changes made before it; one made in its very millisecond may have
// come after it, and waits for the next. Where a picture stood unread, the server's time it began
// to: the first of the screen's changes no reading met within MET_WITHIN, the first of two of them
// further apart than a step with no reading between them (what it drew was replaced before any
// reading came), or, where more changes came than are kept, the earliest of them.
std::optional<Time> meet_changes(Part& p, Time at) {
  std::ranges::sort(p.unmet_changes, [&](Part::Unmet const& a, Part::Unmet const& b) {
    return ms_between(at, a.at) < ms_between(at, b.at);
  });
  std::optional<Time> unread;
  if (p.unmet_lost && !p.unmet_changes.empty()) unread = p.unmet_changes.front().at;
  p.unmet_lost = false;
  auto const met_end =
      std::ranges::find_if(p.unmet_changes, [&](Part::Unmet const& u) { return ms_between(u.at, at) <= 0; });
  std::optional<Time> previous;
  for (auto u = p.unmet_changes.begin(); u != met_end && !unread; ++u) {
    if (!u->on_screen) continue;
    // Met later than the bound, whatever held the reading off: what it drew stood unread for that
    // long, however the changes after it followed one another.
    if (ms_between(u->at, at) > watch::MET_WITHIN_MS) unread = u->at;
    if (previous && ms_between(*previous, u->at) > watch::CHANGE_STEP_MS) unread = previous;
    previous = u->at;
  }
  p.unmet_changes.erase(p.unmet_changes.begin(), met_end);
  p.unmet.reset();
  if (!p.unmet_changes.empty()) p.unmet = p.unmet_changes.front().at;
  return unread;
}

}  // namespace

ScreenWatch::Shared::~Shared() {
  if (wake_fd >= 0) ::close(wake_fd);
}

namespace watch {

void ring(Shared const& shared) {
  uint64_t const one = 1;
  if (shared.wake_fd >= 0) (void)!::write(shared.wake_fd, &one, sizeof one);
}

void clear_rings(Shared const& shared) {
  uint64_t count = 0;
  if (shared.wake_fd >= 0) (void)!::read(shared.wake_fd, &count, sizeof count);
}

Watched* watched_of(Shared& shared, WindowId id) {
  auto const at = std::ranges::find_if(shared.windows, [&](Watched const& w) { return w.id == id; });
  return at == shared.windows.end() ? nullptr : &*at;
}

void take_look(Shared& shared, Watched& w, Look const& look) {
  ++w.looks;
  // The desktop stopped and continued since the look before: what stood meanwhile went unread.
  bool const continued = w.looked && look.continues != w.continues;
  // Where one damage object's reports covered the time since the look before, every change over
  // the parts meanwhile is known, with its time, and the rule of unread pictures below holds
  // however long the look took to come; otherwise the bounds do.
  bool const reported = look.reports != 0 && (!w.looked || look.reports == w.reports);
  bool const bounded = look.at && !look.late && (!w.looked || ms_between(w.latest, *look.at) <= GAP_BOUND_MS);
  bool const covered = look.at && !continued && (look.reports != 0 ? reported : bounded);
  // Which rule left the time since the look before uncovered, and by how much: the owner hears
  // only that the screen could not be checked, the figures tell the rules apart.
  WatchBreak uncovered_by = WatchBreak::Nothing;
  uint32_t uncovered_over_ms = 0;
  if (!look.at) {
    uncovered_by = WatchBreak::NoServerTime;
  } else if (continued) {
    uncovered_by = WatchBreak::Interrupted;
  } else if (look.reports != 0 ? !reported : !bounded) {
    if (look.reports != 0 || look.reports_broken) {
      uncovered_by = WatchBreak::ReportsLapsed;
    } else if (look.late) {
      uncovered_by = WatchBreak::LateAnswer;
      uncovered_over_ms = look.late_ms;
    } else {
      uncovered_by = WatchBreak::LooksApart;
      uncovered_over_ms = static_cast<uint32_t>(std::max(0, ms_between(w.latest, *look.at)));
    }
  }
  for (std::size_t i = 0; i < w.parts.size(); ++i) {
    Part& p = w.parts[i];
    Seen seen = i < look.parts.size() ? look.parts[i] : Seen::Unreadable;
    bool unmet = false;
    uint32_t unread_ms = 0;
    if (look.reading && look.at) {
      if (look.reports != 0) {
        std::optional<Time> const unread_from = meet_changes(p, *look.at);
        unmet = unread_from.has_value();
        if (unread_from) unread_ms = static_cast<uint32_t>(std::max(0, ms_between(*unread_from, *look.at)));
        // A press made before the picture began to stand unread saw only what readings saw.
        if (unread_from && p.running && reported && !continued) {
          p.cuts[p.cuts_next] = Part::Cut{p.since_at, *unread_from};
          p.cuts_next = (p.cuts_next + 1) % p.cuts.size();
        }
      } else if (p.unmet) {
        unmet = ms_between(*p.unmet, *look.at) > MET_WITHIN_MS;
        if (unmet) unread_ms = static_cast<uint32_t>(ms_between(*p.unmet, *look.at));
        p.unmet.reset();
        p.unmet_changes.clear();
        p.unmet_lost = false;
      }
    }
    // A part never yet found as drawn, shown a moment ago, may still show what stood there before
    // it: what is found there is not yet checked, and blames no program, nor a compositing
    // manager's fade (what stood there before may pass for our frame weakened). It has no run to
    // end.
    bool not_yet_checked = false;
    if ((seen == Seen::DrawnOver || seen == Seen::Faded) && !p.found_as_drawn &&
        platform::unix_ms(shared.clock) - p.set_ms < FRESH_FOR_MS) {
      seen = Seen::Unwatched;
      not_yet_checked = true;
    }
    if (seen == Seen::AsDrawn) p.found_as_drawn = true;
    p.now = seen;
    if (seen != Seen::AsDrawn) {
      // Pixels the server reports lost where the part lay off the screen until now came back
      // into view with our window: no window over it laid them bare.
      Seen const told = seen == Seen::Uncovered && p.seen_instead == Seen::OffScreen ? Seen::OffScreen : seen;
      end_run(p, told, not_yet_checked ? WatchBreak::NotYetChecked : WatchBreak::NoServerTime);
      p.seen_instead = told;
      p.seen_instead_ms = platform::unix_ms(shared.clock);
      continue;
    }
    if (p.running && (!covered || unmet)) {
      if (!covered)
        end_run(p, Seen::Unwatched, uncovered_by, uncovered_over_ms);
      else
        end_run(p, Seen::Unwatched, WatchBreak::ChangeMetLate, unread_ms);
    }
    if (!p.running && look.at) {
      p.running = true;
      p.since_at = *look.at;
    }
  }
  present_called_by_look(shared, w, Clock::now());
  // A change a reading left unmet (made in the reading's own millisecond, or reported after it)
  // calls for another reading at once: the next frame would otherwise leave it a picture that
  // stood unread. (A look that read nothing, as over a card off the screen, asks for none.)
  if (look.reading && look.at && std::ranges::any_of(w.parts, [](Part const& p) { return p.unmet.has_value(); }))
    shared.next_look = Clock::now();
  if (look.at) {
    w.looked = true;
    w.latest = *look.at;
    w.continues = look.continues;
    w.reports = look.reports;
    if (look.reading) {
      w.readings[w.readings_next] = *look.at;
      w.readings_next = (w.readings_next + 1) % w.readings.size();
      w.readings_count = std::min(w.readings_count + 1, w.readings.size());
    }
  }
}

}  // namespace watch

void screen_changed(Shared& shared, Time at, unsigned long window, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  for (Watched& w : shared.windows) {
    if (window != 0 && w.native != window) continue;
    for (Part& p : w.parts) {
      if (window != 0) {
        if (x1 <= p.area.x || p.area.x + p.area.width <= x0 || y1 <= p.area.y || p.area.y + p.area.height <= y0) continue;
      } else if (w.origin) {
        int64_t const left = w.origin->first + int64_t{p.area.x};
        int64_t const top = w.origin->second + int64_t{p.area.y};
        if (x1 <= left || left + p.area.width <= x0 || y1 <= top || top + p.area.height <= y0) continue;
      }
      take_change(p.changes, at);
      // Drawn into our window, a change shows only once the screen does (a compositing manager
      // paints it at its own next frame): it calls for a reading, but only the screen's changes
      // tell a picture that stood.
      bool const on_screen = window == 0;
      if (w.reports == 0) {
        // A change that came before a reading already made was met by it, if soon enough.
        if (auto const met = first_reading_after(w, at)) {
          if (ms_between(at, *met) > watch::MET_WITHIN_MS && p.running) {
            end_run(p, Seen::Unwatched, WatchBreak::ChangeMetLate, static_cast<uint32_t>(ms_between(at, *met)));
          }
          continue;
        }
      }
      note_unmet(p, at, on_screen);
      shared.next_look = Clock::now();
    }
  }
}

// A window another client made inside ours over a part covers it; one elsewhere in ours covers
// nothing the owner reads, and ends no run (else a program making and dropping a window in a corner
// of ours would keep every press refused, told as a window over the card). One whose place is not
// known ends every run, told as what it is: a program put a window into ours.
void window_inside_changed(Shared& shared, unsigned long window, std::optional<PixelRect> box) {
  for (Watched& w : shared.windows) {
    if (w.native != window) continue;
    bool met = false;
    for (Part& p : w.parts) {
      if (box && !meets(*box, p.area)) continue;
      met = true;
      if (p.running) end_run(p, box ? Seen::WindowOver : Seen::WindowInside);
    }
    if (met) shared.next_look = Clock::now();
  }
}

void watch_screen(Shell& shell, Window const& window, Surface const& surface, std::span<PixelRect const> areas,
                  uint64_t showing) {
  Shell::State& state = shell.state();
  std::vector<PixelRect> parts_now;
  Size const size = surface.size();
  for (PixelRect const& area : areas)
    if (auto clipped = clipped_to(area, size.width, size.height)) parts_now.push_back(*clipped);
  if (parts_now.empty() || !surface.sized()) {
    if (state.watch.shared) stop_watching_screen(state, window.id());
    return;
  }
  // The frame over the parts, for the thread to compare the screen with, and its rows' hashes.
  std::span<uint32_t const> const pixels = surface.pixels();
  auto const width = static_cast<std::size_t>(size.width);
  std::size_t pixels_in_parts = 0;
  std::size_t rows_in_parts = 0;
  for (PixelRect const& a : parts_now) {
    pixels_in_parts += static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    rows_in_parts += static_cast<std::size_t>(a.height);
  }
  // Copied a row at a time into room made once: this runs on the UI thread for every frame that
  // shows a card, and a frame presented again at once must not wait on it.
  auto frame = std::make_shared<std::vector<uint32_t>>(pixels_in_parts);
  auto rows = std::make_shared<std::vector<uint64_t>>();
  rows->reserve(rows_in_parts);
  uint32_t* into = frame->data();
  for (PixelRect const& a : parts_now)
    for (int32_t row = 0; row < a.height; ++row) {
      auto const line = pixels.subspan(static_cast<std::size_t>(a.y + row) * width + static_cast<std::size_t>(a.x),
                                       static_cast<std::size_t>(a.width));
      std::memcpy(into, line.data(), line.size_bytes());
      into += line.size();
      rows->push_back(row_hash(line));
    }
  auto const native = static_cast<::Window>(window.native_id());
  Shared& shared = shared_of(state);
  bool newly = false;
  {
    std::lock_guard lock(shared.mutex);
    newly = watch::watched_of(shared, window.id()) == nullptr;
  }
  // Our pointer is set, and the server has taken it, before the thread can first look at a window
  // newly watched: else that look finds SDL's pointer over the card and blames another program.
  if (newly) {
    show_own_pointer(state);
    if (NativeWindow const own = native_of(window.sdl()); own.display != nullptr) XSync(own.display, False);
  }
  {
    std::lock_guard lock(shared.mutex);
    Watched* w = watch::watched_of(shared, window.id());
    if (w == nullptr) {
      w = &shared.windows.emplace_back();
      w->id = window.id();
      shared.next_look = Clock::now();
    }
    w->native = native;
    bool const same_parts =
        std::ranges::equal(parts_now, w->parts, [](PixelRect const& a, Part const& p) { return a == p.area; });
    if (!same_parts || showing != w->showing) {
      // A part keeps its run where it lies within a part watched until now; one not watched until
      // now was never seen to show what we drew. The rows of earlier frames were kept for other
      // parts, or showed another item or request.
      std::vector<Part> parts;
      for (PixelRect const& a : parts_now) {
        Part part;
        part.area = a;
        part.set_ms = platform::unix_ms(shared.clock);
        for (Part const& old : w->parts)
          if (inside(a, old.area)) {
            part = old;
            part.area = a;
            break;
          }
        parts.push_back(part);
      }
      w->parts = std::move(parts);
      w->showing = showing;
      for (ScreenWatch::Recent& r : w->recent) r = {};
    }
    Clock::time_point const now = Clock::now();
    std::size_t const count = w->recent.size();
    // The frame shown until now may stay on the screen a moment longer, however long it stood.
    ScreenWatch::Recent& before = w->recent[(w->recent_next + count - 1) % count];
    if (before.replaced == Clock::time_point::max()) before.replaced = now;
    w->recent[(w->recent_next + count - ScreenWatch::RECENT_PICTURES) % count].pixels.reset();
    ScreenWatch::Recent& fresh = w->recent[w->recent_next];
    w->recent_next = (w->recent_next + 1) % count;
    fresh.replaced = Clock::time_point::max();
    fresh.rows = std::move(rows);
    fresh.pixels = frame;
    w->frame = std::move(frame);
    w->presented_at = now;
    ++w->version;
  }
  watch::ring(shared);
}

void stop_watching_screen(Shell::State& state, WindowId id) {
  if (!state.watch.shared) return;
  Shared& shared = *state.watch.shared;
  {
    std::lock_guard lock(shared.mutex);
    std::erase_if(shared.windows, [&](Watched const& w) { return w.id == id; });
  }
  watch::ring(shared);
}

void covers_changed_for(Shell::State& state, WindowId id) {
  if (!state.watch.shared) return;
  Shared& shared = *state.watch.shared;
  {
    std::lock_guard lock(shared.mutex);
    Watched* w = watch::watched_of(shared, id);
    if (w == nullptr) return;
    // What now lies over the parts is read at once (a window over ours is seen only in the pixels
    // it shows there, and its drawing is reported to no one).
    w->hidden_under_another = false;
    shared.next_look = Clock::now();
  }
  watch::ring(shared);
}

void focus_for_watch(Shell::State& state, bool ours, Time since) {
  if (!state.watch.shared) return;
  std::lock_guard lock(state.watch.shared->mutex);
  state.watch.shared->focus_ours = ours;
  state.watch.shared->focus_since = since;
}

void end_screen_watch(Shell::State& state) {
  if (!state.watch.shared) return;
  Shared& shared = *state.watch.shared;
  std::unique_lock lock(shared.mutex);
  shared.stop = true;
  watch::ring(shared);
  // The thread lets go of its connection before the display does; should it not answer, the
  // record stays with it.
  shared.answered.wait_for(lock, LOOK_ANSWER_WAIT, [&] { return shared.ended; });
}

void use_clock(Shell& shell, platform::Clock clock) {
  Shell::State& state = shell.state();
  state.watch.clock = clock;
  if (state.watch.shared) {
    std::lock_guard lock(state.watch.shared->mutex);
    state.watch.shared->clock = clock;
  }
}

namespace watch {

PartHistory part_history(Part const& p, Time when, bool reached, ServerHolds const& holds, ServerStalls const& stalls,
                         int64_t now_ms) {
  PartHistory history{0, p.broke, p.broke_by, p.broke_over_ms};
  bool stalled = false;
  if (!reached || (p.unmet && ms_between(*p.unmet, when) >= 0)) {
    history.why = Seen::Unwatched;  // no look reached the press, or a change before it went unread
    history.broke_by = !reached ? WatchBreak::NoLookNear : WatchBreak::ChangeUnmet;
    history.over_ms = !reached ? 0 : static_cast<uint32_t>(ms_between(*p.unmet, when));
  } else if (std::optional<Time> const since = run_at(p, when)) {
    // Up to the press's own time, never up to its judgement: a press is judged once the UI thread
    // reaches it and a look answers, and what the screen showed after it is not what the owner
    // pressed by.
    history.shown_ms = static_cast<uint32_t>(std::max(0, ms_between(*since, when)));
    Time counted_from = *since;
    // What the screen showed while another client held the server went unread: the run counts
    // from the hold's release.
    if (auto const from = counts_from(holds, p.changes, *since, when)) {
      auto const since_release = static_cast<uint32_t>(std::max(0, ms_between(*from, when)));
      if (since_release < history.shown_ms) {
        history.shown_ms = since_release;
        history.why = Seen::Unwatched;
        history.broke_by = WatchBreak::ServerHeld;
        history.over_ms = 0;
        counted_from = *from;
      }
    }
    // Time counts only where the server visibly ran: a press it stamped after a stall began, with
    // no look answered in time between, may have been made at any moment of the stall (a stopped
    // server reads the press only once continued), so the run counts only up to the stall's start.
    // What the screen showed during the stall needs no more: the reports of its changes, read
    // after it and before the press is judged, or the bounds where there are none, tell whether a
    // picture stood unread. A machine that paused everything a moment costs the owner nothing where
    // the card had stood its time before; a server stopped after a decoy went still refuses the
    // press stamped once it ran again.
    if (auto const cut = counts_within(stalls, counted_from, when)) {
      Time const from = ms_between(counted_from, cut->since) > 0 ? cut->since : counted_from;
      auto const counted = static_cast<uint32_t>(std::max(0, ms_between(from, cut->until.value_or(when))));
      if (counted < history.shown_ms) {
        history.shown_ms = counted;
        history.why = Seen::Unwatched;
        history.broke_by = cut->stall.why;
        history.over_ms = cut->stall.over_ms;
        stalled = true;
      }
    }
  }
  // What a look saw instead of the frame a moment ago says more than the looks that missed a
  // moment since; not more than a stall of the server that ended the time counted, which came
  // after it (the run it broke into began only after that look).
  if (history.why == Seen::Unwatched && !stalled && p.seen_instead != Seen::AsDrawn &&
      now_ms - p.seen_instead_ms < SEEN_TOLD_FOR_MS)
    history.why = p.seen_instead;
  if (history.why != Seen::Unwatched) {
    history.broke_by = WatchBreak::Nothing;
    history.over_ms = 0;
  }
  return history;
}

std::optional<Time> run_at(Part const& p, Time when) {
  if (p.running && ms_between(p.since_at, when) >= 0) return p.since_at;
  for (std::optional<Part::Cut> const& cut : p.cuts)
    if (cut && ms_between(cut->since_at, when) >= 0 && ms_between(when, cut->unread_from) > 0) return cut->since_at;
  return std::nullopt;
}

}  // namespace watch

ScreenHistory screen_history(Shell& shell, Window const& window, std::span<PixelRect const> areas,
                             std::optional<uint32_t> at) {
  Shell::State& state = shell.state();
  if (state.aux && !screen_readable(*state.aux, state.readback))
    return ScreenHistory{Seen::AsDrawn, UINT32_MAX, Seen::AsDrawn, 0, false};
  if (!state.watch.shared) return ScreenHistory{Seen::OffScreen, 0, Seen::OffScreen, 0, false};
  Shared& shared = *state.watch.shared;
  std::lock_guard lock(shared.mutex);

  Watched const* w = watch::watched_of(shared, window.id());
  if (w == nullptr) return ScreenHistory{Seen::OffScreen, 0, Seen::OffScreen, 0, false};
  ScreenHistory history{Seen::AsDrawn, UINT32_MAX, Seen::AsDrawn, w->looks, true};
  Time const when = at.value_or(w->latest);
  // A press later than the latest look by more than the bound came while nobody looked.
  bool const reached = w->looked && ms_between(w->latest, when) <= watch::GAP_BOUND_MS;
  int64_t const now_ms = platform::unix_ms(shared.clock);
  // Another client's hold of the server, as the recording of its requests shows it.
  take_record_replies(state.origins);
  ServerHolds const& holds = state.origins.record.holds;
  bool any = false;
  for (Part const& p : w->parts) {
    if (!areas.empty() && !std::ranges::any_of(areas, [&](PixelRect const& a) { return meets(a, p.area); })) continue;
    any = true;
    if (p.now != Seen::AsDrawn && history.now == Seen::AsDrawn) history.now = p.now;
    watch::PartHistory const part = watch::part_history(p, when, reached, holds, shared.stalls, now_ms);
    if (part.shown_ms < history.shown_ms) {
      history.shown_ms = part.shown_ms;
      history.last_other = part.why;
      history.broke_by = part.broke_by;
      // How far the press lay past the latest look.
      history.over_ms = part.broke_by == WatchBreak::NoLookNear && w->looked
                            ? static_cast<uint32_t>(std::max(0, ms_between(w->latest, when)))
                            : part.over_ms;
    }
  }
  if (!any) return ScreenHistory{Seen::OffScreen, 0, Seen::OffScreen, w->looks, false};
  if (history.now != Seen::AsDrawn) history.shown_ms = 0;
  return history;
}

Seen screen_seen(Shell& shell, Window const& window, Surface& surface, std::span<PixelRect const> areas) {
  Shell::State& state = shell.state();
  if (!state.aux || window.native_id() == 0 || !surface.sized()) return Seen::Unreadable;
  x11::Connection& c = *state.aux;
  ScreenReadback& readback = state.readback;
  if (!screen_readable(c, readback)) {
    if (!readback.told) {
      readback.told = true;
      std::fprintf(stderr,
                   "kelvane: this display does not let Kelvane read the screen back (as rootless XWayland), so it "
                   "cannot see a program drawing over its window; its other checks still guard the buttons that "
                   "approve, pair and copy.\n");
    }
    return Seen::AsDrawn;
  }
  // Whether our window is the one in use, as the server had it at the press: a compositing
  // manager's fade of a window not in use is no program's picture.
  origins_caught_up(state);
  Size const size = surface.size();
  std::vector<PixelRect> in_frame;
  for (PixelRect const& a : areas)
    if (auto clipped = clipped_to(a, size.width, size.height)) in_frame.push_back(*clipped);
  for (PixelRect const& a : in_frame)
    if (shaped_by_another(shell, window, a)) return Seen::DrawnOver;
  if (changed_by_another(state, static_cast<::Window>(window.native_id()))) return Seen::WindowChanged;
  if (state.watch.shared) {
    Shared& shared = *state.watch.shared;
    std::unique_lock lock(shared.mutex);
    Watched const* w = watch::watched_of(shared, window.id());
    // Every area the press reads lies within the watched parts (none given: all of them): the
    // thread looks at every part now, and the answer is what it found over the parts the press
    // reads. The look begins after the press was handled, so every change the server reported
    // before the press has reached the watch by then.
    bool const within = w != nullptr && std::ranges::all_of(in_frame, [&](PixelRect const& a) {
      return std::ranges::any_of(w->parts, [&](Part const& p) { return inside(a, p.area); });
    });
    if (within && !shared.ended) {
      uint64_t const mine = ++shared.asked;
      watch::ring(shared);
      bool const answered = shared.answered.wait_for(lock, LOOK_ANSWER_WAIT, [&] {
        return shared.answered_up_to >= mine || shared.ended;
      });
      w = watch::watched_of(shared, window.id());
      if (!answered || w == nullptr || shared.answered_up_to < mine) return Seen::Unreadable;
      for (Part const& p : w->parts)
        if (p.now != Seen::AsDrawn &&
            (in_frame.empty() || std::ranges::any_of(in_frame, [&](PixelRect const& a) { return meets(a, p.area); })))
          return p.now;
      return Seen::AsDrawn;
    }
  }
  if (in_frame.empty()) return Seen::Unreadable;
  return read_unwatched(state, window, surface, in_frame);
}

}  // namespace kelvane::platform::shell
