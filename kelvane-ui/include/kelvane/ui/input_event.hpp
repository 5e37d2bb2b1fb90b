// What the desktop program hands the interface for every window event: one InputEvent, a tag
// and the fields of its kind. Key codes, the modifier bits and the Tab order's entries live here
// too, since the Ui record's input functions speak them.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "kelvane/ui/codes.hpp"

namespace kelvane::ui {

enum class InputKind : uint8_t {
  Tick = 0,             // now_ms
  Character = 1,        // code_point
  Key = 2,              // key, character, modifiers, alt
  Paste = 3,            // text
  Click = 4,            // x, y
  Press = 5,            // x, y, clicks
  Move = 6,             // x, y
  Leave = 7,
  ContextClick = 8,     // x, y
  Wheel = 9,            // delta
  PointerPosition = 10, // x, y
  CloseRequest = 11,
};
static_assert(static_cast<uint8_t>(InputKind::CloseRequest) == 11);

enum class KeyCode : uint8_t {
  Enter = 0,
  Tab = 1,
  Escape = 2,
  Backspace = 3,
  Up = 4,
  Down = 5,
  PageUp = 6,
  PageDown = 7,
  Left = 8,
  Right = 9,
  Home = 10,
  End = 11,
  Delete = 12,
  CtrlLetter = 13,  // a letter pressed with Ctrl; the lower-case letter is the event's character
};
static_assert(static_cast<uint8_t>(KeyCode::CtrlLetter) == 13);

// The modifiers of a key event.
inline constexpr uint16_t MOD_CTRL = 1;
inline constexpr uint16_t MOD_SHIFT = 1 << 8;
inline constexpr uint8_t ALT_DOWN = 1;
// The note and copy handlers take the modifiers and the Alt flag as one word, Alt in bit 16.
inline constexpr uint32_t KEY_CTRL = MOD_CTRL;
inline constexpr uint32_t KEY_SHIFT = MOD_SHIFT;
inline constexpr uint32_t KEY_ALT = 1u << 16;

// Who made an input. The desktop marks a press or key as a person's only when the window system
// showed that it came from a person's own device; as a program's when it showed a program made
// it, or for everything it does not check; and as unchecked when it could not check a press it
// tried to (the moment's recording of programs' input could not be shown whole, say). Only the
// controls that give an agent access or disclose a secret look at the mark
// (actions::person_only): on those a press that is not the person's does nothing, since an agent
// on the same desktop could otherwise approve itself or read a password; an unchecked one says
// so, rather than blaming a program.
enum class InputOrigin : uint8_t { Program = 0, Person = 1, Unchecked = 2 };

// What the screen showed of the card a control only the owner may press stands on (the desktop
// reads it back against what Kelvane drew there).
enum class CardSeen : uint8_t {
  AsDrawn = 0,     // as Kelvane drew it
  WindowOver = 1,  // another window lay over part of it
  Faded = 2,       // the desktop showed Kelvane's window faded or dimmed
  OffScreen = 3,   // part of it lay off the screen
  DrawnOver = 4,   // something else, with no window over it to explain it
  Unchecked = 5,   // the screen could not be read back, or not all along
  Uncovered = 6,   // another window lay over part of it until a moment ago, and it was not yet drawn again
  SeeThrough = 7,  // another program made Kelvane's window see-through a moment ago
  PointerChanged = 8,  // a mouse pointer's picture other than Kelvane's own reached into it
  OpacityChanged = 9,  // another program changed Kelvane's window's opacity, showing nothing through it
  WindowInside = 10,   // another program put a window into Kelvane's window where it may lie over the card
  WindowChanged = 11,  // another program changed Kelvane's window itself (a border, a window of its own around it)
};

// How long a control that gives access or discloses a secret must have been drawn where it is
// before it takes a press: a window that appears, or moves, under a click already on its way
// cannot catch that click.
inline constexpr uint64_t ARMING_MS = 750;

struct InputEvent {
  InputKind kind = InputKind::Tick;
  InputOrigin origin = InputOrigin::Program;
  // Presses and clicks: whether the pointer reached the point by the person's own motion (no
  // program put it there since), and whether no other window lay over the control under it. The
  // desktop finds them out for presses on the controls that need them; elsewhere they count for
  // nothing.
  bool pointer_by_person = false;
  // Where the pointer is not the person's: no program's move is known to have come after the
  // person's last motion either, so the refusal says what Kelvane did not see, not who moved it.
  bool pointer_way_unseen = false;
  // Where the pointer is not the person's: Kelvane could not check its way there (the recording of
  // programs' input started anew since the person last moved it), and no program's move is known.
  bool pointer_way_unchecked = false;
  bool control_uncovered = false;
  // Presses, clicks and keys on those controls: what the screen showed of the card at that moment
  // (no program had cut Kelvane's window to a shape of its own either), how long before it had
  // shown the card as Kelvane drew it without a break, and what it showed when that began.
  CardSeen card_seen = CardSeen::Unchecked;
  uint32_t card_shown_ms = 0;
  CardSeen card_seen_before = CardSeen::AsDrawn;
  // Keys: the window had held the keyboard focus for ARMING_MS when the key went down, and every
  // modifier held with it went down by the person while the window had the focus (a program can
  // hand the window the focus in the middle of the owner's Ctrl+C in another window).
  bool keys_armed = false;
  // Tick: the time. Presses and clicks: when the press was made, 0 when not known (the last
  // tick's time stands in).
  uint64_t now_ms = 0;
  char32_t code_point = 0;
  KeyCode key = KeyCode::Enter;
  uint8_t character = 0;
  uint16_t modifiers = 0;
  uint8_t alt = 0;
  // The pasted UTF-8 text, borrowed for the one call; the desktop program owns and wipes it.
  std::string_view text;
  int32_t x = 0;
  int32_t y = 0;
  uint8_t clicks = 1;
  int32_t delta = 0;  // logical units; positive scrolls the content up

