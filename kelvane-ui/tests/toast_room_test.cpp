// Where a refusal's toast stands when the window leaves it little room: the window's foot off the
// screen, under a card as tall as the window allows or an item's page. The toast takes nothing away
// while it shows (every line and control drawn before it is drawn where it was), and it stands near
// the press it answers, in the part of the window the owner sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "kelvane/ui/input.hpp"
#include "kelvane/support/png_snapshot.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::ActionKind;
using ui::InputEvent;

bool overlaps(Rect a, Rect b) {
  Rect const common = Rect::intersect(a, b);
  return common.w > 0 && common.h > 0;
}

// The toast's pill of the last pass: the one fill of the text colour with its radius.
std::optional<Rect> pill_of(DrawRecord const& record) {
  for (RecordedShape const* fill : record.fills(LIGHT_PALETTE.text))
    if (fill->radius == 20) return fill->rect;
  return std::nullopt;
}

using Line = std::tuple<std::string, int32_t, int32_t>;

// The lines drawn within `area`, over its fill where one fills it (what lies under a card is not
// the card's).
std::set<Line> lines_of(DrawRecord const& record, Rect area) {
  RecordedShape const* fill = record.fill_at(area);
  int const after = fill != nullptr ? fill->seq : -1;
  std::set<Line> lines;
  for (RecordedText const& t : record.texts)
    if (t.seq > after && overlaps(area, Rect{t.x, t.y, std::max(t.width, 1), 1})) lines.emplace(t.text, t.x, t.y);
  return lines;
}

// The window's foot below `from` lies off the screen.
void foot_off_screen(ui::Ui& ui, int32_t width, int32_t height, int32_t from) {
  std::array<Rect, 1> const off{Rect{0, from, width, height - from}};
  (void)ui::set_unseen(ui, off);
}

// The window as the owner sees it now, left in the test output for a person to look at.
void leave_picture(Harness const& h, std::string const& name) {
  std::filesystem::create_directories(KELVANE_TEST_OUTPUT);
  EXPECT_TRUE(support::write_png(std::string(KELVANE_TEST_OUTPUT) + "/toast-room-" + name + ".png", h.window.view(),
                                 h.window.width, h.window.height));
}

// A press on the control refused, and the next frame showing the refusal: a program's press, or
// the owner's with `refusal` (what the screen showed at it, say); the pill is handed back after
// the checks every place of it must pass.
std::optional<Rect> refused_press(Harness& h, ui::Action const& control, int32_t width, int32_t height,
                                  std::string_view refusal = {}) {
  auto const region = region_for(*h.ui, control);
  EXPECT_TRUE(region.has_value()) << describe(control);
  if (!region) return std::nullopt;
  Point const at = centre(region->rect);
  if (refusal.empty()) {
    EXPECT_EQ(h.ui->handle_input(h.items.source(), InputEvent::press_at(at.x, at.y), h.random.source()),
              ui::NO_EFFECT);
  } else {
    h.ui->show_toast(refusal);
    h.ui->refused_at = ui::Point{at.x, at.y};
  }
  EXPECT_FALSE(h.ui->toast.empty());
  h.draw();
  std::optional<Rect> const pill = pill_of(h.record);
  EXPECT_TRUE(pill.has_value()) << h.record.dump();
  if (!pill) return std::nullopt;
  EXPECT_TRUE(pill->x >= 0 && pill->y >= 0 && pill->x + pill->w <= width && pill->y + pill->h <= height);
  for (std::size_t i = 0; i < h.ui->unseen_count; ++i)
    EXPECT_FALSE(overlaps(*pill, h.ui->unseen[i])) << "the toast stands where the owner cannot see it";
  return pill;
}

