// The frame: the palette a pass picks, the window size in logical units, what a pass resets,
// one pass or two, which agent prompt shows, the veil regions every overlay card records, the
// context menu's size and place, the toast, and the scales drawing refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "kelvane/raster/text.hpp"
#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/pass_fixture.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::Appearance;

// ---- palettes and size ---------------------------------------------------------------------

TEST(Frame, PaletteFollowsAppearanceAndTheSystemFlag) {
  struct Case {
    Appearance appearance;
    bool system_dark;
    bool dark;
  } const cases[] = {
      {Appearance::System, false, false}, {Appearance::System, true, true}, {Appearance::Dark, false, true},
      {Appearance::Dark, true, true},     {Appearance::Light, true, false}, {Appearance::Light, false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.appearance) * 10 + c.system_dark);
    Harness h(400, 300, 4);
    h.ui->prefs.appearance = c.appearance;
    h.ui->system_dark = c.system_dark;
    h.ui->screen = ui::Screen::Unlock;  // a card in the middle, the window's corners bare
    h.draw();
    Palette const& expected = c.dark ? DARK_PALETTE : LIGHT_PALETTE;
    EXPECT_EQ(h.window.at(0, 0), expected.background);
    EXPECT_EQ(h.window.at(h.window.width - 1, h.window.height - 1), expected.background);
    ASSERT_FALSE(h.record.shapes.empty());
    EXPECT_EQ(h.record.shapes[0].kind, ShapeKind::Clear);
  }
}

TEST(Frame, PaletteRolesAsPixels) {
  // The veil blends the scrim over what lies behind it (the sidebar's surface in the corner) at
  // its alpha; the card is the exact surface.
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    Harness h(900, 600, 4);
    h.ui->prefs.appearance = dark ? Appearance::Dark : Appearance::Light;
    h.ui->close_dialog = true;
    h.draw();
    Palette const& p = dark ? DARK_PALETTE : LIGHT_PALETTE;
    EXPECT_EQ(h.window.at(1, 1), raster::blend(p.surface, p.scrim, p.scrim_alpha));
    Rect const card = h.ui->hits[veil_index(*h.ui, 900, 600) + 1].rect;
    EXPECT_EQ(h.window.at_logical(card.x + card.w / 2, card.y + 4), p.surface);
    EXPECT_EQ(h.window.at_logical(card.x + card.w / 2, card.y), p.border);  // the 1-unit outline
    auto const keep = region_for(*h.ui, ActionKind::KeepRunning)->rect;
    EXPECT_EQ(h.window.at_logical(keep.x + 3, keep.y + 3), p.accent);
  }
}

TEST(Frame, TheWindowInLogicalUnits) {
  struct Case {
    int32_t device_width, device_height, scale;
    LogicalSize size;
  } const cases[] = {{1600, 1200, 8, {800, 600}}, {1120, 740, 4, {1120, 740}}, {1401, 926, 5, {1120, 740}},
                     {1681, 1111, 6, {1120, 740}}};
  for (auto const& c : cases) {
    std::vector<uint32_t> pixels(static_cast<std::size_t>(c.device_width) * c.device_height);
    auto canvas = raster::Canvas::make(pixels, c.device_width, c.device_height, c.scale).value();
    LogicalSize const size = logical_size(canvas);
    EXPECT_EQ(size.width, c.size.width) << c.scale;
    EXPECT_EQ(size.height, c.size.height) << c.scale;
  }
  Harness h(800, 600, 8);
  ASSERT_EQ(h.window.width, 1600);
  h.ui->close_dialog = true;
  h.draw();
  EXPECT_LT(veil_index(*h.ui, 800, 600), h.ui->hit_count);  // the veil covers 800 x 600
  EXPECT_EQ(h.ui->scale, 8);
}

TEST(Frame, ScalesDrawingRefuses) {
  for (int32_t scale : {-4, 0, 1, 3, 7, 9, 16}) {
    EXPECT_FALSE(drawable_scale(scale)) << scale;
    std::vector<uint32_t> pixels(64 * 64);
    EXPECT_FALSE(raster::Canvas::make(pixels, 64, 64, scale).has_value()) << scale;
  }
  for (int32_t scale : {4, 5, 6, 8}) EXPECT_TRUE(drawable_scale(scale)) << scale;
}

