// The sign-in bar: the small borderless window beside another program's sign-in screen that
// offers to fill a saved sign-in, to save or update one just typed, or to save an API key an
// AI agent offered. The desktop program owns and fills BarState; the bar draws from it, records
// its buttons in it, and turns a click into the code of the button under it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "kelvane/core/id.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/raster/canvas.hpp"
#include "kelvane/ui/view/draw_log.hpp"
#include "kelvane/ui/view/pass.hpp"

namespace kelvane::bar {

// The bar window's logical size; a bar showing an offered key is taller, so its third line
// clears the buttons.
inline constexpr int32_t BAR_WIDTH = 560;
inline constexpr int32_t BAR_HEIGHT = 96;
inline constexpr int32_t OFFER_BAR_HEIGHT = 132;
inline constexpr std::size_t MAX_CANDIDATES = 4;
inline constexpr std::size_t MAX_BUTTONS = 6;

enum class BarCode : uint8_t {
  None = 0,
  Fill = 1,
  NextCandidate = 3,
  NotNowFill = 4,  // "Not now" on the fill prompt: the site is remembered as dismissed
  Save = 6,        // "Save" or "Update" on a save prompt
  NotNowSave = 7,  // "Not now" on a save prompt
};

struct Candidate {
  Id item_id{};
  FixedText<128> first;
  FixedText<128> second;
};

// A sign-in typed into another window, or an API key an agent offered, waiting to be saved.
struct SavePrompt {
  FixedText<128> site;
  FixedText<128> second;
  FixedText<128> name;
  uint8_t update = 0;  // an item exists and would be updated
  uint8_t offer = 0;   // an offered API key rather than a typed sign-in
  uint8_t agents = 0;  // AI agents may use the offered key
  uint8_t vetora = 0;  // the key is used for Vetora reporting
};

struct BarButton {
  int32_t x = 0, y = 0, w = 0, h = 0;
  BarCode code = BarCode::None;
};

struct BarState {
  std::array<Candidate, MAX_CANDIDATES> candidates;
  FixedText<120> message;  // when not empty the bar shows only this
  std::optional<SavePrompt> save_prompt;
  FixedText<200> second_line;  // the fill prompt's second line; empty: the chosen candidate
  FixedText<160> site;
  uint64_t candidate_count = 0;
  uint64_t chosen = 0;
  int32_t pointer_x = -1;
  int32_t pointer_y = -1;
  uint64_t button_count = 0;
  std::array<BarButton, MAX_BUTTONS> buttons{};
  uint8_t busy = 0;  // neither the counter nor Fill is drawn
  uint8_t dark = 0;
};

// Draws the bar from its state into the bar window's canvas and records its buttons. A canvas
// at a scale drawing refuses is left untouched, with no buttons.
void draw(BarState& state, raster::Canvas& canvas, view::DrawLog const* log = nullptr);

// One button: primary (accent) or secondary (subtle with a border), the hover veil, the label
// centred; recorded while fewer than six are.
void button(BarState& state, view::Pen& pen, view::Palette const& palette, raster::Rect rect, std::string_view label,
            bool primary, BarCode code);

// The code of the last recorded button under the point (logical units), None when there is
// none. NextCandidate first moves the chosen candidate on, wrapping around.
BarCode hit_at(BarState& state, int32_t x, int32_t y);

}  // namespace kelvane::bar
