// The list's search read from the open vault's search column: every frame draws exactly what
// the same frame draws from the items themselves, and typing a search reads only the rows shown.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "screen_kit/clicks.hpp"
#include "screen_kit/regions.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::view {
namespace {

using namespace testing;

// The sample vault repeated to a long list, behind a source with an edition and, when asked, a
// search column made with each edition (as the open vault's); it counts the items it hands out.
struct ColumnVault {
  FakeItems items;
  uint64_t edition = 1;
  host::SearchColumn column;
  uint64_t column_edition = 0;
  mutable std::size_t reads = 0;

  explicit ColumnVault(std::size_t n) : items(FakeItems::sample_repeated(n)) {
    items.flags[3].weak = 1;
    items.flags[7].expired = 1;
  }
  void new_edition() {
    ++edition;
    column.rebuild(items.list, items.flags);
    column_edition = edition;
  }
  host::ItemSource source(bool with_column) const {
    host::ItemSource s = items.source();
    s.context = this;
    s.len = [](void const* c) { return static_cast<ColumnVault const*>(c)->items.list.size(); };
    s.item = [](void const* c, std::size_t i) -> item::Item const& {
      auto const* self = static_cast<ColumnVault const*>(c);
      ++self->reads;
      return self->items.list[i];
    };
    s.health_flags = [](void const* c, std::size_t i) { return static_cast<ColumnVault const*>(c)->items.flags[i]; };
    s.health_summary = [](void const*) { return health::HealthReport{}; };
    s.edition = [](void const* c) { return static_cast<ColumnVault const*>(c)->edition; };
    if (with_column)
      s.search_column = [](void const* c) -> host::SearchColumn const* {
        auto const* self = static_cast<ColumnVault const*>(c);
        return self->column_edition == self->edition ? &self->column : nullptr;
      };
    return s;
  }
};

TEST(SearchColumn, FramesDrawWhatTheItemsThemselvesGive) {
  ColumnVault vault(120);
  vault.new_edition();
  Window with_column(1120, 740, 4), from_items(1120, 740, 4);
  auto ui = main_window_state();
  struct Step {
    char const* what;
    std::function<void(ui::Ui&, ColumnVault&)> change;
  } const steps[] = {
      {"no search", [](ui::Ui&, ColumnVault&) {}},
      {"a title, in capitals", [](ui::Ui& u, ColumnVault&) { u.search.set("BANK 1"); }},
      {"a username", [](ui::Ui& u, ColumnVault&) { u.search.set("ana@exa"); }},
      {"a website", [](ui::Ui& u, ColumnVault&) { u.search.set("portal.example.org"); }},
      {"beyond ASCII, compared as bytes", [](ui::Ui& u, ColumnVault&) { u.search.set("MÜLLER"); }},
      {"beyond ASCII, as written", [](ui::Ui& u, ColumnVault&) { u.search.set("müller"); }},
      {"spaces around are trimmed", [](ui::Ui& u, ColumnVault&) { u.search.set("  gateway 3  "); }},
      {"across two fields matches nothing", [](ui::Ui& u, ColumnVault&) { u.search.set("1ana@"); }},
      {"a field that is not UTF-8 reads as empty",
       [](ui::Ui& u, ColumnVault& v) {
         v.items.list[10].username.bytes[0] = 0xFF;  // "ana@example.com" no longer shows
         v.new_edition();
         u.search.set("ana@example.com");
       }},
      {"an item renamed, a new edition",
       [](ui::Ui& u, ColumnVault& v) {
         v.items.list[0].title.set("Zebra");
         v.new_edition();
         u.search.set("zeb");
       }},
      {"selected among the matches",
       [](ui::Ui& u, ColumnVault& v) {
         u.search.set("bank");
         u.selected_present = true;
         u.selected_id = v.items.list[62].item_id;
         u.scroll_to_selected = true;
       }},
      {"the codes page, searched", [](ui::Ui& u, ColumnVault&) { u.page = ui::Page::TwoStepCodes; }},
      {"the codes page", [](ui::Ui& u, ColumnVault&) { u.search.set(""); }},
      {"problems counted", [](ui::Ui& u, ColumnVault&) { u.page = ui::Page::AllItems; }},
  };
  for (Step const& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(*ui, vault);
    ui->walk_memo = ui::WalkMemo{};
    with_column.draw(*ui, vault.source(true));
    std::string const column_regions = dump_regions(*ui);
    ui->walk_memo = ui::WalkMemo{};
    from_items.draw(*ui, vault.source(false));
    EXPECT_EQ(dump_regions(*ui), column_regions);
    ASSERT_TRUE(with_column.pixels == from_items.pixels);
  }
}

TEST(SearchColumn, TypingASearchReadsOnlyTheRowsShown) {
  ColumnVault vault(2000);
  vault.new_edition();
  host::ItemSource const source = vault.source(true);
  Window window(1120, 740, 4);
  auto ui = main_window_state();
  for (std::string_view typed : {"b", "ba", "ban", "bank"}) {
    SCOPED_TRACE(typed);
    ui->search.set(typed);
    vault.reads = 0;
    window.draw(*ui, source);
    EXPECT_LT(vault.reads, 40u);  // about a dozen visible rows, and the selected item's detail
  }
}

}  // namespace
}  // namespace kelvane::view
