// What the shell keeps between calls, on the UI thread. Internal to the desktop shell.
#pragma once
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/presenter.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/platform/clock.hpp"
#include "kelvane/platform/x11.hpp"
#include "private_image.hpp"
#include "screen_watch/record_stream.hpp"
#include "screen_watch/screen_pointer.hpp"

struct xcb_connection_t;

namespace kelvane::platform::shell {

struct EventProxy::Shared {
  std::mutex mutex;
  bool ended = false;           // guarded by mutex
  uint32_t user_event_type = 0;
};

// The desktop's settings as the aux connection watches them: the resource database on the
// root window (scale) and the XSETTINGS manager's window (theme).
struct SettingsWatch {
  Atom resource_manager = None;
  Atom xsettings_selection = None;
  Atom xsettings_property = None;
  Atom manager = None;
  ::Window xsettings_owner = None;
  std::chrono::steady_clock::time_point last_check{};
};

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

// Another client's hold of the server (GrabServer) as the recording shows it: while one is held
// our readings wait, and what the screen showed meanwhile went unread (run_interruptions.cpp).
struct ServerHolds {
  std::optional<unsigned long> holder;  // the client holding it now, by its resource base
  Time since = 0;
  std::optional<Time> released;  // the latest release of a hold not ours (or of one we missed)
  // The latest holds that ended, by the server's time; `unseen` where the recording started anew
  // and a hold may have gone unseen before it.
  struct Hold {
    Time since = 0;
    Time released = 0;
    bool unseen = false;
  };
  std::array<Hold, 64> ended{};
  std::size_t ended_count = 0;
};

// The times the server visibly did not run, as the screen watch's looks show them: each look the
// server took up later than the bound after it was asked (the server stopped, or held up), from
// the server's time it would have taken the look up at once to the server's time of its answer,
// oldest overwritten first. An event the server stamped meanwhile may have been made long before
// its stamp: a press a stopped server reads only once it is continued is stamped then.
struct ServerStalls {
  struct Stall {
    Time from = 0;
    Time to = 0;
  };
  std::array<Stall, 16> latest{};
  std::size_t count = 0;
};

// The server's times of the latest changes reported over a part of a watched window, met by a
// reading or not: whether one came while another client held the server.
struct ChangeTimes {
  std::array<Time, 32> at{};
  std::size_t count = 0;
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

// Who made each press in the normal windows, from XInput 2 device events on a connection of our
// own (input_origin.cpp). The selection names the slave devices one by one: a selection for all
// devices would take the core events SDL2 reads away from its connection.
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
  bool pointer_way_unseen = false;  // not the person's, and no program's move seen either
  // Not the person's because the recording started anew since (what came before went unseen),
  // and no program's move the recording showed is what put it there.
  bool pointer_way_unchecked = false;
  // Keys: every modifier held with the key went down by the person while our window had the
  // keyboard focus, and for how long the window had held it when the key went down.
  bool modifiers_pressed_here = false;
  uint32_t focus_held_ms = 0;
  std::optional<Time> time;  // the server's time of the raw press or key
};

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

struct PopupState {
  WindowId id = 0;
  uint64_t native_id = 0;
  Size size;
  bool open = false;
};

// The boxes of the other programs' top-level windows as their structure events last gave them
// (window_cover.cpp), and, for each of our windows, the windows that lay over its watched part
// when last looked, so a change of them is told from a restack of our own window manager's frame.
struct OtherWindows {
  struct Known {
    ::Window window = None;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool mapped = false;
    bool shown_meanwhile = false;  // mapped since the covers were last settled (it may be gone again)
  };
  // One window over ours and the part of the watched box it covers.
  struct Over {
    ::Window window = None;
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(Over const&, Over const&) = default;
  };
  struct Covers {
    WindowId id = 0;
    std::vector<Over> over;  // sorted by window
    PixelRect box;           // the watched part they were found over, in the root's coordinates
  };
  std::vector<Known> known;
  std::vector<Covers> covers;
  bool unsettled = false;  // a structure event came since the covers were last settled
};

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
    // windows where another program set its own, and takes only its pictures as ours.
    ::Cursor own_cursor = None;
    std::shared_ptr<std::vector<PointerPicture> const> own_pictures;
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
  // Our windows whose lost pixels the server reports to this connection (Expose), and those it
  // reported lost since the watch last took the news.
  std::vector<unsigned long> exposure_selected;
  std::vector<unsigned long> exposed;
  // Our damage object over each watched window's own pixels (window, damage).
  std::vector<std::pair<unsigned long, unsigned long>> window_damage;
  // The windows other clients made inside a watched one, and the box each takes there with its
  // border (the watched window's coordinates), as their structure events gave it; none where no
  // event said (one put into ours from elsewhere comes with its place, not its size).
  struct InsideWindow {
    unsigned long parent = 0;
    unsigned long window = 0;
    std::optional<PixelRect> box;
  };
  std::vector<InsideWindow> inside;
  // The watched windows whose damage object was made since the thread last took them: the
  // server reports the window as it stands when the object is made, a drawing of no program's.
  std::vector<unsigned long> window_damage_made;
  // Those whose damage object another client destroyed (any client may): what was drawn into them
  // meanwhile went unreported.
  std::vector<unsigned long> window_damage_lost;
  // Each watched window's drawings of ours the server had answered at the round before (window,
  // count): caught up after this round's round trip.
  std::vector<std::pair<WindowId, uint64_t>> drawings_answered_before;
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
// shared record learns our pointer's pictures. It stays when nothing is watched any more: SDL's
// default picture in between would be one the watch never read, shown and gone, which it must
// count as another program's over whatever it watches next.
void show_own_pointer(Shell::State& state);
// The watch thread's side: the server reports each change of a pointer's picture while a window
// is watched; `take_pointer_event` takes one of those reports (true when the event was one);
// `foreign_pointers` answers the pictures other than ours shown since the last check, and sets our
// pointer again on the watched windows where another was shown; `pointers_seen` (with the mutex
// held, after the looks were taken) ends the runs of the parts such a picture reached into.
void start_pointer_reports(WatchConnection& c, bool watching);
bool take_pointer_event(WatchConnection& c, XEvent const& event);
std::vector<ForeignPointer> foreign_pointers(WatchConnection& c, ScreenWatch::Shared& shared);
void pointers_seen(ScreenWatch::Shared& shared, std::span<ForeignPointer const> foreign);

// The SHAPE extension, when the server has it (window_shape.cpp).
struct ShapeWatch {
  bool present = false;
  bool input = false;  // input shapes too (SHAPE 1.1)
  int event_base = 0;
};

struct Shell::State {
  std::unique_ptr<x11::Connection> aux;  // queries about other programs' windows; settings
  double scale = 1.0;
  bool dark = false;
  SettingsWatch settings;
  std::shared_ptr<EventProxy::Shared> proxy;
  uint32_t repaint_event_type = 0;
  std::deque<Event> pending;            // translated, not yet handed out
  std::vector<WindowId> windows;        // normal and bar windows, told of scale and theme changes
  std::vector<WindowId> repaint_asked;  // a RepaintRequest of each is in SDL's queue
  std::vector<PopupState> popups;
  InputOriginWatch origins;
  OtherWindows others;
  ScreenReadback readback;
  ScreenWatch watch;
  ShapeWatch shapes;
  // Whether the aux connection's server takes memory by descriptor (private_image.hpp), once
  // a surface has asked.
  std::optional<bool> memory_by_descriptor;
};

// Whether another client changed our window itself (window_shape.cpp): set a border on it (set
// back here), or holds it in a window of its own that is not the window manager's. True when the
// server could not say.
bool changed_by_another(Shell::State& state, ::Window ours);

// A structure event of the root's children, read on the aux connection: keeps the other windows'
// boxes (window_cover.cpp).
void take_structure_event(Shell::State& state, XEvent const& event);
// After the structure events of a batch: for each of our windows whose covers changed, queues
// one CoverChanged saying how.
void settle_covers(Shell::State& state);
// The part of our window the covers are kept over: its watched areas' box, else the whole window,
// in the window's pixels; none while the window is not shown.
std::optional<PixelRect> watched_box(Shell::State const& state, WindowId id, Size window_size);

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
// still is answered, the reports of all of them have come, and any not come drew nothing. (Xlib
// hands on the events an answer of XCB's came behind only once its own requests are answered, so
// the thread takes them a round later.)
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

// The SYNC extension's counter of the server's time (server_time.cpp): found once per connection,
// none where the server has no SYNC; and its value asked in the same round as other requests.
std::optional<uint32_t> servertime_counter(xcb_connection_t* connection);
uint32_t ask_server_time(xcb_connection_t* connection, uint32_t counter);  // the request's sequence
std::optional<Time> server_time_answer(xcb_connection_t* connection, uint32_t sequence);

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

// Queues one CoverChanged for the window, unless one waits already.
void queue_cover_changed(Shell::State& state, WindowId id, CoverChange how);
// Whether another window is drawn over part of the area of our window (its pixels), by the
// server's stacking order; true also when the server could not say. And whether one window
// above ours lies over the whole of every area.
bool window_over(x11::Connection& c, ::Window ours, PixelRect area);
bool wholly_under_another(x11::Connection& c, ::Window ours, std::span<PixelRect const> areas);

// The SHAPE extension on the aux connection (window_shape.cpp): looked for at the start, each of
// our windows watched for shapes set on it, and a ShapeNotify about one of them queued as
// CoverChanged.
void start_shape_watch(Shell::State& state);
void watch_shape_of(Shell::State& state, ::Window window);
void take_shape_event(Shell::State& state, XEvent const& event);

// Reads the scale and theme again and queues ScaleChanged and ThemeChanged events for every
// window when they changed. `force` reads even when no change was announced.
void check_desktop_settings(Shell::State& state, bool force);
void start_settings_watch(Shell::State& state);

// From any thread: the window's frame is to be presented again, as after a lost present (the
// loop hands out a RepaintRequest that says the window lost its pixels). Nothing once the loop
// has ended.
void post_present_again(EventProxy::Shared& proxy, uint32_t repaint_event_type, WindowId id);

// Registers a window with the shell's lists and takes it off again.
void add_window(Shell::State& state, WindowId id, WindowRole role, uint64_t native_id, Size size);
void remove_window(Shell::State& state, WindowId id);

// Creates a hidden window with SDL2's flags and registers it; one that cannot be reached as an
// X11 window is refused.
std::expected<Window, ShellError> make_window(Shell& shell, std::string_view title, Size size, uint32_t flags,
                                              WindowRole role);

// SDL2's own connection and the X11 id of one of its windows.
struct NativeWindow {
  Display* display = nullptr;
  ::Window window = None;
};
NativeWindow native_of(SDL_Window* window);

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
// Takes what the recording sent so far; one whose data can no longer be read counts as stopped,
// with the fault kept.
void read_recording(RecordWatch& r);
// Takes one element of the recording, as read_recording hands each on.
void take_recorded(RecordWatch& r, record_stream::Datum const& datum);
bool recording(InputOriginWatch const& w);
// Whether one recording has shown every request from before `at` up to now without a break: it
// runs, and its data started before that millisecond. The rule every press, key, modifier and
// move of the pointer a press relies on must meet to be the person's.
bool recorded_from(InputOriginWatch const& w, Time at);
// Disables and frees the recording and closes its connections; the times it gathered stay.
void stop_recording(RecordWatch& r);

// The recording's health (record_health.cpp). Whether the recording is alive and covers every
// client with every request it was made for, at this moment: its registration, read back from
// the server, names every client X-Resource lists and the clients yet to come, and a harmless
// request of our own comes back on the data connection within a short wait. When it is not,
// a new recording is started in its place (said once on standard error) and false is answered.
bool recording_alive(InputOriginWatch& w);
// Starts a new recording in place of one that stopped or lost its clients; false when none
// runs yet (its start may still come, and is taken then, as every start is) or none could be had.
bool renew_recording(InputOriginWatch& w, char const* why);
// After start_record_watch: the client ids of the data and probe connections; false when the
// server has no X-Resource, without which the recording's reach cannot be checked.
bool learn_record_clients(RecordWatch& r);
// Counts the probe's request when the recording shows it.
void take_probe(RecordWatch& r, unsigned long id_base);
// Whether the recording shows a program's fake press of this kind (XI_ButtonPress, XI_KeyPress)
// that could be the one at `time`, or cannot tell (it is not recording, or dropped a time that
// could have been near).
enum class FakePresses : uint8_t { Absent, Seen, CannotTell };
FakePresses fake_presses_near(InputOriginWatch const& w, int type, Time time);
// Whether the latest move of the pointer up to `time` was the person's (their device moved it,
// and no program moved or warped it since); false when that cannot be told.
bool person_moved_pointer_last(InputOriginWatch const& w, Time time);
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

// Says once on standard error why presses cannot be told apart.
void tell_presses_unverified(InputOriginWatch& w, char const* why);

// How many milliseconds `later` comes after `earlier` (negative when before). The server's
// clock is 32 bits of milliseconds and wraps every 49.7 days.
inline int32_t ms_between(Time earlier, Time later) {
  return static_cast<int32_t>(static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier));
}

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

