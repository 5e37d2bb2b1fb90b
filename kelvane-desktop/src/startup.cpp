// Start-up: one instance per data folder, the App built step by step, the windows, the tray
// and the long-lived threads; and the process's end.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/reports_in_hand.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/desktop/icon.hpp"
#include "kelvane/desktop/session_bus.hpp"
#include "kelvane/desktop/startup.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/host/quick_unlock.hpp"
#include "kelvane/platform/open_files.hpp"
#include "kelvane/platform/shell/bar_window.hpp"
#include "kelvane/platform/threads.hpp"
#include "kelvane/platform/x11.hpp"
#include "test_seam.hpp"

namespace kelvane::main {

namespace {

// The tray icon's thread hands its clicks over here: a click opens the window, a right click
// asks the UI thread for the menu.
void tray_clicked(void* context, shell::TrayClick click) {
  auto const* notifier = static_cast<UiNotifier const*>(context);
  if (click.kind == shell::TrayClickKind::Right)
    notifier->post(TrayCommand{TrayCommandCode::OpenMenu, click.x, click.y});
  else
    notifier->post(TrayCommand{TrayCommandCode::Open});
}

// A command on the control socket, on its own thread: show, lock, stop-agents or quit.
void control_command(void* context, shell::ControlCommand command) {
  static_cast<UiNotifier const*>(context)->post(TrayCommand{static_cast<TrayCommandCode>(command)});
}

// Whether Windows Hello can be used, asked on a thread of its own that is joined at once: a
// provider that blocks or fails there does not take the UI thread with it.
bool hello_supported(platform::HelloProvider const& hello) {
  bool supported = false;
  try {
    std::thread([&] { supported = hello.supported(hello.context); }).join();
  } catch (std::system_error const&) {
    return false;
  }
  return supported;
}

// Why the data folder's instance lock cannot be had, as the owner reads it.
std::string lock_refusal_text(std::filesystem::path const& data_folder, int code) {
  std::string const lock = shell::INSTANCE_LOCK_FILE;
  std::string why = "it could not lock " + lock + " there (" + platform::os_error_text(code) + ")";
  if (code == EPERM) why = lock + " there belongs to another user";
  if (code == ELOOP) why = lock + " there is a link";
  if (code == EINVAL || code == EISDIR) why = lock + " there is not a plain file";
  return "Kelvane can't use the folder " + data_folder.string() + ": " + why +
         ", so it can't make sure that it runs only once for this folder.";
}

std::expected<void, StartFailure> claim_instance(App& app) {
  auto claimed = shell::claim_single_instance(app.data_dir,
                                              shell::ControlHandler{&control_command, app.tray_notifier.get()});
  if (!claimed && claimed.error().fault == shell::InstanceFault::AnotherInstance) {
    if (auto const& not_shown = claimed.error().not_shown)
      std::fprintf(stderr, "kelvane: %s\n",
                   ("Kelvane already runs for the folder " + app.data_dir.string() +
                    ", but it did not answer when asked to show its window (" + platform::socket_error_text(*not_shown) +
                    ").")
                       .c_str());
    return std::unexpected(StartFailure::AnotherInstance);
  }
  if (!claimed) {
    std::fprintf(stderr, "kelvane: %s\n", lock_refusal_text(app.data_dir, claimed.error().code).c_str());
    return std::unexpected(StartFailure::NoInstanceLock);
  }
  // The instance is ours either way; without the control socket a second start cannot bring this
  // window forward, which the owner learns here.
  if (auto const& error = claimed->control_error)
    std::fprintf(stderr, "kelvane: %s\n",
                 ("Kelvane runs without its control socket in " +
                  shell::control_socket_path(app.data_dir).parent_path().string() + " (" +
                  platform::socket_error_text(*error) + "), so starting it again will not show this window.")
                     .c_str());
  app.instance = std::move(*claimed);
  return {};
}

void start_tray(App& app, std::chrono::milliseconds dock_wait) {
  ProgramIcon const icon = program_icon();
  shell::TrayOptions options;
  options.tip = MAIN_TITLE;
  options.icon = icon.image();
  options.handler = shell::TrayHandler{&tray_clicked, app.tray_notifier.get()};
  options.dock_wait = dock_wait;
  auto tray = shell::TrayIcon::start(options);
  if (!tray) return;
  app.tray = std::move(*tray);
  app.tray_icon = app.tray->icon_added();
}

std::expected<void, StartFailure> start_pipe_server(App& app) {
  // The pipe thread and its connection threads post through this notifier for as long as the
  // process lives, so it is never freed (the App may go first, in tests).
  auto* notifier = new UiNotifier(UiNotifier::post_agent_request(*app.proxy));
  broker::IntakeOptions intake;
  intake.data_dir = app.data_dir;
  intake.clock = app.env.clock;
  if (!broker::start_pipe_server(broker_notifier(*notifier), intake)) {
    delete notifier;
    return std::unexpected(StartFailure::NoThread);
  }
  return {};
}

std::expected<void, StartFailure> create_windows(App& app, bool visible) {
  shell::WindowSpec spec;
  spec.title = MAIN_TITLE;
  spec.logical_size = MAIN_SIZE;
  spec.logical_min_size = MAIN_MIN_SIZE;
  spec.visible = visible;
  auto main_window = shell::create_window(*app.shell, spec);
  if (!main_window) return std::unexpected(StartFailure::NoWindow);
  app.main_window = std::move(*main_window);
  ProgramIcon const icon = program_icon();
  shell::set_window_icon(*app.main_window, icon.image());
  // X11 cannot keep a window out of captures: asking answers NotAvailable and changes nothing.
  (void)shell::set_capture_exclusion(*app.main_window, app.ui->prefs.hide_from_capture);
  app.ui->system_dark = shell::dark_theme(*app.shell);
  auto main_surface = shell::create_surface(*app.main_window);
  if (!main_surface) return std::unexpected(StartFailure::NoDrawingSurface);
  app.main_surface = std::move(*main_surface);

  auto bar_window = shell::create_bar_window(*app.shell, BAR_TITLE, {bar::BAR_WIDTH, bar::BAR_HEIGHT});
  if (!bar_window) return std::unexpected(StartFailure::NoBarWindow);
  app.bar_window = std::move(*bar_window);
  (void)shell::set_capture_exclusion(*app.bar_window, true);
  auto bar_surface = shell::create_surface(*app.bar_window);
  if (!bar_surface) return std::unexpected(StartFailure::NoDrawingSurface);
  app.bar_surface = std::move(*bar_surface);
  return {};
}

void set_up_clipboard(App& app) {
  app.clipboard_origin_ms = monotonic_ms(app.services.monotonic);
  if (auto opened = shell::X11Clipboard::open()) {
    app.system_clipboard = std::move(*opened);
    app.clipboard_record = app.system_clipboard->record();
  } else {
    app.clipboard_record = shell::no_clipboard();
  }
}

// Ctrl-C and SIGTERM end the program as Quit does: the preferences saved, the vault locked and
// a copied secret cleared. The signals are taken by one thread with sigwait, so no handler
// runs inside another thread's work.
void quit_on_signals(UiNotifier notifier) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto waiter = platform::start_detached([set, notifier = std::move(notifier)] {
    int signal = 0;
    for (;;)
      if (sigwait(&set, &signal) == 0) notifier.post(TrayCommand{TrayCommandCode::Quit});
  });
  // Without the thread the signals end the program as they would have without us.
  if (!waiter) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The running program's jobs, for an end that comes on another thread than the UI thread's. The
// App they belong to lives until the process ends (run() never returns).
std::atomic<broker::RunningJobs*> jobs_at_the_end{nullptr};

// A connection to the X server broke that does not carry on (x11.hpp): the process ends here, on
// whichever thread found the break, without running static destructors under the other threads,
// as run() itself ends. Nothing of it outlives it: a copied secret's selection goes with its
// connection, and the programs it started with their keepers. Every agent call is answered
// first, within a few seconds and without the display.
// Several threads may find the break at once: the first one says the line and ends the process;
// any other waits here for that, so that the agents are answered before the end.
// Reports the UI thread took but has not logged go to the hook's queue (or beside it, where its
// lock is not had in time), for the next unlock to log: once before the agents are answered, and
// once after, for a report handed over before the quitting flag sent later ones to the queue
// themselves (reports_in_hand.hpp, END_QUEUE_WAIT each). Any that could be written nowhere are
// counted on standard error last.
[[noreturn]] void end_at_once_display_lost() {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) {
    for (;;) ::pause();
  }
  [[maybe_unused]] auto const written = ::write(STDERR_FILENO, DISPLAY_LOST_LINE.data(), DISPLAY_LOST_LINE.size());
  static_cast<void>(broker::queue_reports_in_hand(std::chrono::steady_clock::now() + broker::END_QUEUE_WAIT));
  answer_agent_calls_at_once(jobs_at_the_end.load());
  static_cast<void>(broker::queue_reports_in_hand(std::chrono::steady_clock::now() + broker::END_QUEUE_WAIT));
  broker::say_reports_lost();
  ::_exit(DISPLAY_LOST_STATUS);
}

}  // namespace

