// The desktop program's whole state, App, and everything the UI thread does with it.
//
// One App exists, made by start-up and then owned by the event loop; it is touched only on the
// UI thread. Every window event, every 250 ms tick, every repaint and every message from
// another thread arrives at handle_event. Window input becomes the interface's InputEvents;
// the interface answers with an Effect, which perform carries out. Worker threads never touch
// the App: they post one UserEvent and the loop installs the result.
//
// Index: services · the App record · start-up and loop, with the agent calls at Quit and at an
// end at once (startup.cpp, event_loop.cpp, runner_glue.cpp) · effects and vault glue
// (effects.cpp, vault_glue.cpp) · unlock and lock (unlock.cpp) · tray, autostart and the bar
// window (tray.cpp) · sign-in bar (bar.cpp) · activity (activity_view.cpp)
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/jobs.hpp"
#include "kelvane/broker/runner.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/desktop/clock.hpp"
#include "kelvane/desktop/input_map.hpp"
#include "kelvane/desktop/reporting_glue.hpp"
#include "kelvane/desktop/signin.hpp"
#include "kelvane/desktop/sync_glue.hpp"
#include "kelvane/desktop/user_event.hpp"
#include "kelvane/desktop/watcher.hpp"
#include "kelvane/host/clipboard_guard.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/clipboard.hpp"
#include "kelvane/platform/hello.hpp"
#include "kelvane/platform/shell/events.hpp"
#include "kelvane/platform/shell/presenter.hpp"
#include "kelvane/platform/shell/shell.hpp"
#include "kelvane/platform/shell/single_instance.hpp"
#include "kelvane/platform/shell/tray_icon.hpp"
#include "kelvane/platform/shell/x11_clipboard.hpp"
#include "kelvane/ui/bar.hpp"
#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/ui.hpp"
#include "kelvane/ui/view/frame.hpp"

namespace kelvane::main {

namespace shell = platform::shell;

// ---- services ------------------------------------------------------------------------------

// What the App reads of the world: the program's own in the program, scripted ones in tests.
struct Services {
  platform::Clock clock = platform::system_clock();
  MonotonicClock monotonic = steady_clock();
  platform::RandomSource random = platform::os_random();
  platform::HelloProvider hello = platform::system_hello();
  ScreenReader screen = system_screen_reader();
  Typist typist = system_typist();
  std::string reporter_ca_file;  // an authority the Vetora connection trusts besides the system's (tests)
};

struct StartOptions {
  std::vector<std::string> args;  // the command line without the program's name
  Services services;
  // Tests leave out the long-lived threads they drive themselves or that would outlive them.
  bool start_watcher = true;
  bool start_pipe_server = true;
  std::chrono::milliseconds tray_dock_wait{1000};
};

inline constexpr std::chrono::milliseconds TICK_PERIOD{250};
// Standard error's line when a connection to the X server broke that does not carry on (the
// server went, or another client closed it), and the status the program ends with.
inline constexpr std::string_view DISPLAY_LOST_LINE = "kelvane: the connection to the X server was closed, so Kelvane quit.\n";
inline constexpr int DISPLAY_LOST_STATUS = 1;
inline constexpr std::string_view MAIN_TITLE = "Kelvane";
inline constexpr std::string_view BAR_TITLE = "Kelvane sign-in";
inline constexpr shell::Size MAIN_SIZE{1120, 740};
inline constexpr shell::Size MAIN_MIN_SIZE{900, 600};
inline constexpr std::size_t MAX_DISMISSED = 32;
inline constexpr int64_t NOTICE_MS = 2200;

inline constexpr std::string_view DAMAGED_TEXT = "This vault can't be opened. Its files may be damaged.";
inline constexpr std::string_view WRONG_PASSWORD_TEXT = "That password didn't unlock this vault. Try again.";
inline constexpr std::string_view KEYRING_TEXT =
    "Kelvane could not reach this computer's keyring, which keeps your Secret Key. Start it (on Linux, GNOME Keyring "
    "or another Secret Service), then try again.";
inline constexpr std::string_view HELLO_CANCELED_TEXT = "Windows Hello was canceled. Use your password, or try again.";
inline constexpr std::string_view HELLO_FAILED_TEXT = "Windows Hello didn't work. Use your password.";
inline constexpr std::string_view SAVE_FAILED_TEXT = "This item couldn't be saved. Try again.";
inline constexpr std::string_view COPY_FAILED_TEXT = "Kelvane couldn't put that on the clipboard. Try again.";
inline constexpr std::string_view AGENT_ACCESS_STOPPED_TEXT = "Agent access stopped.";

struct Dismissed {
  screen::WindowHandle window;
  std::string title;
};

// ---- the App record ------------------------------------------------------------------------

struct App {
  Services services;
  broker::Env env;
  std::unique_ptr<shell::Shell> shell;  // outlives every window and surface below

