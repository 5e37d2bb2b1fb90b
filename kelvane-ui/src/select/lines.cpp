// Measuring characters and texts, breaking a text into visual lines within a width, and
// drawing one selectable line of the note view.
#include "kelvane/core/text.hpp"
#include "kelvane/raster/text.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::select {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes as the canvas reads: a byte that starts no well-formed character is one character
// of its own that no face has.
std::pair<char32_t, std::size_t> read_char(std::string_view text, std::size_t at) {
  if (auto decoded = text::decode_utf8(text, at)) return *decoded;
  return {REPLACEMENT, 1};
}

}  // namespace

// ---- measuring ---------------------------------------------------------------------------

Measure Measure::of(raster::FontTable const& font, int32_t scale, uint8_t style) {
  return Measure{raster::face_for_style(font, style, scale), scale};
}

int64_t Measure::advance(char32_t c) const {
  if (!face) return 0;
  auto glyph = raster::map_glyph(*face, c);
  return glyph ? int64_t{glyph->advance} : 0;
}

int32_t Measure::width(std::string_view text) const {
  int64_t sum = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = read_char(text, at);
    sum += advance(c);
    at += length;
  }
  return raster::advance_to_logical(sum, scale);
}

// ---- breaking ----------------------------------------------------------------------------

LineBreak next_line_break(Measure const& measure, std::string_view text, std::size_t start, std::size_t end,
                          int32_t max_width) {
  end = std::min(end, text.size());
  start = std::min(start, end);
  std::size_t hard_end = text.find('\n', start);
  bool const has_lf = hard_end != std::string_view::npos && hard_end < end;
  if (!has_lf) hard_end = end;
  if (hard_end == start) return start == end ? LineBreak{start, end} : LineBreak{start, start + 1};

  int64_t sum = 0;
  std::optional<std::size_t> last_space;
  for (std::size_t at = start; at < hard_end;) {
    auto [c, length] = read_char(text, at);
    sum += measure.char_width(c);
    bool const first = at == start;
    // A space that itself runs past the width still ends the line there, so the next line
    // does not begin with it.
    if (!first && c == U' ') last_space = at;
    if (!first && sum > max_width) {
      if (last_space) return {*last_space, *last_space + 1};
      return {at, at};  // no space to break at: the word breaks here
    }
    at += length;
  }
  if (!has_lf) return {end, end};
  std::size_t line_end = hard_end;
  if (line_end > start && text[line_end - 1] == '\r') --line_end;
  return {line_end, hard_end + 1};
}

LineBreak next_line_break(raster::Canvas const& canvas, std::string_view text, std::size_t start, std::size_t end,
                          int32_t max_width, uint8_t style) {
  return next_line_break(Measure::of(canvas, style), text, start, end, max_width);
}

// ---- drawing a line ----------------------------------------------------------------------

void draw_run(ui::Ui& ui, raster::Canvas& canvas, uint32_t text_colour, uint32_t selection_colour,
              std::string_view text, std::size_t start, std::size_t end, int32_t x, int32_t y, bool code) {
  uint8_t const style = code ? CODE_STYLE : PLAIN_STYLE;
  int32_t const line_height = code ? CODE_LINE_HEIGHT : PLAIN_LINE_HEIGHT;
  start = clamp_pos(text, start);
  end = std::max(start, clamp_pos(text, end));

  std::size_t const a = clamp_pos(text, ui.sel_start);
  std::size_t const b = clamp_pos(text, ui.sel_end);
  std::size_t const lo = std::min(a, b);
  std::size_t const hi = std::max(a, b);
  if (lo != hi && hi > start && lo <= end) {
    int32_t const x0 = x + canvas.text_width(style, text.substr(start, std::max(lo, start) - start));
    int32_t x1 = x + canvas.text_width(style, text.substr(start, std::min(end, hi) - start));
    if (hi > end) x1 += RUN_ON_HIGHLIGHT;
    if (x0 < x1) canvas.fill_round_rect_alpha({x0, y, x1 - x0, line_height}, 0, selection_colour, SELECTION_ALPHA);
  }
  canvas.text(x, y, style, text_colour, text.substr(start, end - start));
  record_run(ui, canvas, text, start, end, x, y, code);
}

void record_run(ui::Ui& ui, raster::Canvas const& canvas, std::string_view text, std::size_t start, std::size_t end,
                int32_t x, int32_t y, bool code) {
  start = clamp_pos(text, start);
  end = std::max(start, clamp_pos(text, end));
  ui.text_font = canvas.font();
  if (ui.text_run_count < ui::MAX_TEXT_RUNS)
    ui.text_runs[ui.text_run_count++] =
        TextRun{static_cast<uint32_t>(start), static_cast<uint32_t>(end), x, y, static_cast<uint8_t>(code ? 1 : 0)};
}

}  // namespace kelvane::select
