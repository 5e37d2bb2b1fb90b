// The two-step codes page, the password health page, and the two-step section the item editor
// and the save question share: the countdown of a time-based code (its ring and seconds), the
// warning chips of an item's health, and the block that shows a code is set up or takes a setup
// key with a live preview of the code it gives.
//
// Both pages are drawn inside the main window's content area, whose clip the main window
// pushes; each page pops it before it returns.
#pragma once
#include <cstdint>
#include <string_view>

#include "kelvane/core/otp.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/ui/view/main_window.hpp"
#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view {

// The main window's content area (content_area in main_window.hpp) starts here.
inline constexpr int32_t CONTENT_X = 220;
inline constexpr int32_t CONTENT_Y = 64;

// A time-based code's countdown at a time: how much of the ring is left (per mille), its colour
// (warning in the last five seconds) and the seconds left, rounded up, as "5s".
struct Countdown {
  uint32_t per_mille;
  uint32_t colour;
  FixedText<12> seconds;
};
Countdown countdown(otp::OtpParams const& params, int64_t now_ms, Palette const& palette);
// The ring of the countdown centred at (cx, cy): the part left in its colour, the rest subtle.
void countdown_ring(Pass& pass, Countdown const& left, int32_t cx, int32_t cy, int32_t radius, int32_t thickness);

// A health chip: the text on a pill of its colour at low alpha. Returns where the next chip
// starts.
int32_t chip(Pen& pen, int32_t x, int32_t y, std::string_view text, uint32_t colour);

// Page 1: a card for every item with a two-step code that matches the search, with its code and,
// for time-based codes, the countdown; a click copies the code.
void codes_page(Pass& pass);

// Page 2: the four counts of the health report, the number checked, and every item with a
// problem with its chips; a click opens the item. The search does not apply here.
void health_page(Pass& pass);

// The hint under the setup-key field; the save question measures it to size its card.
inline constexpr std::string_view SETUP_HINT =
    "On the site, choose \u201CCan't scan the code?\u201D and copy the key. It uses the letters A to Z and the digits "
    "2 to 7.";

// Where the two-step section drew its setup-key field: shown is 1 when it did, and top and
// bottom then span from the section's first line to just below its hint, before any preview.
struct SectionPlace {
  uint32_t shown = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// The two-step section at (x, y), width b: "set up" with its Remove button when is_set, else the
// setup-key field (field 10), its hint and, while the text reads as a setup key or link, the
// code it gives now. y moves on below the section.
SectionPlace two_step_section(Pass& pass, int32_t x, int32_t& y, int32_t b, bool is_set);

}  // namespace kelvane::view
