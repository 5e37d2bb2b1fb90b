// A text kept inside the row of a constant table, for tables the hook reads on every run.
// A row holding a std::string_view holds an address, and a position-independent program must
// patch every such address when it starts, copying each page of the table it touches; bytes
// held in the row are read straight from the program file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

namespace kelvane {

template <std::size_t Room>
struct TableText {
  static_assert(Room <= UINT8_MAX);
  char bytes[Room]{};
  uint8_t size = 0;

  template <std::size_t N>
  consteval TableText(char const (&text)[N]) : size(N - 1) {
    if (N - 1 > Room) throw "a table text is longer than its room";
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = text[i];
  }

  constexpr std::string_view view() const { return {bytes, size}; }
  constexpr operator std::string_view() const { return view(); }

  // Two table texts are compared as themselves: with only the comparison against a view, a
  // comparison of two would match it both ways round (each side converted), and clang refuses
  // that as ambiguous.
  friend constexpr bool operator==(TableText const& a, TableText const& b) { return a.view() == b.view(); }
  friend constexpr auto operator<=>(TableText const& a, TableText const& b) { return a.view() <=> b.view(); }
  friend constexpr bool operator==(TableText const& a, std::string_view b) { return a.view() == b; }
  friend constexpr auto operator<=>(TableText const& a, std::string_view b) { return a.view() <=> b; }
  friend std::ostream& operator<<(std::ostream& out, TableText const& text) { return out << text.view(); }
};

}  // namespace kelvane
