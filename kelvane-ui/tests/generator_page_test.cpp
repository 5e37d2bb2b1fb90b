// The password generator page: its geometry at two window widths, the length row whose "-"
// moves with the number's width, the switch rows with their hover veil and whole-row regions,
// the colouring of each character, the strength, the scroll clamp, and the clicks that step the
// length, flip an option, make a new password and copy it.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvane/ui/view/settings_pages.hpp"
#include "screen_kit/pages.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::ActionKind;
using ui::EffectCode;

struct GeneratorHarness : PageHarness {
  explicit GeneratorHarness(int32_t width = 1120, int32_t height = 740) : PageHarness(width, height) {
    ui->page = ui::Page::Generator;
    ui->generated.set("q7#Vx2!mR9t&Lp4zK8wN@e3J");
  }
  Rect region(ui::Action action) {
    auto found = region_for(*ui, action);
    EXPECT_TRUE(found.has_value()) << describe(action);
    return found ? found->rect : Rect{};
  }
};

ui::Action step(int8_t by) { return ui::Action::with_signed(ActionKind::StepLength, by); }
ui::Action option(uint8_t i) { return ui::Action::with_byte(ActionKind::ToggleGenOption, i); }

TEST(GeneratorPage, GeometryFollowsTheWindowWidth) {
  struct Case {
    int32_t width;
    int32_t cw;
  } const cases[] = {{1120, 680}, {800, 516}, {1600, 680}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.width);
    GeneratorHarness h(c.width);
    h.draw();
    EXPECT_EQ(h.region(step(1)), (Rect{c.cw + 204, 270, 32, 32}));
    for (uint8_t i = 0; i < 5; ++i) {
      int32_t const y = 308 + 44 * i;
      EXPECT_EQ(h.region(option(i)), (Rect{252, y, c.cw, 44}));
      // The switch at the row's right, the separator along its top.
      EXPECT_NE(h.record.fill_at(Rect{c.cw + 196, y + 10, 40, 24}), nullptr);
      EXPECT_NE(h.record.fill_at(Rect{268, y, c.cw - 32, 1}), nullptr);
    }
    ASSERT_NE(h.record.fill_at(Rect{252, 264, c.cw, 264}), nullptr);  // the card, ending at 252 + cw
    EXPECT_NE(h.record.fill_at(Rect{252, 148, c.cw, 72}), nullptr);   // the password box
  }
  // At 1120 wide: "+" at x 884, the switches at 876, the card ending at 932.
  GeneratorHarness h;
  h.draw();
  EXPECT_EQ(h.region(step(1)).x, 884);
  EXPECT_NE(h.record.fill_at(Rect{876, 318, 40, 24}), nullptr);
}

TEST(GeneratorPage, TheMinusButtonSitsTwelveLeftOfTheNumber) {
  GeneratorHarness h;
  Rect minus_at[2];
  for (int k = 0; k < 2; ++k) {
    h.ui->gen_length = k == 0 ? 8 : 24;
    h.draw();
    std::string const v = std::to_string(h.ui->gen_length);
    int32_t const vw = h.window.canvas.text_width(4, v);
    auto const* number = h.record.text(v);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->x + vw, 680 + 192);  // ends 12 left of "+" at 884
    EXPECT_EQ(number->style, 4);
    minus_at[k] = h.region(step(-1));
    EXPECT_EQ(minus_at[k], (Rect{680 + 148 - vw, 270, 32, 32}));
    EXPECT_NE(h.record.text("\u2212"), nullptr);  // a real minus sign, not a hyphen
  }
  // Two digits put "-" further left than one by the width of a digit.
  EXPECT_EQ(minus_at[0].x - minus_at[1].x, h.window.canvas.text_width(4, "24") - h.window.canvas.text_width(4, "8"));
}