  std::unique_ptr<ui::Ui> ui;
  host::ClipboardGuard clipboard;
  std::unique_ptr<shell::X11Clipboard> system_clipboard;
  platform::Clipboard clipboard_record{};
  int64_t clipboard_origin_ms = 0;  // the guard's milliseconds count from here
  std::optional<shell::EventProxy> proxy;
  broker::Broker broker;
  // The jobs still at work on their runner threads, which quitting ends and waits for.
  std::shared_ptr<broker::RunningJobs> jobs = std::make_shared<broker::RunningJobs>();
  std::filesystem::path data_dir;
  std::deque<Dismissed> dismissed;
  VetoraSettings vetora_settings;
  ReporterLink reporter;
  std::vector<std::string> vetora_choices;
  std::vector<std::string> activity_ids;
  std::optional<std::filesystem::path> vault_dir;
  std::optional<ScreenInfo> screen;
  SyncSettings sync;
  std::optional<int64_t> notice_deadline;  // monotonic ms
  bar::BarState bar;
  bool bar_locked = true;
  // The bar's Fill takes a press only once the bar has shown the same sign-in in the same place
  // for a while (bar.cpp): a digest of the buttons and the chosen sign-in last drawn, and since
  // when (Unix ms).
  uint64_t bar_layout = 0;
  int64_t bar_armed_since_ms = 0;
  // A refused Fill says why on the bar's second line for a moment, as long as a toast lives;
  // from then (monotonic ms) the line names the sign-in again.
  std::optional<int64_t> bar_refusal_deadline;
  std::shared_ptr<WatcherFlags> watcher_flags = std::make_shared<WatcherFlags>();
  std::unique_ptr<host::Vault> vault;
  int32_t pointer_x = -1;
  int32_t pointer_y = -1;
  ClickCounter clicks;
  shell::Modifiers modifiers;
  std::optional<ui::Effect> pending;
  // The nonce of the verification on screen when the owner began to answer it (a confirmation
  // or an unlock); a result that comes back later answers that verification or none.
  std::string confirming_verification;
  bool button_held = false;
  bool tray_icon = false;
  bool quit = false;
  uint8_t zoom = 4;
  uint8_t bar_zoom = 4;

  // The threads of the tray icon and the control socket call these; they outlive both.
  std::unique_ptr<UiNotifier> tray_notifier;
  std::unique_ptr<shell::TrayIcon> tray;
  // The data folder's instance lock, held for the whole run, with the control socket.
  std::optional<shell::Instance> instance;

  std::chrono::steady_clock::time_point next_tick{};
  std::optional<shell::Window> main_window;
  std::optional<shell::Window> bar_window;
  std::optional<shell::Window> menu_window;  // the tray's menu while it is open
  std::optional<shell::Surface> main_surface;
  // What the main surface holds: the last frame's digest, valid while the surface has not been
  // made anew (its reallocation count then); a repaint that would draw the same shows it as it is.
  view::KeptFrame main_kept;
  uint64_t main_kept_surface = 0;
  // Input since the last frame: the next one is drawn at once, without first looking whether it
  // changed (after input it nearly always has).
  bool main_input_since_frame = true;
  // The window system lost the main window's pixels (it was exposed, or a present failed): the
  // next frame is presented even when it is the kept one. Otherwise the server still shows it.
  bool main_present_owed = true;
  uint64_t main_frames = 0;  // presented in the main window since start, for benchmarks to wait on
  // The parts of the main window the screen watch was last told of, in pixels, and what they
  // showed: a frame not presented tells the watch again only where these changed.
  std::vector<shell::PixelRect> main_watched;
  uint64_t main_watched_showing = 0;
  std::optional<shell::Surface> bar_surface;
  // The keyed digest of the bar's pixels the server was last sent, while the bar's surface has not
  // been made anew (its reallocation count then), and whether the window system lost them since: a
  // repaint that draws the same pixels sends nothing.
  std::optional<view::FrameDigestBytes> bar_sent;
  uint64_t bar_sent_surface = 0;
  bool bar_present_owed = true;
  std::optional<shell::Surface> menu_surface;
  int32_t menu_hover = -1;

