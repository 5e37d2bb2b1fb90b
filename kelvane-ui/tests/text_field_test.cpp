// The one-line editable field: placeholder, outline by focus and hover, bullets and their cap,
// the shift that keeps a long text's end in view, the whole-text selection, the caret's blink
// and place, and the two regions it records.
#include <gtest/gtest.h>

#include <string>

#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/pass_fixture.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::FieldId;
using ui::Mode;

constexpr Rect BOX{40, 100, 400, 40};

RecordedShape const* outline_of(DrawRecord const& record, Rect r) {
  for (auto const& s : record.shapes)
    if (s.kind == ShapeKind::Outline && s.rect == r) return &s;
  return nullptr;
}

// The caret is the only 2-unit-wide fill in the focus colour.
RecordedShape const* caret_of(DrawRecord const& record, uint32_t focus) {
  for (auto const& s : record.shapes)
    if (s.kind == ShapeKind::Fill && s.colour == focus && s.rect.w == 2) return &s;
  return nullptr;
}

TEST(TextField, EmptyUnfocusedShowsThePlaceholderThenFocusShowsOutlineAndCaret) {
  PassFixture f;
  Palette const& p = f.palette();
  f.ui->focus_field = FieldId::None;
  text_field(f.pass, BOX, FieldId::Search, 0, "Search", false, false);
  auto const* placeholder = f.record.text("Search");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ((std::tuple{placeholder->x, placeholder->y, placeholder->style, placeholder->colour,
                        placeholder->max_width}),
            (std::tuple{52, 108, uint8_t{3}, p.text_secondary, 376}));
  auto const* outline = outline_of(f.record, BOX);
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->line_width, 1);
  EXPECT_EQ(outline->colour, p.border);
  EXPECT_EQ(caret_of(f.record, p.focus), nullptr);
  EXPECT_EQ(f.record.fill_at(BOX)->colour, p.surface);

  f.restart();
  f.ui->focus_field = FieldId::Search;
  text_field(f.pass, BOX, FieldId::Search, 0, "Search", false, false);
  outline = outline_of(f.record, BOX);
  ASSERT_NE(outline, nullptr);
  EXPECT_EQ(outline->line_width, 2);
  EXPECT_EQ(outline->colour, p.focus);
  auto const* caret = caret_of(f.record, p.focus);
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->rect, (Rect{53, 110, 2, 20}));  // 13 in from the left edge
  // The caret is inside the clip pushed for the box inset by 2.
  EXPECT_EQ(caret->clip, (raster::ClipEntry{42, 102, 438, 138}));
}

TEST(TextField, CaretBlinksByTheHalfSecond) {
  struct Case {
    uint64_t now;
    bool shown;
  } const cases[] = {{0, true}, {499, true}, {500, false}, {1500, false}, {2000, true}, {2499, true}, {2500, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.now);
    PassFixture f;
    f.ui->focus_field = FieldId::Email;
    f.ui->now_ms = c.now;
    text_field(f.pass, BOX, FieldId::Email, 0, {}, false, false);
    EXPECT_EQ(caret_of(f.record, f.palette().focus) != nullptr, c.shown);
  }
}

TEST(TextField, ConcealedTextShowsAtMost64BulletsShiftedToKeepTheEndInView) {
  PassFixture f;
  f.ui->password.set(std::string(70, 'x'));
  f.ui->focus_field = FieldId::Password;
  Rect const narrow{40, 100, 200, 40};
  text_field(f.pass, narrow, FieldId::Password, 0, {}, true, false);
  ASSERT_EQ(f.record.texts.size(), 1U);
  auto const& bullets = f.record.texts[0];
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "\u2022";
  EXPECT_EQ(bullets.text, expected);
  EXPECT_EQ(bullets.style, 3);
  int32_t const tw = f.pass.pen.text_width(3, expected);
  ASSERT_GT(tw, 176);  // wider than the box's 200 - 24
  EXPECT_EQ(bullets.x, 52 + 176 - tw);
  EXPECT_EQ(bullets.x + tw, narrow.x + narrow.w - 12);  // the last bullet ends 12 inside the right edge
  EXPECT_EQ(caret_of(f.record, f.palette().focus)->rect.x, 40 + 13 + 176);
  EXPECT_TRUE(f.record.texts_containing("x").empty());  // the text itself is never drawn
}

