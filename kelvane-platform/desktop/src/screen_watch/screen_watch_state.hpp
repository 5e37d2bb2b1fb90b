// What the screen watch keeps (screen_watch.cpp and the rest of its family): the record the UI
// thread and the watch thread share, what only the watch thread touches, and the calls between
// them and the shell. Internal to the desktop shell.
#pragma once
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/platform/x11.hpp"
#include "inside_windows.hpp"
#include "run_interruptions_state.hpp"
#include "screen_pointer.hpp"

namespace kelvane::platform::shell {

// Whether the screen can be read back (screen_readback.cpp): found once per display.
struct ScreenReadback {
  enum class State : uint8_t { Unknown, Readable, Unreadable };
  State state = State::Unknown;
  bool told = false;  // standard error has heard that it cannot
};
// The parts of our windows the screen is watched over while they hold controls only the owner may
// press, and what the looks at them found (screen_watch.cpp). A thread of the shell's own looks at
// the screen, on a connection of its own (WatchConnection), so that the desktop's own work on the
// UI thread (drawing a frame, a vault operation) never leaves the time uncovered; only a process
// that is stopped, or that the machine does not run, does. The UI thread hands it the parts and
// the frame presented over them, and asks it for a look at each press; both sides meet in
// `Shared`, under its mutex.
struct ScreenWatch {
  using Clock = std::chrono::steady_clock;
  // A frame presented before, as the screen may still show it where a compositing manager has not
  // painted the newest yet: its rows' hashes, and for the newest few its pixels too, which the
  // compositing manager may show dimmed or in a step of a fade. It may stand on the screen until a
  // moment after a newer one replaced it, however long ago it was itself presented.
  struct Recent {
    Clock::time_point replaced = Clock::time_point::max();  // max: it is the frame presented last
    std::shared_ptr<std::vector<uint64_t> const> rows;  // each part's rows, part after part
    std::shared_ptr<std::vector<uint32_t> const> pixels;  // each part's pixels, part after part
  };
  // How many of the recent frames keep their pixels (a tall card at 200 % is ten megabytes).
  static constexpr std::size_t RECENT_PICTURES = 6;
  // One part (a card the owner reads controls by) and how the screen has shown it. A run is the
  // looks since `since` that all found the part as drawn, each near enough to the one before, with
  // every change the server reported over it met by a reading of its pixels soon enough.
  struct Part {
    PixelRect area;  // within the frame
    bool running = false;
    Time since_at = 0;  // the run's start by the server's clock
    Seen now = Seen::AsDrawn;    // what the latest look found
    Seen broke = Seen::AsDrawn;  // what ended the run before this one (AsDrawn when nothing has)
    // Where the looks did not cover the time there, which rule ended it, and how far past its bound.
    WatchBreak broke_by = WatchBreak::Nothing;
    uint32_t broke_over_ms = 0;
    // What a look last found in place of the frame, and when (the watch's clock): the owner hears
    // of it rather than of looks that did not cover a moment since.
    Seen seen_instead = Seen::AsDrawn;
    int64_t seen_instead_ms = 0;
    std::optional<Time> unmet;   // the earliest reported change over the part no reading has met yet
    // The changes over the part no reading has met yet, by the server's time, and whether each
    // was one of the screen's (the other kind was drawn into our window, and shows only once the
    // screen does); `unmet_lost` where more came than are kept.
    struct Unmet {
      Time at = 0;
      bool on_screen = false;
    };
    std::vector<Unmet> unmet_changes;
    bool unmet_lost = false;
    // The runs that pictures left unread ended: from when each counted, and the server's time the
    // picture began to stand unread. A press before then saw nothing the readings did not, however
    // many runs ended after it before the look that answers it came (on a busy machine the owner's
    // own click brings frames, and a compositing manager's paints, that end one after another).
    struct Cut {
      Time since_at = 0;
      Time unread_from = 0;
    };
    std::array<std::optional<Cut>, 8> cuts{};
    std::size_t cuts_next = 0;  // the oldest is overwritten first
    ChangeTimes changes;         // the latest reported changes over the part
    int64_t set_ms = 0;           // when the part was first watched where it lies (the watch's clock)
    bool found_as_drawn = false;  // a look has found it as drawn since
  };
  struct Watched {
    WindowId id = 0;
    ::Window native = None;
    std::vector<Part> parts;
    uint64_t showing = 0;  // what the parts show (the item or request), as the desktop names it
    // The frame presented last, over the parts: their pixels, part after part, and when.
    std::shared_ptr<std::vector<uint32_t> const> frame;
    Clock::time_point presented_at{};
    std::array<Recent, 32> recent{};
    std::size_t recent_next = 0;
    uint64_t version = 0;  // changes with the parts and the frame: a look at an older one is not taken
    // Where the window stood on the screen at the latest reading; known once read.
    std::optional<std::pair<int, int>> origin;
    uint64_t looks = 0;   // how many looks the watch of this window has made
    bool looked = false;  // `latest` means something
    Time latest = 0;      // the server's time at the latest look
    uint64_t continues = 0;  // the desktop's interruptions counted at the latest look
    uint64_t reports = 0;    // the damage object the latest look rested on (0: none)
    // The server's times of the latest readings of the pixels, oldest overwritten first: a change
    // reported late is met by the first reading after it.
    std::array<Time, 16> readings{};
    std::size_t readings_next = 0;
    std::size_t readings_count = 0;
    // Another window lay over the whole of every part at the latest reading: nothing is read until
    // the windows over ours change.
    bool hidden_under_another = false;
    // The frame (version) that was current when the server last reported part of the window lost
    // (uncovered and not yet drawn again); none since a frame presented after that.
    std::optional<uint64_t> exposed_version;
    // The server reported a drawing into the window that was none of ours, or a look found a
    // part showing pixels that are no frame of ours with no window over it: what a program drew
    // into our window stands until our frame changes, so the desktop presents the frame again at
    // once, as after a lost present (present_again.cpp). Asked once for each frame; while the
    // frame presented again does not take the picture away (one drawn over the screen, or drawn
    // anew each time), asked again only after a wait that doubles each time, and the wait is set
    // back only once nothing has called for it for the longest wait.
    bool present_owed = false;
    std::optional<uint64_t> present_asked_for;  // the frame (version) it was last asked for
    Clock::time_point present_asked_at{};
    Clock::duration present_wait{};
    Clock::time_point present_called_at{};  // when something last called for it, or a part was not as drawn
    // The drawings into the window: the requests the presenter sent into it (counted before they
    // go out), those of them the server has answered, and the drawings the server reported, each
    // once however many rectangles it drew. More reported than sent are another program's.
    uint64_t drawings_ours = 0;
    uint64_t drawings_ours_done = 0;
    uint64_t drawings_reported = 0;
  };
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;  // a look a press asked for was made
    std::vector<Watched> windows;      // guarded by mutex, as is everything below
    Clock::time_point next_look{};
    platform::Clock clock = platform::system_clock();
    // Whether one of our windows has the keyboard, and since when (the server's time): a desktop
    // fades only a window not in use.
    bool focus_ours = false;
    Time focus_since = 0;
    uint64_t asked = 0;     // looks asked for by presses
    uint64_t answered_up_to = 0;
    ServerStalls stalls;    // the looks the server took up late
    bool stop = false;
    bool ended = false;     // the thread has let go of everything
    // An eventfd rung for the thread: a look is asked for, the parts changed, stop (-1: none could
    // be had, and the thread looks for news often instead).
    int wake_fd = -1;
    // Kelvane's own pointer (the UI thread's, from OwnPointer): the watch sets it again on our
    // windows where another program set its own, and takes only its picture as ours.
    ::Cursor own_cursor = None;
    std::shared_ptr<PointerPicture const> own_picture;
    // Where the thread posts a window's frame to be presented again (refused once the loop ended).
    std::shared_ptr<EventProxy::Shared> proxy;
    uint32_t repaint_event_type = 0;
    ~Shared();
  };
  std::shared_ptr<Shared> shared;  // none until a window is first watched
  OwnPointer pointer;
  // The clock the history is told in, until the shared record is made.
  platform::Clock clock = platform::system_clock();
  // The SYNC counter of the server's time on the aux connection, for a reading made there (of a
  // window not watched); found at the first (none where the server has no SYNC).
  std::optional<std::optional<uint32_t>> aux_servertime;
};