TEST(Frame, APassResetsItsRegistries) {
  Harness h(900, 600, 5);
  ui::Ui& ui = *h.ui;
  h.draw();
  uint64_t const regions = ui.hit_count;
  uint64_t const targets = ui.menu_target_count;
  ui.hit_count = 300;
  ui.hit_clip_on = 1;
  ui.hit_clip = Rect{1, 2, 3, 4};
  ui.menu_target_count = 50;
  ui.overlay = true;
  ui.sel_area = Rect{1, 2, 3, 4};
  ui.note_area = Rect{5, 6, 7, 8};
  ui.scale = 99;
  h.draw();
  EXPECT_EQ(ui.hit_count, regions);
  EXPECT_EQ(ui.hit_clip_on, 0);
  EXPECT_EQ(ui.menu_target_count, targets);
  EXPECT_FALSE(ui.overlay);
  EXPECT_EQ(ui.sel_area, Rect{});
  EXPECT_EQ(ui.note_area, Rect{});
  EXPECT_EQ(ui.scale, 5);
}

// ---- passes --------------------------------------------------------------------------------

// A log that counts passes and, for the first `stale` of them, finds the layout out of date as a
// screen whose scroll position no longer fits would.
struct StaleLayout {
  ui::Ui* ui;
  int stale;
  int passes = 0;
  DrawLog log() {
    return DrawLog{[](void* c, int) {
                     auto& self = *static_cast<StaleLayout*>(c);
                     if (++self.passes <= self.stale) self.ui->layout_changed = true;
                   },
                   [](void*, DrawnShape const&) {}, [](void*, DrawnText const&) {}, this};
  }
};

TEST(Frame, OnePassOrTwoNeverThree) {
  struct Case {
    int stale;
    int passes;
  } const cases[] = {{0, 1}, {1, 2}, {2, 2}, {5, 2}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.stale);
    Harness h(400, 300, 4);
    StaleLayout stale{h.ui.get(), c.stale};
    DrawLog const log = stale.log();
    h.ui->layout_changed = true;  // left over from an earlier frame: the frame starts afresh
    h.window.draw(*h.ui, h.items.source(), &log);
    EXPECT_EQ(stale.passes, c.passes);
    EXPECT_FALSE(h.ui->layout_changed);
  }
}

TEST(Frame, TheSecondPassRebuildsTheRegionsFromScratch) {
  Harness h(900, 600, 4);
  h.ui->close_dialog = true;
  h.draw();
  std::string const once = h.regions();
  StaleLayout stale{h.ui.get(), 1};
  DrawLog const log = stale.log();
  h.window.draw(*h.ui, h.items.source(), &log);
  EXPECT_EQ(stale.passes, 2);
  EXPECT_EQ(h.regions(), once);
}

// ---- which prompt -----------------------------------------------------------------------------

TEST(Frame, AtMostOneAgentPromptInOrder) {
  struct Case {
    bool notice, approval, request;
    uint8_t is_code;
    std::string_view title;  // empty: no prompt
  } const cases[] = {
      {true, true, true, 0, "Pair an AI client?"},
      {false, true, true, 0, "An AI agent asks to use Kelvane"},
      {false, false, true, 0, "Verify it's you"},
      {false, true, true, 2, "Verify it's you"},  // an approval record of kind 2 is not drawn
      {false, true, false, 1, "An AI agent asks to use Kelvane"},
      {false, false, false, 0, ""},
  };
  std::array<std::string_view, 3> const titles = {"Pair an AI client?", "An AI agent asks to use Kelvane",
                                                  "Verify it's you"};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.title);
    Harness h(900, 600, 4);
    if (c.request) h.ui->agent_waiting(sample_verification());
    if (c.approval) {
      ui::ApprovalPrompt prompt = sample_approval();
      prompt.is_code = c.is_code;
      h.ui->show_approval(prompt);
    }
    if (c.notice) h.ui->set_agent_notice(sample_pairing());
    h.draw();
    for (auto title : titles) EXPECT_EQ(h.record.has_text(title), title == c.title) << title;
    EXPECT_EQ(h.ui->overlay, !c.title.empty());
  }
}

// ---- veils -----------------------------------------------------------------------------------

TEST(Overlays, EveryCardRecordsTheVeilAndItselfFirst) {
  FakeItems const items = FakeItems::sample();
  for (NamedState const& state : overlay_states()) {
    if (state.name.starts_with("toast")) continue;
    SCOPED_TRACE(state.name);
    Window window(state.width, state.height, 4);
    DrawRecord record;
    DrawLog const log = record.log();
    auto ui = render(state, items, window, false, &log);
    std::size_t const veil_at = veil_index(*ui, state.width, state.height);
    ASSERT_GE(ui->hit_count, veil_at + 2);
    EXPECT_EQ(describe(ui->hits[veil_at + 1].action), "Nothing");
    // Nothing of the window behind it stays a context target: what is left lies on the card.
    Rect const card_rect = ui->hits[veil_at + 1].rect;
    for (std::size_t i = 0; i < std::min<std::size_t>(ui->menu_target_count, ui::MAX_MENU_TARGETS); ++i)
      EXPECT_EQ(Rect::intersect(ui->menu_targets[i].rect, card_rect), ui->menu_targets[i].rect);
    auto const* card = record.fill_at(ui->hits[veil_at + 1].rect);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->colour, LIGHT_PALETTE.surface);
    EXPECT_EQ(card->radius, 16);
    EXPECT_TRUE(ui->overlay);
    // The veil is drawn before the card, over the whole window.
    auto const* veil = record.fill_at(Rect{0, 0, state.width, state.height});
    ASSERT_NE(veil, nullptr);
    EXPECT_EQ(veil->alpha, LIGHT_PALETTE.scrim_alpha);
    EXPECT_LT(veil->seq, card->seq);
  }
}

