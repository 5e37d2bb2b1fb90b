// The Settings page: the card width at two window widths, the content height for every
// combination of the rows that come and go (measured with the same numbers it draws with, so the
// note line ends 32 above the window's bottom when scrolled to the end), the scroll clamp, the
// rows that appear and disappear, the segmented controls, the sync card's variants, and the clicks
// on toggles, segments and the Secret Key card.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "settings_harness.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::ActionKind;
using ui::EffectCode;

constexpr int32_t HUGE_SCROLL = 1'000'000;

ui::Action pref(uint8_t i) { return ui::Action::with_byte(ActionKind::TogglePref, i); }

TEST(SettingsPage, CardsAreAtMost680Wide) {
  struct Case {
    int32_t width;
    int32_t card;
  } const cases[] = {{1180, 680}, {1500, 680}, {964, 680}, {900, 616}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.width);
    SettingsHarness h(c.width);
    h.draw();
    for (std::string_view caption : {"Sync", "Privacy", "Unlocking", "Running in the background"})
      EXPECT_EQ(h.card(caption).w, c.card) << caption;
    // Row controls end at the right line, 20 inside the card.
    EXPECT_EQ(h.region(pref(0)), (Rect{252, h.card("Privacy").y, c.card, 68}));
    EXPECT_NE(h.record.fill_at(Rect{252 + c.card - 60, h.card("Privacy").y + 22, 40, 24}), nullptr);
  }
}

// The content height for every combination of the rows that come and go: the page scrolls to
// exactly its end, where the note line's bottom is 32 above the window's bottom edge.
TEST(SettingsPage, ContentHeightForEveryCombinationOfRows) {
  struct Lists {
    std::size_t clients, grants;
    bool vetora;
    std::size_t items;
  } const lists[] = {{0, 0, false, 0}, {1, 3, true, 0}, {8, 16, true, 2}, {2, 1, true, 7}};
  for (bool quick : {false, true})
    for (bool notice : {false, true})
      for (bool sync : {false, true})
        for (auto const& l : lists) {
          SCOPED_TRACE(::testing::Message() << "quick " << quick << " notice " << notice << " sync " << sync
                                            << " clients " << l.clients << " grants " << l.grants << " vetora "
                                            << l.vetora << " items " << l.items);
          SettingsHarness h;
          h.ui->quick_unlock_on = quick;
          h.ui->prefs.notice_sign_in_screens = notice;
          h.ui->sync_on = sync;
          add_clients(*h.ui, l.clients);
          add_grants(*h.ui, l.grants);
          h.ui->vetora_on = l.vetora;
          add_vetora_items(*h.ui, l.items, ui::NO_ENTRY);
          h.ui->page_scroll = HUGE_SCROLL;
          h.draw();
          int32_t const hs = h.card("Sync").h;
          int32_t const u = quick ? 136 : 68;
          int32_t const b = notice ? 272 : 204;
          int32_t const n = static_cast<int32_t>(std::max<std::size_t>(l.clients, 1));
          int32_t const g = l.grants == 0 ? 68 : 68 * static_cast<int32_t>(std::min<std::size_t>(l.grants, 16));
          int32_t const v = !l.vetora ? 68 : l.items == 0 ? 204 : 136 + 68 * static_cast<int32_t>(std::min<std::size_t>(l.items, 6));
          int32_t const content = 1262 + hs + u + b + 68 * n + g + v;
          EXPECT_EQ(h.ui->page_scroll, content - 740);
          auto const& note = h.text(
              "This vault is kept on this device. With sync on, an encrypted copy is on your sync server.");
          EXPECT_EQ(note.y + 16, 740 - 32);
          EXPECT_EQ(h.card("Unlocking").h, u);
          EXPECT_EQ(h.card("Running in the background").h, b);
          EXPECT_EQ(h.card("AI agents").h, 68 * n + 204);
          EXPECT_EQ(h.card("Allowed without asking").h, g);
          EXPECT_EQ(h.card("Report to Vetora").h, v);
          EXPECT_EQ(h.card("Appearance").h, 68);
          EXPECT_EQ(h.card("Secret Key").h, 136);
          // The version line 24 below the last card, the note 46 below it.
          Rect const key = h.card("Secret Key");
          auto const& version = h.text("Kelvane 0.17.2");
          EXPECT_EQ((std::tuple{version.x, version.y, version.style}), (std::tuple{252, key.y + key.h + 24, uint8_t{2}}));
          EXPECT_EQ(note.y, key.y + key.h + 46);
        }
}