TEST(GeneratorPage, LengthStepsBetweenEightAndSixtyFour) {
  struct Case {
    uint64_t from;
    int8_t by;
    uint64_t to;
  } const cases[] = {{24, 1, 25}, {24, -1, 23}, {8, -1, 8}, {9, -1, 8}, {64, 1, 64}, {63, 1, 64}};
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.by));
    GeneratorHarness h;
    h.ui->gen_length = c.from;
    auto const effect = h.click(step(c.by));
    ASSERT_TRUE(effect.has_value());
    EXPECT_EQ(effect->code, EffectCode::NoEffect);
    EXPECT_EQ(h.ui->gen_length, c.to);
    EXPECT_EQ(h.ui->generated.size(), c.to);  // a new password of the new length
    h.draw();
    EXPECT_TRUE(h.record.has_text(std::to_string(c.to)));
  }
}

TEST(GeneratorPage, EachRowFlipsItsOwnOption) {
  struct Case {
    uint8_t index;
    std::string_view label;
    bool ui::Ui::*flag;
  } const cases[] = {{0, "Lowercase letters (a-z)", &ui::Ui::gen_lower},
                     {1, "Uppercase letters (A-Z)", &ui::Ui::gen_upper},
                     {2, "Digits (0-9)", &ui::Ui::gen_digits},
                     {3, "Symbols (!#$%&*)", &ui::Ui::gen_symbols},
                     {4, "Avoid look-alikes (l 1 I O 0)", &ui::Ui::gen_avoid_lookalikes}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    GeneratorHarness h;
    h.draw();
    auto const* label = h.record.text(c.label);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ((std::pair{label->x, label->y}), (std::pair{272, 308 + 44 * c.index + 12}));
    bool const before = (*h.ui).*c.flag;
    // The switch shows the setting: accent when on.
    auto const* track = h.record.fill_at(Rect{876, 308 + 44 * c.index + 10, 40, 24});
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->colour, before ? LIGHT_PALETTE.accent : LIGHT_PALETTE.subtle);
    // A press at the row's left end, far from the switch, still flips it: the whole row is the region.
    ui::Effect const effect = h.press(Point{260, 308 + 44 * c.index + 22});
    EXPECT_EQ(effect.code, EffectCode::NoEffect);
    EXPECT_NE((*h.ui).*c.flag, before);
    int flags_on = h.ui->gen_lower + h.ui->gen_upper + h.ui->gen_digits + h.ui->gen_symbols +
                   h.ui->gen_avoid_lookalikes;
    EXPECT_EQ(flags_on, c.index == 4 ? 5 : 3);
  }
}

TEST(GeneratorPage, AHoveredRowShowsItsVeilInsideTheRow) {
  GeneratorHarness h;
  h.ui->pointer_x = 600;
  h.ui->pointer_y = 308 + 44 * 2 + 5;
  h.draw();
  auto const* veil = h.record.fill_at(Rect{253, 397, 678, 42});
  ASSERT_NE(veil, nullptr);
  EXPECT_EQ((std::tuple{veil->colour, veil->alpha, veil->radius}), (std::tuple{LIGHT_PALETTE.text, uint8_t{8}, 6}));
  // Under a sheet no veil shows; the row still records its region.
  h.ui->mode = ui::Mode::ChooseKind;
  h.draw();
  EXPECT_EQ(h.record.fill_at(Rect{253, 397, 678, 42}), nullptr);
  EXPECT_TRUE(region_for(*h.ui, option(2)).has_value());
}

