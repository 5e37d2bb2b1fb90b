// The main window's frame and the All items list, drawn through the frame and clicked as the
// owner clicks: sidebar rows and counts, the top bar, the page and dialog dispatch, the list's
// empty and no-match states, its scroll clamp, scrolling to the selected row, a row half under
// the top bar, and the context targets of its rows.
#include <gtest/gtest.h>

#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::Page;

constexpr std::array<std::string_view, 5> SIDEBAR_LABELS = {"All items", "Two-step codes", "Password health",
                                                            "Generator", "Settings"};

// A vault of n sign-ins titled "Item 0" to "Item n-1".
FakeItems numbered_vault(std::size_t n) {
  FakeItems v;
  for (std::size_t i = 0; i < n; ++i) {
    FixedText<16> title;
    title.write("Item %zu", i);
    v.list.push_back(make_item(item::ItemKind::SignIn, title.as_str(), static_cast<uint8_t>(i + 1)));
  }
  v.flags.resize(n);
  return v;
}

std::vector<ui::HitRegion> rows_of(ui::Ui const& ui) { return regions_of(ui, ActionKind::SelectItem); }

TEST(Sidebar, SelectedRowPerPage) {
  // Page 5 has no row of its own: Settings shows selected.
  struct Case {
    Page page;
    std::size_t selected_row;
  } const cases[] = {{Page::AllItems, 0}, {Page::TwoStepCodes, 1}, {Page::PasswordHealth, 2},
                     {Page::Generator, 3}, {Page::Settings, 4},     {Page::Activity, 4}};
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.page));
    Harness h(900, 600);
    h.ui->page = c.page;
    h.draw();
    for (std::size_t i = 0; i < SIDEBAR_LABELS.size(); ++i) {
      int32_t const y0 = 108 + 40 * static_cast<int32_t>(i);
      bool const selected = i == c.selected_row;
      auto const* label = h.record.text(SIDEBAR_LABELS[i]);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->style, selected ? 2 : 1) << SIDEBAR_LABELS[i];
      EXPECT_EQ(h.record.fill_at(Rect{8, y0 - 28, 3, 20}) != nullptr, selected) << SIDEBAR_LABELS[i];
      auto const region = region_for(*h.ui, ui::Action::with_byte(ActionKind::OpenPage, static_cast<uint8_t>(i)));
      ASSERT_TRUE(region.has_value());
      EXPECT_EQ(region->rect, (Rect{8, y0 - 36, 204, 36}));
    }
  }
}

TEST(Sidebar, CountsOverAllItemsWhateverTheSearch) {
  struct Case {
    char const* name;
    FakeItems vault;
    std::string_view search;
    std::array<std::string_view, 3> counts;
    uint32_t health_colour;
  } const cases[] = {
      {"sample", FakeItems::sample(), "", {"5", "2", "1"}, LIGHT_PALETTE.warning},
      {"searched", FakeItems::sample(), "zebra", {"5", "2", "1"}, LIGHT_PALETTE.warning},
      {"no problems", numbered_vault(3), "", {"3", "0", "0"}, LIGHT_PALETTE.text_secondary},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(900, 600, 4, c.vault);
    h.ui->search.set(c.search);
    h.draw();
    for (std::size_t i = 0; i < 3; ++i) {
      // The count is the only text that ends at x 200 in its row.
      RecordedText const* count = nullptr;
      for (auto const& t : h.record.texts)
        if (t.y == 108 + 40 * static_cast<int32_t>(i) - 26 && t.x + t.width == 200) count = &t;
      ASSERT_NE(count, nullptr) << i;
      EXPECT_EQ(count->text, c.counts[i]);
      EXPECT_EQ(count->colour, i == 2 ? c.health_colour : LIGHT_PALETTE.text_secondary);
    }
    for (int32_t y : {108 + 40 * 3 - 26, 108 + 40 * 4 - 26})
      for (auto const& t : h.record.texts) EXPECT_FALSE(t.y == y && t.x + t.width == 200) << t.text;
  }
}

TEST(TopBar, SearchFieldAndNewItem) {
  for (int32_t w : {640, 1120, 360}) {
    SCOPED_TRACE(w);
    Harness h(w, 600);
    h.draw();
    int32_t const tw = h.window.canvas.text_width(2, "New item");
    EXPECT_EQ(region_for(*h.ui, ActionKind::NewItem)->rect, (Rect{w - tw - 48, 14, tw + 32, 36}));
    auto const search = region_for(*h.ui, ui::Action::with_field(ActionKind::Focus, ui::FieldId::Search));
    ASSERT_TRUE(search.has_value());
    EXPECT_EQ(search->rect, (Rect{236, 12, std::max(w - tw - 300, 120), 40}));
    EXPECT_EQ(region_for(*h.ui, ActionKind::Lock)->rect, (Rect{16, 600 - 56, 188, 36}));
  }
}

