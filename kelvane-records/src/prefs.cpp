#include "kelvane/records/prefs.hpp"

#include <algorithm>

namespace kelvane::ui {

namespace {

// Where each value sits in the file, and the length of the file version that introduced it.
constexpr std::size_t HIDE_FROM_CAPTURE = 4, CLEAR_CLIPBOARD = 5, IDLE_LOCK = 6, APPEARANCE = 7;
constexpr std::size_t ON_CLOSE = 8, START_AT_SIGN_IN = 9;                    // version 2
constexpr std::size_t NOTICE_SIGN_IN_SCREENS = 10, READ_PIXEL_WINDOWS = 11;  // version 3
constexpr std::size_t HELLO_ON_OPEN = 12;                                    // version 4

constexpr std::array<std::size_t, 4> VERSION_SIZES = {8, 10, 12, 13};

uint8_t clamp_choice(uint8_t byte) { return std::min<uint8_t>(byte, 2); }

}  // namespace

Prefs Prefs::parse(std::span<uint8_t const> bytes) {
  Prefs prefs;
  auto size = std::find(VERSION_SIZES.begin(), VERSION_SIZES.end(), bytes.size());
  if (size == VERSION_SIZES.end()) return prefs;
  char digit = static_cast<char>('1' + (size - VERSION_SIZES.begin()));
  if (bytes[0] != 'K' || bytes[1] != 'P' || bytes[2] != digit || bytes[3] != 0) return prefs;

  prefs.hide_from_capture = bytes[HIDE_FROM_CAPTURE] != 0;
  prefs.clear_clipboard = bytes[CLEAR_CLIPBOARD] != 0;
  prefs.idle_lock = bytes[IDLE_LOCK] != 0;
  prefs.appearance = static_cast<Appearance>(clamp_choice(bytes[APPEARANCE]));
  if (bytes.size() > START_AT_SIGN_IN) {
    prefs.on_close = static_cast<OnClose>(clamp_choice(bytes[ON_CLOSE]));
    prefs.start_at_sign_in = bytes[START_AT_SIGN_IN] != 0;
  }
  if (bytes.size() > READ_PIXEL_WINDOWS) {
    prefs.notice_sign_in_screens = bytes[NOTICE_SIGN_IN_SCREENS] != 0;
    prefs.read_pixel_windows = bytes[READ_PIXEL_WINDOWS] != 0;
  }
  if (bytes.size() > HELLO_ON_OPEN) prefs.hello_on_open = bytes[HELLO_ON_OPEN] != 0;
  return prefs;
}

std::array<uint8_t, PREFS_FILE_SIZE> Prefs::encode() const {
  std::array<uint8_t, PREFS_FILE_SIZE> out{'K', 'P', '4', 0};
  out[HIDE_FROM_CAPTURE] = hide_from_capture ? 1 : 0;
  out[CLEAR_CLIPBOARD] = clear_clipboard ? 1 : 0;
  out[IDLE_LOCK] = idle_lock ? 1 : 0;
  // A record built by hand may hold a choice outside 0..2; the file never does.
  out[APPEARANCE] = clamp_choice(static_cast<uint8_t>(appearance));
  out[ON_CLOSE] = clamp_choice(static_cast<uint8_t>(on_close));
  out[START_AT_SIGN_IN] = start_at_sign_in ? 1 : 0;
  out[NOTICE_SIGN_IN_SCREENS] = notice_sign_in_screens ? 1 : 0;
  out[READ_PIXEL_WINDOWS] = read_pixel_windows ? 1 : 0;
  out[HELLO_ON_OPEN] = hello_on_open ? 1 : 0;
  return out;
}

}  // namespace kelvane::ui
