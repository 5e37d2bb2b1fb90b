// The searches over words, segments and paths that the risk matchers are written in. Each is
// one forward scan, so no rule can take more than linear time on an agent's command line.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "kelvane/agent/risk.hpp"

namespace kelvane::risk::words {

using Names = std::initializer_list<std::string_view>;
inline constexpr std::size_t none = static_cast<std::size_t>(-1);

bool is_one_of(std::string_view text, Names names);
bool starts_with_one_of(std::string_view text, Names prefixes);
bool ends_with_one_of(std::string_view text, Names endings);
bool contains_one_of(std::string_view text, Names parts);

// Index of the first token at or after `from` that passes the test, or none.
template <class Test>
std::size_t find_token(Segment const& segment, Test test, std::size_t from = 0) {
  for (std::size_t i = from; i < segment.size(); ++i) {
    if (test(segment[i].lower)) return i;
  }
  return none;
}

// Index of the first token at or after `from` whose program name is one of the names.
std::size_t find_program(Segment const& segment, Names programs, std::size_t from = 0);
// Index of the first token at or after `from` whose lower-cased word is one of the words.
std::size_t find_word(Segment const& segment, Names words, std::size_t from = 0);

bool has_program(Segment const& segment, Names programs);

// Index of the first token that is one of the delete programs ("rm", "del", "remove-item" and
// the like), or none.
std::size_t find_delete_program(Segment const& segment);
bool has_word(Segment const& segment, Names words);

// "The program P with the word W later": a word after the first token of one of the programs.
bool word_after_program(Segment const& segment, Names programs, Names words);

// A token after the first token of one of the programs that passes the test.
template <class Test>
bool token_after_program(Segment const& segment, Names programs, Test test) {
  std::size_t const at = find_program(segment, programs);
  return at != none && find_token(segment, test, at + 1) != none;
}

// Two neighbouring tokens: the word `first`, then one of the words `second`.
bool adjacent_words(Segment const& segment, std::string_view first, Names second);

template <class Test>
bool any_segment(NormalisedSubject const& subject, Test test) {
  for (Segment const& segment : subject.segments) {
    if (test(segment)) return true;
  }
  return false;
}

// One of the programs in any segment.
bool program_anywhere(NormalisedSubject const& subject, Names programs);

// A token in any segment that passes the test.
template <class Test>
bool token_anywhere(NormalisedSubject const& subject, Test test) {
  return any_segment(subject, [&](Segment const& segment) { return find_token(segment, test) != none; });
}

// The part of a path after its last forward slash (all of it when it has none).
std::string_view base_name(std::string_view path);

}  // namespace kelvane::risk::words
