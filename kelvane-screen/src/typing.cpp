#include "kelvane/screen/typing.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/wipe.hpp"
#include "keyboard.hpp"

namespace kelvane::screen {

namespace {

constexpr std::string_view NO_TYPING = "typing into other windows is not available on this display. Nothing was typed.";
constexpr std::string_view NOT_UTF8 = "the text to type is not valid UTF-8. Nothing was typed.";
constexpr std::string_view NO_SPARE_KEY =
    "the text holds a character this keyboard cannot type and no free key could take it. Nothing was typed.";

// The keyboard map is one for the whole display, so two typings must not remap keys at the
// same time.
std::mutex typing_mutex;

// X11 keysyms: Latin-1 characters are their own keysyms, every other character has the
// Unicode keysym 0x01000000 + its code point, which toolkits turn back into the character.
KeySym keysym_of(char32_t c) {
  switch (c) {
    case '\n':
    case '\r': return XK_Return;
    case '\t': return XK_Tab;
    case '\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    default: break;
  }
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000 | c;
}

template <typename T>
void wipe_vector(std::vector<T>& v) {
  if (!v.empty()) platform::secure_zero(v.data(), v.size() * sizeof(T));
}

struct KeyStroke {
  KeyCode code;
  bool press;
};

// Keys that are remapped for one stretch of the text, and that stretch's strokes.
struct Chunk {
  std::vector<std::pair<KeyCode, KeySym>> remapped;
  std::vector<KeyStroke> strokes;
};

// The typing plan holds the text as key codes and keysyms: wiped when it goes.
struct Plan {
  std::vector<Chunk> chunks;
  ~Plan() {
    for (Chunk& chunk : chunks) {
      wipe_vector(chunk.remapped);
      wipe_vector(chunk.strokes);
    }
  }
};

// The core keyboard map: for each key code the keysyms of its levels, level 0 plain and level
// 1 with Shift.
class KeyboardMap {
 public:
  explicit KeyboardMap(Display* display) {
    XDisplayKeycodes(display, &min_code_, &max_code_);
    syms_ = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code_), max_code_ - min_code_ + 1, &per_code_);
  }
  ~KeyboardMap() {
    if (syms_ != nullptr) XFree(syms_);
  }
  KeyboardMap(KeyboardMap const&) = delete;
  KeyboardMap& operator=(KeyboardMap const&) = delete;

  bool valid() const { return syms_ != nullptr && per_code_ > 0; }

  KeySym at(int code, int level) const {
    return level < per_code_ ? syms_[static_cast<std::size_t>(code - min_code_) * per_code_ + level] : NoSymbol;
  }

  // The key that gives the keysym, and whether it needs Shift; plain keys first.
  std::optional<std::pair<KeyCode, bool>> find(KeySym keysym) const {
    for (int level = 0; level < 2; ++level)
      for (int code = min_code_; code <= max_code_; ++code)
        if (at(code, level) == keysym) return std::pair{static_cast<KeyCode>(code), level == 1};
    return std::nullopt;
  }

  // Key codes with nothing mapped to them, which can take a character for a moment.
  std::vector<KeyCode> free_codes() const {
    std::vector<KeyCode> codes;
    for (int code = min_code_; code <= max_code_; ++code) {
      bool empty = true;
      for (int level = 0; level < per_code_ && empty; ++level) empty = at(code, level) == NoSymbol;
      if (empty) codes.push_back(static_cast<KeyCode>(code));
    }
    return codes;
  }

 private:
  int min_code_ = 0;
  int max_code_ = 0;
  int per_code_ = 0;
  KeySym* syms_ = nullptr;
};

// Splits the text into stretches that each need at most as many remapped keys as there are
// free ones. Nothing is sent here, so a text that cannot be typed sends nothing at all.
std::expected<void, std::string> make_plan(KeyboardMap const& map, KeyCode shift, std::string_view text, Plan& plan) {
  std::vector<KeyCode> const spare = map.free_codes();
  plan.chunks.emplace_back();
  std::size_t at = 0;
  while (at < text.size()) {
    auto const decoded = text::decode_utf8(text, at);
    if (!decoded) return std::unexpected(std::string(NOT_UTF8));
    at += decoded->second;
    KeySym const keysym = keysym_of(decoded->first);
    auto const key = map.find(keysym);
    Chunk* chunk = &plan.chunks.back();
    if (key && (!key->second || shift != 0)) {
      if (key->second) chunk->strokes.push_back({shift, true});
      chunk->strokes.push_back({key->first, true});
      chunk->strokes.push_back({key->first, false});
      if (key->second) chunk->strokes.push_back({shift, false});
      continue;
    }
    KeyCode code = 0;
    for (auto const& [used, mapped] : chunk->remapped)
      if (mapped == keysym) code = used;
    if (code == 0) {
      if (spare.empty()) return std::unexpected(std::string(NO_SPARE_KEY));
      if (chunk->remapped.size() == spare.size()) chunk = &plan.chunks.emplace_back();
      code = spare[chunk->remapped.size()];
      chunk->remapped.emplace_back(code, keysym);
    }
    chunk->strokes.push_back({code, true});
    chunk->strokes.push_back({code, false});
  }
  return {};
}