// What the latest reading found over a part that a desktop showed dimmed: the factor it darkens
// the card by (screen_sum / drawn_sum), and for each row the screen's pixels and the row of the
// frame of ours they were found to show, whole or darkened by that factor. The next reading checks
// again only the rows whose pixels changed on the screen, or whose frame is no longer one the
// screen may show; the rest still show what was found.
struct DimmedBefore {
  PixelRect area;
  int64_t screen_sum = 0;
  int64_t drawn_sum = 0;  // 0: nothing was found dimmed yet
  std::vector<uint32_t> screen;
  std::vector<uint32_t> drawn;
};

// What only the watch thread touches: its own connection to the server, where it reads the screen
// back and hears of its changes (the DAMAGE extension: screen_damage.cpp).
struct WatchConnection {
  std::unique_ptr<x11::Connection> x;
  ScreenReadback readback;
  int damage_event_base = -1;  // -1 until asked
  bool damage_missing = false;  // the server has no DAMAGE, or it could not be set up
  unsigned long damage = 0;     // ours, over the root, while a window is watched; 0 when none
  // How many damage objects over the root this thread has made: a look rests on the reports of
  // the one made last, and two looks on different ones have time between them no report covers.
  uint64_t damage_made = 0;
  // The SYNC counter of the server's time; found at the first look (none where there is no SYNC).
  std::optional<std::optional<uint32_t>> servertime;
  uint64_t jitter = 0;  // the state of the generator of the times between looks
  // The least difference seen between the server's time at a look and our clock when it was
  // asked, and when it was last lowered: how soon the server takes up a look at best.
  std::optional<int32_t> quickest;
  std::chrono::steady_clock::time_point quickest_at{};
  // When the thread last asked the server's time (our clock), the time the server said, and how
  // long the thread has waited since for its next look to be due: the rest of the time until it
  // asks again, it waited on the server's answers or did its own work.
  std::optional<std::chrono::steady_clock::time_point> last_asked;
  Time last_answer = 0;
  std::chrono::steady_clock::duration waited{};
  bool stall_unresolved = false;  // a stall was kept, and no look was answered in time since
  // Our windows whose lost pixels the server reports to this connection (Expose), and those it
  // reported lost since the watch last took the news.
  std::vector<unsigned long> exposure_selected;
  std::vector<unsigned long> exposed;
  // Our damage object over each watched window's own pixels (window, damage).
  std::vector<std::pair<unsigned long, unsigned long>> window_damage;
  // The windows other clients made inside a watched one (inside_windows.cpp).
  InsideWindows inside;
  // The watched windows whose damage object was made since the thread last took them: the
  // server reports the window as it stands when the object is made, a drawing of no program's.
  std::vector<unsigned long> window_damage_made;
  // Those whose damage object another client destroyed (any client may): what was drawn into them
  // meanwhile went unreported.
  std::vector<unsigned long> window_damage_lost;
  // Our windows whose opacity this connection asked for (window_opacity.cpp): whether they are
  // still watched, and how many of the reports of the property's changes yet to come are of our
  // own writes (every write is reported, the same value written again too).
  struct OpacityAsked {
    unsigned long window = 0;
    bool watched = false;
    uint32_t own_pending = 0;
  };
  std::vector<OpacityAsked> opacity;
  PointerWatch pointer;  // the pointers' pictures (screen_pointer.cpp)
  // What the latest readings found dimmed, for each watched window's parts.
  struct KeptDimmed {
    WindowId id = 0;
    DimmedBefore before;
  };
  std::vector<KeptDimmed> dimmed;
};

