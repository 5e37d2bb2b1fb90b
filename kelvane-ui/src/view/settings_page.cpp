// The Settings page: one scrolled column of a title, nine sections (each a caption and a card),
// the version line and a note. The page is measured first with the same numbers it then draws
// with, so its scroll limit always fits what is drawn. The agent sections live in
// agent_settings.cpp; this file holds the frame, the sync card and the other sections.
//
// Index: sync card · segmented control · sections · the page
#include <algorithm>
#include <array>
#include <string_view>

#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "settings_parts.hpp"

namespace kelvane::view {

namespace {

using parts::COLUMN_X;
using parts::ROW;
using ui::Action;
using ui::ActionKind;

constexpr std::string_view VERSION_LINE = "Kelvane 0.17.2";
constexpr std::string_view CAPTURE_EXCLUDED = "Screenshots and screen sharing show an empty window.";
constexpr std::string_view CAPTURE_NOT_AVAILABLE = "Not available on this system. Screenshots can show this window.";
constexpr std::string_view SIGN_IN_START = "It starts in the notification area, ready when you need it.";
// Without a tray a hidden start would leave no way to the window, so it opens.
constexpr std::string_view SIGN_IN_START_NO_TRAY = "It opens its window when you sign in, ready when you need it.";
constexpr std::string_view SIGN_IN_START_BUILD =
    "This copy runs from its build folder, so it doesn't start at sign-in.";
constexpr std::string_view SIGN_IN_START_NONE = "This system gives Kelvane no way to start when you sign in.";
constexpr std::string_view KEEP_RUNNING_TRAY = "Keep running leaves Kelvane in the notification area.";
// Without a tray, keeping running minimises the window; the line fits whole in the smallest
// window (900 wide).
constexpr std::string_view KEEP_RUNNING_NO_TRAY = "Keep running minimizes Kelvane.";
// Pixels are read only from the windows of remote-desktop programs.
constexpr std::string_view PIXEL_WINDOWS = "Remote desktops are read from their pixels on this device. Nothing is kept.";
constexpr std::string_view HELLO_NOT_AVAILABLE = "Windows Hello isn't available on this system.";
constexpr std::string_view NO_SERVER_SYNC_OFF =
    "Keeps this vault the same on your devices. No sync server is set up for this app, so sync can't be turned on.";
constexpr std::string_view NO_SERVER_SYNC_ON = "No sync server is set up for this app, so this vault can't sync now.";
constexpr std::string_view VAULT_NOTE =
    "This vault is kept on this device. With sync on, an encrypted copy is on your sync server.";

// Heights of the cards whose rows come and go with the state.
int32_t unlocking_height(ui::Ui const& ui) { return ui.quick_unlock_on ? 2 * ROW : ROW; }
int32_t background_height(ui::Ui const& ui) { return ui.prefs.notice_sign_in_screens ? 4 * ROW : 3 * ROW; }
constexpr int32_t PRIVACY_HEIGHT = 3 * ROW;
constexpr int32_t APPEARANCE_HEIGHT = ROW;
constexpr int32_t SECRET_KEY_HEIGHT = 2 * ROW;

// ---- sync card -------------------------------------------------------------------------------

struct SyncTexts {
  FixedText<120> title;
  FixedText<300> subtitle;
  std::string_view label;  // empty: no button
  int32_t button_width;
  Action action;
};

SyncTexts sync_texts(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  SyncTexts t;
  if (!ui.sync_server_set_up()) {
    // Without a server every sync step could only fail, so the card says so and offers none.
    t.title.set(ui.sync_on ? "Sync is on" : "Sync this vault");
    t.subtitle.set(ui.sync_on ? NO_SERVER_SYNC_ON : NO_SERVER_SYNC_OFF);
    t.button_width = 0;
    t.action = Action::of(ActionKind::Nothing);
    return t;
  }
  if (ui.sync_on) {
    t.label = ui.sync_running ? "Syncing\u2026" : "Sync now";
    t.button_width = std::max(pass.pen.text_width(2, "Sync now"), pass.pen.text_width(2, "Syncing\u2026")) + 32;
    t.action = Action::of(ui.sync_running ? ActionKind::Nothing : ActionKind::SyncNow);
    t.title.push_str("Synced with ");
    t.title.push_str(ui.server_label.as_str());
    if (ui.sync_last != 0) {
      t.subtitle.push_str("Last synced ");
      t.subtitle.push_str(
          relative_time(static_cast<int64_t>(ui.sync_last), static_cast<int64_t>(ui.now_ms / 1000)).as_str());
    } else {
      t.subtitle.push_str("Not synced yet");
    }
    t.subtitle.push_str(" \u00B7 ");
    t.subtitle.push_str(ui.sync_via_ovix ? "Signed in with Ovix" : "Signed in with your email");
  } else {
    t.label = "Turn on";
    t.button_width = pass.pen.text_width(2, "Turn on") + 32;
    t.action = Action::of(ActionKind::AskSyncPassword);
    t.title.push_str("Sync this vault");
    t.subtitle.push_str("Keeps this vault the same on your devices. The server at ");
    t.subtitle.push_str(ui.server_label.as_str());
    t.subtitle.push_str(" stores it encrypted and cannot read it.");
  }
  return t;
}

// ---- segmented control -------------------------------------------------------------------

struct Segments {
  std::array<std::string_view, 3> labels;
  int32_t width;     // of one segment
  uint8_t selected;  // the preference's value
  ActionKind kind;
};

void segmented(Pass& pass, int32_t w, int32_t top, Segments const& seg) {
  Palette const& p = pass.palette;
  int32_t const r = parts::right_line(w);
  pass.pen.fill(Rect{r - 3 * seg.width - 8, top + 14, 3 * seg.width + 8, 40}, 10, p.subtle);
  for (uint8_t i = 0; i < 3; ++i) {
    Rect const segment{r - 3 * seg.width - 4 + i * seg.width, top + 18, seg.width, 32};
    bool const selected = seg.selected == i;
    if (selected) {
      pass.pen.fill(segment, 6, p.surface);
      pass.pen.outline(segment, 6, 1, p.border);
    } else if (pass.hovered(segment)) {
      pass.pen.fill(segment, 6, p.text, 14);
    }
    std::string_view const label = seg.labels[i];
    int32_t const x = segment.x + (seg.width - pass.pen.text_width(2, label)) / 2;
    pass.pen.text(x, top + 24, selected ? 2 : 1, selected ? p.text : p.text_secondary, label);
    pass.regions.region(segment, Action::with_byte(seg.kind, i));
  }
}

// ---- sections ------------------------------------------------------------------------------

Action pref(uint8_t index) { return Action::with_byte(ActionKind::TogglePref, index); }

void privacy_card(Pass& pass, Rect card) {
  ui::Prefs const& prefs = pass.ui.prefs;
  int32_t const w = card.w, t = card.y;
  // X11 has no way to keep a window out of captures: the preference is kept for a system that
  // has one, but here the row reads off and cannot be changed.
  if (pass.ui.capture_exclusion_available)
    parts::toggle(pass, card, t, "Hide from screen capture", CAPTURE_EXCLUDED, prefs.hide_from_capture, pref(0));
  else
    parts::unavailable(pass, card, t, "Hide from screen capture", CAPTURE_NOT_AVAILABLE);
  parts::divider(pass, w, t + ROW);
  parts::toggle(pass, card, t + ROW, "Clear clipboard after 30 seconds",
                "Copied passwords, codes and keys are removed again.", prefs.clear_clipboard, pref(1));
  parts::divider(pass, w, t + 2 * ROW);
  parts::toggle(pass, card, t + 2 * ROW, "Lock when idle for 15 minutes", "Kelvane also locks when you quit it.",
                prefs.idle_lock, pref(2));
}

void unlocking_card(Pass& pass, Rect card) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  int32_t const w = card.w, t = card.y;
  if (ui.hello_available) {
    parts::toggle(pass, card, t, "Unlock with Windows Hello",
                  "Open Kelvane with your face, fingerprint or PIN. Your password still works.", ui.quick_unlock_on,
                  Action::of(ActionKind::ToggleHelloUnlock));
  } else {
    // This system has no Windows Hello to set up, so the row says so instead of pointing to a
    // settings page that does not exist here.
    pass.pen.text(COLUMN_X + 20, t + 14, 2, p.text, "Unlock with Windows Hello");
    wrapped_text(pass.pen, COLUMN_X + 20, t + 36, w - 40, 0, p.text_secondary, HELLO_NOT_AVAILABLE, true);
  }
  if (!ui.quick_unlock_on) return;
  parts::divider(pass, w, t + ROW);
  parts::toggle(pass, card, t + ROW, "Ask as soon as Kelvane opens",
                "Windows Hello appears when you open the locked app, so you don't have to select it.",
                ui.prefs.hello_on_open, pref(6));
}

void background_card(Pass& pass, Rect card) {
  ui::Prefs const& prefs = pass.ui.prefs;
  Palette const& p = pass.palette;
  int32_t const w = card.w, t = card.y;
  // Where the program cannot have itself started, the switch would flip and change nothing:
  // the row reads off, cannot be changed and says why. The preference is kept for a copy that
  // can.
  switch (pass.ui.sign_in_start) {
    case ui::SignInStart::Available:
      parts::toggle(pass, card, t, "Start Kelvane when I sign in",
                    pass.ui.tray_icon ? SIGN_IN_START : SIGN_IN_START_NO_TRAY, prefs.start_at_sign_in, pref(3));
      break;
    case ui::SignInStart::BuildFolder:
      parts::unavailable(pass, card, t, "Start Kelvane when I sign in", SIGN_IN_START_BUILD);
      break;
    case ui::SignInStart::Unavailable:
      parts::unavailable(pass, card, t, "Start Kelvane when I sign in", SIGN_IN_START_NONE);
      break;
  }

  int32_t const close = t + ROW;
  parts::divider(pass, w, close);
  pass.pen.text(COLUMN_X + 20, close + 14, 2, p.text, "When I close the window", w - 420);
  pass.pen.text(COLUMN_X + 20, close + 36, 0, p.text_secondary,
                pass.ui.tray_icon ? KEEP_RUNNING_TRAY : KEEP_RUNNING_NO_TRAY, w - 420);
  Segments seg{{"Ask", "Keep running", "Quit"}, 0, static_cast<uint8_t>(prefs.on_close), ActionKind::SetOnClose};
  for (std::string_view label : seg.labels) seg.width = std::max(seg.width, pass.pen.text_width(2, label) + 28);
  segmented(pass, w, close, seg);

  parts::divider(pass, w, t + 2 * ROW);
  parts::toggle(pass, card, t + 2 * ROW, "Notice sign-in screens",
                "Offers to fill or save when a window asks you to sign in.", prefs.notice_sign_in_screens, pref(4));
  if (!prefs.notice_sign_in_screens) return;
  parts::divider(pass, w, t + 3 * ROW);
  parts::toggle(pass, card, t + 3 * ROW, "Read windows that are only pixels", PIXEL_WINDOWS, prefs.read_pixel_windows,
                pref(5));
}

void appearance_card(Pass& pass, Rect card) {
  int32_t const w = card.w, t = card.y;
  pass.pen.text(COLUMN_X + 20, t + 24, 2, pass.palette.text, "Appearance");
  segmented(pass, w, t,
            Segments{{"System", "Light", "Dark"}, 88, static_cast<uint8_t>(pass.ui.prefs.appearance),
                     ActionKind::SetAppearance});
}

void secret_key_card(Pass& pass, Rect card) {
  int32_t const w = card.w, t = card.y;
  parts::texts(pass, card, t, "Secret Key", "Needed with your account password to sign in on a new device.");
  parts::row_button(pass, w, t, "Copy Secret Key", Action::of(ActionKind::CopySecretKey));
  parts::divider(pass, w, t + ROW);
  pass.pen.text(COLUMN_X + 20, t + ROW + 24, 2, pass.palette.text, "Lock now");
  parts::row_button(pass, w, t + ROW, "Lock", Action::of(ActionKind::Lock));
}

// A section: its caption 24 below the previous card, its card 48 below; the y below the card.
template <typename Draw>
int32_t section(Pass& pass, int32_t w, int32_t above, std::string_view name, int32_t height, Draw draw_rows) {
  parts::caption(pass, above + 24, name);
  Rect const card{COLUMN_X, above + 48, w, height};
  parts::card(pass, card);
  draw_rows(card);
  return card.y + height;
}

}  // namespace