// The approval card at the smallest window at 100 %, 150 % and 200 %, its foot (and the window's below
// it) off the screen, so that no place beside the card can hold the toast: the toast stands in
// the card, and every line and control the card showed stays where it was while it shows.
TEST(ToastRoom, ARefusalOnACardTakesNoLineOrControlAway) {
  struct Case {
    std::string_view state;
    int32_t width, height;
  } const cases[] = {
      {"approval", 900, 600},
      {"approval", 600, 400},
      {"approval", 450, 300},
      {"approval-900x600-long", 900, 600},
      {"approval-900x600-long", 600, 400},
      {"approval-900x600-long", 450, 300},
      {"approval-900x600-long-end", 900, 600},
      {"approval-900x600-long-end", 600, 400},
      {"approval-900x600-long-end", 450, 300},
      {"pairing", 900, 600},
      {"pairing", 600, 400},
  };
  // A program's press, and the owner's where the screen could not be checked or showed a picture
  // over the card a moment before.
  std::string_view const refusals[] = {
      "", "Kelvane could not check the screen just now, so it did nothing. Press again.",
      "Another program drew over this card just now, so Kelvane did nothing. Try again."};
  for (Case const& c : cases) {
    for (std::string_view const refusal : refusals) {
      SCOPED_TRACE(std::string(c.state) + " at " + std::to_string(c.width) + " x " + std::to_string(c.height) + ": " +
                   std::string(refusal.empty() ? "a program's press" : refusal));
      Harness h(c.width, c.height);
      find_state(c.state)->setup(*h.ui, h.items);
      h.draw();
      Rect const card = h.ui->overlay_card;
      // The card's buttons are in view; what lies under them is not.
      foot_off_screen(*h.ui, c.width, c.height, card.y + card.h - 16);
      h.draw();
      std::set<Line> const before = lines_of(h.record, card);
      std::string const regions_before = h.regions();
      bool const pairing = h.ui->agent_notice_open != 0;
      ui::Action const button = ui::Action::of(pairing ? ActionKind::ApprovePairing : ActionKind::Approve);
      std::optional<Rect> const pill = refused_press(h, button, c.width, c.height, refusal);
      ASSERT_TRUE(pill.has_value());
      if (refusal.empty())
        leave_picture(h, std::string(c.state) + "-" + std::to_string(c.width) + "x" + std::to_string(c.height));

      std::set<Line> const after = lines_of(h.record, card);
      for (Line const& line : before)
        EXPECT_TRUE(after.contains(line)) << "\"" << std::get<0>(line) << "\" is gone while the toast shows";
      EXPECT_EQ(h.regions(), regions_before) << "a control moved or is gone while the toast shows";
      for (RecordedText const& t : h.record.texts) {
        if (!before.contains(Line{t.text, t.x, t.y})) continue;
        Rect const box{t.x, t.y, std::max(t.width, 1), raster::style_line_box(t.style)};
        EXPECT_FALSE(overlaps(*pill, box)) << "the toast lies over \"" << t.text << "\"";
      }
      for (std::size_t i = veil_index(*h.ui, c.width, c.height); i < h.ui->hit_count; ++i) {
        ui::HitRegion const& hit = h.ui->hits[i];
        if (hit.action.kind == ActionKind::Nothing || hit.action.kind == ActionKind::NoAction) continue;
        EXPECT_FALSE(overlaps(*pill, hit.rect)) << "the toast lies over " << describe(hit.action);
      }
    }
  }
}

