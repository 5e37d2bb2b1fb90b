// The widget kit, checked through the draw record, the recorded regions and pixels: buttons and
// their hover, caps and clipping; the switch; strength levels; monograms; relative times;
// wrapped text; code texts; the reveal colouring.
#include <gtest/gtest.h>

#include <string>

#include "kelvane/core/otp.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/pass_fixture.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::Mode;

// ---- buttons -------------------------------------------------------------------------------

TEST(Button, EachStyleFillsOutlinesAndColoursItsLabel) {
  PassFixture f;
  Palette const& p = f.palette();
  struct Case {
    ButtonStyle style;
    bool filled;
    uint32_t fill;
    bool outlined;
    uint32_t label;
  } const cases[] = {
      {ButtonStyle::Primary, true, p.accent, false, p.on_accent},
      {ButtonStyle::Secondary, true, p.subtle, true, p.text},
      {ButtonStyle::Danger, true, p.danger, false, p.on_accent},
      {ButtonStyle::Link, false, 0, false, p.accent},
  };
  Rect const r{100, 100, 120, 36};
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    f.restart();
    button(f.pass, r, "Save", c.style, Action::of(ActionKind::SaveItem));
    auto const* fill = f.record.fill_at(r);
    ASSERT_EQ(fill != nullptr, c.filled) << f.record.dump();
    if (c.filled) {
      EXPECT_EQ(fill->colour, c.fill);
      EXPECT_EQ(fill->radius, 6);
      EXPECT_EQ(f.window.at_logical(r.x + 60, r.y + 2), c.fill);  // an interior pixel is the exact colour
    }
    bool const outlined = std::any_of(f.record.shapes.begin(), f.record.shapes.end(), [&](auto const& s) {
      return s.kind == ShapeKind::Outline && s.rect == r && s.colour == p.border && s.line_width == 1;
    });
    EXPECT_EQ(outlined, c.outlined);
    auto const* label = f.record.text("Save");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->colour, c.label);
    EXPECT_EQ(label->style, 2);
    EXPECT_EQ(label->y, r.y + 8);  // (36 - 20) / 2
    EXPECT_EQ(label->x, r.x + (r.w - f.pass.pen.text_width(2, "Save")) / 2);
    EXPECT_EQ(f.ui->hit_count, 1U);
    EXPECT_EQ(f.ui->hits[0].rect, r);
  }
}

TEST(Button, ALabelWiderThanTheButtonStartsEightInAndIsCutEightBeforeTheEnd) {
  PassFixture f;
  Rect const r{40, 40, 90, 36};
  button(f.pass, r, "Approve this request for a whole week", ButtonStyle::Secondary, Action::of(ActionKind::Approve));
  auto const& label = f.record.texts.at(0);
  EXPECT_EQ(label.x, 48);
  EXPECT_EQ(label.max_width, 74);
  EXPECT_LE(label.width, 74);  // cut, ending in an ellipsis
}

TEST(Button, HoverVeilOnlyWhereHoverIsShown) {
  struct Case {
    char const* why;
    Mode mode;
    bool overlay;
    int32_t px;
    bool veil;
  } const cases[] = {
      {"pointer inside, no sheet", Mode::None, false, 150, true},
      {"pointer on the right edge is outside", Mode::None, false, 220, false},
      {"a sheet covers the window", Mode::Editor, false, 150, false},
      {"the overlay being drawn", Mode::Editor, true, 150, true},
  };
  Rect const r{100, 100, 120, 36};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    PassFixture f;
    f.ui->mode = c.mode;
    f.ui->pointer_x = c.px;
    f.ui->pointer_y = 110;
    f.pass.overlay = c.overlay;
    button(f.pass, r, "Save", ButtonStyle::Primary, Action::of(ActionKind::SaveItem));
    auto const veils = f.record.fills(f.palette().text);
    ASSERT_EQ(veils.size(), c.veil ? 1U : 0U);
    if (c.veil) {
      EXPECT_EQ(veils[0]->alpha, 22);
    }
    EXPECT_EQ(f.ui->hit_count, 1U);  // the region is recorded whatever the hover
  }
}