TEST(GeneratorPage, EachCharacterIsColouredByItsClass) {
  struct Case {
    std::string_view password;
    uint32_t colour;
  } const cases[] = {{"abcdefgh", LIGHT_PALETTE.text}, {"12345678", LIGHT_PALETTE.accent},
                     {"#$%&*!@#", LIGHT_PALETTE.warning}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.password);
    GeneratorHarness h;
    h.ui->generated.set(c.password);
    h.draw();
    auto const* shown = h.record.text(c.password);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->per_character);
    EXPECT_EQ((std::tuple{shown->x, shown->y, shown->style, shown->max_width}), (std::tuple{272, 170, uint8_t{8}, 640}));
    // The glyphs' solid pixels are in the class's colour, never in another class's.
    int found = 0;
    for (int32_t y = 170; y < 198; ++y)
      for (int32_t x = 272; x < 272 + shown->width; ++x) {
        uint32_t const px = h.window.at_logical(x, y);
        found += px == c.colour;
        for (uint32_t other : {LIGHT_PALETTE.text, LIGHT_PALETTE.accent, LIGHT_PALETTE.warning})
          if (other != c.colour) {
            EXPECT_NE(px, other);
          }
      }
    EXPECT_GT(found, 0);
  }
}

TEST(GeneratorPage, StrengthMeterAndWord) {
  struct Case {
    std::string_view password;
    std::string_view word;
  } const cases[] = {{"", "Too weak"}, {"q7#Vx2!mR9t&Lp4zK8wN@e3J", "Strong"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.word);
    GeneratorHarness h;
    h.ui->generated.set(c.password);
    h.draw();
    auto const* word = h.record.text(c.word);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->x + word->width, 252 + 680);  // right-aligned to the column's end
    EXPECT_EQ(word->y, 232);
    int32_t const bw = (680 - 100 - 12) / 4;
    auto const* first_bar = h.record.fill_at(Rect{252, 238, bw, 4});
    auto const* last_bar = h.record.fill_at(Rect{252 + 3 * bw + 12, 238, bw, 4});
    ASSERT_TRUE(first_bar && last_bar);
    bool const strong = c.word == "Strong";
    EXPECT_EQ(first_bar->colour, strong ? LIGHT_PALETTE.success : LIGHT_PALETTE.danger);
    EXPECT_EQ(last_bar->colour, strong ? LIGHT_PALETTE.success : LIGHT_PALETTE.subtle);
  }
}

TEST(GeneratorPage, ScrollIsClampedToTheContent) {
  struct Case {
    int32_t height;
    int32_t asked;
    int32_t kept;
  } const cases[] = {{600, 1000, 28}, {600, 28, 28}, {600, -5, 0}, {628, 50, 0}, {740, 9999, 0}, {420, 100, 100}};
  for (auto const& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.asked));
    GeneratorHarness h(800, c.height);
    h.ui->page_scroll = c.asked;
    h.draw();
    EXPECT_EQ(h.ui->page_scroll, c.kept);
    auto const* title = h.record.text("Password generator");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->y, 92 - c.kept);
  }
}

TEST(GeneratorPage, NewPasswordAndCopy) {
  GeneratorHarness h;
  h.draw();
  int32_t const tw = h.window.canvas.text_width(2, "New password");
  Rect const regenerate = h.region(ui::Action::of(ActionKind::Regenerate));
  Rect const copy = h.region(ui::Action::of(ActionKind::CopyGenerated));
  EXPECT_EQ(regenerate, (Rect{252, 552, tw + 32, 44}));
  EXPECT_EQ(copy, (Rect{tw + 296, 552, h.window.canvas.text_width(2, "Copy") + 56, 44}));
  EXPECT_EQ(h.record.fill_at(copy)->colour, LIGHT_PALETTE.accent);        // primary
  EXPECT_EQ(h.record.fill_at(regenerate)->colour, LIGHT_PALETTE.subtle);  // secondary

  std::string const before(h.ui->generated.as_str());
  EXPECT_EQ(h.click(ActionKind::Regenerate)->code, EffectCode::NoEffect);
  EXPECT_NE(std::string(h.ui->generated.as_str()), before);
  ui::Effect const copied = *h.click(ActionKind::CopyGenerated);
  EXPECT_EQ(copied.code, EffectCode::CopyToClipboard);
  EXPECT_EQ(copied.param, 1);  // a secret
  EXPECT_EQ(h.ui->clipboard_text.as_str(), h.ui->generated.as_str());
}

}  // namespace
}  // namespace kelvane::view