// Empties the remapped keys again when the typing ends, however it ends, after giving the
// applications time to read the map they were typed with.
struct RemapUndo {
  x11::Connection& c;
  std::vector<KeyCode> codes;
  ~RemapUndo() {
    if (codes.empty()) return;
    std::this_thread::sleep_for(KEY_MAP_SETTLE_TIME);
    for (KeyCode code : codes) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(c.display(), code, 1, &none, 1);
    }
    c.sync_failed();
  }
};

bool has_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
}

bool caps_lock_on(Display* display, Window root) {
  Window root_return = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(display, root, &root_return, &child, &rx, &ry, &wx, &wy, &mask) && (mask & LockMask) != 0;
}

void send(Display* display, std::vector<KeyStroke> const& strokes) {
  for (KeyStroke const stroke : strokes) XTestFakeKeyEvent(display, stroke.code, stroke.press, CurrentTime);
}

}  // namespace

namespace x11 {

std::expected<void, std::string> type_text(Connection& c, Window window, std::string_view text) {
  Display* const d = c.display();
  if (!has_xtest(d)) return std::unexpected(std::string(NO_TYPING));
  // Checked once the lock is held: another typing may have taken a while.
  std::lock_guard<std::mutex> const lock(typing_mutex);
  if (active_window(c) != window) return std::unexpected(std::string(NOT_IN_FRONT));
  KeyboardMap const map(d);
  if (!map.valid()) return std::unexpected(std::string(NO_TYPING));
  Plan plan;
  if (auto planned = make_plan(map, XKeysymToKeycode(d, XK_Shift_L), text, plan); !planned) return planned;

  // Caps Lock would turn the letters of a password into capitals.
  KeyCode const caps = XKeysymToKeycode(d, XK_Caps_Lock);
  bool const toggle_caps = caps != 0 && caps_lock_on(d, c.root());
  if (toggle_caps) {
    auto& first = plan.chunks.front().strokes;
    first.insert(first.begin(), {{caps, true}, {caps, false}});
    plan.chunks.back().strokes.insert(plan.chunks.back().strokes.end(), {{caps, true}, {caps, false}});
  }

  RemapUndo undo{c, {}};
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    Chunk const& chunk = plan.chunks[i];
    if (i > 0) {
      std::this_thread::sleep_for(KEY_MAP_SETTLE_TIME);
      // The rest of the text must not reach a window the user has switched to meanwhile.
      if (active_window(c) != window) {
        if (toggle_caps) send(d, {{caps, true}, {caps, false}});
        c.sync_failed();
        return std::unexpected(std::string(NOT_IN_FRONT));
      }
    }
    for (auto const& [code, keysym] : chunk.remapped) {
      KeySym both_levels[2] = {keysym, keysym};
      XChangeKeyboardMapping(d, code, 2, both_levels, 1);
      platform::secure_zero(both_levels, sizeof both_levels);
      if (std::ranges::find(undo.codes, code) == undo.codes.end()) undo.codes.push_back(code);
    }
    // The new map must be in place before the keys that use it.
    if (!chunk.remapped.empty()) c.sync_failed();
    send(d, chunk.strokes);
    c.sync_failed();
  }
  return {};
}

std::expected<void, std::string> select_all_and_type(Connection& c, Window window, std::string_view text) {
  Display* const d = c.display();
  KeyCode const control = XKeysymToKeycode(d, XK_Control_L);
  KeyCode const a = XKeysymToKeycode(d, XK_a);
  if (!has_xtest(d) || control == 0 || a == 0) return std::unexpected(std::string(NO_TYPING));
  send(d, {{control, true}, {a, true}, {a, false}, {control, false}});
  c.sync_failed();
  return type_text(c, window, text);
}

}  // namespace x11

std::expected<void, std::string> type_text(WindowHandle window, std::string_view text) {
  auto c = x11::Connection::open();
  if (!c) return std::unexpected(std::string(NOT_IN_FRONT));
  return x11::type_text(*c, window.id, text);
}

std::expected<void, std::string> select_all_and_type(WindowHandle window, std::string_view text) {
  auto c = x11::Connection::open();
  if (!c) return std::unexpected(std::string(NOT_IN_FRONT));
  return x11::select_all_and_type(*c, window.id, text);
}

std::expected<void, std::string> press_tab(WindowHandle window) {
  auto c = x11::Connection::open();
  if (!c || x11::active_window(*c) != window.id) return std::unexpected(std::string(NOT_IN_FRONT_FOR_TAB));
  KeyCode const tab = XKeysymToKeycode(c->display(), XK_Tab);
  if (!has_xtest(c->display()) || tab == 0) return std::unexpected(std::string(NO_TYPING));
  send(c->display(), {{tab, true}, {tab, false}});
  c->sync_failed();
  return {};
}

}  // namespace kelvane::screen
