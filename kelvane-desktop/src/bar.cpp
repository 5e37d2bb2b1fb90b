// The sign-in bar on the UI thread: what the watcher found becomes the current screen; the bar
// shows a notice, else the broker's waiting offer, else the matches of the current screen, else
// nothing; its clicks fill, save or dismiss. Filling runs on a thread of its own.

#include <algorithm>
#include <cstring>
#include <span>

#include "kelvane/broker/offers.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/platform/shell/bar_window.hpp"
#include "kelvane/platform/shell/placement.hpp"

namespace kelvane::main {

namespace {

// The codes of the bar's buttons as the interface records them, and two the bar may offer
// beside them: save the screen's sign-in as a new item, and open the main window.
constexpr uint8_t BAR_SAVE_SCREEN_SIGNIN = 2;
constexpr uint8_t BAR_OPEN = 5;

bool is_dismissed(App const& app, ScreenInfo const& finding) {
  for (Dismissed const& d : app.dismissed)
    if (d.window == finding.window && d.title == finding.title) return true;
  return false;
}

void wipe_prompt(bar::BarState& bar) {
  if (!bar.save_prompt) return;
  bar.save_prompt->site.clear();
  bar.save_prompt->second.clear();
  bar.save_prompt->name.clear();
  bar.save_prompt.reset();
}

void show_matches(App& app) {
  std::optional<std::span<item::Item const>> items;
  if (app.vault) items = app.vault->items();
  SigninMatches matches = match_signin_items(*app.screen, items);
  app.bar.site = matches.screen_text;
  app.bar_locked = matches.locked;
  app.bar.candidate_count = matches.count;
  app.bar.chosen = 0;
  for (std::size_t i = 0; i < bar::MAX_CANDIDATES; ++i) {
    bar::Candidate& c = app.bar.candidates[i];
    c = bar::Candidate{};
    if (i >= matches.count) continue;
    c.item_id = matches.slots[i].item_id;
    c.first = matches.slots[i].title;
    c.second = matches.slots[i].username;
  }
}

void save_offer(App& app) {
  auto lock = vault_write_lock(app.sync, app.vault);
  auto vault = broker_vault(app);
  bool saved = false;
  if (vault && app.broker.offer) {
    if (std::optional<item::Item> item = broker::offer_as_item(app.broker, *vault, app.env))
      saved = app.vault->save_item(std::move(*item)).has_value();
  }
  lock.unlock();
  if (!saved) app.ui->show_toast(SAVE_FAILED_TEXT);
  else sync_soon(app);
  finish_offer(app, saved);
}

void fill_chosen(App& app, ScreenInfo const& screen) {
  if (app.bar.chosen >= app.bar.candidate_count || !app.vault) return;
  std::size_t position = 0;
  item::Item const* item = find_item_by_id(position, app.vault->items(), app.bar.candidates[app.bar.chosen].item_id);
  if (item == nullptr) return;  // deleted since the match
  FillJob job;
  job.screen = screen;
  job.user_name.set(item->username.as_str());
  job.password.set(item->password.as_str());
  if (item->otp) job.code = current_code_text(*item->otp, unix_ms(app));
  // The fill's own outcome takes the second line from a refusal still shown.
  app.bar_refusal_deadline.reset();
  spawn_fill(app, std::move(job));
  update_bar(app);
}

// What the bar says instead of filling.
constexpr std::string_view FILL_BY_PROGRAM = "A program tried to fill this sign-in. Only your own mouse can fill it.";
constexpr std::string_view FILL_UNVERIFIED =
    "Kelvane can't tell your clicks from a program's on this display, so it fills nothing.";
constexpr std::string_view FILL_CLICK_UNCHECKED =
    "Kelvane could not check your click, so it filled nothing. Move the pointer off Fill and back on, then "
    "select Fill.";
constexpr std::string_view FILL_POINTER_MOVED =
    "A program moved the pointer here, so Kelvane filled nothing. Move it off Fill and back on yourself.";
constexpr std::string_view FILL_POINTER_WAY_UNSEEN =
    "Kelvane did not see your hand bring the pointer here, so it filled nothing. Move it off Fill and back on, "
    "then select Fill.";
constexpr std::string_view FILL_COVERED = "Another window lies over the bar, so Kelvane filled nothing.";
constexpr std::string_view FILL_DRAWN_OVER = "Another program is drawing over Kelvane, so Kelvane filled nothing.";
constexpr std::string_view FILL_POINTER_CHANGED =
    "Another program changed the mouse pointer over the bar, so Kelvane filled nothing. Select Fill again.";
constexpr std::string_view FILL_WINDOW_CHANGED =
    "Another program changed Kelvane's window just now, so Kelvane filled nothing. Select Fill again.";
constexpr std::string_view FILL_WINDOW_INSIDE =
    "A program put a window into Kelvane's window just now, so Kelvane filled nothing. Select Fill again.";
constexpr std::string_view FILL_FADED =
    "The desktop shows the bar faded or dimmed, so Kelvane filled nothing. Select Fill again once it shows plainly.";
constexpr std::string_view FILL_OFF_SCREEN =
    "Part of the bar lies off the screen, so Kelvane filled nothing. Bring it into view first.";
constexpr std::string_view FILL_UNCHECKED =
    "Kelvane could not read back what the screen shows here, so it filled nothing. Select Fill again.";
// The watch of the screen did not cover the time before the click (Kelvane was stopped or busy,
// another program held the display, or a change over the bar went unread).
constexpr std::string_view FILL_NOT_WATCHED =
    "Kelvane could not check the screen just now, so it filled nothing. Select Fill again.";
constexpr std::string_view FILL_NOT_ARMED = "The bar has only just changed. Wait a moment, then select Fill again.";
constexpr std::string_view FILL_SHOWN_LATELY =
    "The bar did not show as Kelvane drew it a moment ago, so Kelvane filled nothing. Wait a moment, then select "
    "Fill again.";

std::optional<std::string_view> fill_seen_refusal(shell::Seen seen) {
  switch (seen) {
    case shell::Seen::AsDrawn: return std::nullopt;
    case shell::Seen::WindowOver: return FILL_COVERED;
    case shell::Seen::Faded: return FILL_FADED;
    case shell::Seen::OffScreen: return FILL_OFF_SCREEN;
    case shell::Seen::DrawnOver: return FILL_DRAWN_OVER;
    case shell::Seen::Unreadable: return FILL_UNCHECKED;
    case shell::Seen::Unwatched: return FILL_NOT_WATCHED;
    case shell::Seen::Uncovered:
    case shell::Seen::SeeThrough: return FILL_SHOWN_LATELY;
    case shell::Seen::PointerChanged: return FILL_POINTER_CHANGED;
    case shell::Seen::OpacityChanged: return FILL_WINDOW_CHANGED;
    case shell::Seen::WindowInside: return FILL_WINDOW_INSIDE;
    case shell::Seen::WindowChanged: return FILL_WINDOW_CHANGED;
  }
  return FILL_UNCHECKED;
}

shell::PixelRect whole_bar(App& app) {
  return shell::PixelRect{0, 0, app.bar_surface->size().width, app.bar_surface->size().height};
}

// The last recorded button under the point, as bar::hit_at finds it but without moving on the
// chosen sign-in.
bar::BarButton const* button_at(bar::BarState const& bar, int32_t x, int32_t y) {
  for (std::size_t i = std::min<uint64_t>(bar.button_count, bar.buttons.size()); i > 0; --i) {
    bar::BarButton const& b = bar.buttons[i - 1];
    if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return &b;
  }
  return nullptr;
}

std::optional<std::string_view> fill_refusal(App& app, shell::Event const& event, bar::BarButton const& fill) {
  if (presses_count_as_persons()) return std::nullopt;
  if (ui::InputOrigin const origin = input_origin(event.origin); origin != ui::InputOrigin::Person) {
    if (!shell::presses_verifiable(*app.shell)) return FILL_UNVERIFIED;
    return origin == ui::InputOrigin::Program ? FILL_BY_PROGRAM : FILL_CLICK_UNCHECKED;
  }
  double const scale = shell::scale_factor(*app.shell);
  shell::PixelRect const area{shell::to_i32_saturating(fill.x * scale), shell::to_i32_saturating(fill.y * scale),
                              shell::to_i32_saturating(fill.w * scale), shell::to_i32_saturating(fill.h * scale)};
  // A recording started anew since the person last moved the pointer is no program's move: the
  // click could not be checked.
  if (!event.pointer_by_person)
    return event.pointer_way_unchecked ? FILL_CLICK_UNCHECKED
                                       : event.pointer_way_unseen ? FILL_POINTER_WAY_UNSEEN : FILL_POINTER_MOVED;
  // The person's hand moved last, but its way onto Fill went unseen: no program is blamed.
  if (!shell::pointer_brought_in_by_person(*app.shell, *app.bar_window, area))
    return event.pointer_way_unchecked ? FILL_CLICK_UNCHECKED : FILL_POINTER_WAY_UNSEEN;
  if (shell::area_covered(*app.shell, *app.bar_window, area)) return FILL_COVERED;
  shell::PixelRect const whole = whole_bar(app);
  if (auto seen = fill_seen_refusal(shell::screen_seen(*app.shell, *app.bar_window, *app.bar_surface, whole)))
    return seen;
  // As of the click: the reading just made counts, and so does any time the looks did not cover.
  shell::ScreenHistory const before =
      shell::screen_history(*app.shell, *app.bar_window, std::span(&whole, 1), event.server_time);
  if (shell::cover_changed_now(*app.shell, *app.bar_window)) app.bar_armed_since_ms = unix_ms(app);
  if (unix_ms(app) - app.bar_armed_since_ms < FILL_ARMING_MS) return FILL_NOT_ARMED;
  if (before.now != shell::Seen::AsDrawn || before.shown_ms < FILL_ARMING_MS)
    return before.last_other == shell::Seen::Unwatched ? FILL_NOT_WATCHED : FILL_SHOWN_LATELY;
  return std::nullopt;
}

}  // namespace

void bar_press(App& app, shell::Event const& event, int32_t x, int32_t y) {
  bar::BarButton const* button = button_at(app.bar, x, y);
  if (button != nullptr && button->code == bar::BarCode::Fill) {
    if (auto refusal = fill_refusal(app, event, *button)) {
      app.bar.second_line.set(*refusal);
      app.bar_refusal_deadline = monotonic_ms(app.services.monotonic) + static_cast<int64_t>(ui::TOAST_MS);
      request_bar_repaint(app);
      return;
    }
  }
  bar_click(app, x, y);
}

void watch_bar(App& app) {
  bool const fill_shown = std::ranges::any_of(
      std::span(app.bar.buttons.data(), std::min<uint64_t>(app.bar.button_count, app.bar.buttons.size())),
      [](bar::BarButton const& b) { return b.code == bar::BarCode::Fill; });
  shell::PixelRect const whole = whole_bar(app);
  bool const watched = fill_shown && !presses_count_as_persons();
  shell::watch_screen(*app.shell, *app.bar_window, *app.bar_surface,
                      watched ? std::span(&whole, 1) : std::span<shell::PixelRect const>(), app.bar_layout);
}

void bar_tick(App& app) {
  if (!app.bar_refusal_deadline || monotonic_ms(app.services.monotonic) < *app.bar_refusal_deadline) return;
  app.bar_refusal_deadline.reset();
  app.bar.second_line.clear();
  request_bar_repaint(app);
}

void bar_drawn(App& app) {
  // FNV-1a over what Fill would fill and where it stands.
  uint64_t digest = 14695981039346656037ull;
  auto add = [&](auto const& value) {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    for (unsigned char b : bytes) digest = (digest ^ b) * 1099511628211ull;
  };
  for (std::size_t i = 0; i < std::min<uint64_t>(app.bar.button_count, app.bar.buttons.size()); ++i) {
    bar::BarButton const& b = app.bar.buttons[i];
    add(b.x), add(b.y), add(b.w), add(b.h), add(b.code);
  }
  add(app.bar.chosen);
  if (app.bar.chosen < std::min<uint64_t>(app.bar.candidate_count, bar::MAX_CANDIDATES))
    add(app.bar.candidates[app.bar.chosen].item_id);
  if (digest == app.bar_layout) return;
  app.bar_layout = digest;
  app.bar_armed_since_ms = unix_ms(app);
}

void signin_screen(App& app, std::optional<ScreenInfo> finding) {
  if (finding && is_dismissed(app, *finding)) finding.reset();
  if (!finding) {
    if (app.screen) {
      app.screen.reset();
      app.bar.second_line.clear();
      app.bar_refusal_deadline.reset();
    }
  } else {
    // A new finding for the same window keeps the last fill's message.
    if (!app.screen || app.screen->window != finding->window) app.bar.second_line.clear();
    app.screen = std::move(finding);
  }
  update_bar(app);
}

void update_bar(App& app) {
  if (!app.bar.message.empty()) {
    show_bar(app, std::nullopt);
    return;
  }
  if (auto vault = broker_vault(app)) {
    if (std::optional<broker::OfferView> view = broker::offer_view(app.broker)) {
      wipe_prompt(app.bar);
      bar::SavePrompt prompt;
      prompt.site.set(view->host.as_str());
      prompt.second.set(view->username.as_str());
      prompt.name.set(view->title.as_str());
      prompt.update = view->is_update ? 1 : 0;
      prompt.offer = view->is_item_offer ? 1 : 0;
      prompt.agents = view->allow_agents ? 1 : 0;
      prompt.vetora = view->reporting ? 1 : 0;
      app.bar.save_prompt = prompt;
      prompt.site.clear();
      prompt.second.clear();
      prompt.name.clear();
      view->host.clear();
      view->username.clear();
      view->title.clear();
      show_bar(app, app.screen ? std::optional<screen::WindowHandle>(app.screen->window) : std::nullopt);
      return;
    }
  }
  wipe_prompt(app.bar);
  fit_bar(app);
  if (app.screen) show_matches(app);
  if (app.screen && !app.bar_locked && app.bar.candidate_count >= 1) {
    double const scale = shell::scale_factor(*app.shell);
    app.bar.dark = view::dark_appearance(app.ui->prefs.appearance, app.ui->system_dark ? 1 : 0) ? 1 : 0;
    shell::show_bar_near(*app.shell, *app.bar_window, app.screen->window.id,
                         shell::to_i32_saturating(bar::BAR_WIDTH * scale),
                         shell::to_i32_saturating(bar::BAR_HEIGHT * scale));
    request_bar_repaint(app);
    return;
  }
  hide_bar(app);
}

void bar_click(App& app, int32_t x, int32_t y) {
  uint8_t const code = static_cast<uint8_t>(bar::hit_at(app.bar, x, y));
  if (code == 0) return;
  if (code == static_cast<uint8_t>(bar::BarCode::Save)) return save_offer(app);
  if (code == static_cast<uint8_t>(bar::BarCode::NotNowSave)) return finish_offer(app, false);
  if (!app.screen) return;
  ScreenInfo const screen = *app.screen;
  switch (code) {
    case BAR_SAVE_SCREEN_SIGNIN:
      show_main_window(app);
      if (app.vault) {
        auto [website, user] = new_sign_in_from_screen(screen);
        app.ui->new_sign_in_from(website, user, app.services.random);
      } else {
        app.ui->show_toast("Unlock Kelvane, then select Save again.");
      }
      update_bar(app);
      break;
    case static_cast<uint8_t>(bar::BarCode::NextCandidate): request_bar_repaint(app); break;
    case static_cast<uint8_t>(bar::BarCode::NotNowFill):
      app.dismissed.push_back(Dismissed{screen.window, screen.title});
      if (app.dismissed.size() > MAX_DISMISSED) app.dismissed.pop_front();
      app.screen.reset();
      update_bar(app);
      break;
    case BAR_OPEN:
      show_main_window(app);
      update_bar(app);
      break;
    default: fill_chosen(app, screen); break;
  }
}

void spawn_fill(App& app, FillJob job) {
  start_or_stop(app, [proxy = *app.proxy, typist = app.services.typist, job = std::move(job)]() mutable {
    std::optional<std::string_view> code;
    if (job.code) code = job.code->as_str();
    std::string text = fill(job.screen, job.user_name.as_str(), job.password.as_str(), code, typist);
    job.user_name.clear();
    job.password.clear();
    if (job.code) job.code->clear();
    post_event(proxy, FillDone{std::move(text)});
  });
}

}  // namespace kelvane::main
