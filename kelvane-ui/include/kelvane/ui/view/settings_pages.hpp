// The pages of the main window that show and change settings: the password generator (page
// 3), Settings with its AI agents and reporting sections (page 4), and the agent activity page
// (page 5) that Settings leads to. The main window calls each page with the content clip pushed
// (the area right of the sidebar and below the top bar); the page pops it before it returns.
//
// Each page scrolls by page_scroll, clamps it every pass and hands the clamped value back
// through the pass's notes. The regions a page records are cut to the content area, so a row
// scrolled under the top bar never takes a click meant for the search field or "New item".
#pragma once
#include <cstdint>

#include "kelvane/core/text.hpp"
#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view {

// ---- generator (page 3) ------------------------------------------------------------------

void generator_page(Pass& pass);

// The page's content height: with a window at least this high it does not scroll.
inline constexpr int32_t GENERATOR_CONTENT_HEIGHT = 628;

// ---- settings (page 4) -----------------------------------------------------------------

void settings_page(Pass& pass);

// The settings column: cards min(W - 284, 680) wide from x 252.
int32_t settings_card_width(int32_t window_width);

// The height of the page's content for the current state and card width; the page scrolls by
// at most this minus the window's height.
int32_t settings_content_height(Pass& pass, int32_t card_width);

// The sync card at (x, y) w wide: measured (draw false: nothing drawn or recorded) or drawn.
// The height is the same either way and does not depend on x and y.
int32_t sync_card(Pass& pass, int32_t x, int32_t y, int32_t w, bool draw);

// The heights of the three agent sections' cards, from the lists the broker and the desktop
// program wrote.
int32_t agents_card_height(ui::Ui const& ui);
int32_t grants_card_height(ui::Ui const& ui);
int32_t reporting_card_height(ui::Ui const& ui);

// The rows of the three agent sections' cards; the page draws each card and its caption, with
// the card's top at t (the window's y: the content's y minus the scroll).
void agents_card(Pass& pass, int32_t t, int32_t w);
void grants_card(Pass& pass, int32_t t, int32_t w);
void reporting_card(Pass& pass, int32_t t, int32_t w);

// How long a grant has left, worked out from its end (Unix seconds, 0 = until revoked) and
// the time now: "Until you revoke it", "Ended", or "n minutes/hours/days left", rounded up.
FixedText<48> grant_time_left(uint64_t until, uint64_t now_ms);

// ---- agent activity (page 5) ---------------------------------------------------------------

void activity_page(Pass& pass);

// The open row's detail at (x, y) w wide: measured (draw false: nothing drawn or recorded) or
// drawn; the height is the same either way. Rows at or beyond 20 are never given.
int32_t activity_detail(Pass& pass, std::size_t row, int32_t x, int32_t y, int32_t w, bool draw);

}  // namespace kelvane::view
