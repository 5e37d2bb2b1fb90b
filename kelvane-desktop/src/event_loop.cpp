// The event loop: every event of the run reaches handle_event on the UI thread. The tick comes
// every 250 ms whatever else arrives; window input becomes the interface's InputEvents;
// repaints draw into the windows' surfaces; posted events install what worker threads did.
#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "kelvane/broker/approvals.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/dispatch.hpp"
#include "kelvane/broker/hook_queue.hpp"
#include "kelvane/broker/intake.hpp"
#include "kelvane/broker/offers.hpp"
#include "kelvane/broker/withdrawal.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/platform/shell/placement.hpp"
#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "test_seam.hpp"

namespace kelvane::main {

namespace {

using Clock = std::chrono::steady_clock;

bool is_window(std::optional<shell::Window> const& window, shell::WindowId id) {
  return window && id != 0 && window->id() == id;
}

LoopControl end_loop(App& app) {
  if (app.tray_icon && app.tray) app.tray->remove();
  // Events still waiting are destroyed: a request inside closes its reply channel, so its
  // agent hears that nobody answered.
  shell::end_event_loop(*app.shell);
  return LoopControl::Exit;
}

LoopControl quit_check(App& app) { return app.quit ? end_loop(app) : LoopControl::Continue; }

// Whether the shell can tell the owner's presses from a program's right now: when it cannot,
// the controls that need the owner take no press and the cards say why.
void check_presses(App& app) {
  app.ui->presses_unverified = !presses_count_as_persons() && !shell::presses_verifiable(*app.shell);
}

void tick(App& app) {
  app.next_tick = Clock::now() + TICK_PERIOD;
  check_presses(app);
  if (!app.ui->prefs.clear_clipboard) app.clipboard.disarm();
  app.clipboard.poll(app.clipboard_record, guard_ms(app), false);

  auto vault = broker_vault(app);
  bool const changed = broker::expire_waiting(app.broker, vault ? &*vault : nullptr, *app.ui, app.env);
  // A drain left for later because another program held the hook queue's lock comes back here,
  // a tick later, and again at every tick until it gets through.
  if (vault && broker::hook_queue_left(app.broker)) broker::drain_hook_queue(app.broker, *vault, app.env);
  if (app.notice_deadline && monotonic_ms(app.services.monotonic) >= *app.notice_deadline) {
    app.notice_deadline.reset();
    app.bar.message.clear();
    update_bar(app);
  } else if (changed) {
    update_bar(app);
  }
  bar_tick(app);
  tick_sync(app);
  ui::Effect const effect = app.ui->handle_input(item_source(app), ui::InputEvent::tick_at(static_cast<uint64_t>(unix_ms(app))),
                                                 app.services.random);
  perform(app, effect);
  request_main_repaint(app);
}

// Makes the surface the window's client size (only when that or the window's image changed)
// and a canvas over it at the window's zoom; none while the window has no area (minimised).
std::optional<raster::Canvas> canvas_for(App& app, shell::Window& window, shell::Surface& surface, uint8_t& zoom) {
  shell::Size const size = shell::client_size(window);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  if (!shell::resize_surface(surface, size)) return std::nullopt;
  zoom = zoom_for_scale(shell::scale_factor(*app.shell));
  auto canvas = raster::Canvas::make(surface.pixels(), size.width, size.height, zoom);
  if (!canvas) return std::nullopt;
  return std::move(*canvas);
}

// A rectangle of logical units in the main window's pixels, rounded outward.
shell::PixelRect to_pixels(ui::Rect r, uint8_t zoom) {
  int64_t const z = zoom == 0 ? 4 : zoom;
  int64_t const x0 = int64_t{r.x} * z / 4;
  int64_t const y0 = int64_t{r.y} * z / 4;
  int64_t const x1 = ((int64_t{r.x} + r.w) * z + 3) / 4;
  int64_t const y1 = ((int64_t{r.y} + r.h) * z + 3) / 4;
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

// A rectangle of the main window's pixels in logical units, rounded outward.
ui::Rect logical_box(shell::PixelRect r, uint8_t zoom) {
  int64_t const z = zoom == 0 ? 4 : zoom;
  int64_t const x0 = int64_t{r.x} * 4 / z;
  int64_t const y0 = int64_t{r.y} * 4 / z;
  int64_t const x1 = ((int64_t{r.x} + r.width) * 4 + z - 1) / z;
  int64_t const y1 = ((int64_t{r.y} + r.height) * 4 + z - 1) / z;
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

// While a toast shows, the interface keeps it out of the parts of the window the owner cannot see
// (off the screen, or under another window): asked of the window system before each frame.
void tell_unseen(App& app) {
  std::array<ui::Rect, ui::MAX_UNSEEN> parts{};
  std::vector<shell::PixelRect> const hidden = shell::hidden_parts(*app.shell, *app.main_window, ui::MAX_UNSEEN);
  for (std::size_t i = 0; i < hidden.size(); ++i) parts[i] = logical_box(hidden[i], app.zoom);
  if (ui::set_unseen(*app.ui, std::span<ui::Rect const>(parts.data(), hidden.size()))) app.main_input_since_frame = true;
}

// The cards the main window's controls that need the owner's own press are read by, watched on
// the screen from the frame that shows them. A frame not presented (`presenting` false) shows what
// the watch was told of already, and is told again only where the cards or what they show changed.
void watch_main_cards(App& app, host::ItemSource const& items, bool presenting) {
  std::array<ui::Rect, ui::MAX_GUARD_CARDS> cards{};
  std::array<shell::PixelRect, ui::MAX_GUARD_CARDS> areas{};
  std::size_t const count = presses_count_as_persons() ? 0 : ui::guard_cards(*app.ui, items, cards);
  for (std::size_t i = 0; i < count; ++i) areas[i] = to_pixels(cards[i], app.zoom);
  std::span<shell::PixelRect const> const now(areas.data(), count);
  uint64_t const showing = ui::guard_context(*app.ui);
  if (!presenting && showing == app.main_watched_showing && std::ranges::equal(now, app.main_watched)) return;
  shell::watch_screen(*app.shell, *app.main_window, *app.main_surface, now, showing);
  app.main_watched.assign(now.begin(), now.end());
  app.main_watched_showing = showing;
}

void repaint_main(App& app) {
  auto canvas = canvas_for(app, *app.main_window, *app.main_surface, app.zoom);
  if (!canvas) return;
  host::ItemSource const items = item_source(app);
  // A surface made anew holds none of the kept frame's pixels.
  if (app.main_surface->reallocations() != app.main_kept_surface) app.main_kept = view::KeptFrame{};
  // The controls only the owner may press arm from the frame that first shows them.
  app.ui->frame_ms = static_cast<uint64_t>(unix_ms(app));
  if (!app.ui->toast.empty()) tell_unseen(app);
  // Most repaints come from the tick and would draw what the window shows already: the kept
  // pixels are shown again instead, which costs a pass that measures but does not paint.
  bool const drawn =
      app.main_input_since_frame || !view::frame_unchanged(*app.ui, items, *canvas, app.main_kept);
  // A frame drawn after input (the pointer moved over a card, say) may draw exactly what the
  // window holds: its digest is the kept one's.
  std::optional<view::FrameDigestBytes> const held = app.main_kept.digest;
  if (drawn) view::draw(*app.ui, items, *canvas, app.main_kept);
  bool const changed = drawn && !(held && app.main_kept.digest && *held == *app.main_kept.digest);
  app.main_kept_surface = app.main_surface->reallocations();
  app.main_input_since_frame = false;
  // A frame the window holds already is not presented again, unless the window system lost it:
  // the same pixels copied to the server are a change over the card to the screen watch all the
  // same, which a reading in the same millisecond of the server's leaves unmet, and the next one
  // would then make a picture nobody read of a card that never changed.
  bool const presenting = changed || app.main_present_owed;
  // The watch learns of the frame before the screen can show it, so that no look finds the new
  // frame while it still holds the old one.
  if (drawn || presenting) watch_main_cards(app, items, presenting);
  if (presenting) {
    app.main_present_owed = !shell::present(*app.main_surface).has_value();
    ++app.main_frames;
  }
#ifdef KELVANE_TEST_SEAM
  record_frame(app);
#endif
  if (app.pending) {
    // The frame that shows the busy state is on the screen: the long operation may run now.
    run_pending_vault_op(app);
    app.main_input_since_frame = true;  // the operation changed what the window shows
    request_main_repaint(app);
  }
}

void repaint_bar(App& app) {
  auto canvas = canvas_for(app, *app.bar_window, *app.bar_surface, app.bar_zoom);
  if (!canvas) return;
  bar::draw(app.bar, *canvas);
  bar_drawn(app);
  // The pixels the window holds already are not sent again (the pointer moving over the bar where
  // nothing lights up): to the screen watch they would be a drawing over the bar to meet.
  std::span<uint32_t const> const pixels = std::as_const(*app.bar_surface).pixels();
  view::FrameDigest digest;
  digest.begin(canvas->width(), canvas->height(), canvas->scale());
  digest.add(pixels.data(), pixels.size_bytes());
  std::optional<view::FrameDigestBytes> const drawn = digest.finish();
  bool const same = drawn && app.bar_sent == drawn && app.bar_sent_surface == app.bar_surface->reallocations();
  if (!same || app.bar_present_owed) {
    watch_bar(app);
    app.bar_present_owed = !shell::present(*app.bar_surface).has_value();
    app.bar_sent = drawn;
    app.bar_sent_surface = app.bar_surface->reallocations();
  }
#ifdef KELVANE_TEST_SEAM
  record_frame(app);
#endif
}

ui::InputEvent key_input(ui::KeyCode code, char letter, shell::Modifiers mods) {
  ui::InputEvent input = ui::InputEvent::key_down(
      code, static_cast<uint16_t>((mods.control ? ui::MOD_CTRL : 0) | (mods.shift ? ui::MOD_SHIFT : 0)),
      mods.alt ? ui::ALT_DOWN : 0);
  input.character = static_cast<uint8_t>(letter);
  return input;
}

// Ctrl+V's text, pasted by whoever pressed the keys.
void paste_by_person(App& app, std::string_view text) {
  handle_input(app, ui::InputEvent::pasted(text).made_by(ui::InputOrigin::Person));
}
void paste_by_program(App& app, std::string_view text) { handle_input(app, ui::InputEvent::pasted(text)); }


// A press as the interface takes it: who made it, when, and, on a control only the owner may
// press, whether the person's hand brought the pointer into that control, whether another
// window lies over it right now, and what the screen shows of the card around it, and has shown
// all along, against what Kelvane drew.
ui::InputEvent pressed(App& app, shell::Event const& event, ui::InputEvent input) {
  input = with_marks(input, event).made_at(static_cast<uint64_t>(unix_ms(app)));
  input.control_uncovered = true;
  input.card_seen = ui::CardSeen::AsDrawn;
  input.card_shown_ms = UINT32_MAX;
  if (presses_count_as_persons()) return input;
  if (auto control = ui::person_control_at(*app.ui, item_source(app), input.x, input.y)) {
    // A window over the card that came, went or moved a moment ago, and whose news has not
    // reached the loop yet, arms the control anew before this press is looked at.
    if (auto how = shell::cover_changed_now(*app.shell, *app.main_window)) app.ui->rearm_controls(rearmed_of(*how));
    // The parts the owner reads the control by, and no other.
    std::array<shell::PixelRect, ui::MAX_CARD_PARTS> parts{};
    for (std::size_t i = 0; i < control->part_count; ++i) parts[i] = to_pixels(control->parts[i], app.zoom);
    std::span<shell::PixelRect const> const read(parts.data(), control->part_count);
    input = with_checks(input, *app.shell, *app.main_window, *app.main_surface, event,
                        to_pixels(control->control, app.zoom), read);
  }
  return input;
}

// A key as the interface takes it: who pressed it, and whether it was pressed where it counts
// (the window had the keyboard a while, and the modifiers went down here), and what the screen
// has shown of the cards the keys act on: the watch reads them every few tens of milliseconds,
// so a key is not held up by a reading of its own.
ui::InputEvent key_made(App& app, ui::InputEvent input, shell::Event const& event) {
  input = input.made_by(input_origin(event.origin)).made_at(static_cast<uint64_t>(unix_ms(app)));
  if (presses_count_as_persons()) return input;
  input.keys_armed = event.modifiers_pressed_here && event.focus_held_ms >= ui::ARMING_MS;
  // A look made now takes every change of the screen reported before the key; the history is then
  // asked as of the key.
  shell::Seen const now = shell::screen_history(*app.shell, *app.main_window).watched
                              ? shell::screen_seen(*app.shell, *app.main_window, *app.main_surface,
                                                   std::span<shell::PixelRect const>())
                              : shell::Seen::AsDrawn;
  shell::ScreenHistory const history = shell::screen_history(*app.shell, *app.main_window, {}, event.server_time);
  return with_card(input, now == shell::Seen::AsDrawn ? history.now : now, history);
}

void key_pressed(App& app, shell::Event const& event) {
  shell::Modifiers const mods = event.modifiers;
  ui::InputOrigin const origin = input_origin(event.origin);
  if (mods.control && !mods.alt) {
    if (event.key == shell::Key::V) {
      with_clipboard_text(app, origin == ui::InputOrigin::Person ? &paste_by_person : &paste_by_program);
      return;
    }
    if (auto letter = letter_index(event.key)) {
      handle_input(app, key_made(app, key_input(ui::KeyCode::CtrlLetter, static_cast<char>('a' + *letter), mods), event));
      return;
    }
  }
  uint8_t const code = map_key(event.key);
  if (code != KEY_TEXT) {
    handle_input(app, key_made(app, key_input(static_cast<ui::KeyCode>(code), 0, mods), event));
    return;
  }
  std::string_view const text = event.text.view();
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = kelvane::text::decode_utf8(text, at);
    if (!decoded) break;
    at += decoded->second;
    handle_input(app, ui::InputEvent::typed(decoded->first).made_by(origin));
  }
}

LoopControl main_window_event(App& app, shell::Event const& event) {
  app.modifiers = event.modifiers;
  switch (event.kind) {
    case shell::EventKind::Resized:
    case shell::EventKind::ScaleChanged: request_main_repaint(app); break;
    case shell::EventKind::Moved:
      // What the window shows stands somewhere new: nothing in it may catch a click at once.
      app.ui->rearm_controls();
      request_main_repaint(app);
      break;
    case shell::EventKind::CoverChanged:
      // What lies over the window changed for the owner, or it came to the front over a window
      // that lay over it.
      app.ui->rearm_controls(rearmed_of(event.cover));
      request_main_repaint(app);
      break;
    case shell::EventKind::ThemeChanged:
      app.ui->system_dark = event.dark;
      request_main_repaint(app);
      break;
    case shell::EventKind::CloseRequest:
      handle_input(app, ui::InputEvent::close_request());
      return quit_check(app);
    case shell::EventKind::FocusLost:
      if (app.button_held) {
        app.button_held = false;
        handle_input(app, ui::InputEvent::left_window());
      }
      break;
    case shell::EventKind::KeyPressed: key_pressed(app, event); break;
    case shell::EventKind::PointerMoved:
      app.pointer_x = to_logical(event.x, app.zoom);
      app.pointer_y = to_logical(event.y, app.zoom);
      handle_input(app, app.button_held ? ui::InputEvent::move_to(app.pointer_x, app.pointer_y)
                                        : ui::InputEvent::pointer_at(app.pointer_x, app.pointer_y));
      break;
    case shell::EventKind::Wheel:
      handle_input(app, ui::InputEvent::wheel_by(wheel_delta(event.wheel_unit, event.wheel_y, app.zoom))
                            .made_by(input_origin(event.origin)));
      break;
    case shell::EventKind::ButtonReleased:
      if (event.button == shell::PointerButton::Left) {
        app.button_held = false;
        handle_input(app, ui::InputEvent::left_window());
      }
      break;
    case shell::EventKind::ButtonPressed:
      // The press carries its own place; a press without a move before it is placed right.
      app.pointer_x = to_logical(event.x, app.zoom);
      app.pointer_y = to_logical(event.y, app.zoom);
      if (event.button == shell::PointerButton::Left) {
        app.button_held = true;
        uint8_t const count = app.clicks.click(app.pointer_x, app.pointer_y, unix_ms(app));
        handle_input(app, pressed(app, event, ui::InputEvent::press_at(app.pointer_x, app.pointer_y, count)));
      } else if (event.button == shell::PointerButton::Right) {
        handle_input(app, pressed(app, event, ui::InputEvent::context_at(app.pointer_x, app.pointer_y)));
      }
      break;
    default: break;
  }
  return LoopControl::Continue;
}

void bar_window_event(App& app, shell::Event const& event) {
  double const scale = shell::scale_factor(*app.shell);
  switch (event.kind) {
    case shell::EventKind::PointerMoved:
      app.bar.pointer_x = shell::to_i32_saturating(event.x / scale);
      app.bar.pointer_y = shell::to_i32_saturating(event.y / scale);
      request_bar_repaint(app);
      break;
    case shell::EventKind::PointerLeft:
      app.bar.pointer_x = -1;
      app.bar.pointer_y = -1;
      request_bar_repaint(app);
      break;
    case shell::EventKind::ButtonPressed:
      if (event.button != shell::PointerButton::Left) break;
      app.bar.pointer_x = shell::to_i32_saturating(event.x / scale);
      app.bar.pointer_y = shell::to_i32_saturating(event.y / scale);
      bar_press(app, event, app.bar.pointer_x, app.bar.pointer_y);
      request_main_repaint(app);
      break;
    case shell::EventKind::Moved:
    case shell::EventKind::CoverChanged: app.bar_armed_since_ms = unix_ms(app); break;
    default: break;
  }
}

void password_checked(App& app, uint8_t result) {
  switch (result) {
    case PASSWORD_CORRECT: owner_verified(app, "password", HelloVerified{VerifyAnswer::Yes, {}}); break;
    case 0: app.ui->show_error(WRONG_PASSWORD_TEXT); break;
    case 1: app.ui->show_error(DAMAGED_TEXT); break;
    default: app.ui->show_error(KEYRING_TEXT); break;
  }
}

void agent_stopped_waiting(App& app) {
  auto vault = broker_vault(app);
  broker::Withdrawn const withdrawn = broker::withdraw_stopped(app.broker, vault ? &*vault : nullptr, *app.ui, app.env);
  if (withdrawn.offer) update_bar(app);
}

void user_event(App& app, UserEvent event) {
  switch (kind_of(event)) {
    case UserEventKind::TrayCommand: tray_command(app, std::get<TrayCommand>(event)); break;
    case UserEventKind::AgentRequest:
      handle_agent_request(app, std::move(std::get<AgentRequest>(event).request));
      break;
    case UserEventKind::SigninScreen: signin_screen(app, std::move(std::get<SigninScreen>(event).finding)); break;
    case UserEventKind::FillDone:
      app.bar.second_line.set(std::get<FillDone>(event).text);
      request_bar_repaint(app);
      break;
    case UserEventKind::QuickUnlockDone: quick_unlock_done(app, std::move(std::get<QuickUnlockDone>(event))); break;
    case UserEventKind::HelloSetupDone: {
      auto const& error = std::get<HelloSetupDone>(event).error;
      app.ui->quick_unlock_enabled(error ? std::optional<std::string_view>(*error) : std::nullopt);
      break;
    }
    case UserEventKind::HelloVerified: owner_verified(app, "hello", std::move(std::get<HelloVerified>(event))); break;
    case UserEventKind::PasswordChecked: password_checked(app, std::get<PasswordChecked>(event).result); break;
    case UserEventKind::ReporterStatus: {
      auto const& status = std::get<ReporterStatus>(event);
      app.ui->reporter_status.set(status.text);
      app.ui->reporter_warning = status.trouble != 0;
      if (app.ui->page == ui::Page::Activity && app.vault) refresh_activity(app);
      break;
    }
    case UserEventKind::Sync: sync_event(app, std::move(std::get<SyncEvent>(event))); break;
    case UserEventKind::AgentStoppedWaiting: agent_stopped_waiting(app); break;
  }
  request_main_repaint(app);
}

}  // namespace

LoopControl handle_event(App& app, shell::Event event) {
  if (app.screen && (app.vault == nullptr) != app.bar_locked) update_bar(app);
  // A quit chosen at the last event ends the loop now; this event is dropped with its payload.
  if (app.quit) return end_loop(app);

  switch (event.kind) {
    case shell::EventKind::Deadline: tick(app); return LoopControl::Continue;
    case shell::EventKind::User: {
      if (auto posted = event.user.take<UserEvent>()) user_event(app, std::move(*posted));
      return quit_check(app);
    }
    case shell::EventKind::RepaintRequest:
      if (is_window(app.main_window, event.window)) {
        // Exposed: something lay over the window, or it was hidden, a moment ago. What lay over
        // a card arms its controls anew through the cover's own change, and a window shown again
        // through Moved; a window that came and went elsewhere over Kelvane holds nothing back.
        if (event.exposed) app.main_present_owed = true;
        repaint_main(app);
      } else if (is_window(app.bar_window, event.window)) {
        if (event.exposed) app.bar_present_owed = true;
        repaint_bar(app);
      } else if (is_window(app.menu_window, event.window)) {
        draw_tray_menu(app);
      }
      return LoopControl::Continue;
    default: break;
  }
  if (is_window(app.bar_window, event.window)) {
    bar_window_event(app, event);
  } else if (is_window(app.main_window, event.window)) {
    return main_window_event(app, event);
  } else if (is_window(app.menu_window, event.window)) {
    tray_menu_event(app, event);
  }
  return quit_check(app);
}

namespace {

// Handles the event, then lets go of the report redaction's kept values if the items changed
// under them.
LoopControl handle_event_and_tidy(App& app, shell::Event event) {
  LoopControl const control = handle_event(app, std::move(event));
  broker::forget_report_secrets_of_other_editions(app.broker.report_secrets, app.vault ? app.vault->edition() : 0);
  return control;
}

}  // namespace

LoopControl pump(App& app, Clock::time_point until) {
  Clock::time_point const deadline = std::min(until, app.next_tick);
  shell::Event event = shell::wait_event(*app.shell, deadline);
  // A deadline of the caller's own, before the tick, is no tick.
  if (event.kind == shell::EventKind::Deadline && Clock::now() < app.next_tick) return LoopControl::Continue;
  return handle_event_and_tidy(app, std::move(event));
}

int run_loop(App& app) {
  while (handle_event_and_tidy(app, shell::wait_event(*app.shell, app.next_tick)) == LoopControl::Continue) {
  }
  return 0;
}

void handle_input(App& app, ui::InputEvent const& input) {
  uint64_t const toast_until = app.ui->toast_until_ms;
  ui::Effect const effect = app.ui->handle_input(item_source(app), input, app.services.random);
  perform(app, effect);
  app.main_input_since_frame = true;
  // A toast the input brought, a refusal above all, goes on the screen with the frame drawn now:
  // a repaint asked for waits behind every event queued meanwhile, and, on a desktop that runs
  // late, behind the tick that was due. An operation waiting for its busy frame keeps to the
  // repaint, which starts it.
  if (app.ui->toast_until_ms != toast_until && !app.pending && app.main_window) {
    repaint_main(app);
    return;
  }
  request_main_repaint(app);
}

void request_main_repaint(App& app) {
  if (app.main_window) shell::request_repaint(*app.shell, *app.main_window);
}

void request_bar_repaint(App& app) {
  if (app.bar_window) shell::request_repaint(*app.shell, *app.bar_window);
}

void show_window(App& app, shell::Window& window) {
  if (!shell::is_visible(window)) shell::show_window(window);
  if (shell::is_minimized(window)) shell::restore_window(window);
  if (shell::is_visible(window) && !shell::is_minimized(window) && !shell::has_focus(window))
    shell::raise_window(window);
  shell::request_repaint(*app.shell, window);
}

void show_main_window(App& app) {
  show_window(app, *app.main_window);
  if (!app.vault && app.ui->screen == ui::Screen::Unlock && app.ui->prefs.hello_on_open)
    perform(app, app.ui->request_quick_unlock());
}

std::optional<broker::OpenVault> broker_vault(App const& app) {
  if (!app.vault || broker::process_locked().load()) return std::nullopt;
  return broker::open_vault(*app.vault);
}

void handle_agent_request(App& app, broker::BrokerRequest request) {
  check_presses(app);  // a card may come up: it says whether it can take the owner's press
  auto vault = broker_vault(app);
  broker::RunnerJob job = broker::handle_call(app.broker, std::move(request), vault ? &*vault : nullptr, *app.ui, app.env);
  if (broker::has_job(job)) start_job(app, std::move(job));

  ui::Ui& ui = *app.ui;
  bool const attention = ui.agent_request_open != 0 || !ui.waiting_notice.empty();
  if (ui.approval || ui.agent_notice_open != 0 || attention) show_window(app, *app.main_window);
  if (attention && ui.prefs.hello_on_open)
    perform(app, ui.screen == ui::Screen::Unlock ? ui.request_quick_unlock() : ui.request_hello_for_approval());

  if (auto view = broker::offer_view(app.broker)) {
    view->host.clear();
    view->username.clear();
    view->title.clear();
    post_event(*app.proxy, SigninScreen{app.screen});
  }
  take_vetora_item(app);
  request_main_repaint(app);
}

UiNotifier sync_notifier(App& app) { return UiNotifier::post_sync(*app.proxy); }

}  // namespace kelvane::main
