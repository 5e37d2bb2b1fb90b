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
#include "kelvane/ui/input.hpp"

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

// Why a press on Fill fills nothing, by the rules every control only the owner may press is
// checked by; none when it may fill.
std::optional<std::string_view> why_not_fill(App& app, shell::Event const& event, bar::BarButton const& fill) {
  if (presses_count_as_persons()) return std::nullopt;
  // A window over the bar that came, went or moved a moment ago, and whose news has not reached
  // the loop yet, arms the bar anew before this press is looked at.
  if (shell::cover_changed_now(*app.shell, *app.bar_window)) app.bar_armed_since_ms = unix_ms(app);
  double const scale = shell::scale_factor(*app.shell);
  shell::PixelRect const area{shell::to_i32_saturating(fill.x * scale), shell::to_i32_saturating(fill.y * scale),
                              shell::to_i32_saturating(fill.w * scale), shell::to_i32_saturating(fill.h * scale)};
  // The owner reads Fill by the whole bar: the sign-in it names and what it would fill.
  shell::PixelRect const whole = whole_bar(app);
  ui::InputEvent const press = with_checks(with_marks(ui::InputEvent{}, event), *app.shell, *app.bar_window,
                                           *app.bar_surface, event, area, std::span(&whole, 1));
  bool const armed = unix_ms(app) - app.bar_armed_since_ms >= FILL_ARMING_MS;
  // Whether presses can be told apart is asked (of the recording, at once) only where the press
  // was not the person's own: where it was, they could be.
  bool const unverified = press.origin != ui::InputOrigin::Person && !shell::presses_verifiable(*app.shell);
  return ui::fill_refusal(press, unverified, armed);
}

}  // namespace

void bar_press(App& app, shell::Event const& event, int32_t x, int32_t y) {
  bar::BarButton const* button = button_at(app.bar, x, y);
  if (button != nullptr && button->code == bar::BarCode::Fill) {
    if (auto refusal = why_not_fill(app, event, *button)) {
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