TEST(SettingsPage, ScrollIsClampedEveryFrame) {
  SettingsHarness probe;
  probe.ui->page_scroll = HUGE_SCROLL;
  probe.draw();
  int32_t const most = probe.ui->page_scroll;
  ASSERT_GT(most, 0);
  struct Case {
    int32_t height;
    int32_t asked;
    int32_t kept;
  } const cases[] = {
      {740, most + 1, most}, {740, most, most}, {740, 300, 300}, {740, -1, 0}, {740, INT32_MIN, 0},
      {740 + most, 500, 0},   // a window taller than the content
      {740 + most - 10, 500, 10},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.asked));
    SettingsHarness h(1120, c.height);
    h.ui->page_scroll = c.asked;
    h.draw();
    EXPECT_EQ(h.ui->page_scroll, c.kept);
    // The same frame draws with the clamped value (the page's title, not the sidebar's row).
    auto const titles = h.record.texts_containing("Settings");
    auto const title = std::find_if(titles.begin(), titles.end(), [](auto const* t) { return t->style == 6; });
    ASSERT_NE(title, titles.end());
    EXPECT_EQ((*title)->y, 92 - c.kept);
  }
}

TEST(SettingsPage, ReadingPixelWindowsComesAndGoesWithNoticingSignIns) {
  SettingsHarness h(900, 2600);  // the narrowest card, the whole page in view
  h.draw();
  EXPECT_TRUE(h.record.has_text("Read windows that are only pixels"));
  // What it reads, said of this system and whole.
  std::string_view const why = "Remote desktops are read from their pixels on this device. Nothing is kept.";
  EXPECT_EQ(h.text(why).width, h.window.canvas.text_width(0, why));
  EXPECT_EQ(h.card("Running in the background").h, 272);
  int32_t const agents_with = h.text("AI agents").y;
  EXPECT_TRUE(region_for(*h.ui, pref(5)).has_value());

  ASSERT_EQ(h.click(pref(4))->code, EffectCode::SavePrefs);
  EXPECT_FALSE(h.ui->prefs.notice_sign_in_screens);
  h.draw();
  EXPECT_FALSE(h.record.has_text("Read windows that are only pixels"));
  EXPECT_EQ(h.card("Running in the background").h, 204);
  EXPECT_EQ(h.text("AI agents").y, agents_with - 68);
  EXPECT_FALSE(region_for(*h.ui, pref(5)).has_value());
}

TEST(SettingsPage, UnlockingRowsFollowWindowsHello) {
  struct Case {
    bool available, on;
    bool toggle_region;
    bool ask_row;
  } const cases[] = {{false, false, false, false}, {false, true, false, true}, {true, false, true, false},
                     {true, true, true, true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "available " << c.available << " on " << c.on);
    SettingsHarness h;
    h.ui->hello_available = c.available;
    h.ui->quick_unlock_on = c.on;
    h.draw();
    Rect const card = h.card("Unlocking");
    EXPECT_EQ(card.h, c.on ? 136 : 68);
    EXPECT_EQ(region_for(*h.ui, ActionKind::ToggleHelloUnlock).has_value(), c.toggle_region);
    EXPECT_EQ(h.record.has_text("Ask as soon as Kelvane opens"), c.ask_row);
    EXPECT_EQ(region_for(*h.ui, pref(6)).has_value(), c.ask_row);
    auto const* title = h.record.text("Unlock with Windows Hello");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ((std::tuple{title->x, title->y, title->style}), (std::tuple{272, card.y + 14, uint8_t{2}}));
    // Without Windows Hello the row explains instead of offering a switch.
    auto const* why = h.record.text("Windows Hello isn't available on this system.");
    EXPECT_EQ(why != nullptr, !c.available);
    if (why != nullptr) {
      EXPECT_EQ((std::tuple{why->x, why->y, why->colour}), (std::tuple{272, card.y + 36, LIGHT_PALETTE.text_secondary}));
    }
    EXPECT_EQ(h.record.fill_at(Rect{252 + 680 - 60, card.y + 22, 40, 24}) != nullptr, c.available);
  }
}