std::string_view start_failure_text(StartFailure failure) {
  switch (failure) {
    case StartFailure::AnotherInstance: return "another instance runs";
    case StartFailure::NoWindow: return "the window could not be created";
    case StartFailure::NoBarWindow: return "the bar window could not be created";
    case StartFailure::NoDrawingSurface: return "no drawing surface";
    case StartFailure::NoThread: return "failed to spawn thread";
    case StartFailure::NoRandomness: return "no randomness from the OS";
    case StartFailure::FolderRefused: return "the data folder or the vault folder is not private";
    case StartFailure::NoInstanceLock: return "the data folder's instance lock could not be taken";
  }
  return "start-up failed";
}

bool background_requested(std::span<std::string const> args) {
  for (std::string const& arg : args)
    if (arg == "--background") return true;
  return false;
}

int64_t unix_ms(App const& app) { return std::max<int64_t>(0, platform::unix_ms(app.services.clock)); }

int64_t guard_ms(App const& app) { return monotonic_ms(app.services.monotonic) - app.clipboard_origin_ms; }

App::~App() {
  // Windows before their surfaces' renderers are gone would be wrong the other way round: the
  // members go in reverse order, surfaces first, then windows, then the shell.
  if (shell) shell::end_event_loop(*shell);
}

std::expected<std::unique_ptr<App>, StartFailure> start(StartOptions options) {
  auto app = std::make_unique<App>();
  app->services = options.services;
  app->env = broker::system_env();
  app->env.clock = options.services.clock;
  app->env.random = options.services.random;
  app->data_dir = host::data_dir();
  // The process starts locked: agents are answered so until the first unlock.
  broker::process_locked().store(true);
  // A program starts once; a test starts the App again after a Quit in the same process.
  broker::process_quitting().store(false);

  // The window system and its loop first: the control socket hands its commands to the loop.
  // SDL2 asks for the D-Bus session bus as it starts, and without one that would start a bus
  // that outlives the program (session_bus.hpp).
  auto shell = [] {
    NoSessionBusAutolaunch const no_autolaunch;
    return shell::Shell::open();
  }();
  if (!shell) {
    // No display: still a second start when another instance runs, which is asked to show.
    if (shell::send_control_command(shell::control_socket_path(app->data_dir), shell::ControlCommand::Show))
      return std::unexpected(StartFailure::AnotherInstance);
    return std::unexpected(StartFailure::NoWindow);
  }
  app->shell = std::move(*shell);
  shell::use_clock(*app->shell, app->services.clock);
  app->proxy = shell::event_proxy(*app->shell);
  app->tray_notifier = std::make_unique<UiNotifier>(UiNotifier::post_tray_command(*app->proxy));

  // The folder is checked before the instance is claimed: the control socket lives in it, and a
  // refused start must not have served it, even for a moment.
  (void)platform::make_folders(app->data_dir);
  auto found = host::find_vault_dir(app->data_dir);
  if (!found) {
    // Files in a folder others can change could be planted, swapped or removed under us.
    std::fprintf(stderr, "kelvane: %s\n", host::folder_refusal_text(found.error()).c_str());
    return std::unexpected(StartFailure::FolderRefused);
  }
  if (auto claimed = claim_instance(*app); !claimed) return std::unexpected(claimed.error());

  bool const background = background_requested(options.args);
  ui::Prefs const prefs = host::load_prefs(app->data_dir);
  app->vault_dir = *found;

  app->ui = ui::Ui::make(app->vault_dir ? ui::Screen::Unlock : ui::Screen::CreateVault, prefs,
                         static_cast<uint64_t>(unix_ms(*app)));
  if (!app->ui) return std::unexpected(StartFailure::NoWindow);
  if (app->vault_dir)
    if (auto name = host::read_account_name(*app->vault_dir)) app->ui->email = *name;

  bool const supported = hello_supported(app->services.hello);
  app->ui->hello_available = supported;
  app->ui->sign_in_start = sign_in_start_here();
  app->ui->quick_unlock_on = supported && app->vault_dir && host::has_quick_unlock(*app->vault_dir);

  app->sync = read_server_settings(app->data_dir);
  app->sync.services = sync::Services{app->services.clock, app->services.random};
  app->ui->server_label = server_label(app->sync);

  start_tray(*app, options.tray_dock_wait);
  app->ui->tray_icon = app->tray_icon;
  if (options.start_pipe_server)
    if (auto started = start_pipe_server(*app); !started) return std::unexpected(started.error());
  set_autostart(prefs.start_at_sign_in);

  bool const visible = !(background && app->tray_icon);
  if (auto made = create_windows(*app, visible); !made) return std::unexpected(made.error());

  app->watcher_flags->notice = prefs.notice_sign_in_screens;
  app->watcher_flags->read_pixels = prefs.read_pixel_windows;
  if (options.start_watcher &&
      !spawn_fill_watcher(app->watcher_flags, UiNotifier::post_signin_screen(*app->proxy), app->services.screen,
                          app->services.monotonic))
    return std::unexpected(StartFailure::NoThread);

  app->broker = broker::load(app->data_dir, app->env);

  app->vetora_settings = load_vetora_settings(app->data_dir);
  start_reporter(*app, UiNotifier::post_reporter_status(*app->proxy));
  send_reporter_enabled(*app, app->vetora_settings.on);
  app->ui->vetora_on = app->vetora_settings.on;

  auto guard = host::ClipboardGuard::create(app->services.random);
  if (!guard) return std::unexpected(StartFailure::NoRandomness);
  app->clipboard = std::move(*guard);
  set_up_clipboard(*app);
  app->bar.dark = 0;

  spawn_config_fetch(app->sync, sync_notifier(*app));
  broker::refresh_agents_view(app->broker, *app->ui, app->env);

  if (visible && prefs.hello_on_open) perform(*app, app->ui->request_quick_unlock());
  // The first frame is drawn at the loop's first turn, not at the first tick.
  request_main_repaint(*app);
  app->next_tick = std::chrono::steady_clock::now() + TICK_PERIOD;
  return app;
}

