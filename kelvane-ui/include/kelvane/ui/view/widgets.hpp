// The widget kit every screen draws with: buttons, the settings toggle row and its switch, the
// password strength meter, the item monogram tile, relative times, word-wrapped text, two-step
// code texts, the colouring of revealed secrets, and the one-line editable field. None keeps
// state between frames; clickable widgets record their region through the pass.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "kelvane/core/otp.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view {

// Unavailable is a control that cannot take the press now: greyed out as a switch that is, with
// no hover veil; its region stays so that a press can still be told why nothing happens.
enum class ButtonStyle : uint8_t { Primary = 0, Secondary = 1, Danger = 2, Link = 3, Unavailable = 4 };

// The tile colours of item monograms, the same in both appearances.
inline constexpr std::array<uint32_t, 8> MONOGRAM_COLOURS = {0x2F5BEA, 0x1E8E4E, 0xB26B00, 0x8E44AD,
                                                             0xC62828, 0x00838F, 0x5D4037, 0x3949AB};
inline constexpr uint32_t MONOGRAM_LETTER = 0xFFFFFF;

// At most this many bullets stand for a concealed text, whatever its length.
inline constexpr std::size_t MAX_BULLETS = 64;

// Draws the button (fill, outline, hover veil, label in style 2 centred and cut 8 units inside
// each edge) and records its region with the action.
void button(Pass& pass, Rect rect, std::string_view label, ButtonStyle style, Action action);

// The hover veil, title and subtitle of a settings row; the caller draws the switch and records
// the row's region. With the card the row belongs to, the veil takes the card's shape, so it
// rounds only the corners the row shares with the card.
void toggle_row(Pass& pass, uint32_t title_colour, uint32_t subtitle_colour, Rect rect, std::string_view title,
                std::string_view subtitle);
void toggle_row(Pass& pass, uint32_t title_colour, uint32_t subtitle_colour, Rect rect, std::string_view title,
                std::string_view subtitle, Rect card);
// The hover veil of a row of a rounded card (radius 16): the card's shape, 1 inside its edge,
// cut to the row shrunk by 1.
void row_veil(Pen& pen, Rect row, Rect card, uint32_t colour, uint8_t alpha);

// A 40 x 24 switch at (x, y), on or off; greyed out when it cannot be changed. (The name
// `switch` is taken by the language.)
void toggle_switch(Pen& pen, Palette const& palette, int32_t x, int32_t y, bool on, bool enabled = true);

// Four bars, lit by the strength level 0..4 in danger, warning or success.
void strength_meter(Pen& pen, Palette const& palette, int32_t x, int32_t y, int32_t width, uint8_t level);
// The word for a strength level: "Too weak", "Weak", "Fair", "Good", "Strong" (4 and above).
std::string_view strength_word(uint8_t level);

// The letter of a title: its first alphanumeric character, a-z as A-Z; '?' when there is none.
char32_t monogram_letter(std::string_view title);
// The tile colour of a title: a hash of its bytes with A-Z folded, so case does not change it.
uint32_t monogram_colour(std::string_view title);
// A size x size tile in the title's colour with its letter in white.
void monogram(Pen& pen, int32_t x, int32_t y, int32_t size, std::string_view title);

// "just now", "5 minutes ago", "yesterday", "3 days ago", or after two weeks the date of
// `then` as MM/DD/YYYY. Both in Unix seconds; a time in the future is "just now".
FixedText<32> relative_time(int64_t then, int64_t now);

// Text wrapped at spaces to max_width, paragraph by paragraph at each LF, one line box per line;
// a word wider than the width is not broken but cut with an ellipsis. Returns the height used;
// with draw false it only measures.
int32_t wrapped_text(Pen& pen, int32_t x, int32_t y, int32_t max_width, uint8_t style, uint32_t colour,
                     std::string_view text, bool draw);

// The part of a scrolled view that shows lines whole: a line is drawn only where all of its line
// box lies between top and bottom, so the view's edge (and the line drawn there to say it goes
// on) never runs through one. The default shows every line.
struct LineBand {
  int32_t top = INT32_MIN;
  int32_t bottom = INT32_MAX;
  bool holds(int32_t y, int32_t height) const { return y >= top && int64_t{y} + height <= bottom; }
};
// The same text drawing only the lines the band holds whole; returns the height of all of them.
int32_t wrapped_text(Pen& pen, int32_t x, int32_t y, int32_t max_width, uint8_t style, uint32_t colour,
                     std::string_view text, LineBand shown);

// The item's current two-step code in two groups (the first digits / 2 digits, then the rest)
// with a gap of 9 units, 13 in style 9. Returns the width including the gap; 0 when no code can
// be computed. The code text is wiped after drawing.
int32_t code_text(Pen& pen, int32_t x, int32_t y, uint8_t style, uint32_t colour, otp::OtpParams const& params,
                  int64_t now_ms);

// The colour of each character of a revealed secret: letters in text, digits in accent, every
// other character in warning. Its state is the palette, which must outlive the drawing.
raster::CharColour reveal_colour(Palette const& palette);

// What a concealed text shows: one bullet per character, at most 64.
FixedText<MAX_BULLETS * 3> bullets_for(std::string_view text);

// The one-line editable field: box, outline by focus and hover, the text (bullets when
// concealed, at most 64; monospace with the reveal colouring), the placeholder when empty, the
// whole-text selection, the blinking caret after the last character; records a Focus region
// and a text-field context-menu target. Callers give a rectangle 40 units high.
void text_field(Pass& pass, Rect rect, ui::FieldId id, uint8_t index, std::string_view placeholder, bool concealed,
                bool monospace);

}  // namespace kelvane::view