  uint32_t key_modifiers() const { return modifiers | ((alt & ALT_DOWN) != 0 ? KEY_ALT : 0u); }
  bool ctrl() const { return (modifiers & MOD_CTRL) != 0; }
  bool shift() const { return (modifiers & MOD_SHIFT) != 0; }
  bool by_person() const { return origin == InputOrigin::Person; }

  // The same event, made by `who`: a person's press is the person's in every respect (the pointer
  // moved by their hand, nothing over the control, the screen showing what Kelvane drew), a
  // program's keeps what the event said.
  constexpr InputEvent made_by(InputOrigin who) const {
    InputEvent e = *this;
    e.origin = who;
    if (who == InputOrigin::Person) {
      e.pointer_by_person = e.control_uncovered = e.keys_armed = true;
      e.card_seen = CardSeen::AsDrawn;
      e.card_shown_ms = UINT32_MAX;
    }
    return e;
  }
  // The same event, made at `ms`.
  constexpr InputEvent made_at(uint64_t ms) const {
    InputEvent e = *this;
    e.now_ms = ms;
    return e;
  }

  static constexpr InputEvent tick_at(uint64_t now) { return with(InputKind::Tick, [&](InputEvent& e) { e.now_ms = now; }); }
  static constexpr InputEvent typed(char32_t c) { return with(InputKind::Character, [&](InputEvent& e) { e.code_point = c; }); }
  static constexpr InputEvent key_down(KeyCode key, uint16_t modifiers = 0, uint8_t alt = 0) {
    return with(InputKind::Key, [&](InputEvent& e) {
      e.key = key;
      e.modifiers = modifiers;
      e.alt = alt;
    });
  }
  static constexpr InputEvent ctrl_letter(char letter, uint16_t more_modifiers = 0, uint8_t alt = 0) {
    return with(InputKind::Key, [&](InputEvent& e) {
      e.key = KeyCode::CtrlLetter;
      e.character = static_cast<uint8_t>(letter);
      e.modifiers = static_cast<uint16_t>(MOD_CTRL | more_modifiers);
      e.alt = alt;
    });
  }
  static constexpr InputEvent pasted(std::string_view text) { return with(InputKind::Paste, [&](InputEvent& e) { e.text = text; }); }
  static constexpr InputEvent click_at(int32_t x, int32_t y) { return at(InputKind::Click, x, y); }
  static constexpr InputEvent press_at(int32_t x, int32_t y, uint8_t clicks = 1) {
    InputEvent e = at(InputKind::Press, x, y);
    e.clicks = clicks;
    return e;
  }
  static constexpr InputEvent move_to(int32_t x, int32_t y) { return at(InputKind::Move, x, y); }
  static constexpr InputEvent left_window() { return with(InputKind::Leave, [](InputEvent&) {}); }
  static constexpr InputEvent context_at(int32_t x, int32_t y) { return at(InputKind::ContextClick, x, y); }
  static constexpr InputEvent wheel_by(int32_t delta) { return with(InputKind::Wheel, [&](InputEvent& e) { e.delta = delta; }); }
  static constexpr InputEvent pointer_at(int32_t x, int32_t y) { return at(InputKind::PointerPosition, x, y); }
  static constexpr InputEvent close_request() { return with(InputKind::CloseRequest, [](InputEvent&) {}); }

 private:
  template <class Fill>
  static constexpr InputEvent with(InputKind kind, Fill&& fill) {
    InputEvent e;
    e.kind = kind;
    fill(e);
    return e;
  }
  static constexpr InputEvent at(InputKind kind, int32_t x, int32_t y) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    return e;
  }
};

// One stop of the Tab order: a field and, for the extra fields, its index.
struct FocusEntry {
  FieldId field = FieldId::None;
  uint8_t index = 0;
  friend constexpr bool operator==(FocusEntry, FocusEntry) = default;
};

inline constexpr std::size_t MAX_FOCUS_ORDER = 40;

struct FocusOrder {
  std::array<FocusEntry, MAX_FOCUS_ORDER> entries{};
  uint8_t count = 0;

  void add(FieldId field, uint8_t index = 0) {
    if (count < MAX_FOCUS_ORDER) entries[count++] = FocusEntry{field, index};
  }
};

}  // namespace kelvane::ui
