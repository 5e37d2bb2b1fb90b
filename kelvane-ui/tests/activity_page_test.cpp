// The agent activity page: the empty and filtered card, paging, chips that wrap and are cut,
// badges and marks, titles at one x, the open row's detail (measured with the same numbers it is
// drawn with, so the content height and the scroll clamp fit what is drawn), reason bullets,
// the concern and link form with its error, and the clicks on rows, chips and "Back to Settings".
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/pages.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::ActionKind;
using ui::EffectCode;

constexpr std::string_view LINK_ERROR = "Give a ticket key like OTH-2151, or an address that starts with https://.";

struct ActivityHarness : PageHarness {
  explicit ActivityHarness(int32_t width = 1120, int32_t height = 740) : PageHarness(width, height) {
    ui->page = ui::Page::Activity;
  }
  RecordedText const& text(std::string_view wanted) const {
    static RecordedText const none{};
    auto const* found = record.text(wanted);
    EXPECT_NE(found, nullptr) << wanted;
    return found ? *found : none;
  }
  std::optional<Rect> region(ui::Action action) const {
    auto found = region_for(*ui, action);
    return found ? std::optional<Rect>(found->rect) : std::nullopt;
  }
  // The list card: the surface fill at x 252 below the chips.
  Rect list_card() const {
    for (auto const& s : record.shapes)
      if (s.kind == ShapeKind::Fill && s.rect.x == 252 && s.colour == LIGHT_PALETTE.surface && s.rect.h >= 64 &&
          s.radius == 16)
        return s.rect;
    ADD_FAILURE() << "no list card";
    return Rect{};
  }
  int32_t width_of(uint8_t style, std::string_view text) const { return window.canvas.text_width(style, text); }
};

ui::Action row(uint8_t i) { return ui::Action::with_byte(ActionKind::ToggleActivityEntry, i); }
ui::Action severity(uint8_t i) { return ui::Action::with_byte(ActionKind::SetSeverityFilter, i); }
ui::Action agent(uint8_t i) { return ui::Action::with_byte(ActionKind::SetAgentFilter, i); }