TEST(Dispatch, PagesAndModesReachTheirRoutines) {
  struct Case {
    Page page;
    ui::Mode mode;
    std::string_view text;  // drawn only by the routine dispatched to
  } const cases[] = {
      {Page::AllItems, ui::Mode::None, "Select an item to see it here."},
      {Page::TwoStepCodes, ui::Mode::None, "Copy"},
      {Page::AllItems, ui::Mode::ConfirmDelete, "Delete"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h(1120, 740);
    h.ui->page = c.page;
    h.ui->mode = c.mode;
    if (c.mode == ui::Mode::ConfirmDelete) {
      h.ui->selected_present = true;
      h.ui->selected_id = h.items[MAIL].item_id;
    }
    h.draw();
    EXPECT_TRUE(h.record.has_text(c.text));
  }
  // A dialog lies outside the content clip: its veil covers the sidebar too.
  Harness h(1120, 740);
  h.ui->mode = ui::Mode::ChooseKind;
  h.draw();
  auto const* veil = h.record.fill_at(Rect{0, 0, 1120, 740});
  auto const* sidebar = h.record.fill_at(Rect{0, 0, 220, 740});
  ASSERT_NE(veil, nullptr);
  ASSERT_NE(sidebar, nullptr);
  EXPECT_EQ(veil->clip, sidebar->clip);
}

TEST(ItemList, EmptyAndNoMatchStates) {
  struct Case {
    char const* name;
    FakeItems vault;
    std::string_view search;
    bool empty_text;
    bool no_match_text;
    std::size_t rows;
  } const cases[] = {
      {"empty vault", FakeItems::none(), "", true, false, 0},
      {"empty vault, searched", FakeItems::none(), "zebra", true, false, 0},
      {"nothing matches", FakeItems::sample(), "zebra", false, true, 0},
      {"some match", FakeItems::sample(), "ana", false, false, 1},
      {"all", FakeItems::sample(), "", false, false, 5},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(900, 600, 4, c.vault);
    h.ui->search.set(c.search);
    h.draw();
    auto const* empty = h.record.text("No items yet");
    EXPECT_EQ(empty != nullptr, c.empty_text);
    if (empty != nullptr) {
      EXPECT_EQ(empty->y, (600 - 64) / 2 + 24);
      EXPECT_EQ(empty->style, 4);
    }
    auto const* none = h.record.text("Nothing matches your search.");
    EXPECT_EQ(none != nullptr, c.no_match_text);
    if (none != nullptr) {
      EXPECT_EQ(none->y, 104);
    }
    EXPECT_EQ(rows_of(*h.ui).size(), c.rows);
    // The detail pane of an empty vault shows nothing.
    EXPECT_EQ(h.record.has_text("Select an item to see it here."), c.vault.list.size() != 0);
  }
}

TEST(ItemList, ScrollClampAndTheRowsDrawn) {
  // 20 matches in a 600-high window: the largest scroll is 56 x 20 - 600 + 80 = 600.
  struct Case {
    int32_t scroll;
    int32_t stored;
  } const cases[] = {{0, 0}, {-40, 0}, {250, 250}, {600, 600}, {601, 600}, {1 << 30, 600}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.scroll);
    Harness h(900, 600, 4, numbered_vault(20));
    h.ui->page_scroll = c.scroll;
    h.draw();
    EXPECT_EQ(h.ui->page_scroll, c.stored);
    auto const rows = rows_of(*h.ui);
    ASSERT_FALSE(rows.empty());
    for (auto const& row : rows) {
      EXPECT_GE(row.rect.y, 64);
      EXPECT_LE(row.rect.y, 600);
    }
  }
  // At scroll 0 the last row (top at 56 x 19 + 72 = 1136) is not drawn; at the end it is, 8 above
  // the window's bottom.
  Harness h(900, 600, 4, numbered_vault(20));
  h.draw();
  EXPECT_FALSE(h.record.has_text("Item 19"));
  h.ui->page_scroll = 600;
  h.draw();
  auto const last = region_for(*h.ui, ui::Action::with_id(ActionKind::SelectItem, h.items[19].item_id));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->rect, (Rect{228, 56 * 19 - 600 + 72, 304, 52}));
}

TEST(ItemList, ScrollsToTheSelectedRow) {
  struct Case {
    std::size_t selected;
    int32_t from;
    int32_t to;
    std::string_view search;
  } const cases[] = {
      {14, 0, 56 * 14 + 136 - 600, ""},  // below the window: scrolled just far enough
      {2, 500, 112, ""},                 // above it: scrolled to its top
      {5, 100, 100, ""},                 // visible already: left alone
      {14, 40, 40, "Item 1"},            // hidden by the search: left alone
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.selected);
    Harness h(900, 600, 4, numbered_vault(30));
    h.ui->search.set(c.search);
    h.ui->page_scroll = c.from;
    h.ui->selected_present = true;
    h.ui->selected_id = h.items[c.selected].item_id;
    h.ui->scroll_to_selected = true;
    h.draw();
    EXPECT_EQ(h.ui->page_scroll, c.to);
    EXPECT_FALSE(h.ui->scroll_to_selected);
  }
  // Without matches the request waits for a frame that has them.
  Harness h(900, 600, 4, numbered_vault(30));
  h.ui->search.set("zebra");
  h.ui->scroll_to_selected = true;
  h.draw();
  EXPECT_TRUE(h.ui->scroll_to_selected);
}