TEST(Button, The321stDrawsButIsNotRecorded) {
  PassFixture f;
  for (int i = 0; i < 321; ++i)
    button(f.pass, Rect{i % 20 * 30, i / 20 * 30, 28, 28}, "x", ButtonStyle::Primary,
           Action::with_byte(ActionKind::OpenPage, static_cast<uint8_t>(i % 6)));
  EXPECT_EQ(f.ui->hit_count, 320U);
  EXPECT_EQ(f.record.fills(f.palette().accent).size(), 321U);
  EXPECT_EQ(f.ui->hits[319].rect, (Rect{19 * 30, 15 * 30, 28, 28}));
}

TEST(Button, RegionsAreCutToTheRegionClip) {
  struct Case {
    char const* why;
    Rect button;
    bool recorded;
    Rect region;
  } const cases[] = {
      {"inside", {10, 110, 50, 20}, true, {10, 110, 50, 20}},
      {"half above the list", {10, 90, 50, 20}, true, {10, 100, 50, 10}},
      {"wholly below the list", {10, 300, 50, 20}, false, {}},
      {"touching the list's bottom edge", {10, 200, 50, 20}, false, {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    PassFixture f;
    f.pass.regions.clip_to(Rect{0, 100, 400, 100});
    button(f.pass, c.button, "Go", ButtonStyle::Primary, Action::of(ActionKind::SaveItem));
    ASSERT_EQ(f.ui->hit_count, c.recorded ? 1U : 0U);
    if (c.recorded) {
      EXPECT_EQ(f.ui->hits[0].rect, c.region);
    }
    EXPECT_EQ(f.record.fills(f.palette().accent).size(), 1U);  // drawn in every case
  }
}

// ---- toggle row and switch -------------------------------------------------------------------

TEST(ToggleRow, TitleSubtitleAndVeilInTheGivenColours) {
  PassFixture f;
  Rect const row{20, 40, 600, 64};
  f.ui->pointer_x = 30;
  f.ui->pointer_y = 50;
  toggle_row(f.pass, 0x111111, 0x222222, row, "Lock when idle", "After 15 minutes");
  auto const* veil = f.record.fill_at(Rect{21, 41, 598, 62});
  ASSERT_NE(veil, nullptr);
  EXPECT_EQ(veil->colour, 0x111111U);
  EXPECT_EQ(veil->alpha, 8);
  EXPECT_EQ(veil->radius, 16);
  auto const* title = f.record.text("Lock when idle");
  auto const* subtitle = f.record.text("After 15 minutes");
  ASSERT_TRUE(title && subtitle);
  EXPECT_EQ((std::tuple{title->x, title->y, title->style, title->colour, title->max_width}),
            (std::tuple{40, 54, uint8_t{2}, 0x111111U, 400}));
  EXPECT_EQ((std::tuple{subtitle->x, subtitle->y, subtitle->style, subtitle->colour}),
            (std::tuple{40, 76, uint8_t{0}, 0x222222U}));
  EXPECT_EQ(f.ui->hit_count, 0U);  // the caller records the row
}

TEST(Switch, OnAndOff) {
  PassFixture f;
  Palette const& p = f.palette();
  toggle_switch(f.pass.pen, p, 10, 10, true);
  ASSERT_EQ(f.record.shapes.size(), 3U);  // clear, track, knob
  EXPECT_EQ(f.record.shapes[1].rect, (Rect{10, 10, 40, 24}));
  EXPECT_EQ(f.record.shapes[1].colour, p.accent);
  EXPECT_EQ(f.record.shapes[2].rect, (Rect{29, 13, 18, 18}));
  EXPECT_EQ(f.record.shapes[2].colour, p.on_accent);
  f.restart();
  toggle_switch(f.pass.pen, p, 10, 10, false);
  ASSERT_EQ(f.record.shapes.size(), 4U);  // clear, track, its outline, knob
  EXPECT_EQ(f.record.shapes[1].colour, p.subtle);
  EXPECT_EQ(f.record.shapes[2].kind, ShapeKind::Outline);
  EXPECT_EQ(f.record.shapes[2].colour, p.border);
  EXPECT_EQ(f.record.shapes[3].rect, (Rect{13, 13, 18, 18}));
  EXPECT_EQ(f.record.shapes[3].colour, p.text_secondary);
}

// A row's hover veil takes the rounded corners only where the row meets its card's: a middle row
// of a card must not show rounded corners inside it.
TEST(ToggleRow, TheVeilFollowsTheCardsCorners) {
  Rect const card{20, 40, 600, 3 * 68};
  struct Case {
    std::string_view name;
    Rect row;
    bool top_rounded;
    bool bottom_rounded;
  } const cases[] = {
      {"first", Rect{20, 40, 600, 68}, true, false},
      {"middle", Rect{20, 108, 600, 68}, false, false},
      {"last", Rect{20, 176, 600, 68}, false, true},
      {"alone", card, true, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    PassFixture f;
    f.ui->pointer_x = c.row.x + 100;
    f.ui->pointer_y = c.row.y + 30;
    Rect const shape = c.name == "alone" ? c.row : card;
    toggle_row(f.pass, 0x000000, 0x222222, c.row, "Title", "Subtitle", shape);
    uint32_t const background = f.palette().background;
    // Just inside the row's top-left and bottom-left corners, and in its middle.
    EXPECT_NE(f.window.at_logical(c.row.x + 100, c.row.y + 30), background);
    EXPECT_EQ(f.window.at_logical(c.row.x + 2, c.row.y + 2) == background, c.top_rounded);
    EXPECT_EQ(f.window.at_logical(c.row.x + 2, c.row.y + c.row.h - 3) == background, c.bottom_rounded);
    // Nothing spills out of the row.
    EXPECT_EQ(f.window.at_logical(c.row.x + 100, c.row.y - 1), background);
    EXPECT_EQ(f.window.at_logical(c.row.x + 100, c.row.y + c.row.h), background);
  }
}

TEST(Switch, GreyedOutWhenItCannotBeChanged) {
  PassFixture f;
  Palette const& p = f.palette();
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    f.restart();
    toggle_switch(f.pass.pen, p, 10, 10, on, false);
    auto const& knob = f.record.shapes.back();
    EXPECT_EQ(knob.rect, (Rect{on ? 29 : 13, 13, 18, 18}));
    // Faded: no knob in the colour of one that can be flipped, no track in the full accent.
    EXPECT_NE(knob.colour, p.text_secondary);
    for (auto const* fill : f.record.fills(p.accent)) EXPECT_LT(fill->alpha, 255);
    EXPECT_EQ(f.record.fills(p.accent).size(), on ? 1U : 0U);
  }
}

// ---- strength meter --------------------------------------------------------------------------

TEST(StrengthMeter, LevelsLightBarsInTheirColour) {
  PassFixture f;
  Palette const& p = f.palette();
  struct Case {
    uint8_t level;
    int lit;
    uint32_t colour;
  } const cases[] = {{0, 1, p.danger}, {1, 1, p.danger}, {2, 2, p.warning},
                     {3, 3, p.success}, {4, 4, p.success}, {9, 4, p.success}};
  for (auto const& c : cases) {
    SCOPED_TRACE(int{c.level});
    f.restart();
    strength_meter(f.pass.pen, p, 10, 20, 212, c.level);  // bars of (212 - 12) / 4 = 50
    ASSERT_EQ(f.record.shapes.size(), 5U);
    for (int i = 0; i < 4; ++i) {
      auto const& bar = f.record.shapes[static_cast<std::size_t>(i) + 1];
      EXPECT_EQ(bar.rect, (Rect{10 + i * 54, 20, 50, 4}));
      EXPECT_EQ(bar.radius, 2);
      EXPECT_EQ(bar.colour, i < c.lit ? c.colour : p.subtle) << i;
    }
  }
}

// ---- monogram ----------------------------------------------------------------------------

TEST(Monogram, LetterIsTheFirstLetterOrNumber) {
  struct Case {
    std::string_view title;
    char32_t letter;
  } const cases[] = {
      {"github", U'G'},        {"  (beta) tools", U'B'}, {"42 Club", U'4'},
      {"\u00E9clair", U'\u00E9'},  // only a-z are raised
      {"\u2167 Heinrich", U'\u2167'}, {"!!!", U'?'}, {"", U'?'}, {"\xFF\xFEx", U'X'},
  };
  for (auto const& c : cases) EXPECT_EQ(monogram_letter(c.title), c.letter) << c.title;
}

TEST(Monogram, ColourHashesTheBytesWithCaseFolded) {
  EXPECT_EQ(monogram_colour("github"), monogram_colour("GitHub"));
  EXPECT_EQ(monogram_colour(""), MONOGRAM_COLOURS[0]);
  // "b": h = 98, index 98 mod 8 = 2; "ba": (98 * 31 + 97) mod 256 = 3135 mod 256 = 63, index 7.
  EXPECT_EQ(monogram_colour("b"), MONOGRAM_COLOURS[2]);
  EXPECT_EQ(monogram_colour("ba"), MONOGRAM_COLOURS[7]);
  EXPECT_EQ(monogram_colour("BA"), MONOGRAM_COLOURS[7]);
  EXPECT_EQ(monogram_colour("\u00C4"), MONOGRAM_COLOURS[(0xC3 * 31 + 0x84) % 256 % 8]);  // only A-Z fold
}

TEST(Monogram, SmallAndLargeTiles) {
  struct Case {
    int32_t size;
    int32_t radius;
    uint8_t style;
    int32_t line;
  } const cases[] = {{32, 6, 2, 20}, {39, 6, 2, 20}, {40, 10, 5, 28}, {48, 10, 5, 28}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.size);
    PassFixture f;
    monogram(f.pass.pen, 10, 10, c.size, "mail");
    auto const* tile = f.record.fill_at(Rect{10, 10, c.size, c.size});
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->radius, c.radius);
    EXPECT_EQ(tile->colour, monogram_colour("mail"));
    auto const* letter = f.record.text("M");
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(letter->style, c.style);
    EXPECT_EQ(letter->colour, 0xFFFFFFU);
    EXPECT_EQ(letter->x, 10 + (c.size - f.pass.pen.text_width(c.style, "M")) / 2);
    EXPECT_EQ(letter->y, 10 + (c.size - c.line) / 2);
  }
}

