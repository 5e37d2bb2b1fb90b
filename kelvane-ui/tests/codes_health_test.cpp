// The two-step codes page (grid, countdown ring and seconds, empty and no-match states, scroll
// clamp, copying by a click), the password health page (counts in their colours, chips in
// order, the healthy vault, opening an item by a click) and the two-step section on its own.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_fixtures.hpp"
#include "screen_kit/pass_fixture.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::EffectCode;

constexpr std::string_view SETUP_KEY = "JBSWY3DPEHPK3PXP";

otp::OtpParams params(otp::OtpKind kind, uint16_t period = 30) {
  auto parsed = otp::parse_setup(SETUP_KEY);
  EXPECT_TRUE(parsed.has_value());
  parsed->kind = kind;
  parsed->period = period;
  return *parsed;
}

// A vault of `count` two-step items; the first `hotp` of them counter-based.
FakeItems coded_vault(int count, int hotp = 0) {
  FakeItems v;
  for (int i = 0; i < count; ++i) {
    item::Item item = make_item(item::ItemKind::TwoStepCode, "Code " + std::to_string(i), static_cast<uint8_t>(70 + i));
    item.otp = params(i < hotp ? otp::OtpKind::Hotp : otp::OtpKind::Totp);
    item.otp->account.set("ana");
    v.list.push_back(item);
  }
  return v;
}

std::vector<RecordedShape const*> rings(DrawRecord const& record) {
  std::vector<RecordedShape const*> out;
  for (auto const& s : record.shapes)
    if (s.kind == ShapeKind::Ring) out.push_back(&s);
  return out;
}

// ---- codes page -----------------------------------------------------------------------------

TEST(CodesPage, GridColumnsFollowTheWidth) {
  struct Case {
    int32_t width;
    int32_t card_w;
    Rect second;  // the second card, on the same row or the next
  } const cases[] = {
      {900, 316, Rect{236 + 316 + 16, 80, 316, 140}},
      {500, 248, Rect{236, 80 + 156, 248, 140}},
      {1120, 426, Rect{236 + 426 + 16, 80, 426, 140}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.width);
    Screen h(c.width, 740);
    h.ui->page = ui::Page::TwoStepCodes;
    h.draw();
    EXPECT_NE(h.record.fill_at(Rect{236, 80, c.card_w, 140}), nullptr) << h.record.dump();
    EXPECT_NE(h.record.fill_at(c.second), nullptr);
    EXPECT_EQ(regions_of(*h.ui, ActionKind::CopyCode).size(), 2u);
  }
}

