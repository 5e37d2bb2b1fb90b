// The owner's preferences and their file, PREFS.BIN: "KP", the version digit, a zero byte, then
// one byte per value. Each version appended the values it introduced, so the bytes in the file
// are not in the order of the record; every write produces version 4.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane::ui {

enum class Appearance : uint8_t { System = 0, Light = 1, Dark = 2 };
enum class OnClose : uint8_t { Ask = 0, KeepRunning = 1, Quit = 2 };

inline constexpr std::size_t PREFS_FILE_SIZE = 13;

struct Prefs {
  bool hide_from_capture = true;
  bool clear_clipboard = true;
  bool idle_lock = true;
  bool start_at_sign_in = true;
  bool notice_sign_in_screens = true;
  bool read_pixel_windows = true;
  bool hello_on_open = true;
  Appearance appearance = Appearance::System;
  OnClose on_close = OnClose::Ask;

  // Never fails: a content of another length, another magic, a digit that does not belong to
  // its length or a non-zero fourth byte gives the defaults; a value the version lacks keeps
  // its default; a choice above 2 reads as 2.
  static Prefs parse(std::span<uint8_t const> bytes);

  // The 13 bytes of version 4.
  std::array<uint8_t, PREFS_FILE_SIZE> encode() const;

  friend bool operator==(Prefs const&, Prefs const&) = default;
};

}  // namespace kelvane::ui