TEST(SettingsPage, TheWindowsHelloSwitch) {
  SettingsHarness off;
  off.ui->hello_available = true;
  EXPECT_EQ(off.click(ActionKind::ToggleHelloUnlock)->code, EffectCode::NoEffect);
  EXPECT_EQ(off.ui->mode, ui::Mode::HelloPassword);  // asks for the password first

  SettingsHarness on;
  on.ui->hello_available = true;
  on.ui->quick_unlock_on = true;
  EXPECT_EQ(on.click(ActionKind::ToggleHelloUnlock)->code, EffectCode::TurnOffHelloUnlock);
}

// Every switch of the page flips its own preference and asks for the preferences to be saved.
TEST(SettingsPage, TogglesFlipTheirPreference) {
  struct Case {
    std::string_view title;
    uint8_t index;
    bool ui::Prefs::*flag;
  } const cases[] = {
      {"Hide from screen capture", 0, &ui::Prefs::hide_from_capture},
      {"Clear clipboard after 30 seconds", 1, &ui::Prefs::clear_clipboard},
      {"Lock when idle for 15 minutes", 2, &ui::Prefs::idle_lock},
      {"Start Kelvane when I sign in", 3, &ui::Prefs::start_at_sign_in},
      {"Notice sign-in screens", 4, &ui::Prefs::notice_sign_in_screens},
      {"Read windows that are only pixels", 5, &ui::Prefs::read_pixel_windows},
      {"Ask as soon as Kelvane opens", 6, &ui::Prefs::hello_on_open},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.title);
    SettingsHarness h(1120, 2600);  // the whole page in view
    h.ui->quick_unlock_on = true;
    h.draw();
    auto const& title = h.text(c.title);
    // The row's region holds the title, and a press on the title (not the switch) flips it.
    Rect const row = h.region(pref(c.index));
    EXPECT_EQ(row, (Rect{252, title.y - 14, 680, 68}));
    ui::Prefs const before = h.ui->prefs;
    ui::Effect const effect = h.press(Point{title.x + 4, title.y + 4});
    EXPECT_EQ(effect.code, EffectCode::SavePrefs);
    EXPECT_EQ(static_cast<uint8_t>(effect.code), 12);
    ui::Prefs expected = before;
    expected.*c.flag = !(before.*c.flag);
    EXPECT_EQ(h.ui->prefs, expected);
  }
}

// A row for what this system cannot do reads off whatever the preference says, cannot be
// changed, and says why, whole even on the narrowest card; where the system can, it is an
// ordinary toggle.
TEST(SettingsPage, WhatThisSystemCannotDoReadsOffAndCannotBeChanged) {
  struct Case {
    std::string_view name;
    void (*system)(ui::Ui&);
    uint8_t index;
    bool ui::Prefs::*flag;
    std::string_view subtitle;
    bool available;
  } const cases[] = {
      {"capture exclusion", [](ui::Ui& ui) { ui.capture_exclusion_available = true; }, 0,
       &ui::Prefs::hide_from_capture, "Screenshots and screen sharing show an empty window.", true},
      {"no capture exclusion", [](ui::Ui& ui) { ui.capture_exclusion_available = false; }, 0,
       &ui::Prefs::hide_from_capture, "Not available on this system. Screenshots can show this window.", false},
      {"start at sign-in", [](ui::Ui& ui) { ui.sign_in_start = ui::SignInStart::Available; }, 3,
       &ui::Prefs::start_at_sign_in, "It starts in the notification area, ready when you need it.", true},
      // Without a tray a start at sign-in cannot stay hidden: the line says the window opens.
      {"start at sign-in without a tray",
       [](ui::Ui& ui) {
         ui.sign_in_start = ui::SignInStart::Available;
         ui.tray_icon = false;
       },
       3, &ui::Prefs::start_at_sign_in, "It opens its window when you sign in, ready when you need it.", true},
      {"a copy in its build folder", [](ui::Ui& ui) { ui.sign_in_start = ui::SignInStart::BuildFolder; }, 3,
       &ui::Prefs::start_at_sign_in, "This copy runs from its build folder, so it doesn't start at sign-in.", false},
      {"no way to start at sign-in", [](ui::Ui& ui) { ui.sign_in_start = ui::SignInStart::Unavailable; }, 3,
       &ui::Prefs::start_at_sign_in, "This system gives Kelvane no way to start when you sign in.", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsHarness h(900, 2600);  // the narrowest card, the whole page in view
    c.system(*h.ui);
    h.ui->prefs.*c.flag = true;
    h.draw();
    auto const& line = h.text(c.subtitle);
    EXPECT_EQ(line.width, h.window.canvas.text_width(0, c.subtitle));  // whole, not cut
    auto const& title = h.text(c.index == 0 ? "Hide from screen capture" : "Start Kelvane when I sign in");
    // The switch: on and in the accent colour only where it can be changed.
    auto const* track = h.record.fill_at(Rect{252 + 616 - 60, title.y - 14 + 22, 40, 24});
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->colour == LIGHT_PALETTE.accent, c.available);
    EXPECT_EQ(region_for(*h.ui, pref(c.index)).has_value(), c.available);
    ui::Prefs const before = h.ui->prefs;
    ui::Effect const effect = h.press(Point{title.x + 4, title.y + 4});
    if (c.available) {
      EXPECT_EQ(effect.code, EffectCode::SavePrefs);
      EXPECT_FALSE(h.ui->prefs.*c.flag);
    } else {
      // The preference is kept for a system that has the facility.
      EXPECT_EQ(effect, ui::NO_EFFECT);
      EXPECT_EQ(h.ui->prefs, before);
    }
    // No hover veil suggests a click where nothing answers it.
    h.ui->pointer_x = title.x + 4;
    h.ui->pointer_y = title.y + 4;
    h.draw();
    EXPECT_EQ(!h.record.fills(LIGHT_PALETTE.text).empty(), c.available);
  }
}

