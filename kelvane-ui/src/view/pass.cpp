// The drawing context: the Pen reports each call to the test log when there is one, the
// Recorder keeps the per-pass regions within their caps and the region clip.
#include "kelvane/ui/view/pass.hpp"

#include <algorithm>

#include "kelvane/raster/text.hpp"
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::view {

namespace {

DrawnShape shape_of(ShapeKind kind, Rect r, raster::ClipEntry clip) {
  return DrawnShape{kind, r, 0, 0, 0, 0, 0, 255, clip};
}

void report_fill(DrawLog const* log, raster::ClipEntry clip, Rect r, int32_t radius, uint32_t colour, uint8_t alpha) {
  if (log == nullptr) return;
  DrawnShape shape = shape_of(ShapeKind::Fill, r, clip);
  shape.radius = radius;
  shape.colour = colour;
  shape.alpha = alpha;
  log->shape(log->context, shape);
}

}  // namespace

void Pen::clear(uint32_t colour) {
  canvas.clear(colour);
  if (log == nullptr) return;
  DrawnShape shape = shape_of(ShapeKind::Clear, Rect{}, canvas.current_clip());
  shape.colour = colour;
  log->shape(log->context, shape);
}

void Pen::fill(Rect r, int32_t radius, uint32_t colour, uint8_t alpha) {
  canvas.fill_round_rect_alpha(r, radius, colour, alpha);
  report_fill(log, canvas.current_clip(), r, radius, colour, alpha);
}

void Pen::veil_with_card(Rect r, uint32_t colour, uint8_t alpha, Rect card, int32_t card_radius, uint32_t card_colour) {
  canvas.veil_with_card(r, colour, alpha, card, card_radius, card_colour);
  report_fill(log, canvas.current_clip(), r, 0, colour, alpha);
  report_fill(log, canvas.current_clip(), card, card_radius, card_colour, 255);
}

void Pen::outline(Rect r, int32_t radius, int32_t line_width, uint32_t colour) {
  canvas.stroke_round_rect(r, radius, line_width, colour);
  if (log == nullptr) return;
  DrawnShape shape = shape_of(ShapeKind::Outline, r, canvas.current_clip());
  shape.radius = radius;
  shape.line_width = line_width;
  shape.colour = colour;
  log->shape(log->context, shape);
}

void Pen::ring(int32_t cx, int32_t cy, int32_t radius, int32_t thickness, uint32_t per_mille, uint32_t colour_done,
               uint32_t colour_rest) {
  canvas.ring(cx, cy, radius, thickness, per_mille, colour_done, colour_rest);
  if (log == nullptr) return;
  DrawnShape shape = shape_of(ShapeKind::Ring, Rect{cx - radius, cy - radius, 2 * radius, 2 * radius},
                              canvas.current_clip());
  shape.radius = radius;
  shape.line_width = thickness;
  shape.colour = colour_done;
  shape.colour_rest = colour_rest;
  shape.per_mille = per_mille;
  log->shape(log->context, shape);
}

void Pen::push_clip(Rect r) {
  canvas.push_clip(r);
  if (log != nullptr) log->shape(log->context, shape_of(ShapeKind::PushClip, r, canvas.current_clip()));
}

void Pen::pop_clip() {
  canvas.pop_clip();
  if (log != nullptr) log->shape(log->context, shape_of(ShapeKind::PopClip, Rect{}, canvas.current_clip()));
}

int32_t Pen::text(int32_t x, int32_t y, uint8_t style, uint32_t colour, std::string_view text, int32_t max_width) {
  int32_t const width = canvas.text_clipped(x, y, style, colour, text, max_width);
  if (log != nullptr && !text.empty())
    log->text(log->context, DrawnText{x, y, style, colour, false, text, max_width, width, canvas.current_clip()});
  return width;
}

int32_t Pen::text_run(int32_t x, int32_t y, uint8_t style, std::string_view text, int32_t max_width,
                      raster::CharColour colour) {
  int32_t const width = canvas.draw_text_run(x, y, style, text, max_width, colour);
  if (log != nullptr && !text.empty())
    log->text(log->context,
              DrawnText{x, y, style, colour.of(U'a'), true, text, max_width, width, canvas.current_clip()});
  return width;
}

int64_t Pen::advance(uint8_t style, std::string_view text) const {
  auto const face = raster::face_for_style(canvas.font(), style, canvas.scale());
  return face ? raster::text_advance(*face, text) : 0;
}

Rect Recorder::clipped(Rect r) const { return ui::clipped_region(ui_, r); }

bool Recorder::region(Rect r, Action action) { return ui::record_hit(ui_, r, action); }

bool Recorder::menu_target(Rect r, Action action) { return ui::record_menu_target(ui_, r, action); }

void Recorder::clip_to(Rect r) {
  ui_.hit_clip_on = 1;
  ui_.hit_clip = r;
}

void Recorder::unclip() { ui_.hit_clip_on = 0; }

Recorder::Saved Recorder::save() const { return {ui_.hit_clip_on, ui_.hit_clip}; }

void Recorder::restore(Saved saved) {
  ui_.hit_clip_on = saved.on;
  ui_.hit_clip = saved.clip;
}

void Recorder::drop_menu_targets() { ui_.menu_target_count = 0; }

void Recorder::drop_selectable_area() { ui_.sel_area = Rect{}; }

void Recorder::start_text_runs() { ui_.text_run_count = 0; }

void Recorder::own_note_selection(IdView item, std::string_view note) {
  if (!std::equal(item.begin(), item.end(), ui_.sel_item_id.begin())) {
    std::copy(item.begin(), item.end(), ui_.sel_item_id.begin());
    ui_.text_selected = false;
    ui_.sel_start = 0;
    ui_.sel_end = 0;
  }
  ui_.sel_start = select::clamp_pos(note, static_cast<std::size_t>(std::min<uint64_t>(ui_.sel_start, note.size())));
  ui_.sel_end = select::clamp_pos(note, static_cast<std::size_t>(std::min<uint64_t>(ui_.sel_end, note.size())));
}

void Recorder::selectable_area(Rect r) { ui_.sel_area = r; }

void note_line(Pass& pass, uint32_t text_colour, std::string_view note, std::size_t start, std::size_t end, int32_t x,
               int32_t y, bool code) {
  select::draw_run(pass.regions.ui_, pass.pen.canvas, text_colour, pass.palette.accent, note, start, end, x, y, code);
}

void note_box(Pass& pass, Rect rect) {
  Palette const& p = pass.palette;
  edit::draw_note_box(pass.regions.ui_, pass.pen.canvas, edit::NoteBoxColours{p.surface, p.border, p.focus, p.accent, p.text},
                      rect);
}

bool Pass::pointer_in(Rect r) const {
  int64_t const px = ui.pointer_x, py = ui.pointer_y;
  return px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h;
}

}  // namespace kelvane::view