// ---- relative time -----------------------------------------------------------------------

TEST(RelativeTime, ByAge) {
  int64_t const now = 1'780'000'000;
  struct Case {
    int64_t ago;
    std::string_view text;
  } const cases[] = {
      {-500, "just now"},         {0, "just now"},           {59, "just now"},
      {60, "1 minute ago"},       {119, "1 minute ago"},     {120, "2 minutes ago"},
      {3599, "59 minutes ago"},   {3600, "1 hour ago"},      {7199, "1 hour ago"},
      {7200, "2 hours ago"},      {86399, "23 hours ago"},   {86400, "yesterday"},
      {172799, "yesterday"},      {172800, "2 days ago"},    {1209599, "13 days ago"},
      {1209600, "05/14/2026"},    // fourteen days: the date of then
  };
  for (auto const& c : cases) EXPECT_EQ(relative_time(now - c.ago, now).as_str(), c.text) << c.ago;
}

TEST(RelativeTime, ExtremeTimesDoNotOverflow) {
  EXPECT_EQ(relative_time(INT64_MAX, INT64_MIN).as_str(), "just now");
  EXPECT_EQ(relative_time(0, INT64_MAX).as_str().size(), 10U);  // a date
}

// ---- wrapped text ------------------------------------------------------------------------

std::vector<std::string> lines_of(DrawRecord const& record) {
  std::vector<std::string> out;
  for (auto const& t : record.texts) out.push_back(t.text);
  return out;
}