// The pairing card at 200 % of the smallest window, its foot off the screen, has no room to spare:
// while the toast shows, the sentence above the code makes way for it, and only that. The code the
// owner compares, the client's name and the buttons stay where they were, clear of the toast.
TEST(ToastRoom, AtTheSmallestSizeThePairingCodeStaysWhileTheToastShows) {
  std::string_view const refusals[] = {
      "", "Kelvane could not check the screen just now, so it did nothing. Press again.",
      "Another program drew over this card just now, so Kelvane did nothing. Try again."};
  for (std::string_view const refusal : refusals) {
    SCOPED_TRACE(std::string(refusal.empty() ? "a program's press" : refusal));
    Harness h(450, 300);
    find_state("pairing")->setup(*h.ui, h.items);
    h.draw();
    Rect const card = h.ui->overlay_card;
    foot_off_screen(*h.ui, 450, 300, card.y + card.h - 16);
    h.draw();
    std::set<Line> const before = lines_of(h.record, card);
    std::string const regions_before = h.regions();
    std::string const code(h.ui->agent_notice.code.as_str());
    std::string const title = "Pair an AI client?";
    ASSERT_TRUE(std::ranges::any_of(before, [&](Line const& l) { return std::get<0>(l) == code; })) << h.record.dump();
    std::optional<Rect> const pill =
        refused_press(h, ui::Action::of(ActionKind::ApprovePairing), 450, 300, refusal);
    ASSERT_TRUE(pill.has_value());
    if (refusal.empty()) leave_picture(h, "pairing-450x300");
    std::set<Line> const after = lines_of(h.record, card);
    for (Line const& line : before) {
      std::string const& text = std::get<0>(line);
      bool const kept = text == code || text == title || text.starts_with(std::string(h.ui->agent_notice.name.as_str()));
      if (!kept) continue;
      EXPECT_TRUE(after.contains(line)) << "\"" << text << "\" is gone or moved while the toast shows";
    }
    EXPECT_EQ(h.regions(), regions_before) << "a control moved or is gone while the toast shows";
    for (RecordedText const& t : h.record.texts) {
      if (!before.contains(Line{t.text, t.x, t.y})) continue;
      Rect const box{t.x, t.y, std::max(t.width, 1), raster::style_line_box(t.style)};
      EXPECT_FALSE(overlaps(*pill, box)) << "the toast lies over \"" << t.text << "\"";
    }
  }
}

// The gap between two rectangles: 0 where they touch or overlap.
int32_t gap(Rect a, Rect b) {
  int32_t const dx = std::max({a.x - (b.x + b.w), b.x - (a.x + a.w), 0});
  int32_t const dy = std::max({a.y - (b.y + b.h), b.y - (a.y + a.h), 0});
  return std::max(dx, dy);
}

// An item's page with the window's foot off the screen, in a large window and the smallest: the
// refusal of a Copy stands by that Copy, clear of what the owner reads it by (the item's title and
// the Copy's row) and of every control, not in some far corner of the window.
TEST(ToastRoom, ARefusedCopyOnAnItemsPageStandsByTheCopy) {
  struct Case {
    int32_t width, height;
    int32_t foot;  // where the part off the screen begins
  } const cases[] = {{1400, 900, 560}, {1400, 900, 420}, {900, 600, 420}, {1120, 740, 480}};
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", off the screen from " +
                 std::to_string(c.foot));
    Harness h(c.width, c.height);
    h.ui->selected_present = true;
    h.ui->selected_id = h.items[MAIL].item_id;
    foot_off_screen(*h.ui, c.width, c.height, c.foot);
    h.draw();
    auto const copy = region_for(*h.ui, ActionKind::CopyPassword);
    ASSERT_TRUE(copy.has_value());
    std::optional<Rect> const pill = refused_press(h, copy->action, c.width, c.height);
    ASSERT_TRUE(pill.has_value());
    leave_picture(h, "item-" + std::to_string(c.width) + "x" + std::to_string(c.height) + "-from-" +
                         std::to_string(c.foot));
    EXPECT_LE(gap(*pill, copy->rect), 96) << "the toast stands far from the Copy pressed";
    for (std::size_t i = 0; i < h.ui->hit_count; ++i) {
      ui::HitRegion const& hit = h.ui->hits[i];
      if (hit.action.kind == ActionKind::Nothing || hit.action.kind == ActionKind::NoAction) continue;
      EXPECT_FALSE(overlaps(*pill, hit.rect)) << "the toast lies over " << describe(hit.action);
    }
    // What the owner reads the Copy by: the item's title and the Copy's row.
    ui::ItemParts const& parts = h.ui->item_parts;
    EXPECT_FALSE(overlaps(*pill, parts.title)) << "the toast lies over the item's title";
    for (std::size_t i = 0; i < parts.row_count; ++i) {
      if (!overlaps(parts.rows[i], copy->rect)) continue;
      EXPECT_FALSE(overlaps(*pill, parts.rows[i])) << "the toast lies over the Copy's row";
    }
  }
}

}  // namespace
}  // namespace kelvane::view
