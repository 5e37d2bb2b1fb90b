// Inside the item editor: what its sections share while one pass lays out the scrolled content
// (the sheet, the content column, the top of the content and the places of the focusable
// fields), and the sections in the other file.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "kelvane/core/item.hpp"
#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view::editor {

// Where a focusable field lies, relative to the content's top; kept only during the pass.
struct FieldPlace {
  ui::FieldId id;
  uint8_t index;
  int32_t top;
  int32_t bottom;
};
inline constexpr std::size_t MAX_PLACES = 32;

struct Content {
  Pass& pass;
  item::Item const& item;
  int32_t x;   // the sheet
  int32_t w;
  int32_t x0;  // the content column
  int32_t c;
  int32_t oy;  // the content's top, scrolled
  std::array<FieldPlace, MAX_PLACES> places{};
  std::size_t place_count = 0;

  void place(ui::FieldId id, uint8_t index, int32_t top, int32_t bottom);
  void place(ui::FieldId id, uint8_t index, Rect r) { place(id, index, r.y, r.y + r.h); }
  // A label in style 0 at (x0, y).
  void label(int32_t y, std::string_view text);
  // A hint wrapped to the column at (x0, y); its height.
  int32_t hint(int32_t y, std::string_view text);
  // An editable field 40 high at (x0, y), as wide as the column unless told, placed.
  Rect field(int32_t y, ui::FieldId id, uint8_t index, std::string_view placeholder, bool concealed = false,
             bool monospace = false, int32_t width = 0);
  // The multi-line note box (field 11) at (x0, y), placed.
  void note(int32_t y, int32_t height);
  // The pointer is over the part of r inside the scroll area, and hover shows.
  bool hovered(Rect r) const;
};

// "More details", the extra fields with their value types, and the suggestions with "Add field";
// the y where the next section starts.
int32_t extra_fields(Content& k, int32_t y);
// The AI-agent settings of sign-ins and API keys; the y where the section ends.
int32_t agents(Content& k, int32_t y);

}  // namespace kelvane::view::editor
