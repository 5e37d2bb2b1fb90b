// What a press on a control only the owner may press is read back by: the parts of the window
// the owner reads it by, each of which the screen must show whole and as drawn at the press, and
// which the desktop watches. On a card, the card alone; for an item's Copy or Show, the item's
// title and the row of that control; elsewhere the page around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "kelvane/raster/text.hpp"
#include "kelvane/ui/input.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::ActionKind;

using StateSetup = void (*)(ui::Ui&, FakeItems const&);

void detail_of(ui::Ui& ui, FakeItems const& items, std::size_t which) {
  ui.selected_present = true;
  ui.selected_id = items[which].item_id;
}
void mail(ui::Ui& ui, FakeItems const& items) { detail_of(ui, items, MAIL); }
void portal(ui::Ui& ui, FakeItems const& items) { detail_of(ui, items, PORTAL); }
void codes_page(ui::Ui& ui, FakeItems const&) { ui.page = ui::Page::TwoStepCodes; }
void approval(ui::Ui& ui, FakeItems const& items) { find_state("approval")->setup(ui, items); }
void pairing(ui::Ui& ui, FakeItems const& items) { find_state("pairing")->setup(ui, items); }

// The region a press on the action finds: an item id in the payload names whichever item the
// region is for.
std::optional<ui::HitRegion> find_region(ui::Ui const& ui, ui::Action const& action) {
  if (ui::payload_shape(action.kind) == ui::PayloadShape::ItemId) return region_for(ui, action.kind);
  return region_for(ui, action);
}

struct Bench : Harness {
  Bench(StateSetup setup, int32_t height) : Harness(1120, height) {
    setup(*ui, items);
    draw();
  }
};

void approval_over_mail(ui::Ui& ui, FakeItems const& items) {
  mail(ui, items);
  approval(ui, items);
}
void pairing_over_mail(ui::Ui& ui, FakeItems const& items) {
  mail(ui, items);
  pairing(ui, items);
}

bool holds(Rect outer, Rect inner) {
  return outer.x <= inner.x && outer.y <= inner.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}
bool meets(Rect a, Rect b) {
  Rect const common = Rect::intersect(a, b);
  return common.w > 0 && common.h > 0;
}
Rect box_of(RecordedText const& t) { return Rect{t.x, t.y, t.width, raster::style_line_box(t.style)}; }