TEST(ActivityPage, EmptyCardSaysWhyAndPagingCounts) {
  struct Case {
    std::string_view name;
    std::size_t rows;
    uint32_t total;
    uint8_t severity, agent;
    std::string_view line;  // the empty card's line or the paging line; empty: neither
  } const cases[] = {
      {"nothing yet", 0, 0, 0, 0, "No AI agent has used an item yet."},
      {"critical, no match", 0, 0, 3, 0, "Nothing matches these filters."},
      {"one agent, no match", 0, 0, 0, 1, "Nothing matches these filters."},
      {"35 entries", 35, 35, 0, 0, "Showing the newest 20 of 35."},
      {"20 entries", 20, 20, 0, 0, ""},
      {"5 of 9", 5, 9, 1, 0, "Showing the newest 5 of 9."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityHarness h(1120, 3000);
    add_activity(*h.ui, c.rows);
    h.ui->activity_total = c.total;
    h.ui->activity_severity = c.severity;
    h.ui->activity_agent = c.agent;
    h.draw();
    Rect const card = h.list_card();
    std::size_t const shown = std::min<std::size_t>(c.rows, 20);
    EXPECT_EQ(card.h, 64 * static_cast<int32_t>(std::max<std::size_t>(shown, 1)));
    std::size_t regions = 0;
    for (std::size_t i = 0; i < h.ui->hit_count; ++i)
      if (h.ui->hits[i].action.kind == ActionKind::ToggleActivityEntry) ++regions;
    EXPECT_EQ(regions, shown);
    EXPECT_EQ(h.record.texts_containing("Showing the newest").size(), c.rows > 0 && !c.line.empty() ? 1U : 0U);
    if (c.line.empty()) continue;
    auto const& line = h.text(c.line);
    if (c.rows == 0) {
      EXPECT_EQ((std::tuple{line.x, line.y, line.style}), (std::tuple{272, card.y + 22, uint8_t{1}}));
    } else {
      EXPECT_EQ((std::tuple{line.x, line.y, line.style}), (std::tuple{252, card.y + card.h + 12, uint8_t{0}}));
    }
  }
}

// The content height adds up to the paging line's place and 32 more, for every kind of state,
// and the scroll is pulled back within it in the same frame.
TEST(ActivityPage, ContentHeightAndScrollClamp) {
  struct Case {
    std::string_view name;
    int32_t width;
    std::size_t rows;
    uint8_t open;
    bool error;
  } const cases[] = {
      {"empty", 1120, 0, ui::NO_ENTRY, false},  {"twenty closed", 1120, 20, ui::NO_ENTRY, false},
      {"open first", 1120, 20, 0, false},       {"open last with error", 1120, 20, 19, true},
      {"narrow, open", 640, 7, 2, false},       {"open index beyond the rows", 1120, 3, 10, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ActivityHarness h(c.width, 740);
    add_activity(*h.ui, c.rows);
    h.ui->activity_total = 40;
    h.ui->activity_open = c.open;
    if (c.error) h.ui->concern_error.set(LINK_ERROR);
    h.ui->page_scroll = 1'000'000;
    h.draw();
    int32_t const s = h.ui->page_scroll;
    Rect const card = h.list_card();
    // The paging line ends 16 below its top; the content ends 32 below that.
    int32_t const content = card.y + s + card.h + 12 + 16 + 32;
    if (s > 0) {
      EXPECT_EQ(content, s + 740);
    } else {
      EXPECT_LE(content, 740);
    }
    EXPECT_EQ(h.text("Agent activity").y, 128 - s);
    h.ui->page_scroll = -5;
    h.draw();
    EXPECT_EQ(h.ui->page_scroll, 0);
  }
}

TEST(ActivityPage, ChipsWrapAndAreCut) {
  struct Case {
    int32_t width;
    int32_t severity_lines;
  } const cases[] = {{1120, 1}, {700, 2}};
  int32_t wide_lines = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.width);
    ActivityHarness h(c.width, 3000);
    add_activity(*h.ui, 2);
    h.draw();
    int32_t const wa = std::min(c.width - 284, 900);
    int32_t lines = 1;
    int32_t const first = h.region(severity(0))->y;
    for (uint8_t i = 0; i < 4; ++i) {
      Rect const chip = *h.region(severity(i));
      EXPECT_LE(chip.x + chip.w, 252 + wa) << int(i);
      lines = std::max(lines, (chip.y - first) / 40 + 1);
    }
    EXPECT_EQ(lines, c.severity_lines);
    // Everything below moves down by 40 a line.
    Rect const all_agents = *h.region(agent(0));
    EXPECT_EQ(all_agents.y, first + 40 * (lines - 1) + 42);
    if (c.width == 1120) wide_lines = h.list_card().y;
    else EXPECT_GE(h.list_card().y, wide_lines + 40 * (lines - 1));
  }

  // A chip wider than the content is cut to wa - 72, its label with an ellipsis.
  ActivityHarness h(700, 740);
  h.ui->activity_agent_count = 1;
  h.ui->activity_agents[0].set("A helper whose name is far too long to fit on one chip of the filter line at all");
  h.draw();
  int32_t const wa = 700 - 284;
  Rect const chip = *h.region(agent(1));
  EXPECT_EQ(chip.w, wa - 72);
  auto const labels = h.record.texts_containing("A helper whose name");
  ASSERT_EQ(labels.size(), 1U);
  EXPECT_EQ(labels[0]->max_width, wa - 92);
  EXPECT_LE(labels[0]->width, wa - 92);
}

TEST(ActivityPage, BadgesMarksAndTitles) {
  ActivityHarness h(1120, 3000);
  add_activity(*h.ui, 4);
  h.ui->activity_rows[1].severity = 7;
  h.ui->activity_rows[2].link_count = 3;
  h.draw();
  Rect const card = h.list_card();
  int32_t const tx = 296 + h.width_of(0, "CRITICAL");
  struct Row {
    std::string_view badge;
    uint32_t colour;
    std::string_view links;  // empty: no mark
    bool concern;
  } const rows[] = {{"HIGH", LIGHT_PALETTE.warning, "", false},
                    {"CRITICAL", LIGHT_PALETTE.danger, "1 link", true},
                    {"LOW", LIGHT_PALETTE.text_secondary, "3 links", false},
                    {"MEDIUM", LIGHT_PALETTE.accent, "", false}};
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    int32_t const r = card.y + 64 * i;
    auto const* badge = h.record.fill_at(Rect{268, r + 10, h.width_of(0, rows[i].badge) + 20, 24});
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ((std::tuple{badge->colour, badge->alpha}), (std::tuple{rows[i].colour, uint8_t{40}}));
    bool found = false;
    for (auto const& t : h.record.texts)
      if (t.text == rows[i].badge && t.y == r + 14) {
        EXPECT_EQ((std::tuple{t.x, t.colour}), (std::tuple{278, rows[i].colour}));
        found = true;
      }
    EXPECT_TRUE(found);
    // Every title starts at the same x.
    auto const& title = h.text(h.ui->activity_rows[static_cast<std::size_t>(i)].title.as_str());
    EXPECT_EQ((std::tuple{title.x, title.y}), (std::tuple{tx, r + 12}));
    int32_t xr = 252 + 836 - 16;  // the content is 836 wide in a 1120-wide window
    if (!rows[i].links.empty()) {
      auto const& mark = h.text(rows[i].links);
      EXPECT_EQ((std::tuple{mark.x + mark.width, mark.y, mark.colour}), (std::tuple{xr, r + 14, LIGHT_PALETTE.accent}));
      xr = mark.x - 10;
    }
    if (rows[i].concern) {
      int32_t const b = h.width_of(0, "Concern");
      ASSERT_NE(h.record.fill_at(Rect{xr - b - 20, r + 10, b + 20, 24}), nullptr);
      xr -= b + 30;
    }
    EXPECT_EQ(title.max_width, xr - tx);
  }
  EXPECT_FALSE(h.record.has_text("0 links"));
}