// Kelvane's own pointer on our windows from the first watched one on (screen_pointer.cpp); the
// shared record learns our pointer's picture. It stays when nothing is watched any more: SDL's
// default picture in between would be one the watch never read, shown and gone, which it must
// count as another program's over whatever it watches next.
void show_own_pointer(Shell::State& state);
// SDL sets its default pointer, which is none, on all its windows whenever the pointer leaves
// them: coming back, the pointer would show the picture of what lies below (the desktop's, from
// the owner's cursor theme) over the card until SDL set ours again. Ours is set again on our
// windows at each of SDL's reports that the pointer left one, after SDL let go of it.
void keep_own_pointer(Shell::State& state);
// The watch thread's side: the server reports each change of a pointer's picture while a window
// is watched; `take_pointer_event` takes one of those reports (true when the event was one);
// `foreign_pointers` answers the pictures other than ours shown since the last check, and sets our
// pointer again on the watched windows where another was shown; `pointers_seen` (with the mutex
// held, after the looks were taken) ends the runs of the parts such a picture reached into.
void start_pointer_reports(WatchConnection& c, bool watching);
bool take_pointer_event(WatchConnection& c, XEvent const& event);
std::vector<ForeignPointer> foreign_pointers(WatchConnection& c, ScreenWatch::Shared& shared);
void pointers_seen(ScreenWatch::Shared& shared, std::span<ForeignPointer const> foreign);

