// The sign-in bar: the fill prompt, the save prompt for a typed sign-in and for an offered API
// key, or a status message alone; its buttons and the hit test over them.
#include "kelvane/ui/bar.hpp"

#include <algorithm>

#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/palette.hpp"

namespace kelvane::bar {

namespace {

using raster::Rect;
using view::Palette;
using view::Pen;

constexpr int32_t TEXT_X = 52;

struct Bar {
  BarState& state;
  Pen pen;
  Palette const& palette;
  int32_t width;
  int32_t height;

  int32_t label_width(std::string_view label) const { return pen.text_width(2, label); }
  void line(int32_t y, uint8_t style, uint32_t colour, std::string_view text) {
    pen.text(TEXT_X, y, style, colour, text, width - 64);
  }
};

// "Not now" at the right, then the primary button 8 units to its left; the x of the primary.
int32_t not_now_and(Bar& bar, int32_t y, BarCode not_now) {
  int32_t const t = bar.label_width("Not now");
  int32_t const x = bar.width - t - 36;
  button(bar.state, bar.pen, bar.palette, Rect{x, y, t + 24, 32}, "Not now", false, not_now);
  return x;
}

Candidate const* chosen_candidate(BarState const& state) {
  uint64_t const count = std::min<uint64_t>(state.candidate_count, MAX_CANDIDATES);
  return state.chosen < count ? &state.candidates[state.chosen] : nullptr;
}

void draw_fill_prompt(Bar& bar) {
  BarState const& s = bar.state;
  FixedText<200> first("Kelvane \u00B7 sign-in for ");
  first.push_str(s.site.as_str());
  bar.line(10, 2, bar.palette.text, first.as_str());

  FixedText<300> second;
  if (!s.second_line.empty()) {
    second.set(s.second_line.as_str());
  } else if (Candidate const* c = chosen_candidate(s)) {
    second.set(c->first.as_str());
    if (!c->second.empty()) {
      second.push_str(" \u00B7 ");
      second.push_str(c->second.as_str());
    }
  }
  bar.line(32, 1, bar.palette.text_secondary, second.as_str());

  int32_t const y = bar.height - 42;
  int32_t left = not_now_and(bar, y, BarCode::NotNowFill);
  uint64_t const count = std::min<uint64_t>(s.candidate_count, MAX_CANDIDATES);
  if (count == 0 || s.busy != 0) return;
  if (count > 1) {
    FixedText<32> counter;
    counter.write("%llu/%llu", static_cast<unsigned long long>(s.chosen + 1), static_cast<unsigned long long>(count));
    int32_t const w = bar.label_width(counter.as_str()) + 20;
    left -= 8 + w;
    button(bar.state, bar.pen, bar.palette, Rect{left, y, w, 32}, counter.as_str(), false, BarCode::NextCandidate);
  }
  int32_t const w = bar.label_width("Fill") + 32;
  button(bar.state, bar.pen, bar.palette, Rect{left - 8 - w, y, w, 32}, "Fill", true, BarCode::Fill);
}

void draw_save_prompt(Bar& bar, SavePrompt const& prompt) {
  bool const update = prompt.update != 0;
  FixedText<300> first;
  int32_t buttons_y = bar.height - 42;
  if (prompt.offer == 0) {
    first.set(update ? "Update the saved password for " : "Save sign-in for ");
    first.push_str(prompt.site.as_str());
    first.push_str("?");
    bar.line(10, 2, bar.palette.text, first.as_str());
    bar.line(32, 1, bar.palette.text_secondary, prompt.second.as_str());
  } else {
    first.set(update ? "Update " : "Save ");
    first.push_str(prompt.name.as_str());
    first.push_str(" for ");
    first.push_str(prompt.site.as_str());
    first.push_str("?");
    bar.line(10, 2, bar.palette.text, first.as_str());
    FixedText<120> second(update ? "The saved API key item gets the offered values." : "Saved as an API key item.");
    second.push_str(prompt.agents != 0 ? " AI agents may use it." : " AI agents may not use it.");
    bar.line(34, 1, bar.palette.text_secondary, second.as_str());
    bar.line(56, 1, bar.palette.text_secondary,
             prompt.vetora != 0 ? "Used for Vetora reporting, which this turns on." : "Not used for Vetora reporting.");
    buttons_y = bar.height - 44;
  }
  std::string_view const save = update ? "Update" : "Save";
  int32_t const not_now_x = not_now_and(bar, buttons_y, BarCode::NotNowSave);
  int32_t const w = bar.label_width(save) + 32;
  button(bar.state, bar.pen, bar.palette, Rect{not_now_x - 8 - w, buttons_y, w, 32}, save, true, BarCode::Save);
}

}  // namespace

void draw(BarState& state, raster::Canvas& canvas, view::DrawLog const* log) {
  state.button_count = 0;
  if (!view::drawable_scale(canvas.scale())) return;
  view::LogicalSize const size = view::logical_size(canvas);
  Palette const& palette = view::palette(state.dark != 0);
  Bar bar{state, Pen{canvas, log}, palette, size.width, size.height};
  if (log != nullptr) log->pass(log->context, 1);

  bar.pen.clear(palette.background);
  Rect const whole{0, 0, bar.width, bar.height};
  bar.pen.fill(whole, 10, palette.surface);
  bar.pen.outline(whole, 10, 1, palette.accent);
  bar.pen.fill(Rect{12, 12, 28, 28}, 7, palette.accent);
  bar.pen.fill(Rect{21, 17, 10, 10}, 5, palette.on_accent);

  if (!state.message.empty()) bar.line((bar.height - 20) / 2, 2, palette.text, state.message.as_str());
  else if (state.save_prompt) draw_save_prompt(bar, *state.save_prompt);
  else draw_fill_prompt(bar);
}

void button(BarState& state, Pen& pen, Palette const& palette, Rect rect, std::string_view label, bool primary,
            BarCode code) {
  if (primary) {
    pen.fill(rect, 6, palette.accent);
  } else {
    pen.fill(rect, 6, palette.subtle);
    pen.outline(rect, 6, 1, palette.border);
  }
  int64_t const px = state.pointer_x, py = state.pointer_y;
  if (px >= rect.x && px < int64_t{rect.x} + rect.w && py >= rect.y && py < int64_t{rect.y} + rect.h)
    pen.fill(rect, 6, palette.text, 22);
  int32_t const lw = pen.text_width(2, label);
  pen.text(rect.x + std::max(8, (rect.w - lw) / 2), rect.y + (rect.h - 20) / 2, 2,
           primary ? palette.on_accent : palette.text, label, rect.w - 16);
  if (state.button_count < MAX_BUTTONS) state.buttons[state.button_count++] = BarButton{rect.x, rect.y, rect.w, rect.h, code};
}

BarCode hit_at(BarState& state, int32_t x, int32_t y) {
  for (uint64_t i = std::min<uint64_t>(state.button_count, MAX_BUTTONS); i-- > 0;) {
    BarButton const& b = state.buttons[i];
    if (int64_t{x} < b.x || int64_t{x} >= int64_t{b.x} + b.w || int64_t{y} < b.y || int64_t{y} >= int64_t{b.y} + b.h)
      continue;
    uint64_t const count = std::min<uint64_t>(state.candidate_count, MAX_CANDIDATES);
    if (b.code == BarCode::NextCandidate && count > 0) state.chosen = (state.chosen + 1) % count;
    return b.code;
  }
  return BarCode::None;
}

}  // namespace kelvane::bar