TEST(Overlays, AClickOnTheVeilOrTheCardDoesNothing) {
  struct Case {
    char const* state;
  } const cases[] = {{"close-question"}, {"pairing"}, {"approval"}, {"presence"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    NamedState const& state = *find_state(c.state);
    Harness h(state.width, state.height, 4);
    state.setup(*h.ui, h.items);
    h.draw();
    Rect const card = h.ui->hits[veil_index(*h.ui, state.width, state.height) + 1].rect;
    for (Point at : {Point{2, 2}, Point{state.width - 2, state.height - 2}, Point{card.x + 6, card.y + 6},
                     Point{card.x + card.w - 6, card.y + 40}}) {
      ui::Effect const effect = h.press(at);
      EXPECT_EQ(effect, ui::NO_EFFECT) << at.x << "," << at.y;
    }
    // Nothing behind or on the card changed: the overlay is still up.
    EXPECT_EQ(h.ui->close_dialog, state.name == "close-question");
    EXPECT_EQ(h.ui->agent_notice_open, state.name == "pairing" ? 1U : 0U);
    EXPECT_EQ(h.ui->approval.has_value(), state.name == "approval");
    EXPECT_EQ(h.ui->agent_request_open, state.name == "presence" ? 1U : 0U);
  }
}

TEST(Overlays, TheOverlayFrameClearsWhatWasBehindIt) {
  PassFixture f;
  f.pass.regions.menu_target(Rect{0, 0, 50, 50}, ui::Action::of(ActionKind::MenuItemDetail));
  f.ui->sel_area = Rect{1, 1, 10, 10};
  f.pass.regions.clip_to(Rect{0, 0, 10, 10});  // a screen that left its list clip on
  overlay_frame(f.pass, Rect{100, 100, 300, 200});
  EXPECT_EQ(f.ui->menu_target_count, 0U);
  EXPECT_EQ(f.ui->sel_area, Rect{});
  EXPECT_TRUE(f.pass.overlay);
  ASSERT_EQ(f.ui->hit_count, 2U);
  EXPECT_EQ(f.ui->hits[0].rect, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(f.ui->hits[1].rect, (Rect{100, 100, 300, 200}));
}

// ---- context menu ----------------------------------------------------------------------------

MenuEntries entries_of(std::initializer_list<MenuEntry> list) {
  MenuEntries out;
  for (auto const& e : list) out.entries[out.count++] = e;
  return out;
}

TEST(ContextMenu, SizeAndPlace) {
  MenuEntries const two = entries_of({{"Copy", ui::Action::of(ActionKind::Copy)},
                                      {"Paste", ui::Action::of(ActionKind::Paste)}});
  MenuEntries const wide = entries_of({{"Copy the whole sign-in name of this item", ui::Action::of(ActionKind::Copy)}});
  struct Case {
    char const* why;
    MenuEntries entries;
    int32_t menu_x, menu_y;
    Rect rect;  // width -1: label width + 32
  } const cases[] = {
      {"10 units from the right edge", two, 790, 100, {636, 100, 160, 72}},
      {"at the pointer", two, 300, 200, {300, 200, 160, 72}},
      {"near the bottom opens upward", two, 300, 560, {300, 488, 160, 72}},
      {"exactly fits above the bottom", two, 300, 524, {300, 524, 160, 72}},
      {"left of the window", two, -30, 100, {4, 100, 160, 72}},
      {"a wide label", wide, 10, 10, {10, 10, -1, 40}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    PassFixture f(800, 600, 4);
    f.ui->menu_x = c.menu_x;
    f.ui->menu_y = c.menu_y;
    draw_context_menu(f.pass, c.entries);
    Rect expected = c.rect;
    if (expected.w < 0) expected.w = f.pass.pen.text_width(1, c.entries.entries[0].label) + 32;
    EXPECT_TRUE(f.notes.menu_placed);
    EXPECT_EQ(f.notes.menu_rect, expected);
    ASSERT_EQ(f.ui->hit_count, 1 + c.entries.count);
    EXPECT_EQ(f.ui->hits[0].rect, expected);
    EXPECT_EQ(f.ui->hits[0].action.kind, ActionKind::Nothing);
    for (std::size_t i = 0; i < c.entries.count; ++i) {
      auto const row_y = expected.y + 4 + 32 * static_cast<int32_t>(i);
      EXPECT_EQ(f.ui->hits[i + 1].rect, (Rect{expected.x + 4, row_y, expected.w - 8, 32}));
      EXPECT_EQ(f.ui->hits[i + 1].action.kind, c.entries.entries[i].action.kind);
      auto const* label = f.record.text(c.entries.entries[i].label);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ((std::pair{label->x, label->y}), (std::pair{expected.x + 16, row_y + 6}));
    }
    EXPECT_NE(f.record.fill_at(Rect{expected.x + 1, expected.y + 2, expected.w, expected.h}), nullptr);  // shadow
  }
}

TEST(ContextMenu, TheHoveredRowIsFilledAndTheRegionClipIsOff) {
  PassFixture f;
  f.ui->menu_x = 100;
  f.ui->menu_y = 100;
  f.ui->pointer_x = 150;
  f.ui->pointer_y = 140;  // the second row: 136..168
  f.pass.regions.clip_to(Rect{0, 0, 10, 10});
  draw_context_menu(f.pass, entries_of({{"Copy", ui::Action::of(ActionKind::Copy)},
                                        {"Paste", ui::Action::of(ActionKind::Paste)}}));
  auto const subtle = f.record.fills(f.palette().subtle);
  ASSERT_EQ(subtle.size(), 1U);
  EXPECT_EQ(subtle[0]->rect, (Rect{104, 136, 152, 32}));
  EXPECT_EQ(f.ui->hit_clip_on, 0);
  EXPECT_EQ(f.ui->hit_count, 3U);
}

TEST(ContextMenu, AMenuWithoutEntriesClosesItself) {
  PassFixture f;
  draw_context_menu(f.pass, MenuEntries{});
  EXPECT_TRUE(f.notes.close_menu);
  EXPECT_EQ(f.record.shapes.size(), 1U);  // the clear of the fixture alone
  EXPECT_EQ(f.ui->hit_count, 0U);

  // Through the frame: the item detail's menu with no item selected has no entries.
  Harness h(800, 600, 4);
  h.ui->selected_present = false;
  h.draw();
  std::string const without_menu = h.regions();
  h.ui->menu_action = ui::Action::of(ActionKind::MenuItemDetail);
  h.draw();
  EXPECT_EQ(h.ui->menu_action.kind, ActionKind::NoMenu);
  EXPECT_EQ(h.regions(), without_menu);
}

TEST(ContextMenu, ARightClickOnAFieldOpensItsMenuAndAnEntryActs) {
  Harness h(900, 600, 4);
  find_state("presence-wrong-password")->setup(*h.ui, h.items);
  h.draw();
  Rect const field = region_for(*h.ui, ui::Action::with_field(ActionKind::Focus, ui::FieldId::Password))->rect;
  EXPECT_EQ(h.ui->handle_input(h.items.source(), ui::InputEvent::context_at(field.x + 10, field.y + 10),
                               h.random.source()),
            ui::NO_EFFECT);
  ASSERT_EQ(h.ui->menu_action.kind, ActionKind::MenuTextField);
  h.draw();
  // The account password is never cut or copied: only Paste and Select all.
  EXPECT_TRUE(h.record.has_text("Paste"));
  EXPECT_TRUE(h.record.has_text("Select all"));
  EXPECT_FALSE(h.record.has_text("Copy"));
  EXPECT_EQ(h.ui->menu_rect, (Rect{field.x + 10, field.y + 10, 160, 72}));
  EXPECT_EQ(h.click(ActionKind::SelectAll), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->select_all_field, ui::FieldId::Password);
  EXPECT_EQ(h.ui->menu_action.kind, ActionKind::NoMenu);
}

TEST(ContextMenu, TheCatalogueMenusArePlacedInsideTheWindow) {
  FakeItems const items = FakeItems::sample();
  for (auto name : {"context-menu", "context-menu-corner"}) {
    SCOPED_TRACE(name);
    NamedState const& state = *find_state(name);
    Window window(state.width, state.height, 4);
    auto ui = render(state, items, window, false);
    Rect const menu = ui->menu_rect;
    EXPECT_EQ(menu.w, 160);
    EXPECT_EQ(menu.h, 72);
    EXPECT_GE(menu.x, 4);
    EXPECT_LE(menu.x + menu.w, state.width - 4);
    EXPECT_LE(menu.y + menu.h, state.height - 4);
    EXPECT_EQ(describe(ui->hits[ui->hit_count - 1].action), "SelectAll");
  }
}

// ---- toast -----------------------------------------------------------------------------------

TEST(Toast, APillAboveTheBottomUntilItsTime) {
  struct Case {
    int64_t until_after_now;
    bool shown;
  } const cases[] = {{3000, true}, {1, true}, {0, false}, {-1, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.until_after_now);
    Harness h(800, 600, 4);
    h.draw();
    std::string const without_toast = h.regions();
    h.ui->toast.set("Copied.");
    h.ui->toast_until_ms = static_cast<uint64_t>(static_cast<int64_t>(h.ui->now_ms) + c.until_after_now);
    h.draw();
    auto const* text = h.record.text("Copied.");
    EXPECT_EQ(text != nullptr, c.shown);
    EXPECT_EQ(h.regions(), without_toast);
    if (!c.shown) continue;
    int32_t const w = h.window.canvas.text_width(1, "Copied.") + 40;
    auto const* pill = h.record.fill_at(Rect{(800 - w) / 2, 528, w, 40});
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->radius, 20);
    EXPECT_EQ(pill->colour, LIGHT_PALETTE.text);
    EXPECT_EQ((std::tuple{text->x, text->y, text->style, text->colour}),
              (std::tuple{(800 - w) / 2 + 20, 538, uint8_t{1}, LIGHT_PALETTE.background}));
  }
}

// The item page's buttons that copy a value or show a secret.
constexpr std::array ITEM_COPY_AND_SHOW = {
    ActionKind::CopyUsername, ActionKind::CopyPassword, ActionKind::CopyWebsite,       ActionKind::CopyCode,
    ActionKind::ToggleReveal, ActionKind::CopyField,    ActionKind::ToggleFieldReveal, ActionKind::CopyDomain,
    ActionKind::CopySignInName,
};

// Where a toast lies and how it reads, in a window of 900 x 600 pixels at 100, 150 and 200 %,
// light and dark: over the long approval card a program's refusal; over the cards where presses
// cannot be told apart, the toast a press on the greyed button brings; the longest refusal over
// the approval card, the pairing card and an item's page, also where part of the window is off
// the screen or under another window; and on the main window alone (Lock at its foot) a copy
// note. The toast lies inside the window, in none of the parts the owner cannot see, and reads
// whole, in three lines at most, clear of every line the card says (its title, its rows, the note
// under them, the reason above its buttons, a pairing's code) or, for a refused Copy on an item's
// page, of what the owner reads it by (the item's title and the Copy's row: it stands by the Copy,
// over another line of the item rather than far from it), and of every control the owner can
// press (the card's, under a card). On the main window at 150 and 200 % every place the longest sentence could take is
// some control's; there it covers none of the item's Copy and Show buttons.
TEST(Toast, ClearOfEveryControlAndWhatTheCardSaysAtEveryZoom) {
  constexpr std::string_view APPROVAL = "An AI agent asks to use Kelvane";
  constexpr std::string_view PAIRING = "Pair an AI client?";
  constexpr std::string_view PAIRING_CODE = "482-913";
  struct Case {
    std::string_view state;
    std::string_view title;  // the card's, empty on the main window
    bool reason;             // the card says above its buttons why one is off
    bool free_place;         // some place covers no control
  } const cases[] = {
      {"approval-900x600-long-refused", APPROVAL, false, true},
      {"approval-600x400-long-refused", APPROVAL, false, true},
      {"approval-450x300-long-refused", APPROVAL, false, true},
      {"approval-unverified-900x600-refused", APPROVAL, true, true},
      {"approval-unverified-600x400-refused", APPROVAL, true, true},
      {"approval-unverified-450x300-refused", APPROVAL, true, true},
      {"pairing-unverified-900x600-refused", PAIRING, true, true},
      {"pairing-unverified-600x400-refused", PAIRING, true, true},
      {"pairing-unverified-450x300-refused", PAIRING, true, true},
      {"approval-900x600-longest-refusal", APPROVAL, false, true},
      {"approval-600x400-longest-refusal", APPROVAL, false, true},
      {"approval-450x300-longest-refusal", APPROVAL, false, true},
      {"pairing-900x600-longest-refusal", PAIRING, false, true},
      {"pairing-600x400-longest-refusal", PAIRING, false, true},
      {"pairing-450x300-longest-refusal", PAIRING, false, true},
      {"toast-item-900x600-longest-refusal", "", false, true},
      {"toast-item-600x400-longest-refusal", "", false, false},
      {"toast-item-450x300-longest-refusal", "", false, false},
      {"approval-900x600-refused-right-covered", APPROVAL, false, true},
      {"toast-item-900x600-refused-foot-off-screen", "", false, false},
      {"toast", "", false, true},
      {"toast-600x400", "", false, true},
      {"toast-450x300", "", false, true},
  };
  FakeItems const items = FakeItems::sample();
  for (Case const& c : cases) {
    for (bool const dark : {false, true}) {
      SCOPED_TRACE(std::string(c.state) + (dark ? " dark" : " light"));
      NamedState const& state = *find_state(c.state);
      Window window(state.width, state.height, 4 * 900 / state.width);  // 900 pixels wide
      DrawRecord record;
      DrawLog const log = record.log();
      std::unique_ptr<ui::Ui> const ui = render(state, items, window, dark, &log);
      Palette const& colours = palette(dark);
      RecordedShape const* pill = nullptr;
      for (RecordedShape const* fill : record.fills(colours.text))
        if (fill->radius == 20) pill = fill;
      ASSERT_NE(pill, nullptr) << record.dump();
      Rect const toast = pill->rect;
      EXPECT_GE(toast.x, 0);
      EXPECT_GE(toast.y, 0);
      EXPECT_LE(toast.x + toast.w, state.width);
      EXPECT_LE(toast.y + toast.h, state.height);

      // Its lines, drawn on the pill, inside its padding, give back the whole sentence.
      std::string sentence;
      int lines = 0;
      for (RecordedText const& t : record.texts) {
        if (t.seq < pill->seq) continue;
        EXPECT_EQ(t.colour, colours.background);
        EXPECT_GE(t.x, toast.x + 20);
        EXPECT_LE(t.x + t.width, toast.x + toast.w - 20) << t.text;
        EXPECT_LE(t.y + raster::style_line_box(t.style), toast.y + toast.h) << t.text;
        sentence += (sentence.empty() ? "" : " ") + t.text;
        ++lines;
      }
      EXPECT_EQ(sentence, ui->toast.as_str());
      EXPECT_LE(lines, 3);

      auto expect_clear = [&](Rect r, std::string const& what) {
        Rect const common = Rect::intersect(r, toast);
        EXPECT_TRUE(common.w <= 0 || common.h <= 0) << "the toast lies over " << what;
      };
      // A line as far as its clip shows it.
      int32_t const scale = window.scale;
      auto box = [&](RecordedText const& t) {
        Rect const clip{t.clip.x0 * 4 / scale, t.clip.y0 * 4 / scale, (t.clip.x1 - t.clip.x0) * 4 / scale,
                        (t.clip.y1 - t.clip.y0) * 4 / scale};
        return Rect::intersect(Rect{t.x, t.y, t.width, raster::style_line_box(t.style)}, clip);
      };
      for (std::size_t i = 0; i < ui->unseen_count; ++i) expect_clear(ui->unseen[i], "a part the owner cannot see");
      std::size_t first = 0;
      int reason_lines = 0;
      if (!c.title.empty()) {
        RecordedText const* title = record.text(c.title);
        ASSERT_NE(title, nullptr);
        first = veil_index(*ui, state.width, state.height);
        for (RecordedText const& t : record.texts)
          if (t.seq >= title->seq && t.seq < pill->seq) expect_clear(box(t), "the card's line \"" + t.text + "\"");
        // The reason is the card's only text in the warning colour (the sample's network is known).
        for (RecordedText const& t : record.texts)
          if (t.seq > title->seq && t.seq < pill->seq && t.colour == colours.warning) ++reason_lines;
        if (RecordedText const* code = record.text(PAIRING_CODE)) expect_clear(box(*code), "the pairing's code");
      } else if (ui->refused_at) {
        // A refused Copy: the item's title and the Copy's row.
        ui::ItemParts const& parts = ui->item_parts;
        expect_clear(parts.title, "the item's title");
        for (std::size_t i = 0; i < parts.row_count; ++i) {
          Rect const row = parts.rows[i];
          bool const pressed = Rect::intersect(row, Rect{ui->refused_at->x, ui->refused_at->y, 1, 1}).w > 0;
          if (pressed) expect_clear(row, "the Copy's row");
        }
      }
      EXPECT_EQ(reason_lines > 0, c.reason);
      for (std::size_t i = first; i < std::min<uint64_t>(ui->hit_count, ui::MAX_HITS); ++i) {
        ui::HitRegion const& hit = ui->hits[i];
        if (hit.action.kind == ActionKind::Nothing || hit.action.kind == ActionKind::NoAction) continue;
        if (c.free_place || std::ranges::find(ITEM_COPY_AND_SHOW, hit.action.kind) != ITEM_COPY_AND_SHOW.end())
          expect_clear(hit.rect, describe(hit.action));
      }
    }
  }
}

// A refused press says so where the owner sees it: the desktop names the parts of the window off
// the screen or under another window, and the toast stands in none of them, in the window, near
// the press, clear of the card's buttons and, wherever the part the owner sees leaves room, of
// every line the card (or the refused Copy's item) says. The window of 900 x 600 pixels at 100,
// 150 and 200 %, in the ways the issue of a window pushed past an edge or half covered came up.
TEST(Toast, ARefusalStandsWhereTheOwnerSeesIt) {
  enum class Shown { Approval, Pairing, Item };
  struct Case {
    char const* what;
    Shown shown;
    int32_t width, height;
    std::vector<Rect> unseen;
    bool clear;  // some place the owner sees leaves every line clear
  } const cases[] = {
      {"all in view", Shown::Approval, 900, 600, {}, true},
      {"another window kept above the right 120 units", Shown::Approval, 900, 600, {{780, 0, 120, 600}}, true},
      {"dragged 150 past the screen's right edge", Shown::Approval, 900, 600, {{750, 0, 150, 600}}, true},
      {"dragged 40 past the screen's foot", Shown::Approval, 900, 600, {{0, 560, 900, 40}}, true},
      {"dragged past the left edge and the head", Shown::Approval, 900, 600, {{0, 0, 120, 600}, {0, 0, 900, 30}}, true},
      {"at 150 %, the right 60 covered", Shown::Approval, 600, 400, {{540, 0, 60, 400}}, true},
      {"at 200 %, the left 40 off the screen", Shown::Approval, 450, 300, {{0, 0, 40, 300}}, true},
      {"the pairing card, the foot covered", Shown::Pairing, 900, 600, {{0, 470, 900, 130}}, true},
      {"the pairing card at 150 %, the foot off the screen", Shown::Pairing, 600, 400, {{0, 360, 600, 40}}, true},
      {"the pairing card at 200 %, the right covered", Shown::Pairing, 450, 300, {{420, 0, 30, 300}}, true},
      // The item's lowest rows past the screen's foot, its password's Copy in view.
      {"the item's rows past the foot", Shown::Item, 900, 600, {{0, 330, 900, 270}}, false},
      {"the item's pane half covered", Shown::Item, 900, 600, {{0, 0, 900, 20}, {0, 470, 900, 130}}, false},
  };
  FakeItems const sample = FakeItems::sample();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.width, c.height);
    ui::Action pressed = ui::Action::of(ActionKind::CopyPassword);
    if (c.shown == Shown::Approval) {
      h.ui->show_approval(sample_approval());
      pressed = ui::Action::of(ActionKind::Approve);
    } else if (c.shown == Shown::Pairing) {
      h.ui->set_agent_notice(sample_pairing());
      pressed = ui::Action::of(ActionKind::ApprovePairing);
    } else {
      h.ui->selected_present = true;
      h.ui->selected_id = sample[MAIL].item_id;
    }
    EXPECT_EQ(ui::set_unseen(*h.ui, c.unseen), !c.unseen.empty());
    EXPECT_FALSE(ui::set_unseen(*h.ui, c.unseen)) << "the same parts again changed what the interface knew";
    h.draw();
    auto const region = region_for(*h.ui, pressed);
    ASSERT_TRUE(region.has_value());
    Point const at = centre(region->rect);
    (void)h.ui->handle_input(h.items.source(), ui::InputEvent::press_at(at.x, at.y), h.random.source());
    ASSERT_FALSE(h.ui->toast.empty());
    h.draw();
    RecordedShape const* pill = nullptr;
    for (RecordedShape const* fill : h.record.fills(LIGHT_PALETTE.text))
      if (fill->radius == 20) pill = fill;
    ASSERT_NE(pill, nullptr) << h.record.dump();
    Rect const toast = pill->rect;
    auto meets = [&](Rect r) {
      Rect const common = Rect::intersect(r, toast);
      return common.w > 0 && common.h > 0;
    };
    EXPECT_GE(toast.x, 0);
    EXPECT_GE(toast.y, 0);
    EXPECT_LE(toast.x + toast.w, c.width);
    EXPECT_LE(toast.y + toast.h, c.height);
    for (Rect const& u : c.unseen) EXPECT_FALSE(meets(u)) << "the toast stands where the owner cannot see it";
    std::size_t const first = h.ui->overlay ? veil_index(*h.ui, c.width, c.height) : 0;
    for (std::size_t i = first; i < h.ui->hit_count; ++i) {
      ui::HitRegion const& hit = h.ui->hits[i];
      constexpr std::array GUARDED = {ActionKind::Approve,        ActionKind::Deny,         ActionKind::ApprovePairing,
                                      ActionKind::DenyPairing,    ActionKind::SetGrantChoice, ActionKind::CopyPassword,
                                      ActionKind::ToggleReveal,   ActionKind::CopyCode};
      if (std::ranges::find(GUARDED, hit.action.kind) != GUARDED.end()) {
        EXPECT_FALSE(meets(hit.rect)) << "the toast lies over " << describe(hit.action);
      }
    }
    if (!c.clear) continue;
    int32_t const first_card_text = h.record.texts.empty() ? 0 : [&] {
      for (RecordedText const& t : h.record.texts)
        if (t.text == "An AI agent asks to use Kelvane" || t.text == "Pair an AI client?") return t.seq;
      return INT32_MAX;
    }();
    for (RecordedText const& t : h.record.texts) {
      if (t.seq < first_card_text || t.seq >= pill->seq) continue;
      Rect const clip{t.clip.x0, t.clip.y0, t.clip.x1 - t.clip.x0, t.clip.y1 - t.clip.y0};
      Rect const line = Rect::intersect(Rect{t.x, t.y, t.width, raster::style_line_box(t.style)}, clip);
      EXPECT_FALSE(meets(line)) << "the toast lies over \"" << t.text << "\"";
    }
  }
}