TEST(TextField, WholeTextSelectionHighlightsBeforeTheText) {
  struct Case {
    char const* why;
    FieldId focus;
    FieldId selected;
    std::string_view text;
    bool highlight;
  } const cases[] = {
      {"focused and selected", FieldId::Email, FieldId::Email, "ana@example.com", true},
      {"selected but not focused", FieldId::Search, FieldId::Email, "ana@example.com", false},
      {"empty text", FieldId::Email, FieldId::Email, "", false},
      {"focused, nothing selected", FieldId::Email, FieldId::None, "ana@example.com", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    PassFixture f;
    f.ui->email.set(c.text);
    f.ui->focus_field = c.focus;
    f.ui->select_all_field = c.selected;
    text_field(f.pass, BOX, FieldId::Email, 0, "Email", false, false);
    std::vector<RecordedShape const*> highlights;
    for (auto const* fill : f.record.fills(f.palette().accent))
      if (fill->alpha == 70) highlights.push_back(fill);
    ASSERT_EQ(highlights.size(), c.highlight ? 1U : 0U);
    if (!c.highlight) continue;
    auto const* text = f.record.text(c.text);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(highlights[0]->rect, (Rect{52, 108, f.pass.pen.text_width(3, c.text), 24}));
    EXPECT_EQ(highlights[0]->alpha, 70);
    EXPECT_EQ(highlights[0]->radius, 0);
    EXPECT_LT(highlights[0]->seq, text->seq);
  }
}

TEST(TextField, MonospaceIsColouredCharacterByCharacter) {
  PassFixture f;
  f.ui->editor_item = f.items[MAIL];
  text_field(f.pass, BOX, FieldId::ItemPassword, 0, {}, false, true);
  ASSERT_EQ(f.record.texts.size(), 1U);
  EXPECT_EQ(f.record.texts[0].style, 7);
  EXPECT_TRUE(f.record.texts[0].per_character);
  EXPECT_EQ(f.record.texts[0].max_width, raster::TEXT_NO_LIMIT);
}

TEST(TextField, FocusOfAnExtraFieldNeedsItsIndex) {
  struct Case {
    FieldId id;
    uint8_t focus_index;
    uint8_t drawn_index;
    bool focused;
  } const cases[] = {
      {FieldId::ExtraValue, 3, 2, false},  // same id, another extra field
      {FieldId::ExtraValue, 1, 1, true},
      {FieldId::Email, 5, 0, true},        // other ids ignore the index
  };
  for (auto const& c : cases) {
    PassFixture f;
    f.ui->editor_item = f.items[PORTAL];
    f.ui->focus_field = c.id;
    f.ui->focus_index = c.focus_index;
    text_field(f.pass, BOX, c.id, c.drawn_index, {}, false, false);
    EXPECT_EQ(outline_of(f.record, BOX)->line_width, c.focused ? 2 : 1) << int(c.id) << " " << int(c.drawn_index);
  }
}

TEST(TextField, HoverOutlineOnlyWhereHoverIsShown) {
  struct Case {
    char const* why;
    Mode mode;
    bool overlay;
    bool pointer_inside;
    bool hover;
  } const cases[] = {
      {"main window", Mode::None, false, true, true},
      {"pointer elsewhere", Mode::None, false, false, false},
      {"under a sheet, not part of an overlay", Mode::Editor, false, true, false},
      {"part of the overlay being drawn", Mode::Editor, true, true, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    PassFixture f;
    f.ui->focus_field = FieldId::None;
    f.ui->mode = c.mode;
    f.pass.overlay = c.overlay;
    f.ui->pointer_x = c.pointer_inside ? 60 : 600;
    f.ui->pointer_y = 120;
    text_field(f.pass, BOX, FieldId::NetworkName, 0, {}, false, false);
    EXPECT_EQ(outline_of(f.record, BOX)->colour, c.hover ? f.palette().text_secondary : f.palette().border);
  }
}

TEST(TextField, RecordsAFocusRegionAndAMenuTargetCutToTheClip) {
  PassFixture f;
  f.pass.regions.clip_to(Rect{0, 0, 800, 120});
  text_field(f.pass, BOX, FieldId::ExtraName, 4, {}, false, false);
  ASSERT_EQ(f.ui->hit_count, 1U);
  EXPECT_EQ(f.ui->hits[0].rect, (Rect{40, 100, 400, 20}));
  EXPECT_TRUE(ui::Action::same(f.ui->hits[0].action, ui::Action::with_field(ActionKind::Focus, FieldId::ExtraName, 4)));
  ASSERT_EQ(f.ui->menu_target_count, 1U);
  EXPECT_EQ(f.ui->menu_targets[0].rect, (Rect{40, 100, 400, 20}));
  EXPECT_EQ(f.ui->menu_targets[0].action.kind, ActionKind::MenuTextField);
  EXPECT_EQ(f.ui->menu_targets[0].action.field(), FieldId::ExtraName);
  EXPECT_EQ(f.ui->menu_targets[0].action.index(), 4);

  f.restart();
  f.pass.regions.clip_to(Rect{0, 0, 800, 100});
  text_field(f.pass, BOX, FieldId::Email, 0, {}, false, false);
  EXPECT_EQ(f.ui->hit_count, 0U);
  EXPECT_EQ(f.ui->menu_target_count, 0U);
}

TEST(TextField, PixelsOfTheFocusOutlineInTheDarkPalette) {
  PassFixture f(800, 600, 8, true);
  f.ui->focus_field = FieldId::Email;
  text_field(f.pass, BOX, FieldId::Email, 0, {}, false, false);
  // The top edge's middle, 2 units thick: 4 device rows at scale 8.
  EXPECT_EQ(f.window.at(2 * 240, 2 * 100), DARK_PALETTE.focus);
  EXPECT_EQ(f.window.at(2 * 240, 2 * 100 + 3), DARK_PALETTE.focus);
  EXPECT_EQ(f.window.at(2 * 240, 2 * 100 + 5), DARK_PALETTE.surface);
}

}  // namespace
}  // namespace kelvane::view
