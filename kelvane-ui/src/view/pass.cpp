// The drawing context: the Pen reports each call to the test log when there is one, the
// Recorder keeps the per-pass regions within their caps and the region clip.
#include "kelvane/ui/view/pass.hpp"

#include <algorithm>

#include "kelvane/core/text.hpp"
#include "kelvane/raster/text.hpp"
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::view {

namespace {

DrawnShape shape_of(ShapeKind kind, Rect r, raster::ClipEntry clip) {
  return DrawnShape{kind, r, 0, 0, 0, 0, 0, 255, clip};
}

void add_rect(FrameDigest& digest, Rect r) {
  for (int32_t n : {r.x, r.y, r.w, r.h}) digest.add_number(n);
}

void add_clip(FrameDigest& digest, raster::ClipEntry clip) {
  for (int32_t n : {clip.x0, clip.y0, clip.x1, clip.y1}) digest.add_number(n);
}

// Marks of the calls that are not shapes, whose marks are their kinds.
constexpr uint8_t TEXT_MARK = 0xA0;
constexpr uint8_t RUN_MARK = 0xA1;
constexpr uint8_t NOTE_LINE_MARK = 0xA2;

// The colour of every character as the raster reads them (a byte that starts no character is
// one replacement character).
void add_char_colours(FrameDigest& digest, std::string_view text, raster::CharColour colour) {
  for (std::size_t at = 0; at < text.size();) {
    auto const decoded = kelvane::text::decode_utf8(text, at);
    digest.add_number(colour.of(decoded ? decoded->first : char32_t{0xFFFD}));
    at += decoded ? decoded->second : 1;
  }
}

// The clip's box in logical units, rounded outward (a clip lies within the canvas, never below 0).
Rect logical_clip(raster::ClipEntry clip, int32_t scale) {
  int64_t const s = std::max(scale, 1);
  auto down = [&](int32_t v) { return static_cast<int32_t>(int64_t{v} * 4 / s); };
  auto up = [&](int32_t v) { return static_cast<int32_t>((int64_t{v} * 4 + s - 1) / s); };
  return Rect{down(clip.x0), down(clip.y0), up(clip.x1) - down(clip.x0), up(clip.y1) - down(clip.y0)};
}

}  // namespace

void TextBoxes::add(Rect box) {
  if (box.w <= 0 || box.h <= 0) return;
  if (count < boxes.size()) {
    boxes[count++] = box;
    return;
  }
  Rect& last = boxes[boxes.size() - 1];
  int32_t const x0 = std::min(last.x, box.x), y0 = std::min(last.y, box.y);
  int32_t const x1 = std::max(last.x + last.w, box.x + box.w), y1 = std::max(last.y + last.h, box.y + box.h);
  last = Rect{x0, y0, x1 - x0, y1 - y0};
}

void Pen::note_text(int32_t x, int32_t y, uint8_t style, int32_t width) const {
  if (texts == nullptr || width <= 0) return;
  Rect const box{x, y, width, raster::style_line_box(style)};
  texts->add(Rect::intersect(box, logical_clip(canvas.current_clip(), canvas.scale())));
}

// Every field, one by one: the records have padding, whose bytes are not the drawing's.
void Pen::report(DrawnShape const& shape) const {
  if (digest != nullptr) {
    digest->add_number(static_cast<uint8_t>(shape.kind));
    add_rect(*digest, shape.rect);
    for (uint32_t n : {static_cast<uint32_t>(shape.radius), static_cast<uint32_t>(shape.line_width), shape.colour,
                       shape.colour_rest, shape.per_mille, uint32_t{shape.alpha}})
      digest->add_number(n);
    add_clip(*digest, shape.clip);
  }
  if (log != nullptr) log->shape(log->context, shape);
}

void Pen::report(DrawnText const& text) const {
  if (digest != nullptr) {
    // Each call begins with its own mark, so no run of calls reads as another. Text coloured
    // character by character adds each character's colour itself (text_run).
    digest->add_number(text.per_character ? RUN_MARK : TEXT_MARK);
    for (int32_t n : {text.x, text.y, text.max_width, text.width}) digest->add_number(n);
    digest->add_number(text.style);
    digest->add_number(text.colour);
    add_clip(*digest, text.clip);
    digest->add_number(text.text.size());
    digest->add(text.text.data(), text.text.size());
  }
  if (log != nullptr) log->text(log->context, text);
}

void Pen::clear(uint32_t colour) {
  if (!dry) canvas.clear(colour);
  if (!watched()) return;
  DrawnShape shape = shape_of(ShapeKind::Clear, Rect{}, canvas.current_clip());
  shape.colour = colour;
  report(shape);
}

void Pen::fill(Rect r, int32_t radius, uint32_t colour, uint8_t alpha) {
  if (!dry) canvas.fill_round_rect_alpha(r, radius, colour, alpha);
  if (!watched()) return;
  DrawnShape shape = shape_of(ShapeKind::Fill, r, canvas.current_clip());
  shape.radius = radius;
  shape.colour = colour;
  shape.alpha = alpha;
  report(shape);
}

void Pen::veil_with_card(Rect r, uint32_t colour, uint8_t alpha, Rect card, int32_t card_radius, uint32_t card_colour) {
  if (!dry) canvas.veil_with_card(r, colour, alpha, card, card_radius, card_colour);
  if (!watched()) return;
  DrawnShape veil = shape_of(ShapeKind::Fill, r, canvas.current_clip());
  veil.colour = colour;
  veil.alpha = alpha;
  report(veil);
  DrawnShape shape = shape_of(ShapeKind::Fill, card, canvas.current_clip());
  shape.radius = card_radius;
  shape.colour = card_colour;
  report(shape);
}

void Pen::outline(Rect r, int32_t radius, int32_t line_width, uint32_t colour) {
  if (!dry) canvas.stroke_round_rect(r, radius, line_width, colour);
  if (!watched()) return;
  DrawnShape shape = shape_of(ShapeKind::Outline, r, canvas.current_clip());
  shape.radius = radius;
  shape.line_width = line_width;
  shape.colour = colour;
  report(shape);
}

void Pen::ring(int32_t cx, int32_t cy, int32_t radius, int32_t thickness, uint32_t per_mille, uint32_t colour_done,
               uint32_t colour_rest) {
  if (!dry) canvas.ring(cx, cy, radius, thickness, per_mille, colour_done, colour_rest);
  if (!watched()) return;
  DrawnShape shape = shape_of(ShapeKind::Ring, Rect{cx - radius, cy - radius, 2 * radius, 2 * radius},
                              canvas.current_clip());
  shape.radius = radius;
  shape.line_width = thickness;
  shape.colour = colour_done;
  shape.colour_rest = colour_rest;
  shape.per_mille = per_mille;
  report(shape);
}

// The clip is the canvas's state, not its pixels: a dry pen keeps it too, as later calls read it.
void Pen::push_clip(Rect r) {
  canvas.push_clip(r);
  if (watched()) report(shape_of(ShapeKind::PushClip, r, canvas.current_clip()));
}

void Pen::pop_clip() {
  canvas.pop_clip();
  if (watched()) report(shape_of(ShapeKind::PopClip, Rect{}, canvas.current_clip()));
}

int32_t Pen::text(int32_t x, int32_t y, uint8_t style, uint32_t colour, std::string_view text, int32_t max_width) {
  int32_t const width =
      dry ? canvas.text_run_width(style, text, max_width) : canvas.text_clipped(x, y, style, colour, text, max_width);
  note_text(x, y, style, width);
  if (watched() && !text.empty())
    report(DrawnText{x, y, style, colour, false, text, max_width, width, canvas.current_clip()});
  return width;
}

int32_t Pen::text_run(int32_t x, int32_t y, uint8_t style, std::string_view text, int32_t max_width,
                      raster::CharColour colour) {
  int32_t const width =
      dry ? canvas.text_run_width(style, text, max_width) : canvas.draw_text_run(x, y, style, text, max_width, colour);
  note_text(x, y, style, width);
  if (!watched() || text.empty()) return width;
  report(DrawnText{x, y, style, colour.of(U'a'), true, text, max_width, width, canvas.current_clip()});
  if (digest != nullptr) add_char_colours(*digest, text, colour);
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

// A line of the note's view: its pixels follow from the line's text, place, colours and clip,
// and the note's selection, which is all the digest takes of it.
void note_line(Pass& pass, uint32_t text_colour, std::string_view note, std::size_t start, std::size_t end, int32_t x,
               int32_t y, bool code) {
  Pen const& pen = pass.pen;
  if (pen.digest != nullptr) {
    // The line's own bytes and where the selection falls, as draw_run reads them.
    FrameDigest& digest = *pen.digest;
    ui::Ui const& ui = pass.regions.ui_;
    std::size_t const from = select::clamp_pos(note, start);
    std::size_t const to = std::max(from, select::clamp_pos(note, end));
    digest.add_number(NOTE_LINE_MARK);
    for (uint64_t n : {uint64_t{text_colour}, uint64_t{pass.palette.accent}, uint64_t{from}, uint64_t{to},
                       uint64_t{select::clamp_pos(note, ui.sel_start)}, uint64_t{select::clamp_pos(note, ui.sel_end)}})
      digest.add_number(n);
    for (int32_t n : {x, y, int32_t{code}}) digest.add_number(n);
    add_clip(digest, pen.canvas.current_clip());
    digest.add(note.data() + from, to - from);
  }
  if (pen.dry)
    select::record_run(pass.regions.ui_, pen.canvas, note, start, end, x, y, code);
  else
    select::draw_run(pass.regions.ui_, pen.canvas, text_colour, pass.palette.accent, note, start, end, x, y, code);
}

// The note box draws on the canvas itself, with a blinking caret, where the digest does not
// follow: a pass that shows it is always drawn, and a dry one leaves it (and what it records) to
// that drawing.
void note_box(Pass& pass, Rect rect) {
  if (pass.pen.digest != nullptr) pass.pen.digest->give_up();
  if (pass.pen.dry) return;
  Palette const& p = pass.palette;
  edit::draw_note_box(pass.regions.ui_, pass.pen.canvas, edit::NoteBoxColours{p.surface, p.border, p.focus, p.accent, p.text},
                      rect);
}

bool Pass::pointer_in(Rect r) const {
  int64_t const px = ui.pointer_x, py = ui.pointer_y;
  return px >= r.x && px < int64_t{r.x} + r.w && py >= r.y && py < int64_t{r.y} + r.h;
}

}  // namespace kelvane::view
