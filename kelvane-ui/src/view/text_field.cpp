// The one-line editable field. It owns no text: the text is the state's, reached by field id.
// Typing always adds at the end, so the caret stands after the last character and a text wider
// than the box is shifted left to keep its end in view.
#include <algorithm>

#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr uint8_t FIELD_STYLE = 3;
constexpr uint8_t MONO_STYLE = 7;
constexpr int32_t FIELD_LINE = 24;
constexpr std::string_view BULLET = "\u2022";

bool same_field(ui::FieldId a, uint8_t a_index, ui::FieldId b, uint8_t b_index) {
  return a == b && (!ui::is_extra_field(a) || a_index == b_index);
}

}  // namespace

FixedText<MAX_BULLETS * 3> bullets_for(std::string_view text) {
  auto const chars = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
  FixedText<MAX_BULLETS * 3> out;
  for (std::size_t i = 0; i < std::min(chars, MAX_BULLETS); ++i) out.push_str(BULLET);
  return out;
}

void text_field(Pass& pass, Rect rect, ui::FieldId id, uint8_t index, std::string_view placeholder, bool concealed,
                bool monospace) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Pen& pen = pass.pen;
  bool const focused = same_field(ui.focus_field, ui.focus_index, id, index);

  pen.fill(rect, 6, p.surface);
  if (focused) pen.outline(rect, 6, 2, p.focus);
  else pen.outline(rect, 6, 1, pass.hovered(rect) ? p.text_secondary : p.border);

  std::string_view const t = ui.field_text(id, index);
  int32_t const text_y = rect.y + (rect.h - FIELD_LINE) / 2;
  int32_t const room = rect.w - 24;
  pen.push_clip(Rect::inset(rect, 2));

  FixedText<MAX_BULLETS * 3> const bullets = concealed ? bullets_for(t) : FixedText<MAX_BULLETS * 3>{};
  std::string_view const shown = concealed ? bullets.as_str() : t;
  uint8_t const style = monospace && !concealed ? MONO_STYLE : FIELD_STYLE;
  int32_t tw = t.empty() ? 0 : pen.text_width(style, shown);
  int32_t const text_x = rect.x + 12 + std::min(0, room - tw);

  if (focused && !t.empty() && same_field(ui.select_all_field, ui.select_all_index, id, index))
    pen.fill(Rect{text_x, text_y, tw, FIELD_LINE}, 0, p.accent, 70);

  if (t.empty()) {
    pen.text(rect.x + 12, text_y, FIELD_STYLE, p.text_secondary, placeholder, room);
    tw = 0;
  } else if (concealed) {
    pen.text(text_x, text_y, FIELD_STYLE, p.text, shown);
  } else if (monospace) {
    pen.text_run(text_x, text_y, MONO_STYLE, shown, raster::TEXT_NO_LIMIT, reveal_colour(p));
  } else {
    pen.text(text_x, text_y, FIELD_STYLE, p.text, shown);
  }

  // The caret blinks: shown for the even half-seconds.
  if (focused && (static_cast<int64_t>(ui.now_ms) / 500) % 2 == 0)
    pen.fill(Rect{rect.x + 13 + std::min(tw, room), rect.y + 10, 2, rect.h - 20}, 0, p.focus);
  pen.pop_clip();

  pass.regions.region(rect, Action::with_field(ActionKind::Focus, id, index));
  pass.regions.menu_target(rect, Action::with_field(ActionKind::MenuTextField, id, index));
}

}  // namespace kelvane::view