// The screen watch (screen_watch.cpp): a window's watch let go when it closes, the news that
// the windows over one of ours changed (one that lay over all of its parts may be gone), and the
// keyboard's focus (input_origin.cpp tells it); the thread let go when the shell closes.
void stop_watching_screen(Shell::State& state, WindowId id);
void covers_changed_for(Shell::State& state, WindowId id);
void focus_for_watch(Shell::State& state, bool ours, Time since);
void end_screen_watch(Shell::State& state);
// A change of the screen the server reported at `at` over the box (the root's coordinates): each
// part it meets must be met by a reading soon after. With the shared mutex held.
// `window` names the watched window whose own pixels changed (the box in its coordinates), or is 0
// for the screen's (the root's coordinates).
void screen_changed(ScreenWatch::Shared& shared, Time at, unsigned long window, int64_t x0, int64_t y0, int64_t x1,
                    int64_t y1);
// A window inside a watched one came, went or changed where it takes `box` (the watched window's
// coordinates, border included): what it shows over the parts it meets is no drawing of ours, and
// is read at once; it meets no other. None: where it lies is not known, and every part counts as
// met. With the shared mutex held.
void window_inside_changed(ScreenWatch::Shared& shared, unsigned long window, std::optional<PixelRect> box);

// Kelvane's own drawings into its windows and another program's (present_again.cpp). The presenter
// counts its requests into a window before they go out (`drawing_into`), and once the server has
// answered them (`drawn_into`); the server reports every drawing into a watched window to the
// watch thread, each once whatever it drew, and one more than ours is another program's, which
// has the frame presented again. With the shared mutex held, the thread's functions.
void drawing_into(Shell::State& state, unsigned long window, uint32_t requests);
void drawn_into(Shell::State& state, unsigned long window);
namespace watch {
// The last rectangle of a drawing into a watched window was reported, at the watch's `now`.
void drawing_reported(ScreenWatch::Shared& shared, unsigned long window, ScreenWatch::Clock::time_point now);
// Each watched window's drawings of ours the server had answered, taken at a moment of the
// thread's: a damage object made after it reports none of them, and once a round trip asked later
// still is answered and the events that came before its answer are taken, the reports of all of
// them have come, and any not come drew nothing (caught up at once, in that same round).
using DrawingsDone = std::vector<std::pair<WindowId, uint64_t>>;
DrawingsDone drawings_done(ScreenWatch::Shared const& shared);
void drawings_caught_up(ScreenWatch::Shared& shared, DrawingsDone const& done);
// The window's damage object was made, after `done` was taken: its first report is of the window as
// it stands.
void damage_made_over(ScreenWatch::Shared& shared, unsigned long window, DrawingsDone const& done);
// The window's drawings went unreported for a while (its damage object was destroyed, or the
// thread's connection lost): whatever was drawn meanwhile calls for the frame again.
void drawings_unreported(ScreenWatch::Shared& shared, unsigned long window, ScreenWatch::Clock::time_point now);
// What a look found calls for the frame again (a part drawn over), or holds back setting the wait
// back (a part not as drawn).
void present_called_by_look(ScreenWatch::Shared& shared, ScreenWatch::Watched& w, ScreenWatch::Clock::time_point now);
// Whether the window's frame is to be presented again now: called for, not asked for this frame
// yet, and the wait since the last time over.
bool ask_present_again(ScreenWatch::Watched& w, ScreenWatch::Clock::time_point now);
}  // namespace watch

