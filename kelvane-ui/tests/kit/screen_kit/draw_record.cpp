#include "screen_kit/draw_record.hpp"

#include <algorithm>
#include <cstdio>

#include "kelvane/raster/text.hpp"

namespace kelvane::view::testing {

namespace {

DrawRecord& self(void* context) { return *static_cast<DrawRecord*>(context); }

std::string rect_text(raster::Rect r) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "(%d,%d %dx%d)", r.x, r.y, r.w, r.h);
  return buffer;
}

char const* kind_name(ShapeKind kind) {
  switch (kind) {
    case ShapeKind::Clear: return "clear";
    case ShapeKind::Fill: return "fill";
    case ShapeKind::Outline: return "outline";
    case ShapeKind::Ring: return "ring";
    case ShapeKind::PushClip: return "push-clip";
    case ShapeKind::PopClip: return "pop-clip";
  }
  return "?";
}

}  // namespace

DrawLog DrawRecord::log() {
  return DrawLog{
      [](void* c, int) {
        DrawRecord& r = self(c);
        ++r.passes;
        r.shapes.clear();
        r.texts.clear();
        r.next_seq = 0;
      },
      [](void* c, DrawnShape const& s) {
        DrawRecord& r = self(c);
        r.shapes.push_back(RecordedShape{r.next_seq++, s.kind, s.rect, s.radius, s.line_width, s.colour, s.colour_rest,
                                         s.per_mille, s.alpha, s.clip});
      },
      [](void* c, DrawnText const& t) {
        DrawRecord& r = self(c);
        r.texts.push_back(RecordedText{r.next_seq++, t.x, t.y, t.style, t.colour, t.per_character, std::string(t.text),
                                       t.max_width, t.width, t.clip});
      },
      this};
}

void DrawRecord::clear() {
  shapes.clear();
  texts.clear();
  passes = 0;
  next_seq = 0;
}

RecordedText const* DrawRecord::text(std::string_view wanted) const {
  auto found = std::find_if(texts.begin(), texts.end(), [&](RecordedText const& t) { return t.text == wanted; });
  return found == texts.end() ? nullptr : &*found;
}

std::vector<RecordedText const*> DrawRecord::texts_containing(std::string_view part) const {
  std::vector<RecordedText const*> out;
  for (auto const& t : texts)
    if (t.text.find(part) != std::string::npos) out.push_back(&t);
  return out;
}

std::vector<RecordedShape const*> DrawRecord::fills(uint32_t colour) const {
  std::vector<RecordedShape const*> out;
  for (auto const& s : shapes)
    if (s.kind == ShapeKind::Fill && s.colour == colour) out.push_back(&s);
  return out;
}

RecordedShape const* DrawRecord::fill_at(raster::Rect r) const {
  auto found = std::find_if(shapes.begin(), shapes.end(),
                            [&](RecordedShape const& s) { return s.kind == ShapeKind::Fill && s.rect == r; });
  return found == shapes.end() ? nullptr : &*found;
}

std::string DrawRecord::dump() const {
  std::vector<std::pair<int, std::string>> lines;
  char buffer[160];
  for (auto const& s : shapes) {
    std::snprintf(buffer, sizeof buffer, "%s %s r%d lw%d #%06X a%u", kind_name(s.kind), rect_text(s.rect).c_str(),
                  s.radius, s.line_width, s.colour, unsigned{s.alpha});
    lines.emplace_back(s.seq, buffer);
  }
  for (auto const& t : texts) {
    std::snprintf(buffer, sizeof buffer, "text (%d,%d) style %u #%06X%s max %d width %d: ", t.x, t.y,
                  unsigned{t.style}, t.colour, t.per_character ? " per-char" : "", t.max_width, t.width);
    lines.emplace_back(t.seq, buffer + t.text);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto const& [seq, line] : lines) out += line + "\n";
  return out;
}

namespace {

// A clip entry (device pixels) in logical units.
raster::Rect logical(raster::ClipEntry c, int32_t scale) {
  return raster::Rect{c.x0 * 4 / scale, c.y0 * 4 / scale, (c.x1 - c.x0) * 4 / scale, (c.y1 - c.y0) * 4 / scale};
}

// The glyphs' band of a text: its width, and its line box less 3 above and below.
raster::Rect ink(RecordedText const& t) {
  return raster::Rect{t.x, t.y + 3, t.width, raster::style_line_box(t.style) - 6};
}

}  // namespace

std::string texts_over_each_other(DrawRecord const& record, int32_t scale) {
  using raster::Rect;
  std::string out;
  auto const& texts = record.texts;
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      RecordedText const &a = texts[i], &b = texts[j];
      Rect const o = Rect::intersect(Rect::intersect(Rect::intersect(ink(a), ink(b)), logical(a.clip, scale)),
                                     logical(b.clip, scale));
      if (o.w <= 1 || o.h <= 0) continue;
      bool const hidden = std::ranges::any_of(record.shapes, [&](RecordedShape const& s) {
        return s.kind == ShapeKind::Fill && s.alpha == 255 && s.seq > a.seq && s.seq < b.seq &&
               Rect::intersect(s.rect, o) == o;
      });
      if (!hidden) out += "\"" + a.text + "\" under \"" + b.text + "\"\n";
    }
  return out;
}

}  // namespace kelvane::view::testing
