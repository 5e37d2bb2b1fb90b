// Every named state read back through the draw record, as an owner would read the screen: no
// composed text with a part left empty ("The server at  stores it", "Server "), no "1 minutes",
// no text that names Windows as the system it runs on, no text drawn over another where both
// show, and, in a window of at least 900 x 600 units, no text that runs past the window's right
// edge. A state of a window of 900 x 600 pixels at 150 or 200 % is read at that zoom too.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/raster/canvas.hpp"
#include "screen_kit/draw_record.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;

// Signs that a piece of a composed text was empty: two spaces in a row, a space at either end,
// a space before a full stop or comma, or an empty pair of quotation marks or brackets.
bool has_empty_part(std::string_view text) {
  // The search field's placeholder sets its key apart with two spaces on purpose.
  if (text.empty() || text == "Search  (Ctrl+K)") return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  for (std::string_view const sign : {"  ", " .", " ,", "\u201C\u201D", "\"\"", "()"})
    if (text.find(sign) != std::string_view::npos) return true;
  return false;
}

// A count of one followed by a plural unit.
bool has_plural_one(std::string_view text) {
  for (std::string_view const unit : {"minutes", "seconds", "hours", "days", "weeks", "items", "agents", "passwords"}) {
    std::string const one = "1 " + std::string(unit);
    for (std::size_t at = text.find(one); at != std::string_view::npos; at = text.find(one, at + 1))
      if (at == 0 || text[at - 1] < '0' || text[at - 1] > '9') return true;
  }
  return false;
}

// The Windows facilities the interface still names on purpose (Windows Hello, which this
// system says it lacks) are fine; Windows as the system the windows belong to is not.
bool names_windows_as_the_system(std::string_view text) {
  return text.find("Windows can't") != std::string_view::npos ||
         text.find("Windows cannot") != std::string_view::npos;
}

// Whether some of the text lies inside its clip (device pixels); a line box is taken as 16 high,
// the smallest style's.
bool visible(RecordedText const& t, int32_t scale) {
  auto device = [&](int32_t v) { return raster::to_device(v, scale); };
  return device(t.x) < t.clip.x1 && device(t.x + t.width) > t.clip.x0 && device(t.y) < t.clip.y1 &&
         device(t.y + 16) > t.clip.y0;
}

// The zoom at which a state's logical size is a window of 900 x 600 pixels, the smallest the
// program opens, at 150 or 200 %; none for other states.
std::optional<int32_t> zoom_of_smallest_window(NamedState const& state) {
  for (int32_t const scale : {6, 8})
    if (state.width * scale == 900 * 4 && state.height * scale == 600 * 4) return scale;
  return std::nullopt;
}

TEST(StateTexts, EveryNamedStateReadsClean) {
  FakeItems const items = FakeItems::sample();
  for (NamedState const& state : all_states()) {
    // Every state at scale 4, and a state of the smallest window at a zoom at that zoom too.
    std::vector<int32_t> scales = {4};
    if (std::optional<int32_t> const zoom = zoom_of_smallest_window(state)) scales.push_back(*zoom);
    for (int32_t const scale : scales) {
      SCOPED_TRACE(std::string(state.name) + " at " + std::to_string(scale));
      Window window(state.width, state.height, scale);
      DrawRecord record;
      DrawLog const log = record.log();
      render(state, items, window, false, &log);
      bool const full_size = state.width >= 900 && state.height >= 600;
      EXPECT_EQ(texts_over_each_other(record, scale), "");
      for (RecordedText const& t : record.texts) {
        if (!visible(t, scale)) continue;
        SCOPED_TRACE(t.text);
        EXPECT_FALSE(has_empty_part(t.text));
        EXPECT_FALSE(has_plural_one(t.text));
        EXPECT_FALSE(names_windows_as_the_system(t.text));
        if (full_size) {
          EXPECT_LE(t.x + t.width, state.width) << "runs past the window's right edge";
        }
      }
    }
  }
}

TEST(StateTexts, EveryBarStateReadsClean) {
  for (NamedBarState const& state : bar_states()) {
    SCOPED_TRACE(state.name);
    Window window(bar::BAR_WIDTH, state.height, 4);
    DrawRecord record;
    DrawLog const log = record.log();
    render(state, window, false, &log);
    for (RecordedText const& t : record.texts) {
      SCOPED_TRACE(t.text);
      EXPECT_FALSE(has_empty_part(t.text));
      EXPECT_FALSE(has_plural_one(t.text));
      EXPECT_FALSE(names_windows_as_the_system(t.text));
    }
  }
}

}  // namespace
}  // namespace kelvane::view