  App() = default;
  App(App const&) = delete;
  App& operator=(App const&) = delete;
  ~App();
};

// ---- start-up and the loop -----------------------------------------------------------------

enum class StartFailure : uint8_t {
  AnotherInstance,   // asked to show itself; this process ends with 0
  NoWindow,          // "the window could not be created"
  NoBarWindow,       // "the bar window could not be created"
  NoDrawingSurface,  // "no drawing surface"
  NoThread,          // a thread could not be started
  NoRandomness,      // no key for the clipboard guard
  FolderRefused,     // the data or vault folder is another user's or others may change it; the
                     // sentence naming it went to the standard error
  NoInstanceLock,    // the data folder's instance lock cannot be had, so another instance could
                     // run beside this one; the sentence naming the folder went to the standard error
};
std::string_view start_failure_text(StartFailure failure);

bool background_requested(std::span<std::string const> args);
int64_t unix_ms(App const& app);
// The monotonic milliseconds of the clipboard guard.
int64_t guard_ms(App const& app);

[[nodiscard]] std::expected<std::unique_ptr<App>, StartFailure> start(StartOptions options);

enum class LoopControl : uint8_t { Continue, Exit };
LoopControl handle_event(App& app, shell::Event event);
// Waits for events and handles them until the loop ends; the exit code.
int run_loop(App& app);
// One turn of the loop with its own deadline: waits at most until `until` (or the tick),
// handles what came. For tests that drive the program a step at a time.
LoopControl pump(App& app, std::chrono::steady_clock::time_point until);

void handle_input(App& app, ui::InputEvent const& input);
host::ItemSource item_source(App const& app);
void request_main_repaint(App& app);
void request_bar_repaint(App& app);
void show_window(App& app, shell::Window& window);
void show_main_window(App& app);
void handle_agent_request(App& app, broker::BrokerRequest request);
UiNotifier sync_notifier(App& app);
// The open vault as the broker sees it; none while locked, and none while the process-wide
// locked flag is still set after a vault was created (agents wait for the first unlock).
std::optional<broker::OpenVault> broker_vault(App const& app);
// Starts the runner thread of an approved or granted call.
void start_job(App& app, broker::RunnerJob job);
// As the program quits, before the vault locks: from now on every agent call is answered at
// once that Kelvane quit (reports go to the queue), the hook queue is drained while the vault is
// still open, and every call waiting for the owner is told that Kelvane quit first.
void stop_taking_agent_calls(App& app);
// Ends every running command (and what it started) and waits, a few seconds at most, until
// every job has answered its agent and written its audit line.
void end_jobs(App& app);
// Once the event loop has ended (its requests dropped and so answered): the agent socket lets go
// of what it read but handed to no call, telling each that nothing was done, and every answer
// is written before the process exits, a few seconds at most.
void finish_agent_calls();
// How long an end at once waits for the jobs it ends, and then for the answers to be written.
// Less than at Quit: a command ends within a moment of being asked, with its keeper, and an
// HTTPS request under way is aborted within about a second; what still runs after that ends
// with the process. The answers are small and a client's end of the socket takes them at once;
// only an agent that leaves earlier answers unread keeps a write waiting, and is not waited for
// beyond this.
struct SuddenEndWaits {
  std::chrono::milliseconds jobs{3000};
  std::chrono::milliseconds answers{2000};
};
// For a program that ends at once (its display went), on the thread that found it must and
// without touching the App, which the UI thread holds: every call is answered as at Quit as far
// as that can be done without the UI thread. A call waiting for the owner, or not yet taken, is
// told that nothing was done; every running job is ended and tells its agent and the audit log
// itself; what is still unanswered after the jobs' wait is told that it may have run; and every
// answer is written, within the answers' wait whatever an agent that reads nothing does.
void answer_agent_calls_at_once(broker::RunningJobs* jobs, SuddenEndWaits waits = {});

// ---- effects and vault glue ----------------------------------------------------------------

void perform(App& app, ui::Effect effect);
void finish_offer(App& app, bool saved);
void log_item_access(App& app);
void copy_to_clipboard(App& app, bool secret);
void copy_secret(App& app, std::string_view text);
void clear_clipboard_now(App& app, bool force);
// The clipboard's text handed to the function, wiped afterwards; false when there is none.
bool with_clipboard_text(App& app, void (*use)(App& app, std::string_view text));
// Saves an item into the open vault under the vault lock, reloading first when a sync changed
// the files; the item comes back on failure.
[[nodiscard]] std::expected<Id, host::SaveRefused> save_item_locked(App& app, item::Item item);
void save_prefs(App& app);
void take_vetora_item(App& app);

// ---- unlock, lock and Windows Hello ----------------------------------------------------------

void run_pending_vault_op(App& app);
void after_unlock(App& app, std::string_view method);
void lock(App& app);
void quick_unlock_done(App& app, QuickUnlockDone result);
void owner_verified(App& app, std::string_view method, HelloVerified result);
// Notes the verification now on screen as the one the owner is answering.
void begin_confirming(App& app);
std::string hello_message(ui::AgentRequestCard const& request);
// The owner's sentence for a failed unlock.
std::string_view unlock_error_text(host::UnlockError error);
// Writes the cause of a storage failure (not a wrong password) to standard error, after `what`.
void log_storage_failure(char const* what, host::UnlockError const& error);
inline constexpr std::string_view DEFAULT_HELLO_MESSAGE = "Verify it's you";

// The four threads. Each posts one event; a thread that cannot be started stops the program.
void spawn_quick_unlock(App& app);
void spawn_hello_setup(App& app, FixedText<256> password);
void spawn_password_check(App& app, FixedText<256> password);
void spawn_hello_confirm(App& app, std::string message);
// Locks, then ends the process with a line on standard error.
[[noreturn]] void stop_for_thread_failure(App& app);
// Runs body on a thread that nobody joins, or stops the program as above when it cannot.
void start_or_stop(App& app, std::move_only_function<void()> body);

// ---- tray, autostart and the bar window ------------------------------------------------------

void set_autostart(bool enable);
// Whether this copy can have itself started at sign-in, for the settings to show.
ui::SignInStart sign_in_start_here();
void open_tray_menu(App& app, int32_t x, int32_t y);
void close_tray_menu(App& app);
void draw_tray_menu(App& app);
void tray_menu_event(App& app, shell::Event const& event);
void tray_command(App& app, TrayCommand command);
// The bar's wanted logical height: 132 for an offer with its longer layout and no notice,
// else 96.
int32_t wanted_bar_height(bar::BarState const& bar);
void fit_bar(App& app);
void show_bar(App& app, std::optional<screen::WindowHandle> near_target);
void hide_bar(App& app);

// ---- the sign-in bar -----------------------------------------------------------------------

void signin_screen(App& app, std::optional<ScreenInfo> finding);
void update_bar(App& app);
// A click on the bar, carried out.
void bar_click(App& app, int32_t x, int32_t y);
// A press on the bar as the window brings it: Fill types a password into another window, so it
// takes only the person's press, from their own pointer, on a bar no window covers that has
// shown the same sign-in for a while; otherwise the bar says why and nothing is filled. Every
// other button takes any press.
void bar_press(App& app, shell::Event const& event, int32_t x, int32_t y);
// The bar was drawn: a change of its buttons or of the chosen sign-in arms Fill anew.
void bar_drawn(App& app);
// The bar was presented: while it shows Fill, the screen is watched over the whole bar.
void watch_bar(App& app);
// At each tick: a refusal shown long enough gives the bar's second line back to the sign-in.
void bar_tick(App& app);
void spawn_fill(App& app, FillJob job);

// ---- activity ------------------------------------------------------------------------------

void refresh_activity(App& app);

}  // namespace kelvane::main