TEST(SettingsPage, SegmentedControls) {
  SettingsHarness h(1120, 2600);  // the whole page in view
  h.ui->prefs.on_close = ui::OnClose::Quit;
  h.ui->prefs.appearance = ui::Appearance::Light;
  h.draw();
  int32_t const seg = std::max({h.label("Ask"), h.label("Keep running"), h.label("Quit")}) + 28;
  int32_t const right = 252 + 680 - 20;
  int32_t const row = h.text("When I close the window").y - 14;
  for (uint8_t i = 0; i < 3; ++i) {
    Rect const r = h.region(ui::Action::with_byte(ActionKind::SetOnClose, i));
    EXPECT_EQ(r, (Rect{right - 3 * seg - 4 + i * seg, row + 18, seg, 32})) << int(i);
    Rect const a = h.region(ui::Action::with_byte(ActionKind::SetAppearance, i));
    EXPECT_EQ(a.w, 88);
    EXPECT_EQ(a.x, right - 3 * 88 - 4 + i * 88);
  }
  EXPECT_NE(h.record.fill_at(Rect{right - 3 * seg - 8, row + 14, 3 * seg + 8, 40}), nullptr);  // the track
  // "Quit" is the selected segment: surface, outline, bold label; the others plain.
  Rect const quit = h.region(ui::Action::with_byte(ActionKind::SetOnClose, 2));
  auto const* quit_fill = h.record.fill_at(quit);
  ASSERT_NE(quit_fill, nullptr);
  EXPECT_EQ(quit_fill->colour, LIGHT_PALETTE.surface);
  auto const& quit_label = h.text("Quit");
  EXPECT_EQ((std::tuple{quit_label.style, quit_label.colour, quit_label.x, quit_label.y}),
            (std::tuple{uint8_t{2}, LIGHT_PALETTE.text, quit.x + (seg - h.label("Quit")) / 2, row + 24}));
  auto const& ask_label = h.text("Ask");
  EXPECT_EQ((std::tuple{ask_label.style, ask_label.colour}), (std::tuple{uint8_t{1}, LIGHT_PALETTE.text_secondary}));
  EXPECT_EQ(h.record.fill_at(h.region(ui::Action::with_byte(ActionKind::SetOnClose, 0))), nullptr);
  EXPECT_EQ(h.text("Light").style, 2);

  EXPECT_EQ(h.click(ui::Action::with_byte(ActionKind::SetOnClose, 1))->code, EffectCode::SavePrefs);
  EXPECT_EQ(h.ui->prefs.on_close, ui::OnClose::KeepRunning);
  EXPECT_EQ(h.click(ui::Action::with_byte(ActionKind::SetAppearance, 2))->code, EffectCode::SavePrefs);
  EXPECT_EQ(h.ui->prefs.appearance, ui::Appearance::Dark);
}

