// A desk for input tests: the record on the main window of an unlocked vault, the vault's
// items and a random source, and one call to hand it an event.
#pragma once
#include <memory>

#include "action_rows.hpp"
#include "kelvane/ui/input.hpp"

namespace kelvane::ui::testing {

struct Desk {
  std::unique_ptr<Ui> ui = main_window();
  Items items = vault().items;
  support::DeterministicRandom random;

  Effect send(InputEvent const& event) { return ui->handle_input(items.source(), event, random.source()); }
  // The event made by the owner's own hand, ARMING_MS after the last tick.
  Effect person(InputEvent const& event) {
    return send(event.made_by(InputOrigin::Person).made_at(ui->now_ms + ARMING_MS));
  }
  // Keys and typing are the owner's unless a test says otherwise.
  Effect key(KeyCode key, uint16_t modifiers = 0, uint8_t alt = 0) {
    return person(InputEvent::key_down(key, modifiers, alt));
  }
  Effect ctrl(char letter, uint16_t modifiers = 0, uint8_t alt = 0) {
    return person(InputEvent::ctrl_letter(letter, modifiers, alt));
  }
  void type(std::string_view text) {
    for (char c : text) person(InputEvent::typed(static_cast<unsigned char>(c)));
  }
  // A region recorded as a drawing pass would, standing there from the last tick on.
  void region(Rect r, Action action) {
    record_hit(*ui, r, action);
    arm_controls(*ui);
  }
};

}  // namespace kelvane::ui::testing