TEST(ActivityPage, OpenRowDetail) {
  ActivityHarness h(1120, 3000);
  add_activity(*h.ui, 4);
  h.ui->activity_rows[1].severity = 7;  // reasons "Removes files recursively\n\nClimbs out of its folder"
  ASSERT_EQ(h.click(row(1))->code, EffectCode::NoEffect);
  EXPECT_EQ(h.ui->activity_open, 1);
  h.draw();
  Rect const card = h.list_card();
  int32_t const top = card.y + 128;
  auto const& command = h.text("rm -rf /srv/build/cache/../../data");
  EXPECT_EQ((std::tuple{command.x, command.y, command.style}), (std::tuple{268, top, uint8_t{7}}));
  EXPECT_TRUE(h.record.has_text("Why it is rated critical"));
  // Two lines with an empty one between give two bullets, in the severity's colour.
  auto const& first = h.text("\u2022 Removes files recursively");
  auto const& second = h.text("\u2022 Climbs out of its folder");
  EXPECT_EQ(first.colour, LIGHT_PALETTE.danger);
  EXPECT_EQ(second.y, first.y + 16);
  EXPECT_EQ(h.record.texts_containing("\u2022 ").size(), 2U);
  EXPECT_EQ(h.text("you: this must never run unattended").colour, LIGHT_PALETTE.danger);
  EXPECT_EQ(h.text("Links: OTH-2151").colour, LIGHT_PALETTE.accent);
  // The detail is as high as measured: the card holds four rows and it.
  Pen pen{h.window.canvas, nullptr};
  Notes notes;
  Pass probe{*h.ui, h.items.source(), pen, LIGHT_PALETTE, 1120, 3000, Recorder(*h.ui), notes};
  int32_t const measured = activity_detail(probe, 1, 0, 0, 836 - 32, false);
  EXPECT_EQ(card.h, 4 * 64 + measured);
  // The third row's divider sits right under the detail.
  EXPECT_NE(h.record.fill_at(Rect{268, top + measured, 836 - 32, 1}), nullptr);
  // The form's fields and buttons are 104 above the detail's end, less the 10 below it.
  auto const link_field = h.region(ui::Action::with_field(ActionKind::Focus, ui::FieldId::Link));
  ASSERT_TRUE(link_field.has_value());
  EXPECT_EQ(link_field->y + 40 + 6 + 10, top + measured);
}

TEST(ActivityPage, DetailOfAnEntryWithoutReasonsOrResult) {
  ActivityHarness h(1120, 3000);
  add_activity(*h.ui, 4);
  h.ui->activity_rows[2].reasons.clear();
  h.ui->activity_rows[2].result.clear();
  h.ui->activity_rows[2].links.clear();
  h.ui->activity_open = 2;
  h.draw();
  auto const& none = h.text("No rule matched, so it is rated low.");
  EXPECT_EQ(none.colour, LIGHT_PALETTE.text_secondary);
  EXPECT_TRUE(h.record.has_text("Why it is rated low"));
  EXPECT_TRUE(h.record.texts_containing("Links:").empty());
  Pen pen{h.window.canvas, nullptr};
  Notes notes;
  Pass probe{*h.ui, h.items.source(), pen, LIGHT_PALETTE, 1120, 3000, Recorder(*h.ui), notes};
  EXPECT_EQ(h.list_card().h, 4 * 64 + activity_detail(probe, 2, 0, 0, 836 - 32, false));
}

TEST(ActivityPage, RowsOpenCloseAndWipeTheForm) {
  ActivityHarness h(1120, 3000);
  add_activity(*h.ui, 5);
  h.click(row(0));
  EXPECT_EQ(h.ui->activity_open, 0);
  h.ui->concern_text.set("half typed");
  h.ui->link_text.set("OTH-1");
  h.ui->concern_error.set(LINK_ERROR);
  h.click(row(0));  // the open row closes
  EXPECT_EQ(h.ui->activity_open, ui::NO_ENTRY);
  EXPECT_TRUE(h.ui->concern_text.empty());
  EXPECT_TRUE(h.ui->link_text.empty());
  EXPECT_TRUE(h.ui->concern_error.empty());
  h.click(row(0));
  h.ui->concern_text.set("half typed");
  h.click(row(3));  // another row opens instead
  EXPECT_EQ(h.ui->activity_open, 3);
  EXPECT_TRUE(h.ui->concern_text.empty());
}

