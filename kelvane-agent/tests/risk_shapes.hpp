// Subjects shaped to be hardest for the risk rules (most tokens, segments, pipes, anchors),
// shared by the risk test and the risk benchmark.
#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace kelvane::support {

struct RiskShape {
  std::string_view name;
  std::string_view unit;
  std::string_view head;
};

// Failure messages name the shape instead of dumping its bytes.
inline void PrintTo(RiskShape const& shape, std::ostream* out) { *out << shape.name; }

inline constexpr RiskShape RISK_SHAPES[] = {
    {"one_word", "a", ""},                 // one token, longer than any name
    {"short_words", "a ", ""},             // the most tokens a frame can hold
    {"segments", ";a", ""},                // the most segments
    {"pipes", "|a", "curl "},              // the most piped programs, with a download
    {"flags_after_delete", "x ", "rm "},   // scans that start after a program
    {"words_after_git", "push ", "git "},
    {"anchors", "rm git docker pwsh curl dd net sc reg kubectl; ", ""},
    {"statements", "update set delete from ", ""},
    {"accented_capitals", "\u00C9", ""},   // every character through the Unicode tables
    {"production_pieces", "-p", ""},
};

inline std::string repeated_shape(RiskShape const& shape, std::size_t size) {
  std::string text(shape.head);
  while (text.size() + shape.unit.size() <= size) text += shape.unit;
  return text;
}

}  // namespace kelvane::support