// What the system reports of the times the screen watch could not look (run_interruptions.cpp).
// The SIGCONT handler is installed once; the count of continuations since, read by the watch at
// each look, changes when the desktop was stopped and continued meanwhile.
void watch_continues();
uint64_t continues_so_far();
// The continuations so far, with every freeze of the desktop's control group, every lowering of
// the priority of its main thread or the calling one, and every lowering of their share of the
// processors (cpu_share.cpp) seen since the first call: a change between two looks leaves the time
// between them unread. Called by the watch thread.
uint64_t interruptions_so_far();
// A small file of the kernel's (in /proc, or a control group's) read at every look through a
// descriptor kept open: the kernel makes its text anew at each read from its start, while opening
// it by its path again walks every directory above it, which costs more than the read. A read that
// fails (the file went, as a group's cpu files go when its controller is turned off) opens the
// path again, and one that cannot be opened is tried again at the next read, as a file read anew
// each time would be. Its text is read whole, however long.
struct KeptFile {
  std::string path;
  int fd = -1;
  explicit KeptFile(std::string file) : path(std::move(file)) {}
  KeptFile(KeptFile&& other) noexcept : path(std::move(other.path)), fd(std::exchange(other.fd, -1)) {}
  KeptFile& operator=(KeptFile&&) = delete;
  KeptFile(KeptFile const&) = delete;
  KeptFile& operator=(KeptFile const&) = delete;
  ~KeptFile();
};
std::optional<std::string> read_kept(KeptFile& file);
// What a user may set of the desktop's share of the processors (cpu_share.cpp), read at each look
// with the priority. The desktop's group of the unified hierarchy (/proc/self/cgroup, or the text
// given of it) and where that hierarchy is mounted, none where there is none; the group's
// directory and each one above it, up to the mount (none for the root group).
std::optional<std::string> own_cgroup();
std::optional<std::string> own_cgroup(std::string_view proc_self_cgroup);
std::optional<std::string> cgroup2_mount();
std::vector<std::string> cgroup_levels(std::string const& mount, std::string const& group);
// One group's settings as read, each none where its file is missing: cpu.weight; cpu.max as a
// quota (`limited`) and its share of one processor; cpu.idle; and, with a quota, the throttlings
// counted in cpu.stat.
struct CpuGroupLevel {
  std::string dir;
  std::optional<uint64_t> weight;
  bool limited = false;
  std::optional<double> share;
  bool idle = false;
  std::optional<uint64_t> throttled;
};
struct CpuShare {
  std::vector<std::string> dirs;  // the levels read last
  std::vector<CpuGroupLevel> levels;
  std::vector<KeptFile> files;  // the levels' files, kept open while the levels stay the same
};
// Reads the levels anew: true when one was made worse since the reading before (a lower weight, a
// quota set or narrowed, idle set, a throttling since), or the levels are others (moved).
bool cpu_share_lowered(CpuShare& share, std::vector<std::string> const& levels);
// True when the thread may run on fewer processors than at the reading before.
bool affinity_narrowed(std::optional<int>& last, pid_t thread);
// A connection of ours whose readings hold the server; its holds are not another client's.
void name_own_connection(Display* display);
// The connection is gone: a client of another program may come to hold its resource base.
void forget_own_connection(Display* display);
// Another client's GrabServer and UngrabServer (or its end) as the recording shows them, and a
// recording started at `at`, whose data shows nothing since `since` (the latest time the one
// before it showed), where any hold may have gone unseen.
void take_server_grab(ServerHolds& holds, unsigned long base, Time at);
void take_server_release(ServerHolds& holds, unsigned long base, Time at);
void take_unknown_holds(ServerHolds& holds, Time since, Time at);
// From when a run that began at `run_since` counts for a press at `press`: from the latest
// release after the run began of a hold not ours under which the part changed (or may have: a
// hold unseen, or changes older than those kept), the press itself while one is held, or none
// when no such hold broke into it. A hold under which nothing changed over the part (a window
// manager's or a compositing manager's own, say) hid nothing there.
std::optional<Time> counts_from(ServerHolds const& holds, ChangeTimes const& changes, Time run_since, Time press);
// A look the server took up late: it did not visibly run from `from` to `to`.
void take_stall(ServerStalls& stalls, Time from, Time to);
// From when a run that began at `run_since` counts for a press at `press`: from the end of the
// latest stall of the server that began before the press and ended after the run began (a press
// stamped within one counts nothing, however long the run before it), or none when no stall broke
// into it. Stalls older than those kept may have broken into it too.
std::optional<Time> counts_from(ServerStalls const& stalls, Time run_since, Time press);
void take_change(ChangeTimes& changes, Time at);

// The popup side of event translation (popup.cpp): a raw X11 event seen while a popup is open,
// and whether an SDL2 event of a popup window should be dropped because the popup has closed.
void popup_saw_x_event(Shell::State& state, XEvent const& event);
bool popup_closed(Shell::State const& state, WindowId window);

}  // namespace kelvane::platform::shell