// What the desktop says the owner cannot see: empty parts say nothing, more parts than the record
// holds go into its last one (so no unseen part is ever taken as seen), and only a change is news.
TEST(Toast, TheUnseenPartsTheDesktopNames) {
  auto const ui = main_window_state();
  std::vector<Rect> parts;
  for (int32_t i = 0; i < 10; ++i) parts.push_back(Rect{i * 10, i * 20, 5, 5});
  parts.insert(parts.begin() + 2, Rect{300, 300, 0, 40});  // empty
  EXPECT_TRUE(ui::set_unseen(*ui, parts));
  ASSERT_EQ(ui->unseen_count, ui::MAX_UNSEEN);
  EXPECT_TRUE(ui->unseen[0] == (Rect{0, 0, 5, 5}));
  EXPECT_TRUE(ui->unseen[2] == (Rect{20, 40, 5, 5})) << "an empty part was kept";
  EXPECT_TRUE(ui->unseen[ui::MAX_UNSEEN - 1] == (Rect{70, 140, 25, 45})) << "the last does not hold the rest";
  EXPECT_FALSE(ui::set_unseen(*ui, parts));
  EXPECT_TRUE(ui::set_unseen(*ui, std::span<Rect const>{}));
  EXPECT_EQ(ui->unseen_count, 0u);
  EXPECT_FALSE(ui::set_unseen(*ui, std::span<Rect const>{}));
}