// The parts of the window read back from the screen at a press are what the owner reads the
// control by, each of them whole on the screen: the card alone for a control on a card, never
// joined with the page behind it (whose rows past the screen's edge would refuse every press);
// the item's title and the control's own row for an item's Copy or Show (a decoy over the title
// or rows drawn in each other's places show there), not the rows it does not act on; the page
// around a control elsewhere. The desktop watches the same parts, and no more.
TEST(PressParts, ThePartsReadBackAreWhatTheOwnerReadsTheControlBy) {
  enum class Read { Card, TitleAndRow, Around };
  struct Case {
    char const* what;
    StateSetup setup;
    ui::Action control;
    Read read;
    std::string_view row_label;            // the row's, where a row is read
    std::vector<ui::Action> other_rows;    // controls of rows the control does not act on
    std::size_t watched;                   // parts the desktop watches; 0: not counted here
  } const cases[] = {
      {"Approve", approval, ui::Action::of(ActionKind::Approve), Read::Card, "", {}, 1},
      {"Approve over an item's page", approval_over_mail, ui::Action::of(ActionKind::Approve), Read::Card, "", {}, 1},
      {"a grant choice over an item's page", approval_over_mail, ui::Action::with_byte(ActionKind::SetGrantChoice, 4),
       Read::Card, "", {}, 1},
      {"Pair over an item's page", pairing_over_mail, ui::Action::of(ActionKind::ApprovePairing), Read::Card, "", {},
       1},
      {"the item's Copy of its password", mail, ui::Action::of(ActionKind::CopyPassword), Read::TitleAndRow, "Password",
       {ui::Action::of(ActionKind::CopyUsername), ui::Action::of(ActionKind::CopyWebsite)}, 3},
      {"the item's Show", mail, ui::Action::of(ActionKind::ToggleReveal), Read::TitleAndRow, "Password",
       {ui::Action::of(ActionKind::CopyUsername), ui::Action::of(ActionKind::CopyWebsite)}, 3},
      {"the item's Copy of its code", mail, ui::Action::of(ActionKind::CopyCode), Read::TitleAndRow, "Two-step code",
       {ui::Action::of(ActionKind::CopyPassword), ui::Action::of(ActionKind::CopySignInName)}, 3},
      {"the Copy of a concealed field", portal, ui::Action::with_byte(ActionKind::CopyField, 0), Read::TitleAndRow,
       "PIN", {ui::Action::of(ActionKind::CopyPassword), ui::Action::with_byte(ActionKind::CopyField, 1)}, 3},
      {"the Show of a concealed field", portal, ui::Action::with_byte(ActionKind::ToggleFieldReveal, 0),
       Read::TitleAndRow, "PIN", {ui::Action::of(ActionKind::ToggleReveal)}, 3},
      {"a card of the codes page", codes_page, ui::Action::of(ActionKind::CopyCode), Read::Around, "", {}, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Bench h(c.setup, 740);
    auto const region = find_region(*h.ui, c.control);
    ASSERT_TRUE(region.has_value());
    Point const at = centre(region->rect);
    auto const found = ui::person_control_at(*h.ui, h.items.source(), at.x, at.y);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->control == region->rect);
    std::span<Rect const> const parts(found->parts.data(), found->part_count);
    EXPECT_TRUE(std::ranges::any_of(parts, [&](Rect p) { return holds(p, region->rect); }))
        << "no part holds the control";
    switch (c.read) {
      case Read::Card:
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_TRUE(parts[0] == h.ui->overlay_card) << "the part read back is not the card alone";
        break;
      case Read::TitleAndRow: {
        ASSERT_EQ(parts.size(), 2u);
        item::Item const& item = *ui::find_item(h.items.source(), h.ui->selected_id);
        // The detail's title, in the header's style, not the list's row.
        RecordedText const* title = nullptr;
        for (RecordedText const* t : h.record.texts_containing(item.title.as_str()))
          if (t->style == 6) title = t;
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(meets(parts[0], box_of(*title))) << "the item's title is not read back";
        EXPECT_FALSE(meets(parts[0], region->rect)) << "the title's part reaches into the rows";
        RecordedText const* label = h.record.text(c.row_label);
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(holds(parts[1], box_of(*label))) << "the row's label is not read back with its button";
        for (ui::Action const& other : c.other_rows) {
          auto const elsewhere = find_region(*h.ui, other);
          ASSERT_TRUE(elsewhere.has_value()) << describe(other);
          for (Rect const part : parts)
            EXPECT_FALSE(meets(part, elsewhere->rect)) << "a part holds " << describe(other) << " of another row";
        }
        break;
      }
      case Read::Around:
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_GT(parts[0].w, 2 * region->rect.w);
        EXPECT_GT(parts[0].h, 2 * region->rect.h);
        break;
    }
    // The desktop watches every one of them, and nothing of a page under a card.
    std::array<Rect, ui::MAX_GUARD_CARDS> watched{};
    std::size_t const count = ui::guard_cards(*h.ui, h.items.source(), watched);
    if (c.watched != 0) {
      EXPECT_EQ(count, c.watched);
    }
    for (Rect const part : parts)
      EXPECT_TRUE(std::ranges::any_of(std::span(watched.data(), count), [&](Rect w) { return holds(w, part); }))
          << "a part read back at the press is not watched";
    if (c.read == Read::Card) {
      EXPECT_TRUE(watched[0] == h.ui->overlay_card);
    }
  }
}

// The pane shows part of the item: what is watched is what it shows. A row past the window's foot
// is no part of a Copy above it, and the title scrolled half under the top bar is read back as
// far as it shows.
TEST(PressParts, APaneThatShowsPartOfTheItemIsReadBackAsShown) {
  Bench h(mail, 480);
  h.ui->detail_scroll = 40;
  h.draw();
  auto const copy = find_region(*h.ui, ui::Action::of(ActionKind::CopyPassword));
  ASSERT_TRUE(copy.has_value());
  Point const at = centre(copy->rect);
  auto const found = ui::person_control_at(*h.ui, h.items.source(), at.x, at.y);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->part_count, 2u);
  EXPECT_EQ(found->parts[0].y, 64) << "the title's part is not cut at the pane's top";
  EXPECT_GT(found->parts[0].h, 0);
  std::array<Rect, ui::MAX_GUARD_CARDS> watched{};
  std::size_t const count = ui::guard_cards(*h.ui, h.items.source(), watched);
  ASSERT_GE(count, 2u);
  for (Rect const w : std::span(watched.data(), count)) {
    EXPECT_GE(w.y, 64);
    EXPECT_LE(w.y + w.h, 480) << "a watched part reaches past the window";
  }
}

}  // namespace
}  // namespace kelvane::view