TEST(CodesPage, CountdownRingAndSeconds) {
  // The period is 30 s; now_ms at a step boundary plus an offset leaves 30 000 minus it.
  struct Case {
    uint64_t into_step;
    uint32_t per_mille;
    bool warning;
    std::string_view seconds;
  } const cases[] = {
      {0, 1000, false, "30s"},       // a fresh step: the ring is full
      {25'001, 166, true, "5s"},     // 4 999 ms left: warning colour, rounded up
      {25'000, 166, false, "5s"},    // exactly 5 000 ms left: not yet
      {29'999, 0, true, "1s"},       // 1 ms left
      {10'000, 666, false, "20s"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.into_step);
    Screen h(900, 600, coded_vault(1));
    h.ui->page = ui::Page::TwoStepCodes;
    h.ui->now_ms = 1'780'000'020'000 - 1'780'000'020'000 % 30'000 + c.into_step;
    h.draw();
    auto const found = rings(h.record);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->per_mille, c.per_mille);
    EXPECT_EQ(found[0]->colour, c.warning ? LIGHT_PALETTE.warning : LIGHT_PALETTE.accent);
    EXPECT_EQ(found[0]->colour_rest, LIGHT_PALETTE.subtle);
    // Centred at (x + cw - 40, y + 92), outer radius 16.
    EXPECT_EQ(found[0]->rect, (Rect{236 + 316 - 40 - 16, 80 + 92 - 16, 32, 32}));
    auto const* seconds = h.record.text(c.seconds);
    ASSERT_NE(seconds, nullptr);
    EXPECT_EQ(seconds->y, 80 + 114);
    EXPECT_EQ(seconds->x, 236 + 316 - 40 - seconds->width / 2);
  }
}

TEST(CodesPage, CounterBasedCodesHaveNoRing) {
  Screen h(900, 600, coded_vault(2, 1));
  h.ui->page = ui::Page::TwoStepCodes;
  h.draw();
  EXPECT_EQ(rings(h.record).size(), 1u);  // only the time-based one
  EXPECT_EQ(regions_of(*h.ui, ActionKind::CopyCode).size(), 2u);
}

TEST(CodesPage, EmptyStateAndNothingMatches) {
  struct Case {
    char const* why;
    FakeItems vault;
    std::string_view search;
    std::string_view shown;
    std::string_view absent;
  } const cases[] = {
      {"no codes, no search", FakeItems::none(), "", "No two-step codes yet", "Nothing matches your search."},
      {"no codes at all, a search typed", FakeItems::none(), "x", "Nothing matches your search.",
       "No two-step codes yet"},
      {"codes, none matching", FakeItems::sample(), "zebra", "Nothing matches your search.", "No two-step codes yet"},
      {"items but none with a code", [] {
         FakeItems v = FakeItems::sample();
         for (auto& item : v.list) item.otp.reset();
         return v;
       }(), "", "No two-step codes yet", "Nothing matches your search."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Screen h(900, 600, c.vault);
    h.ui->page = ui::Page::TwoStepCodes;
    h.ui->search.set(c.search);
    h.draw();
    EXPECT_NE(h.record.text(c.shown), nullptr) << h.record.dump();
    EXPECT_EQ(h.record.text(c.absent), nullptr);
    EXPECT_TRUE(regions_of(*h.ui, ActionKind::CopyCode).empty());
  }
  Screen h(900, 600, FakeItems::none());
  h.ui->page = ui::Page::TwoStepCodes;
  h.ui->search.set("x");
  h.draw();
  EXPECT_EQ(h.record.text("Nothing matches your search.")->y, 124);
  // The empty state's button starts a new two-step item.
  Screen empty(900, 600, FakeItems::none());
  empty.ui->page = ui::Page::TwoStepCodes;
  ASSERT_TRUE(empty.click(ui::Action::with_u16(ActionKind::CreateItem, 2)).has_value());
  EXPECT_EQ(empty.ui->mode, ui::Mode::Editor);
  ASSERT_TRUE(empty.ui->editor_item.has_value());
  EXPECT_EQ(empty.ui->editor_item->kind, item::ItemKind::TwoStepCode);
}

TEST(CodesPage, ScrollIsClampedAndStored) {
  // 5 cards in 2 columns make 3 rows: at H 400 the scroll stops at 156 * 3 - 400 + 96 = 164.
  struct Case {
    int32_t asked;
    int32_t kept;
  } const cases[] = {{-50, 0}, {0, 0}, {100, 100}, {164, 164}, {5000, 164}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.asked);
    Screen h(900, 400, coded_vault(5));
    h.ui->page = ui::Page::TwoStepCodes;
    h.ui->page_scroll = c.asked;
    h.draw();
    EXPECT_EQ(h.ui->page_scroll, c.kept);
  }
  // Scrolled to the end, the first row is gone (not drawn, no region) and the last row shows.
  Screen h(900, 400, coded_vault(5));
  h.ui->page = ui::Page::TwoStepCodes;
  h.ui->page_scroll = 164;
  h.draw();
  EXPECT_EQ(h.record.text("Code 0"), nullptr);
  EXPECT_NE(h.record.text("Code 4"), nullptr);
  // A card half under the top bar takes clicks only inside the content area.
  for (auto const& region : regions_of(*h.ui, ActionKind::CopyCode)) EXPECT_GE(region.rect.y, 64);
}

TEST(CodesPage, AClickOnACardCopiesItsCode) {
  Screen h(900, 600);
  h.ui->page = ui::Page::TwoStepCodes;
  auto const effect = h.click(ui::Action::with_id(ActionKind::CopyCode, h.items[BANK].item_id));
  ASSERT_TRUE(effect.has_value());
  EXPECT_EQ(h.ui->clipboard_text.size(), 6u);
  EXPECT_TRUE(h.ui->toast.as_str().starts_with("Code copied.")) << h.ui->toast.as_str();
}

TEST(CodesPage, HoveredCardIsTinted) {
  Screen h(900, 600);
  h.ui->page = ui::Page::TwoStepCodes;
  h.ui->pointer_x = 300;
  h.ui->pointer_y = 150;
  h.draw();
  std::vector<Rect> tints;
  for (auto const* fill : h.record.fills(LIGHT_PALETTE.accent))
    if (fill->alpha == 14) tints.push_back(fill->rect);
  EXPECT_EQ(tints, (std::vector<Rect>{Rect{236, 80, 316, 140}}));
}

// ---- health page ----------------------------------------------------------------------------

FakeItems healthy() {
  FakeItems v = FakeItems::sample();
  for (auto& flags : v.flags) flags = health::HealthFlags{};
  v.summary = health::HealthReport{3, 0, 0, 0, 0};
  return v;
}

TEST(HealthPage, NoProblemsSaysSoAndCountsInSuccess) {
  Screen h(1120, 740, healthy());
  h.ui->page = ui::Page::PasswordHealth;
  h.draw();
  auto const* good = h.record.text("Every password looks good.");
  ASSERT_NE(good, nullptr);
  EXPECT_EQ((std::tuple{good->x, good->y, good->style, good->colour}),
            (std::tuple{252, 300, uint8_t{4}, LIGHT_PALETTE.success}));
  for (auto const* zero : h.record.texts_containing("0"))
    if (zero->style == 6) {
      EXPECT_EQ(zero->colour, LIGHT_PALETTE.success);
    }
  EXPECT_NE(h.record.text("3 passwords checked on this device."), nullptr);
  EXPECT_TRUE(regions_of(*h.ui, ActionKind::ShowItem).empty());
}

TEST(HealthPage, TheCheckedLineTakesTheSingularForOne) {
  struct Case {
    uint64_t checked;
    std::string_view line;
  } const cases[] = {
      {0, "0 passwords checked on this device."},
      {1, "1 password checked on this device."},
      {2, "2 passwords checked on this device."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.checked);
    FakeItems v = healthy();
    v.summary.checked = c.checked;
    Screen h(1120, 740, v);
    h.ui->page = ui::Page::PasswordHealth;
    h.draw();
    auto const* line = h.record.text(c.line);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ((std::tuple{line->x, line->y}), (std::tuple{252, 260}));
  }
}

TEST(HealthPage, CountCardsAndTheirColours) {
  FakeItems v = FakeItems::sample();
  v.summary = health::HealthReport{4, 2, 0, 1, 3};
  Screen h(1120, 740, v);
  h.ui->page = ui::Page::PasswordHealth;
  h.draw();
  int32_t const cw = std::min(1120 - 284, 880), w4 = (cw - 48) / 4;
  struct Card {
    std::string_view label;
    std::string_view count;
    bool warning;
  } const cards[] = {{"Weak passwords", "2", true},
                     {"Reused passwords", "0", false},
                     {"Without a code", "1", true},
                     {"Keys expiring soon", "3", true}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(cards[i].label);
    int32_t const x = 252 + i * (w4 + 16);
    EXPECT_NE(h.record.fill_at(Rect{x, 148, w4, 96}), nullptr);
    auto const* label = h.record.text(cards[i].label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ((std::tuple{label->x, label->y}), (std::tuple{x + 20, 206}));
    auto const counts = h.record.texts_containing(cards[i].count);
    auto const count = std::find_if(counts.begin(), counts.end(), [&](auto const* t) { return t->x == x + 20; });
    ASSERT_NE(count, counts.end());
    EXPECT_EQ((*count)->colour, cards[i].warning ? LIGHT_PALETTE.warning : LIGHT_PALETTE.success);
  }
  EXPECT_NE(h.record.text("4 passwords checked on this device."), nullptr);
}

TEST(HealthPage, ChipsInOrderAndTheSearchDoesNotApply) {
  FakeItems v = FakeItems::sample();
  for (auto& flags : v.flags) flags = health::HealthFlags{};
  v.flags[MAIL] = health::HealthFlags{1, 1, 1, 0, 0, 0};     // weak and reused
  v.flags[GATEWAY] = health::HealthFlags{0, 0, 0, 0, 0, 1};  // expired
  v.flags[PORTAL] = health::HealthFlags{1, 0, 0, 1, 1, 0};   // no code, expires soon
  Screen h(1120, 740, v);
  h.ui->page = ui::Page::PasswordHealth;
  h.ui->search.set("nothing like any title");
  h.draw();
  int32_t const cw = 836;
  struct Row {
    std::size_t item;
    std::vector<std::string_view> chips;
  } const rows[] = {{MAIL, {"Weak password", "Reused password"}},
                    {GATEWAY, {"Expired"}},
                    {PORTAL, {"Expires soon", "No code set up"}}};
  int32_t y = 300;
  for (auto const& row : rows) {
    SCOPED_TRACE(row.item);
    std::vector<std::string> got;
    for (auto const& t : h.record.texts)
      if (t.y == y + 20 && t.style == 0 && t.x >= 252 + cw / 2) got.push_back(t.text);
    EXPECT_EQ(got, std::vector<std::string>(row.chips.begin(), row.chips.end()));
    auto const region = region_for(*h.ui, ui::Action::with_id(ActionKind::ShowItem, h.items[row.item].item_id));
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->rect, (Rect{252, y, cw, 56}));
    y += 56;
  }
  EXPECT_EQ(h.record.fills(LIGHT_PALETTE.danger).size(), 1u);  // the one "Expired" chip
}

TEST(HealthPage, ChipColoursAndGeometry) {
  Screen h(1120, 740);
  h.ui->page = ui::Page::PasswordHealth;
  h.draw();
  Pen pen{h.window.canvas, nullptr};
  struct Case {
    std::string_view text;
    uint32_t colour;
  } const cases[] = {{"Expired", LIGHT_PALETTE.danger}, {"Weak password", LIGHT_PALETTE.warning},
                     {"No code set up", LIGHT_PALETTE.text_secondary}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    PassFixture f(600, 200);
    int32_t const next = chip(f.pass.pen, 10, 20, c.text, c.colour);
    int32_t const tw = pen.text_width(0, c.text);
    EXPECT_EQ(next, 10 + tw + 28);
    auto const* pill = f.record.fill_at(Rect{10, 20, tw + 20, 24});
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ((std::tuple{pill->radius, pill->colour, pill->alpha}), (std::tuple{12, c.colour, uint8_t{40}}));
    auto const* label = f.record.text(c.text);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ((std::tuple{label->x, label->y, label->colour}), (std::tuple{20, 24, c.colour}));
  }
}

TEST(HealthPage, ARowClickOpensTheItem) {
  FakeItems v = FakeItems::sample();
  v.flags[MAIL] = health::HealthFlags{1, 1, 0, 0, 0, 0};
  Screen h(1120, 740, v);
  h.ui->page = ui::Page::PasswordHealth;
  h.ui->search.set("zebra");
  ASSERT_TRUE(h.click(ui::Action::with_id(ActionKind::ShowItem, h.items[MAIL].item_id)).has_value());
  EXPECT_EQ(h.ui->page, ui::Page::AllItems);
  EXPECT_TRUE(h.ui->selected_present);
  EXPECT_EQ(h.ui->selected_id, h.items[MAIL].item_id);
}

TEST(HealthPage, ScrollIsClampedToTheList) {
  // n problems: the scroll stops at 56 n - H + 348.
  FakeItems v = coded_vault(12);
  for (std::size_t i = 0; i < v.list.size(); ++i) v.flags.push_back(health::HealthFlags{1, 1, 0, 0, 0, 0});
  struct Case {
    int32_t height;
    int32_t asked;
    int32_t kept;
  } const cases[] = {{500, 10'000, 56 * 12 - 500 + 348}, {500, -3, 0}, {1200, 300, 0}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.asked);
    Screen h(900, c.height, v);
    h.ui->page = ui::Page::PasswordHealth;
    h.ui->page_scroll = c.asked;
    h.draw();
    EXPECT_EQ(h.ui->page_scroll, c.kept);
    for (auto const& region : regions_of(*h.ui, ActionKind::ShowItem)) {
      EXPECT_GE(region.rect.y, 64);
      EXPECT_LE(region.rect.y + region.rect.h, c.height);
    }
  }
}

// ---- the two-step section -------------------------------------------------------------------

TEST(TwoStepSection, SetUpStateAndItsRemoveButton) {
  PassFixture f(800, 600);
  int32_t y = 100;
  SectionPlace const place = two_step_section(f.pass, 40, y, 500, true);
  EXPECT_EQ(place.shown, 0u);
  EXPECT_EQ(y, 176);
  EXPECT_NE(f.record.text("A two-step code is set up for this item."), nullptr);
  auto const remove = region_for(*f.ui, ActionKind::RemoveCode);
  ASSERT_TRUE(remove.has_value());
  int32_t const tw = f.window.canvas.text_width(2, "Remove");
  EXPECT_EQ(remove->rect, (Rect{40 + 500 - tw - 32, 122, tw + 32, 36}));
  EXPECT_FALSE(region_for(*f.ui, ui::Action::with_field(ActionKind::Focus, ui::FieldId::SetupText, 0)).has_value());
}

TEST(TwoStepSection, SetupFieldHintAndPreview) {
  struct Case {
    char const* why;
    std::string_view text;
    bool preview;
    uint32_t per_mille;  // of the ring, at NOW_MS
  } const cases[] = {
      {"garbage", "ghp_made-up-token-0000!", false, 0},
      {"empty", "", false, 0},
      {"a bare setup key", SETUP_KEY, true, static_cast<uint32_t>(otp::ms_left(params(otp::OtpKind::Totp), NOW_MS) / 30)},
      {"an otpauth link with a 60 s period", "otpauth://totp/Forum:ana?secret=JBSWY3DPEHPK3PXP&period=60", true,
       static_cast<uint32_t>(otp::ms_left(params(otp::OtpKind::Totp, 60), NOW_MS) * 1000 / 60'000)},
      {"a counter-based link", "otpauth://hotp/Forum:ana?secret=JBSWY3DPEHPK3PXP&counter=3", true, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    PassFixture f(800, 600);
    f.ui->setup_text.set(c.text);
    int32_t y = 100;
    SectionPlace const place = two_step_section(f.pass, 40, y, 500, false);
    int32_t const g = wrapped_text(f.pass.pen, 0, 0, 500, 0, 0, SETUP_HINT, false);
    EXPECT_EQ((std::tuple{place.shown, place.top, place.bottom}), (std::tuple{1u, 100, 100 + g + 82}));
    EXPECT_EQ(y, place.bottom + (c.preview ? 36 : 0));
    EXPECT_NE(f.record.text("Two-step setup key"), nullptr);
    EXPECT_TRUE(region_for(*f.ui, ui::Action::with_field(ActionKind::Focus, ui::FieldId::SetupText, 0)).has_value());
    auto const* now = f.record.text("Code now:");
    EXPECT_EQ(now != nullptr, c.preview);
    auto const found = rings(f.record);
    bool const timed = c.preview && c.per_mille != 0;
    ASSERT_EQ(found.size(), timed ? 1u : 0u);
    if (timed) {
      EXPECT_EQ(found[0]->per_mille, c.per_mille);
      EXPECT_EQ(found[0]->rect.w, 18);  // outer radius 9
    }
    if (now != nullptr) {
      EXPECT_EQ(now->y, 100 + g + 80);
    }
  }
}

}  // namespace
}  // namespace kelvane::view
