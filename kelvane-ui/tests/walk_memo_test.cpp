// The walk over the vault kept between frames: a frame that reuses it (and starts its rows where
// an earlier frame's began) draws exactly what a frame that walks every item draws, and a frame
// with nothing changed reads only the rows it shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "screen_kit/clicks.hpp"
#include "screen_kit/regions.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::view {
namespace {

using namespace testing;

// The sample vault repeated to a long list, behind a source with an edition (as the open
// vault's) that counts the items it hands out.
struct LongVault {
  FakeItems items;
  uint64_t edition = 1;
  mutable std::size_t reads = 0;

  explicit LongVault(std::size_t n) : items(FakeItems::sample_repeated(n)) {
    items.flags[3].weak = 1;
  }
  host::ItemSource source() const {
    host::ItemSource s = items.source();
    s.context = this;
    s.len = [](void const* c) { return static_cast<LongVault const*>(c)->items.list.size(); };
    s.item = [](void const* c, std::size_t i) -> item::Item const& {
      auto const* self = static_cast<LongVault const*>(c);
      ++self->reads;
      return self->items.list[i];
    };
    s.health_flags = [](void const* c, std::size_t i) { return static_cast<LongVault const*>(c)->items.flags[i]; };
    s.health_summary = [](void const*) { return health::HealthReport{}; };
    s.edition = [](void const* c) { return static_cast<LongVault const*>(c)->edition; };
    return s;
  }
};

TEST(WalkMemo, KeptWalkDrawsWhatAFullWalkDraws) {
  LongVault vault(300);
  host::ItemSource const source = vault.source();
  Window kept(1120, 740, 4), fresh(1120, 740, 4);
  auto ui = main_window_state();
  struct Step {
    char const* what;
    std::function<void(ui::Ui&, LongVault&)> change;
  } const steps[] = {
      {"first frame", [](ui::Ui&, LongVault&) {}},
      {"nothing changed", [](ui::Ui&, LongVault&) {}},
      {"scrolled down", [](ui::Ui& u, LongVault&) { u.page_scroll = 2000; }},
      {"scrolled further", [](ui::Ui& u, LongVault&) { u.page_scroll = 9000; }},
      {"scrolled back up", [](ui::Ui& u, LongVault&) { u.page_scroll = 1200; }},
      {"a search typed", [](ui::Ui& u, LongVault&) { u.search.set("bank"); }},
      {"the search longer", [](ui::Ui& u, LongVault&) { u.search.set("bank 1"); }},
      {"an item renamed, a new edition",
       [](ui::Ui&, LongVault& v) {
         v.items.list[12].title.set("Bank 1 renamed");
         v.items.list[2].title.set("Mail");
         ++v.edition;
       }},
      {"a flag changed, a new edition",
       [](ui::Ui&, LongVault& v) {
         v.items.flags[3].weak = 0;
         ++v.edition;
       }},
      {"the search cleared", [](ui::Ui& u, LongVault&) { u.search.set(""); }},
      {"an item selected and shown",
       [](ui::Ui& u, LongVault& v) {
         u.selected_present = true;
         u.selected_id = v.items.list[250].item_id;
         u.scroll_to_selected = true;
       }},
      {"another page", [](ui::Ui& u, LongVault&) { u.page = ui::Page::TwoStepCodes; }},
      {"back to the list", [](ui::Ui& u, LongVault&) { u.page = ui::Page::AllItems; }},
      {"selection gone", [](ui::Ui& u, LongVault&) { u.selected_present = false; }},
  };
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(*ui, vault);
    kept.draw(*ui, source);
    std::string const kept_regions = dump_regions(*ui);
    int32_t const kept_scroll = ui->page_scroll;
    // The same state drawn with nothing kept walks every item again.
    ui::WalkMemo const memo = ui->walk_memo;
    ui->walk_memo = ui::WalkMemo{};
    fresh.draw(*ui, source);
    EXPECT_EQ(dump_regions(*ui), kept_regions);
    EXPECT_EQ(ui->page_scroll, kept_scroll);
    ASSERT_TRUE(kept.pixels == fresh.pixels);
    ui->walk_memo = memo;
  }
}

TEST(WalkMemo, UnchangedFrameReadsOnlyTheRowsItShows) {
  LongVault vault(2000);
  host::ItemSource const source = vault.source();
  Window window(1120, 740, 4);
  auto ui = main_window_state();
  ui->page_scroll = 50'000;
  window.draw(*ui, source);
  EXPECT_GE(vault.reads, 2000u);  // the first frame walks them all
  vault.reads = 0;
  window.draw(*ui, source);
  EXPECT_LT(vault.reads, 40u);  // about a dozen visible rows, and the selected item's detail
  ++vault.edition;
  vault.reads = 0;
  window.draw(*ui, source);
  EXPECT_GE(vault.reads, 2000u);  // a new edition: walked again
}

}  // namespace
}  // namespace kelvane::view