TEST(WrappedText, ParagraphsAndLineFeeds) {
  struct Case {
    std::string_view text;
    std::vector<std::string> drawn;  // empty lines draw nothing
    int32_t lines;
  } const cases[] = {
      {"", {}, 1},
      {"one", {"one"}, 1},
      {"a\n\nb", {"a", "b"}, 3},
      {"a\n", {"a"}, 2},
      {"\n", {}, 2},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    PassFixture f;
    int32_t const h = wrapped_text(f.pass.pen, 10, 10, 300, 1, 0x123456, c.text, true);
    EXPECT_EQ(h, c.lines * 20);
    EXPECT_EQ(lines_of(f.record), c.drawn);
  }
}

TEST(WrappedText, BreaksBeforeTheWordThatDoesNotFit) {
  PassFixture f;
  Pen& pen = f.pass.pen;
  // "alpha beta" exactly fits, so it stays one line; one unit less breaks before "beta".
  int32_t const fits = pen.text_width(1, "alpha beta");
  struct Case {
    std::string_view text;
    int32_t width;
    std::vector<std::string> lines;
  } const cases[] = {
      {"alpha beta", fits, {"alpha beta"}},
      {"alpha beta", fits - 1, {"alpha", "beta"}},
      {"alpha beta gamma", fits, {"alpha beta", "gamma"}},
      // Two spaces before the word that moves: the line keeps the first, the second goes.
      {"alpha  beta", fits, {"alpha ", "beta"}},
      // A first word is never broken; it is cut with an ellipsis when drawn.
      {"https://example.com/a/long/link word", 60, {"https://example.com/a/long/link", "word"}},
      {"  lead", 300, {"  lead"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    f.restart();
    int32_t const h = wrapped_text(pen, 0, 100, c.width, 1, 0, c.text, true);
    EXPECT_EQ(lines_of(f.record), c.lines);
    EXPECT_EQ(h, static_cast<int32_t>(c.lines.size()) * 20);
    for (std::size_t i = 0; i < f.record.texts.size(); ++i) {
      EXPECT_EQ(f.record.texts[i].y, 100 + static_cast<int32_t>(i) * 20);
      EXPECT_EQ(f.record.texts[i].max_width, c.width);
    }
  }
}

TEST(WrappedText, MeasuringDrawsNothingAndGivesTheSameHeight) {
  PassFixture f;
  std::string_view const text = "Kelvane can keep running in the notification area, by the clock.\nIt still locks.";
  int32_t const measured = wrapped_text(f.pass.pen, 0, 0, 180, 0, 0, text, false);
  EXPECT_TRUE(f.record.texts.empty());
  int32_t const drawn = wrapped_text(f.pass.pen, 0, 0, 180, 0, 0, text, true);
  EXPECT_EQ(measured, drawn);
  EXPECT_EQ(measured, static_cast<int32_t>(f.record.texts.size()) * 16);
}

// ---- code text and reveal colouring ---------------------------------------------------------

TEST(CodeText, TwoGroupsWithAGap) {
  PassFixture f;
  auto params = *otp::parse_setup("JBSWY3DPEHPK3PXP");
  int64_t const now = static_cast<int64_t>(NOW_MS);
  struct Case {
    uint8_t digits;
    uint8_t style;
    std::size_t first;
    int32_t gap;
  } const cases[] = {{6, 7, 3, 9}, {7, 7, 3, 9}, {8, 8, 4, 9}, {6, 9, 3, 13}};
  for (auto const& c : cases) {
    SCOPED_TRACE(int{c.digits});
    f.restart();
    params.digits = c.digits;
    auto const code = otp::format_code(*otp::current_code(params, now), c.digits);
    int32_t const width = code_text(f.pass.pen, 20, 30, c.style, 0x445566, params, now);
    ASSERT_EQ(f.record.texts.size(), 2U);
    auto const& a = f.record.texts[0];
    auto const& b = f.record.texts[1];
    EXPECT_EQ(a.text, std::string(code.text.as_str().substr(0, c.first)));
    EXPECT_EQ(b.text, std::string(code.text.as_str().substr(c.first)));
    EXPECT_EQ(a.x, 20);
    EXPECT_EQ(b.x, 20 + a.width + c.gap);
    EXPECT_EQ(width, a.width + c.gap + b.width);
  }
}

TEST(RevealColour, LettersDigitsAndOthers) {
  Palette const& p = LIGHT_PALETTE;
  raster::CharColour const colour = reveal_colour(p);
  struct Case {
    char32_t c;
    uint32_t expected;
  } const cases[] = {{U'a', p.text}, {U'Z', p.text}, {U'\u0416', p.text}, {U'7', p.accent},
                     {U'\u0663', p.warning},  // a digit of another script is not a digit here
                     {U'$', p.warning},       {U' ', p.warning}};
  for (auto const& c : cases) EXPECT_EQ(colour.of(c.c), c.expected) << uint32_t(c.c);
}

}  // namespace
}  // namespace kelvane::view