// A note that comes while the owner is most likely away (nobody answered an agent in time) stays
// however long they are away and whatever a program does, until their own next key or press in
// the window; from then it lives as any toast.
TEST(Toast, ANoteUntilSeenWaitsForTheOwnersKeyOrPress) {
  constexpr std::string_view NOTE = "No one answered in time, so the request was withdrawn and the agent was told.";
  struct Case {
    char const* what;
    ui::InputEvent event;
    bool seen;  // made by the owner
  } const cases[] = {
      {"a key", ui::InputEvent::key_down(ui::KeyCode::Tab), true},
      {"a typed letter", ui::InputEvent::typed(U'a'), true},
      {"a press", ui::InputEvent::press_at(450, 590), true},
      {"a click", ui::InputEvent::click_at(450, 590), true},
      {"a right click", ui::InputEvent::context_at(450, 590), true},
      // The pointer passing over the window or the wheel turned under it is no sign of a look.
      {"a move", ui::InputEvent::move_to(450, 590), false},
      {"the wheel", ui::InputEvent::wheel_by(40), false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(900, 600, 4);
    auto send = [&](ui::InputEvent const& event) {
      (void)h.ui->handle_input(h.items.source(), event, h.random.source());
    };
    auto shown_at = [&](uint64_t ms) {
      send(ui::InputEvent::tick_at(ms));
      h.draw();
      return h.record.text(NOTE) != nullptr;
    };
    h.ui->show_toast_until_seen(NOTE);
    uint64_t const away = h.ui->now_ms + 8 * 3600 * 1000;  // a night away
    EXPECT_TRUE(shown_at(away));
    send(c.event.made_by(ui::InputOrigin::Program));
    EXPECT_TRUE(shown_at(away + 60'000)) << "a program's input";
    send(c.event.made_by(ui::InputOrigin::Person));
    EXPECT_TRUE(shown_at(away + 60'000 + ui::TOAST_MS - 1));
    EXPECT_EQ(shown_at(away + 60'000 + ui::TOAST_MS), !c.seen);
  }
}

}  // namespace
}  // namespace kelvane::view