// The reports of the screen's changes on the watch thread's connection (screen_damage.cpp):
// started while a window is watched and stopped when none is. A look through them is a round trip
// after which every change the server made before it has been handed to `changed`; it answers the
// server's time then, or none when the reports can no longer be trusted (our damage object was
// destroyed by another client, or the answer did not come), after which they are started anew.
// Between looks the changes that arrive are taken the same way.
bool start_damage_reports(WatchConnection& c);
void stop_damage_reports(WatchConnection& c);
bool damage_reported(WatchConnection const& c);
// Which damage object the reports come from now (each one made counts anew), or 0 when none does.
uint64_t reports_in_use(WatchConnection const& c);
struct QuietLook {
  Time at = 0;
  std::chrono::steady_clock::time_point asked{};  // when the round trip was asked
};
// A change reported: at the server's time `at`, over the box, in the coordinates of `window` (a
// watched window of ours; 0: the root), or (`inside`) a window inside a watched one changed where
// it takes the box (none: not known).
struct ChangeSeen {
  std::function<void(Time at, unsigned long window, int64_t x0, int64_t y0, int64_t x1, int64_t y1)> drawn;
  std::function<void(unsigned long window, std::optional<PixelRect> box)> inside;
  // A watched window's _NET_WM_WINDOW_OPACITY was written or deleted, `writes` times since the
  // last report of it.
  std::function<void(unsigned long window, uint32_t writes)> opacity;
  // The last rectangle of one drawing into a watched window (a request draws one or more).
  std::function<void(unsigned long window)> drawing_ended;
};
// The watched windows the reports cover besides the screen: each one's own pixels, which another
// client may draw into (no report over the root says so), and the windows any client makes inside
// it. Made for windows newly watched, let go for those no longer watched.
void report_windows(WatchConnection& c, std::span<unsigned long const> windows);
// Our watched windows ask the compositing manager to show them opaque, as long as they are
// watched (window_opacity.cpp): the watch thread writes the property on each window newly watched,
// after selecting the reports of its changes, and deletes it from each window no longer watched,
// counting its own writes. `opacity_written` takes the reports of a window's writes: any of
// another program, whatever the value, starts the parts' runs over and is told as a program's
// (made see-through where a compositing manager runs and the value lets what lies under the card
// show, changed otherwise), and a value not ours is set back. With the shared mutex not held.
void opacity_for_watched(WatchConnection& c, std::span<unsigned long const> watched);
void opacity_written(WatchConnection& c, ScreenWatch::Shared& shared, unsigned long window, uint32_t writes);
void let_opacity_go(WatchConnection& c);
std::optional<QuietLook> look_through_reports(WatchConnection& c, ChangeSeen const& changed);
void take_reported_changes(WatchConnection& c, ChangeSeen const& changed);

// The screen read back (screen_readback.cpp), for the watch and for a press: the root's pixels
// over each area of the window's frame (its origin on the screen at left, top), taken under one
// grab of the server, each compared with the surface's pixels and, row by row, with the hashes of
// frames presented a moment before (`recent`, whose rows are those of `areas` one after another).
// Dimmed when every row shows that frame or a recent one whose pixels are kept, whole or made
// darker by one factor for the card, and nothing else; DifferentFaded when it shows such frames
// weakened row by row with something else through them;
// Failed when the display could not be read. `at` is the server's time right after the pixels
// were taken (none where the server has no SYNC), `asked` when the reading was asked.
enum class Comparison : uint8_t { Same, Dimmed, Different, DifferentFaded, Failed };
struct Reading {
  std::vector<Comparison> parts;
  std::optional<Time> at;
  std::chrono::steady_clock::time_point asked{};
};
// One area to read and the frame's pixels over it: its first row, and how far apart rows lie;
// where the watch keeps what a reading of it found dimmed, that too.
struct PartFrame {
  PixelRect area;
  uint32_t const* pixels = nullptr;
  std::size_t stride = 0;  // in pixels
  DimmedBefore* dimmed_before = nullptr;
};
Reading read_parts(x11::Connection& c, std::span<PartFrame const> parts, int left, int top,
                   std::span<ScreenWatch::Recent const> recent, std::optional<uint32_t> servertime);
// What the owner is told a comparison over an area of our window found: where the frame is not on
// the screen, another window over the area explains it, else a fade where a
// compositing manager could be fading our window (one runs, and our window is not in use, or has
// been only a moment before `at`), else a program's drawing.
Seen judged(x11::Connection& c, ::Window ours, PixelRect area, Comparison comparison, bool focus_ours,
            Time focus_since, Time at);
// Whether the display's root can be read back in our frames' layout (found once).
bool screen_readable(x11::Connection& c, ScreenReadback& r);
// The hash of one row of pixels, as the watch keeps it for frames presented a moment ago.
uint64_t row_hash(std::span<uint32_t const> row);
// The part of the area inside a box of width x height from the origin; none when nothing of it is.
inline std::optional<PixelRect> clipped_to(PixelRect area, int32_t width, int32_t height) {
  int32_t const x0 = std::clamp(area.x, 0, width);
  int32_t const y0 = std::clamp(area.y, 0, height);
  int32_t const x1 = std::clamp(area.x + area.width, 0, width);
  int32_t const y1 = std::clamp(area.y + area.height, 0, height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace kelvane::platform::shell