int32_t sync_card(Pass& pass, int32_t x, int32_t y, int32_t w, bool draw) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  SyncTexts const t = sync_texts(pass);
  int32_t const tw = t.label.empty() ? w - 40 : w - t.button_width - 56;
  int32_t const h1 = wrapped_text(pass.pen, 0, 0, tw, 0, p.text_secondary, t.subtitle.as_str(), false);
  std::string_view const status = ui.sync_status.as_str();
  int32_t const h2 = status.empty() ? 0 : wrapped_text(pass.pen, 0, 0, tw, 0, p.warning, status, false) + 6;
  int32_t const h = std::max(h1 + h2 + 50, ROW);
  if (!draw) return h;

  parts::card(pass, Rect{x, y, w, h});
  pass.pen.text(x + 20, y + 14, 2, p.text, t.title.as_str(), tw);
  wrapped_text(pass.pen, x + 20, y + 36, tw, 0, p.text_secondary, t.subtitle.as_str(), true);
  if (!status.empty()) wrapped_text(pass.pen, x + 20, y + 42 + h1, tw, 0, p.warning, status, true);
  if (t.label.empty()) return h;
  button(pass, Rect{x + w - t.button_width - 20, y + (h - 36) / 2, t.button_width, 36}, t.label,
         ButtonStyle::Secondary, t.action);
  return h;
}

