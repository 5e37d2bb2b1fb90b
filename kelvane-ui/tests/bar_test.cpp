// The sign-in bar in every mode, at 560 x 96 and, for offered keys, 560 x 132: its lines, its
// buttons and their codes, the candidate counter, hover, the button cap and the hit test.
#include <gtest/gtest.h>

#include "kelvane/ui/bar.hpp"
#include "screen_kit/draw_record.hpp"
#include "screen_kit/states.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::bar {
namespace {

using namespace view::testing;
using raster::Rect;
using view::LIGHT_PALETTE;

struct BarHarness {
  Window window;
  DrawRecord record;
  view::DrawLog log;
  BarState state;

  explicit BarHarness(std::string_view name, int32_t scale = 4)
      : window(BAR_WIDTH, find_bar_state(name)->height, scale), log(record.log()) {
    find_bar_state(name)->setup(state);
    draw();
  }
  void draw() {
    record.clear();
    window.draw_bar(state, &log);
  }
  int32_t label(std::string_view text) const { return window.canvas.text_width(2, text); }
  std::vector<BarButton> buttons() const {
    return {state.buttons.begin(), state.buttons.begin() + static_cast<std::ptrdiff_t>(state.button_count)};
  }
  BarCode click(BarButton const& b) { return hit_at(state, b.x + b.w / 2, b.y + b.h / 2); }
};

std::vector<BarCode> codes_of(std::vector<BarButton> const& buttons) {
  std::vector<BarCode> out;
  for (auto const& b : buttons) out.push_back(b.code);
  return out;
}

TEST(Bar, FrameAndIconInEveryMode) {
  for (auto const& named : bar_states()) {
    SCOPED_TRACE(named.name);
    BarHarness h(named.name);
    int32_t const height = named.height;
    ASSERT_GE(h.record.shapes.size(), 5U);
    EXPECT_EQ(h.record.shapes[0].kind, view::ShapeKind::Clear);
    EXPECT_EQ(h.record.shapes[0].colour, LIGHT_PALETTE.background);
    auto const* panel = h.record.fill_at(Rect{0, 0, BAR_WIDTH, height});
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->colour, LIGHT_PALETTE.surface);
    EXPECT_EQ(h.record.shapes[2].kind, view::ShapeKind::Outline);
    EXPECT_EQ(h.record.shapes[2].colour, LIGHT_PALETTE.accent);
    EXPECT_EQ(h.record.fill_at(Rect{12, 12, 28, 28})->colour, LIGHT_PALETTE.accent);
    EXPECT_EQ(h.record.fill_at(Rect{21, 17, 10, 10})->colour, LIGHT_PALETTE.on_accent);
    for (auto const& t : h.record.texts)
      if (t.x == 52) {
        EXPECT_EQ(t.max_width, BAR_WIDTH - 64) << t.text;
      }
  }
}

TEST(Bar, AMessageIsAllItShows) {
  BarHarness h("bar-message");
  ASSERT_EQ(h.record.texts.size(), 1U);
  EXPECT_EQ(h.record.texts[0].text, "Filled your sign-in for mail.example.com.");
  EXPECT_EQ((std::tuple{h.record.texts[0].x, h.record.texts[0].y, h.record.texts[0].style}),
            (std::tuple{52, 38, uint8_t{2}}));
  EXPECT_EQ(h.state.button_count, 0U);
  EXPECT_EQ(hit_at(h.state, 500, 70), BarCode::None);
}