TEST(ActivityPage, ConcernAndLinkForm) {
  ActivityHarness h(1120, 3000);
  add_activity(*h.ui, 5);
  h.ui->activity_open = 2;
  h.ui->concern_text.set("Ask before calling it");
  auto const concern = h.click(ActionKind::AddConcern);
  ASSERT_TRUE(concern.has_value());
  EXPECT_EQ(*concern, ui::effect(EffectCode::AddConcernNote, 2));
  EXPECT_EQ(static_cast<uint8_t>(concern->code), 24);
  EXPECT_EQ(h.ui->toast.as_str(), "Concern added.");

  // An invalid link: the exact error under the form, the focus in the link field, nothing recorded.
  h.ui->toast.clear();
  h.ui->link_text.set("not a link");
  auto const bad = h.click(ActionKind::AddLink);
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(*bad, ui::NO_EFFECT);
  EXPECT_EQ(h.ui->concern_error.as_str(), LINK_ERROR);
  EXPECT_EQ(h.ui->focus_field, ui::FieldId::Link);
  EXPECT_EQ(static_cast<uint8_t>(h.ui->focus_field), 18);
  h.draw();
  auto const& error = h.text(LINK_ERROR);
  EXPECT_EQ(error.colour, LIGHT_PALETTE.danger);
  auto const link_field = h.region(ui::Action::with_field(ActionKind::Focus, ui::FieldId::Link));
  ASSERT_TRUE(link_field.has_value());
  EXPECT_EQ(error.y, link_field->y + 40 + 6);

  for (std::string_view good : {"OTH-2151", "https://tickets.example.com/OTH-2160"}) {
    SCOPED_TRACE(good);
    h.ui->link_text.set(good);
    auto const added = h.click(ActionKind::AddLink);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, ui::effect(EffectCode::AddLinkNote, 2));
    EXPECT_EQ(static_cast<uint8_t>(added->code), 25);
    EXPECT_TRUE(h.ui->concern_error.empty());
    EXPECT_EQ(h.ui->toast.as_str(), "Link added.");
    EXPECT_EQ(h.ui->focus_field, ui::FieldId::None);
  }
}

TEST(ActivityPage, FiltersAndBackToSettings) {
  ActivityHarness h;
  add_activity(*h.ui, 8);
  h.ui->activity_open = 1;
  h.ui->page_scroll = 40;  // the chips still in view
  auto const high = h.click(severity(2));
  ASSERT_TRUE(high.has_value());
  EXPECT_EQ(high->code, EffectCode::LoadActivity);
  EXPECT_EQ((std::tuple{h.ui->activity_severity, h.ui->activity_open, h.ui->page_scroll}),
            (std::tuple{uint8_t{2}, ui::NO_ENTRY, 0}));
  h.draw();
  // The selected chip: surface and an accent outline, its label bold.
  Rect const chip = *h.region(severity(2));
  ASSERT_NE(h.record.fill_at(chip), nullptr);
  EXPECT_EQ(h.record.fill_at(chip)->colour, LIGHT_PALETTE.surface);
  EXPECT_EQ(h.text("High and up").style, 2);
  EXPECT_EQ(h.text("Medium and up").style, 1);

  EXPECT_EQ(h.click(agent(3))->code, EffectCode::LoadActivity);
  EXPECT_EQ(h.ui->activity_agent, 3);

  auto const back = h.click(ActionKind::OpenSettings);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(h.ui->page, ui::Page::Settings);
  EXPECT_EQ(h.ui->page_scroll, 0);
}

// A row scrolled under the top bar never takes the press meant for the search field.
TEST(ActivityPage, TheTopBarOverAScrolledList) {
  ActivityHarness h;
  add_activity(*h.ui, 20);
  h.ui->page_scroll = 500;
  h.draw();
  ASSERT_EQ(h.ui->page_scroll, 500);
  ui::Effect const effect = h.press(Point{600, 40});
  EXPECT_EQ(effect, ui::NO_EFFECT);
  EXPECT_EQ(h.ui->focus_field, ui::FieldId::Search);
  EXPECT_EQ(h.ui->activity_open, ui::NO_ENTRY);
  EXPECT_EQ(h.ui->page, ui::Page::Activity);
}

}  // namespace
}  // namespace kelvane::view
