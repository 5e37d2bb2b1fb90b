// Golden pictures: every named state of the catalogue and every sign-in bar state, light at
// scale 4, and a few dark or at scales 5, 6 and 8, compared pixel for pixel with the committed
// PNGs in tests/fixtures/golden. (The snapshot catalogue shows every state in both; the committed
// set stays small, since text pictures compress poorly and every change of a screen rewrites
// them.) A mismatch leaves the actual picture and a difference picture
// in the test output folder; KELVANE_UPDATE_GOLDEN=1 rewrites the committed ones on purpose.
// The states of one size share a window, black again before each is drawn, as a new one is.
#include <gtest/gtest.h>

#include "screen_kit/golden.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;

std::string golden_name(std::string_view state, bool dark, int32_t scale) {
  return "golden/" + std::string(state) + (dark ? "-dark-" : "-light-") + std::to_string(scale);
}

void expect_golden(Window const& window, std::string const& name) {
  GoldenResult const result =
      compare_golden(KELVANE_FIXTURES, KELVANE_TEST_OUTPUT, name, window.view(), window.width, window.height);
  EXPECT_TRUE(result.ok) << result.message;
}

struct Extra {
  std::string_view state;
  int32_t scale;
  bool dark;
};
// The dark palette once per kind of overlay and widget; scales other than 4 round logical edges
// to device pixels differently.
constexpr Extra EXTRAS[] = {
    {"close-question", 4, true}, {"pairing", 4, true},         {"approval", 4, true},
    {"presence-hello", 4, true}, {"toast", 4, true},           {"widgets", 4, true},
    {"text-fields", 4, true},    {"bar-fill-three", 4, true},  {"bar-offer-new", 4, true},
    {"approval", 5, false},      {"approval", 8, true},        {"text-fields", 5, true},
    {"widgets", 6, false},       {"bar-fill-three", 6, false}, {"bar-offer-update-agents-vetora", 8, true},
    {"codes-hovered", 4, true},  {"editor-extra-fields", 4, true}, {"dialog-sync", 4, true},
    {"editor-calendar", 5, false},
    {"main-mail", 4, true},      {"sign-in-ovix-known", 4, true},
    // A window of 900 x 600 pixels at 150 % and 200 %: the toast clear of the card's title and
    // of every control.
    {"approval-600x400-long-refused", 6, false}, {"approval-600x400-long-refused", 6, true},
    {"approval-450x300-long-refused", 8, false}, {"approval-450x300-long-refused", 8, true},
    {"toast-600x400", 6, false},  {"toast-600x400", 6, true},
    {"toast-450x300", 8, false},  {"toast-450x300", 8, true},
    // The same window where presses cannot be told apart: the reason above the buttons.
    {"approval-unverified-600x400", 6, false}, {"approval-unverified-450x300", 8, false},
    {"pairing-unverified-600x400", 6, false},  {"pairing-unverified-450x300", 8, false},
    // And the toast a press on the greyed button brings, clear of that reason.
    {"approval-unverified-600x400-refused", 6, false}, {"approval-unverified-450x300-refused", 8, false},
    {"pairing-unverified-600x400-refused", 6, false},  {"pairing-unverified-450x300-refused", 8, false},
    // The longest refusal over each place a guarded control stands.
    {"approval-600x400-longest-refusal", 6, false},    {"approval-450x300-longest-refusal", 8, false},
    {"pairing-600x400-longest-refusal", 6, false},     {"pairing-450x300-longest-refusal", 8, false},
    {"toast-item-600x400-longest-refusal", 6, false},  {"toast-item-450x300-longest-refusal", 8, false},
};

TEST(Golden, EveryNamedState) {
  FakeItems const items = FakeItems::sample();
  for (NamedState const& state : all_states()) {
    SCOPED_TRACE(state.name);
    Window& window = reused_window(state.width, state.height, 4);
    render(state, items, window, false);
    expect_golden(window, golden_name(state.name, false, 4));
  }
}

TEST(Golden, EveryBarState) {
  for (NamedBarState const& state : bar_states()) {
    SCOPED_TRACE(state.name);
    Window& window = reused_window(bar::BAR_WIDTH, state.height, 4);
    render(state, window, false);
    expect_golden(window, golden_name(state.name, false, 4));
  }
}

TEST(Golden, DarkAndOtherScales) {
  FakeItems const items = FakeItems::sample();
  for (Extra const& extra : EXTRAS) {
    SCOPED_TRACE(extra.state);
    if (NamedState const* state = find_state(extra.state)) {
      Window& window = reused_window(state->width, state->height, extra.scale);
      render(*state, items, window, extra.dark);
      expect_golden(window, golden_name(extra.state, extra.dark, extra.scale));
    } else {
      NamedBarState const* bar_state = find_bar_state(extra.state);
      ASSERT_NE(bar_state, nullptr);
      Window& window = reused_window(bar::BAR_WIDTH, bar_state->height, extra.scale);
      render(*bar_state, window, extra.dark);
      expect_golden(window, golden_name(extra.state, extra.dark, extra.scale));
    }
  }
}

// The comparison itself: a changed pixel is found and reported with its place.
TEST(Golden, AChangedPixelIsReported) {
  if (updating_goldens()) GTEST_SKIP() << "rewriting the committed pictures";
  NamedBarState const& state = *find_bar_state("bar-fill-one");
  Window window(bar::BAR_WIDTH, state.height, 4);
  render(state, window, false);
  window.pixels[static_cast<std::size_t>(7 * window.width + 300)] ^= 0x010000;
  GoldenResult const result = compare_golden(KELVANE_FIXTURES, KELVANE_TEST_OUTPUT, golden_name(state.name, false, 4),
                                             window.view(), window.width, window.height);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("1 pixels differ, the first at (300, 7)"), std::string::npos) << result.message;
}

}  // namespace
}  // namespace kelvane::view