// What "Keep running" does depends on the desktop: the window goes to the tray icon, or, with no
// tray, it is minimised. The row under "When I close the window" says which.
TEST(SettingsPage, TheCloseRowSaysWhereKeepRunningLeavesKelvane) {
  struct Case {
    bool tray;
    int32_t width;
    std::string_view line;
  } const cases[] = {
      {true, 1120, "Keep running leaves Kelvane in the notification area."},
      {false, 1120, "Keep running minimizes Kelvane."},
      {false, 900, "Keep running minimizes Kelvane."},  // the smallest window
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(c.width));
    SettingsHarness h(c.width, 2600);
    h.ui->tray_icon = c.tray;
    h.draw();
    auto const& line = h.text(c.line);
    EXPECT_EQ(line.y, h.text("When I close the window").y + 22);
    // The row cuts its line at the card's width less the control's; the shorter line fits whole.
    if (!c.tray) {
      EXPECT_EQ(line.width, h.window.canvas.text_width(0, c.line));
    }
  }
}

TEST(SettingsPage, AHoveredSegmentShowsItsVeilUnlessASheetCoversThePage) {
  SettingsHarness h(1120, 2600);  // the whole page in view
  h.draw();
  Rect const keep = h.region(ui::Action::with_byte(ActionKind::SetOnClose, 1));
  h.ui->pointer_x = keep.x + 2;
  h.ui->pointer_y = keep.y + 2;
  h.draw();
  auto const* veil = h.record.fill_at(keep);
  ASSERT_NE(veil, nullptr);
  EXPECT_EQ((std::tuple{veil->colour, veil->alpha}), (std::tuple{LIGHT_PALETTE.text, uint8_t{14}}));
  h.ui->mode = ui::Mode::ConfirmDelete;
  h.draw();
  EXPECT_EQ(h.record.fill_at(keep), nullptr);
}

TEST(SettingsPage, SyncCardTextsAndHeights) {
  struct Case {
    std::string_view name;
    void (*setup)(ui::Ui&);
    std::string_view title, subtitle, button;
    int32_t height;  // 0: more than one line
  } const cases[] = {
      {"on, never synced, e-mail", [](ui::Ui& ui) { ui.sync_on = true; }, "Synced with sync.example.com",
       "Not synced yet \u00B7 Signed in with your email", "Sync now", 68},
      {"on, five minutes ago, Ovix",
       [](ui::Ui& ui) {
         ui.sync_on = true;
         ui.sync_via_ovix = true;
         ui.sync_last = static_cast<uint64_t>(NOW_S - 300);
       },
       "Synced with sync.example.com", "Last synced 5 minutes ago \u00B7 Signed in with Ovix", "Sync now", 68},
      {"on with a one-line status",
       [](ui::Ui& ui) {
         ui.sync_on = true;
         ui.sync_status.set("The server could not be reached.");
       },
       "Synced with sync.example.com", "Not synced yet \u00B7 Signed in with your email", "Sync now", 16 + 16 + 6 + 50},
      {"running", [](ui::Ui& ui) { ui.sync_on = true; ui.sync_running = true; }, "Synced with sync.example.com",
       "Not synced yet \u00B7 Signed in with your email", "Syncing\u2026", 68},
      {"off", [](ui::Ui&) {}, "Sync this vault",
       "Keeps this vault the same on your devices. The server at sync.example.com stores it encrypted and cannot "
       "read it.",
       "Turn on", 0},
      // Without a server the card says so and offers no step: each could only fail.
      {"off, no server", [](ui::Ui& ui) { ui.server_label.clear(); }, "Sync this vault",
       "Keeps this vault the same on your devices. No sync server is set up for this app, so sync can't be turned "
       "on.",
       "", 0},
      {"on, no server",
       [](ui::Ui& ui) {
         ui.server_label.clear();
         ui.sync_on = true;
       },
       "Sync is on", "No sync server is set up for this app, so this vault can't sync now.", "", 68},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsHarness h;
    c.setup(*h.ui);
    h.draw();
    Rect const card = h.card("Sync");
    EXPECT_EQ(card.y, 172);
    int32_t const bw = c.button == "Turn on" ? h.label("Turn on") + 32
                                             : std::max(h.label("Sync now"), h.label("Syncing\u2026")) + 32;
    int32_t const tw = c.button.empty() ? 680 - 40 : 680 - bw - 56;
    auto const& title = h.text(c.title);
    EXPECT_EQ((std::tuple{title.x, title.y, title.max_width}), (std::tuple{272, 186, tw}));
    Pen pen{h.window.canvas, nullptr};
    int32_t const h1 = wrapped_text(pen, 0, 0, tw, 0, 0, c.subtitle, false);
    int32_t const h2 = h.ui->sync_status.empty() ? 0 : wrapped_text(pen, 0, 0, tw, 0, 0, h.ui->sync_status.as_str(), false) + 6;
    EXPECT_EQ(card.h, std::max(h1 + h2 + 50, 68));
    if (c.height != 0) {
      EXPECT_EQ(card.h, c.height);
    }
    if (h1 == 16) {
      EXPECT_TRUE(h.record.has_text(c.subtitle));  // one line
    } else {
      EXPECT_FALSE(h.record.texts_containing(c.subtitle.substr(0, 16)).empty());
    }
    if (!h.ui->sync_status.empty()) {
      auto const& status = h.text(h.ui->sync_status.as_str());
      EXPECT_EQ((std::tuple{status.y, status.colour}), (std::tuple{172 + 42 + h1, LIGHT_PALETTE.warning}));
    }
    if (c.button.empty()) {
      for (ActionKind kind : {ActionKind::AskSyncPassword, ActionKind::SyncNow})
        EXPECT_FALSE(region_for(*h.ui, kind).has_value());
      EXPECT_EQ(card.x + card.w, 252 + 680);
      continue;
    }
    auto const& label = h.text(c.button);
    ASSERT_FALSE(label.text.empty());
    auto const button = std::find_if(h.ui->hits.begin(), h.ui->hits.begin() + static_cast<long>(h.ui->hit_count),
                                     [&](ui::HitRegion const& r) {
                                       return r.rect.x <= label.x && label.x < r.rect.x + r.rect.w &&
                                              r.rect.y <= label.y && label.y < r.rect.y + r.rect.h;
                                     });
    ASSERT_NE(button, h.ui->hits.begin() + static_cast<long>(h.ui->hit_count));
    EXPECT_EQ(button->rect, (Rect{252 + 680 - bw - 20, 172 + (card.h - 36) / 2, bw, 36}));
  }
}