TEST(Bar, FillPromptButtonsByCandidatesAndBusy) {
  struct Case {
    char const* state;
    std::vector<BarCode> codes;
    std::string_view second_line;  // empty: none drawn
  } const cases[] = {
      {"bar-fill-one", {BarCode::NotNowFill, BarCode::Fill}, "ana@example.com \u00B7 Mail"},
      {"bar-fill-three",
       {BarCode::NotNowFill, BarCode::NextCandidate, BarCode::Fill},
       "ana.work@example.com \u00B7 Mail (work)"},
      {"bar-fill-busy", {BarCode::NotNowFill}, "ana@example.com \u00B7 Mail"},
      {"bar-fill-none", {BarCode::NotNowFill}, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    BarHarness h(c.state);
    EXPECT_EQ(codes_of(h.buttons()), c.codes);
    auto const* first = h.record.texts_containing("Kelvane \u00B7 sign-in for ").at(0);
    EXPECT_EQ((std::tuple{first->y, first->style}), (std::tuple{10, uint8_t{2}}));
    auto const second = std::find_if(h.record.texts.begin(), h.record.texts.end(), [](auto const& t) { return t.y == 32; });
    if (c.second_line.empty()) {
      EXPECT_EQ(second, h.record.texts.end());
    } else {
      ASSERT_NE(second, h.record.texts.end());
      EXPECT_EQ(second->text, c.second_line);
      EXPECT_EQ(second->colour, LIGHT_PALETTE.text_secondary);
    }
    // "Not now" at the right; every other button 8 units left of the one before it.
    auto const buttons = h.buttons();
    int32_t const t = h.label("Not now");
    EXPECT_EQ(buttons[0].x, BAR_WIDTH - t - 36);
    EXPECT_EQ(buttons[0].w, t + 24);
    for (std::size_t i = 1; i < buttons.size(); ++i) EXPECT_EQ(buttons[i].x + buttons[i].w + 8, buttons[i - 1].x);
    for (auto const& b : buttons) EXPECT_EQ((std::pair{b.y, b.h}), (std::pair{54, 32}));
  }
}

TEST(Bar, AnExplicitSecondLineWins) {
  Window window(BAR_WIDTH, BAR_HEIGHT, 4);
  DrawRecord record;
  view::DrawLog const log = record.log();
  BarState state;
  find_bar_state("bar-fill-one")->setup(state);
  state.second_line.set("Choose the account to fill");
  window.draw_bar(state, &log);
  EXPECT_TRUE(record.has_text("Choose the account to fill"));
  EXPECT_TRUE(record.texts_containing("ana@example.com").empty());
}

TEST(Bar, TheCounterStepsThroughTheCandidates) {
  BarHarness h("bar-fill-three");
  h.state.chosen = 0;
  h.draw();
  for (std::string_view expected : {"1/3", "2/3", "3/3", "1/3"}) {
    ASSERT_TRUE(h.record.has_text(expected)) << expected;
    auto const counter = h.buttons()[1];
    EXPECT_EQ(counter.w, h.label(expected) + 20);
    EXPECT_EQ(h.click(counter), BarCode::NextCandidate);
    h.draw();
  }
  EXPECT_EQ(h.state.chosen, 1U);
}

TEST(Bar, HitTestingTheButtons) {
  BarHarness h("bar-fill-one");
  BarButton const fill = h.buttons()[1];
  EXPECT_EQ(hit_at(h.state, fill.x, fill.y), BarCode::Fill);
  EXPECT_EQ(hit_at(h.state, fill.x + fill.w - 1, fill.y + fill.h - 1), BarCode::Fill);
  EXPECT_EQ(hit_at(h.state, fill.x + fill.w, fill.y), BarCode::None);  // the gap before "Not now"
  EXPECT_EQ(hit_at(h.state, fill.x, fill.y + fill.h), BarCode::None);
  EXPECT_EQ(hit_at(h.state, 100, 20), BarCode::None);
  // A counter with no candidates (a state changed since the draw) still answers, and chooses nothing.
  h.state.buttons[0].code = BarCode::NextCandidate;
  h.state.candidate_count = 0;
  EXPECT_EQ(h.click(h.state.buttons[0]), BarCode::NextCandidate);
  EXPECT_EQ(h.state.chosen, 0U);
  // Overlapping buttons: the later one answers.
  h.state.buttons[1] = BarButton{h.state.buttons[0].x, h.state.buttons[0].y, 10, 10, BarCode::Save};
  EXPECT_EQ(hit_at(h.state, h.state.buttons[0].x + 1, h.state.buttons[0].y + 1), BarCode::Save);
}

TEST(Bar, SavePromptForATypedSignIn) {
  struct Case {
    char const* state;
    std::string_view first;
    std::string_view save;
  } const cases[] = {
      {"bar-save-new", "Save sign-in for shop.example.net?", "Save"},
      {"bar-save-update", "Update the saved password for shop.example.net?", "Update"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    BarHarness h(c.state);
    EXPECT_EQ(h.record.text(c.first)->y, 10);
    EXPECT_EQ(h.record.text("ana@example.com")->y, 32);
    EXPECT_EQ(codes_of(h.buttons()), (std::vector<BarCode>{BarCode::NotNowSave, BarCode::Save}));
    int32_t const t = h.label("Not now"), s = h.label(c.save);
    EXPECT_EQ(h.buttons()[1].x, BAR_WIDTH - t - s - 76);
    EXPECT_EQ(h.buttons()[1].w, s + 32);
    EXPECT_TRUE(h.record.has_text(c.save));
    EXPECT_EQ(h.click(h.buttons()[1]), BarCode::Save);
    EXPECT_EQ(h.click(h.buttons()[0]), BarCode::NotNowSave);
  }
}

TEST(Bar, AnOfferedKeyInTheTallerBar) {
  struct Case {
    char const* state;
    std::string_view first, second, third, save;
  } const cases[] = {
      {"bar-offer-new", "Save Cloud gateway key for api.example.com?",
       "Saved as an API key item. AI agents may not use it.", "Not used for Vetora reporting.", "Save"},
      {"bar-offer-update-agents-vetora", "Update Cloud gateway key for api.example.com?",
       "The saved API key item gets the offered values. AI agents may use it.",
       "Used for Vetora reporting, which this turns on.", "Update"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    BarHarness h(c.state);
    ASSERT_EQ(h.window.logical_height, OFFER_BAR_HEIGHT);
    EXPECT_EQ(h.record.text(c.first)->y, 10);
    EXPECT_EQ(h.record.text(c.second)->y, 34);
    auto const* third = h.record.text(c.third);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->y, 56);
    EXPECT_TRUE(h.record.has_text(c.save));
    for (auto const& b : h.buttons()) {
      EXPECT_EQ(b.y, OFFER_BAR_HEIGHT - 44);
      EXPECT_LE(third->y + 20, b.y);  // the third line ends above the buttons
    }
  }
}

TEST(Bar, HoverVeilOnlyOverTheButton) {
  BarHarness h("bar-fill-one");
  EXPECT_TRUE(h.record.fills(LIGHT_PALETTE.text).empty());
  BarButton const fill = h.buttons()[1];
  h.state.pointer_x = fill.x + 2;
  h.state.pointer_y = fill.y + 2;
  h.draw();
  auto const veils = h.record.fills(LIGHT_PALETTE.text);
  ASSERT_EQ(veils.size(), 1U);
  EXPECT_EQ(veils[0]->rect, (Rect{fill.x, fill.y, fill.w, fill.h}));
  EXPECT_EQ(veils[0]->alpha, 22);
}

TEST(Bar, ASeventhButtonIsNotRecorded) {
  Window window(BAR_WIDTH, BAR_HEIGHT, 4);
  view::Pen pen{window.canvas, nullptr};
  BarState state;
  for (int i = 0; i < 7; ++i)
    button(state, pen, LIGHT_PALETTE, Rect{i * 70, 50, 60, 32}, "x", i % 2 == 0, BarCode::Fill);
  EXPECT_EQ(state.button_count, MAX_BUTTONS);
  EXPECT_EQ(state.buttons[5].x, 350);
}

TEST(Bar, ScalesAndTheDarkFlag) {
  struct Case {
    int32_t scale;
    bool dark;
  } const cases[] = {{4, false}, {5, true}, {6, false}, {8, true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.scale);
    Window window(BAR_WIDTH, BAR_HEIGHT, c.scale);
    bar::BarState const state = render(*find_bar_state("bar-fill-one"), window, c.dark);
    view::Palette const& p = view::palette(c.dark);
    EXPECT_EQ(window.at(0, 0), p.background);  // outside the rounded corner
    EXPECT_EQ(window.at_logical(300, 4), p.surface);
    // The buttons are placed in logical units whatever the scale.
    EXPECT_EQ(state.buttons[0].y, 54);
    BarButton const fill = state.buttons[1];
    EXPECT_EQ(window.at_logical(fill.x + 4, fill.y + 4), p.accent);
  }
}

}  // namespace
}  // namespace kelvane::bar
