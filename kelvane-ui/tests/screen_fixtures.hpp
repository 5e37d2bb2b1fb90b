// A harness drawing the pages, the editor and the dialogs through the stand-in dispatch, and
// typing as the owner types.
#pragma once
#include <string_view>
#include <vector>

#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/stand_in.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

// The regions an overlay recorded after its card's (the second `Nothing` region, after the veil's),
// fields left out unless asked for: the overlay's own controls, in recording order.
inline std::vector<ui::HitRegion> regions_after_card(ui::Ui const& ui, bool with_fields = false) {
  std::vector<ui::HitRegion> out;
  int nothing = 0;
  for (std::size_t i = 0; i < ui.hit_count; ++i) {
    ui::HitRegion const& hit = ui.hits[i];
    if (nothing >= 2 && (with_fields || hit.action.kind != ui::ActionKind::Focus)) out.push_back(hit);
    if (hit.action.kind == ui::ActionKind::Nothing) ++nothing;
  }
  return out;
}

struct Screen : Harness {
  Screen(int32_t width, int32_t height, FakeItems vault = FakeItems::sample())
      : Harness(width, height, 4, std::move(vault)) {
    screen = pages_and_dialogs;
  }
  // Set up as a named state of the catalogue, with its own vault when it has one, and drawn.
  explicit Screen(std::string_view state)
      : Screen(find_state(state)->width, find_state(state)->height,
               find_state(state)->vault != nullptr ? find_state(state)->vault() : FakeItems::sample()) {
    find_state(state)->setup(*ui, items);
    draw();
  }

  ui::Effect send(ui::InputEvent const& event) { return ui->handle_input(items.source(), event, random.source()); }
  void type(std::string_view text) {
    for (char c : text) (void)send(ui::InputEvent::typed(static_cast<unsigned char>(c)));
  }
  Rect region(ui::Action const& action) const {
    auto found = region_for(*ui, action);
    return found ? found->rect : Rect{};
  }
  Rect region(ui::ActionKind kind) const { return region(ui::Action::of(kind)); }
  Rect focus_region(ui::FieldId id, uint8_t index = 0) const {
    return region(ui::Action::with_field(ui::ActionKind::Focus, id, index));
  }
  int32_t label(std::string_view text) const { return window.canvas.text_width(2, text); }
  int32_t wrapped(int32_t width, uint8_t style, std::string_view text) {
    Pen pen{window.canvas, nullptr};
    return wrapped_text(pen, 0, 0, width, style, 0, text, false);
  }
};

}  // namespace kelvane::view::testing