void run(std::span<std::string const> args) {
  // Writes to a socket whose reader went away must fail, not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  // Every agent call, command and request holds descriptors; the programs it starts get the old
  // limit back (open_files.hpp).
  if (auto raised = platform::raise_open_file_limit(); !raised)
    std::fprintf(stderr, "kelvane: the limit of open files could not be raised: %s\n", std::strerror(raised.error()));
  StartOptions options;
  options.args.assign(args.begin(), args.end());
#ifdef KELVANE_TEST_SEAM
  options.services.reporter_ca_file = test_ca_file();
#endif
  // The signal thread is made before any other, so every thread inherits the blocked signals.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  // A broken connection to the X server ends the program with a line of its own, never through
  // Xlib's exit() on the thread that found the break.
  platform::x11::set_when_server_lost({&end_at_once_display_lost});
  auto app = start(std::move(options));
  if (!app) {
    // Threads of the window system may run already: the process ends without running static
    // destructors under them, on this path too.
    int const code = app.error() == StartFailure::AnotherInstance ? 0 : 1;
    if (code != 0)
      std::fprintf(stderr, "kelvane: %.*s\n", static_cast<int>(start_failure_text(app.error()).size()),
                   start_failure_text(app.error()).data());
    std::fflush(stderr);
    ::_exit(code);
  }
  jobs_at_the_end.store((*app)->jobs.get());
  quit_on_signals(UiNotifier::post_tray_command(*(*app)->proxy));
  int const code = run_loop(**app);
  finish_agent_calls();
  // The loop's end queued the reports it dropped; what could be written nowhere is said here.
  broker::say_reports_lost();
  // Quitting saved the preferences and locked the vault. Worker threads may still run, so the
  // process ends here without running static destructors under their feet.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace kelvane::main