int32_t settings_card_width(int32_t window_width) { return std::min(window_width - 284, 680); }

int32_t settings_content_height(Pass& pass, int32_t w) {
  ui::Ui const& ui = pass.ui;
  // From the top to 32 below the note line. The fixed cards, captions and gaps come to 1262,
  // the three fixed rows of the AI agents card among them; the rest follows the state.
  int32_t const client_rows = agents_card_height(ui) - 3 * ROW;
  return 1262 + sync_card(pass, COLUMN_X, 0, w, false) + unlocking_height(ui) + background_height(ui) + client_rows +
         grants_card_height(ui) + reporting_card_height(ui);
}

void settings_page(Pass& pass) {
  parts::PageScope const scope(pass);
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  int32_t const w = settings_card_width(pass.width);
  int32_t const s = parts::clamp_scroll(pass, settings_content_height(pass, w));

  pass.pen.text(COLUMN_X, 92 - s, 6, p.text, "Settings");
  parts::caption(pass, 148 - s, "Sync");
  int32_t y = 172 - s;
  y += sync_card(pass, COLUMN_X, y, w, true);
  y = section(pass, w, y, "Privacy", PRIVACY_HEIGHT, [&](Rect card) { privacy_card(pass, card); });
  y = section(pass, w, y, "Unlocking", unlocking_height(ui), [&](Rect card) { unlocking_card(pass, card); });
  y = section(pass, w, y, "Running in the background", background_height(ui),
              [&](Rect card) { background_card(pass, card); });
  y = section(pass, w, y, "AI agents", agents_card_height(ui), [&](Rect card) { agents_card(pass, card.y, w); });
  y = section(pass, w, y, "Allowed without asking", grants_card_height(ui),
              [&](Rect card) { grants_card(pass, card.y, w); });
  y = section(pass, w, y, "Report to Vetora", reporting_card_height(ui),
              [&](Rect card) { reporting_card(pass, card.y, w); });
  y = section(pass, w, y, "Appearance", APPEARANCE_HEIGHT, [&](Rect card) { appearance_card(pass, card); });
  y = section(pass, w, y, "Secret Key", SECRET_KEY_HEIGHT, [&](Rect card) { secret_key_card(pass, card); });

  pass.pen.text(COLUMN_X, y + 24, 2, p.text, VERSION_LINE);
  pass.pen.text(COLUMN_X, y + 46, 0, p.text_secondary, VAULT_NOTE, w);
}

}  // namespace kelvane::view
