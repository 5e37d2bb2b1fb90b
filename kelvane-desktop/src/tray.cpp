// The notification area and the bar window: the tray's commands (from its icon, its menu and the
// control socket), the menu the UI thread draws when the icon is right-clicked, autostart, and
// sizing and placing the sign-in bar.
#include <unistd.h>

#include <cmath>

#include "kelvane/broker/clients.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/platform/shell/autostart.hpp"
#include "kelvane/platform/shell/bar_window.hpp"
#include "kelvane/platform/shell/placement.hpp"
#include "kelvane/platform/shell/popup.hpp"
#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/view/palette.hpp"

namespace kelvane::main {

namespace {

// The menu's rows in the order shown, the separator before the last.
struct MenuRow {
  std::string_view label;
  TrayCommandCode command;
};
constexpr MenuRow MENU_ROWS[] = {
    {"Open Kelvane", TrayCommandCode::Open},
    {"Lock", TrayCommandCode::Lock},
    {"Stop all agent access", TrayCommandCode::StopAgentAccess},
    {"Quit Kelvane", TrayCommandCode::Quit},
};
constexpr int32_t MENU_WIDTH = 220;
constexpr int32_t MENU_ROW_HEIGHT = 32;
constexpr int32_t MENU_SEPARATOR = 9;
constexpr int32_t MENU_PADDING = 4;
constexpr int32_t MENU_HEIGHT = 2 * MENU_PADDING + 4 * MENU_ROW_HEIGHT + MENU_SEPARATOR;

int32_t menu_row_top(int row) {
  return MENU_PADDING + row * MENU_ROW_HEIGHT + (row == 3 ? MENU_SEPARATOR : 0);
}

// The row under a logical point; -1 for none (the padding, the separator, outside).
int menu_row_at(int32_t x, int32_t y) {
  if (x < 0 || x >= MENU_WIDTH) return -1;
  for (int row = 0; row < 4; ++row)
    if (y >= menu_row_top(row) && y < menu_row_top(row) + MENU_ROW_HEIGHT) return row;
  return -1;
}

bool dark_bar(App const& app) {
  ui::Prefs const& prefs = app.ui->prefs;
  return view::dark_appearance(prefs.appearance, app.ui->system_dark ? 1 : 0);
}

}  // namespace

void set_autostart(bool enable) {
  // Failures leave things as they were; no message. A program in a build folder never turns
  // itself on.
  (void)shell::set_autostart(enable);
}

ui::SignInStart sign_in_start_here() {
  switch (shell::autostart_availability()) {
    case shell::AutostartAvailability::Available: return ui::SignInStart::Available;
    case shell::AutostartAvailability::BuildFolder: return ui::SignInStart::BuildFolder;
    case shell::AutostartAvailability::Unavailable: break;
  }
  return ui::SignInStart::Unavailable;
}

void tray_command(App& app, TrayCommand command) {
  switch (command.command) {
    case TrayCommandCode::Open: show_main_window(app); break;
    case TrayCommandCode::Lock:
      lock(app);
      request_main_repaint(app);
      break;
    case TrayCommandCode::Quit: perform(app, ui::effect(ui::EffectCode::QuitNow)); break;
    case TrayCommandCode::StopAgentAccess:
      broker::stop_all(app.broker, *app.ui, app.env);
      app.ui->show_toast(AGENT_ACCESS_STOPPED_TEXT);
      request_main_repaint(app);
      break;
    case TrayCommandCode::OpenMenu: open_tray_menu(app, command.x, command.y); break;
  }
}

void open_tray_menu(App& app, int32_t x, int32_t y) {
  close_tray_menu(app);
  double const scale = shell::scale_factor(*app.shell);
  shell::Size const size{shell::to_physical(MENU_WIDTH, scale), shell::to_physical(MENU_HEIGHT, scale)};
  auto const screens = shell::monitors(*app.shell);
  shell::Point const at = shell::place_popup(
      {x, y}, size.width, size.height,
      shell::monitor_work_area(screens, shell::desktop_work_area(*app.shell), shell::Rect{x, y, x + 1, y + 1}));
  auto popup = shell::open_popup(*app.shell, at, size);
  if (!popup) return;  // another program holds the pointer: no menu this time
  auto surface = shell::create_surface(*popup);
  if (!surface) return;
  app.menu_window = std::move(*popup);
  app.menu_surface = std::move(*surface);
  app.menu_hover = -1;
  shell::request_repaint(*app.shell, *app.menu_window);
}

void close_tray_menu(App& app) {
  app.menu_surface.reset();
  if (app.menu_window) shell::close_popup(*app.menu_window);
  app.menu_window.reset();
  app.menu_hover = -1;
}

void draw_tray_menu(App& app) {
  if (!app.menu_window || !app.menu_surface) return;
  shell::Size const size = shell::client_size(*app.menu_window);
  if (size.width <= 0 || size.height <= 0) return;
  if (!shell::resize_surface(*app.menu_surface, size)) return;  // nothing to do when it fits
  auto canvas = raster::Canvas::make(app.menu_surface->pixels(), size.width, size.height,
                                     zoom_for_scale(shell::scale_factor(*app.shell)));
  if (!canvas) return;
  view::Palette const& p = view::palette(dark_bar(app));
  canvas->clear(p.surface);
  canvas->stroke_round_rect({0, 0, MENU_WIDTH, MENU_HEIGHT}, 0, 1, p.border);
  for (int row = 0; row < 4; ++row) {
    int32_t const top = menu_row_top(row);
    if (row == app.menu_hover) canvas->fill_round_rect({MENU_PADDING, top, MENU_WIDTH - 2 * MENU_PADDING, MENU_ROW_HEIGHT}, 4, p.subtle);
    canvas->text_clipped(16, top + (MENU_ROW_HEIGHT - 20) / 2, 2, p.text, MENU_ROWS[row].label, MENU_WIDTH - 32);
  }
  canvas->fill_round_rect({MENU_PADDING, menu_row_top(3) - MENU_SEPARATOR / 2 - 1, MENU_WIDTH - 2 * MENU_PADDING, 1}, 0,
                          p.border);
  (void)shell::present(*app.menu_surface);
}

void tray_menu_event(App& app, shell::Event const& event) {
  uint8_t const zoom = zoom_for_scale(shell::scale_factor(*app.shell));
  int const row = menu_row_at(to_logical(event.x, zoom), to_logical(event.y, zoom));
  switch (event.kind) {
    case shell::EventKind::PointerMoved:
      if (row != app.menu_hover) {
        app.menu_hover = row;
        shell::request_repaint(*app.shell, *app.menu_window);
      }
      break;
    case shell::EventKind::ButtonReleased:
      if (row < 0) break;
      close_tray_menu(app);
      tray_command(app, TrayCommand{MENU_ROWS[row].command});
      break;
    case shell::EventKind::PopupClosed: close_tray_menu(app); break;
    default: break;
  }
}

int32_t wanted_bar_height(bar::BarState const& bar) {
  bool const longer = bar.message.empty() && bar.save_prompt && bar.save_prompt->offer != 0;
  return longer ? bar::OFFER_BAR_HEIGHT : bar::BAR_HEIGHT;
}

void fit_bar(App& app) {
  double const scale = shell::scale_factor(*app.shell);
  int32_t const wanted = wanted_bar_height(app.bar);
  shell::Size const client = shell::client_size(*app.bar_window);
  if (std::fabs(client.height / scale - wanted) <= 0.5) return;
  shell::set_client_size(*app.bar_window, {static_cast<int32_t>(std::lround(bar::BAR_WIDTH * scale)),
                                           static_cast<int32_t>(std::lround(wanted * scale))});
  request_bar_repaint(app);
}

void show_bar(App& app, std::optional<screen::WindowHandle> near_target) {
  fit_bar(app);
  double const scale = shell::scale_factor(*app.shell);
  int32_t const width = shell::to_i32_saturating(bar::BAR_WIDTH * scale);
  int32_t const height = shell::to_i32_saturating(wanted_bar_height(app.bar) * scale);
  app.bar.dark = dark_bar(app) ? 1 : 0;
  if (near_target) {
    shell::show_bar_near(*app.shell, *app.bar_window, near_target->id, width, height);
  } else {
    ScreenReader const& reader = app.services.screen;
    std::optional<screen::WindowInfo> front = reader.foreground_window(reader.context);
    bool const ours = front && front->process_id == static_cast<uint32_t>(::getpid());
    if (!front || ours || !shell::show_bar_near(*app.shell, *app.bar_window, front->window.id, width, height))
      shell::show_bar_on_primary(*app.shell, *app.bar_window, width);
  }
  request_bar_repaint(app);
}

void hide_bar(App& app) {
  if (app.bar_window && shell::is_visible(*app.bar_window)) shell::hide_window(*app.bar_window);
}

}  // namespace kelvane::main
