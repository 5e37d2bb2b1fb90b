// What the cards before the vault is open share: the card itself, its mark and product name,
// and a labelled editable field as wide as the card's content.
#pragma once
#include <string_view>

#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view::pre_unlock {

// A pre-unlock card of a cap and height, placed as every card is, and its content column: x0 is
// 32 in from the card's left edge and c is the card's width less 64.
struct Card {
  Rect rect;
  int32_t x0;
  int32_t c;
};

// The card's width and content column for a cap, before its height is known.
Card measure(Pass const& pass, int32_t cap);
// Places the card at its height and draws it (surface, border).
Card draw(Pass& pass, int32_t cap, int32_t height);
// The mark at (card x + 32, card y + 32) and "Kelvane" beside it.
void draw_mark_and_name(Pass& pass, Card const& card);
// The label 20 above a 40-high field of the content's width at (x0, field_y).
void labelled_field(Pass& pass, Card const& card, int32_t field_y, std::string_view label, ui::FieldId id,
                    bool concealed);
// A small note (style 0) centred in the content, at least 16 in from its left edge, cut to the
// card's width less 96.
void centred_note(Pass& pass, Card const& card, int32_t y, std::string_view text);

}  // namespace kelvane::view::pre_unlock