TEST(SettingsPage, SyncButtonClicks) {
  SettingsHarness off;
  EXPECT_EQ(off.click(ActionKind::AskSyncPassword)->code, EffectCode::NoEffect);
  EXPECT_EQ(off.ui->mode, ui::Mode::SyncPassword);

  SettingsHarness on;
  on.ui->sync_on = true;
  on.ui->sync_status.set("Last sync failed.");
  EXPECT_EQ(on.click(ActionKind::SyncNow)->code, EffectCode::StartSyncNow);
  EXPECT_TRUE(on.ui->sync_running);
  EXPECT_TRUE(on.ui->sync_status.empty());

  // While it runs the button reads "Syncing…" and a click on it does nothing.
  on.draw();
  EXPECT_FALSE(region_for(*on.ui, ActionKind::SyncNow).has_value());
  auto const& label = on.text("Syncing\u2026");
  EXPECT_EQ(on.press(Point{label.x + 2, label.y + 4}), ui::NO_EFFECT);
  EXPECT_TRUE(on.ui->sync_running);
  EXPECT_EQ(on.ui->mode, ui::Mode::None);
}

TEST(SettingsPage, SecretKeyCard) {
  SettingsHarness h;
  h.ui->page_scroll = HUGE_SCROLL;
  h.draw();
  Rect const card = h.card("Secret Key");
  int32_t const right = 252 + 680 - 20;
  int32_t const copy_w = h.label("Copy Secret Key") + 32;
  int32_t const lock_w = h.label("Lock") + 32;
  EXPECT_EQ(h.region(ui::Action::of(ActionKind::CopySecretKey)), (Rect{right - copy_w, card.y + 16, copy_w, 36}));
  EXPECT_EQ(h.region(ui::Action::of(ActionKind::Lock)), (Rect{right - lock_w, card.y + 68 + 16, lock_w, 36}));
  EXPECT_EQ(h.text("Lock now").y, card.y + 68 + 24);
  EXPECT_NE(h.record.fill_at(Rect{268, card.y + 68, 680 - 32, 1}), nullptr);  // the divider

  EXPECT_EQ(h.click(ActionKind::CopySecretKey)->code, EffectCode::CopyAccountSecretKey);
  EXPECT_EQ(h.ui->toast.as_str(), "Secret Key copied.");
  EXPECT_EQ(h.click(ActionKind::Lock)->code, EffectCode::LockNow);
}

}  // namespace
}  // namespace kelvane::view