TEST(ItemList, AHalfHiddenRowTakesClicksOnlyOnItsVisiblePart) {
  Harness h(900, 600, 4, numbered_vault(20));
  h.ui->page_scroll = 30;  // the first row's top at 42, under the top bar
  h.draw();
  auto const first = region_for(*h.ui, ui::Action::with_id(ActionKind::SelectItem, h.items[0].item_id));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->rect, (Rect{228, 64, 304, 30}));
  bool found = false;
  for (std::size_t i = 0; i < h.ui->menu_target_count; ++i) {
    auto const& target = h.ui->menu_targets[i];
    if (!ui::Action::same(target.action, ui::Action::with_id(ActionKind::MenuItemDetail, h.items[0].item_id))) continue;
    EXPECT_EQ(target.rect, (Rect{228, 64, 304, 30}));
    found = true;
  }
  EXPECT_TRUE(found);
  // A press on the hidden part (under the top bar) does not select it.
  h.press(Point{300, 50});
  EXPECT_FALSE(h.ui->selected_present);
}

TEST(ItemList, RowsSelectHoverAndWarn) {
  Harness h(900, 600);
  EXPECT_EQ(h.click(ui::Action::with_id(ActionKind::SelectItem, h.items[BANK].item_id)), ui::NO_EFFECT);
  ASSERT_TRUE(h.ui->selected_present);
  EXPECT_TRUE(std::equal(h.ui->selected_id.begin(), h.ui->selected_id.end(), h.items[BANK].item_id.begin()));
  h.ui->pointer_x = 300;
  h.ui->pointer_y = 80;  // over the first row, Mail
  h.draw();
  Rect const bank_row{228, 56 * 2 + 72, 304, 52};
  Rect const mail_row{228, 72, 304, 52};
  auto const* selected = h.record.fill_at(bank_row);
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->colour, LIGHT_PALETTE.subtle);
  auto const* hover = h.record.fill_at(mail_row);
  ASSERT_NE(hover, nullptr);
  EXPECT_EQ(hover->alpha, 12);
  // The weak and reused portal: a warning dot and a shorter title.
  int32_t const portal_y = 56 * PORTAL + 72;
  auto const* dot = h.record.fill_at(Rect{514, portal_y + 13, 8, 8});
  ASSERT_NE(dot, nullptr);
  EXPECT_EQ(dot->colour, LIGHT_PALETTE.warning);
  auto const titles = h.record.texts_containing("Ärzte-Portal");
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles[0]->max_width, 228);
  EXPECT_EQ(h.record.text("Mail")->max_width, 244);
  // No hover while a dialog covers the window.
  h.ui->mode = ui::Mode::ChooseKind;
  h.draw();
  EXPECT_EQ(h.record.fill_at(mail_row), nullptr);
}

TEST(ItemList, RegionsAndContextTargetsStopAtTheirCaps) {
  // A window tall enough for 80 rows: every row takes clicks, but only the first 64 context
  // targets are kept, and the ones kept are the rows from the top.
  Harness h(900, 64 + 80 * 56 + 16, 4, numbered_vault(80));
  h.draw();
  EXPECT_EQ(rows_of(*h.ui).size(), 80U);
  ASSERT_EQ(h.ui->menu_target_count, ui::MAX_MENU_TARGETS);
  // The search field's target comes first; the rows follow in order until the cap.
  std::size_t others = 0;
  for (std::size_t i = 0; i < ui::MAX_MENU_TARGETS; ++i)
    others += h.ui->menu_targets[i].action.kind == ActionKind::MenuItemDetail ? 0 : 1;
  ASSERT_LT(others, 8U);
  EXPECT_TRUE(ui::Action::same(h.ui->menu_targets[ui::MAX_MENU_TARGETS - 1].action,
                               ui::Action::with_id(ActionKind::MenuItemDetail,
                                                   h.items[ui::MAX_MENU_TARGETS - others - 1].item_id)));
  EXPECT_LE(h.ui->hit_count, ui::MAX_HITS);
}

TEST(ItemList, ARightClickOnARowOpensItsMenu) {
  Harness h(900, 600);
  h.draw();
  ui::Effect const effect = h.ui->handle_input(h.items.source(), ui::InputEvent::context_at(300, 150),
                                               h.random.source());
  EXPECT_EQ(effect, ui::NO_EFFECT);
  EXPECT_TRUE(ui::Action::same(h.ui->menu_action, ui::Action::with_id(ActionKind::MenuItemDetail, h.items[GATEWAY].item_id)));
  h.draw();
  EXPECT_NE(h.ui->menu_action.kind, ActionKind::NoMenu);
}

}  // namespace
}  // namespace kelvane::view
