// The searches over words, segments and paths that the risk matchers are written in. Each is
// one forward scan, so no rule takes more than linear time on an agent's command line; lists of
// names are compile-time sets tested against each token's name numbers (risk_names.hpp).
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "kelvane/agent/risk_rules.hpp"
#include "risk_names.hpp"

namespace kelvane::risk::words {

using names::NameSet;

// Lists compared with whole texts (file names, path parts, methods), not with tokens.
using Texts = std::initializer_list<std::string_view>;

inline constexpr std::size_t none = static_cast<std::size_t>(-1);

bool is_one_of(std::string_view text, Texts texts);
bool starts_with_one_of(std::string_view text, Texts prefixes);
bool ends_with_one_of(std::string_view text, Texts endings);
bool contains_one_of(std::string_view text, Texts parts);

// Index of the first token at or after `from` whose lower-cased word passes the test, or none.
template <class Test>
std::size_t find_token(Words segment, Test test, std::size_t from = 0) {
  RatedWord const* const tokens = segment.data();
  std::size_t const count = segment.size();
  for (std::size_t i = from; i < count; ++i) {
    if (test(tokens[i].lower())) return i;
  }
  return none;
}

// Index of the first token at or after `from` whose program name is one of the names, or none.
std::size_t find_program(Words segment, NameSet const& programs, std::size_t from = 0);
// Index of the first token at or after `from` that is one of the words, or none.
std::size_t find_word(Words segment, NameSet const& words, std::size_t from = 0);

bool has_program(Words segment, NameSet const& programs);
bool has_word(Words segment, NameSet const& words);

inline constexpr NameSet delete_programs = {"rm", "ri", "rd", "del", "erase", "rmdir", "rimraf", "remove-item"};

// The first token that is one of the delete programs, or none.
std::size_t find_delete_program(Words segment);

// "The program P with the word W later": a word after the first token of one of the programs.
bool word_after_program(Words segment, NameSet const& programs, NameSet const& words);

// A token after the first token of one of the programs whose word passes the test.
template <class Test>
bool token_after_program(Words segment, NameSet const& programs, Test test) {
  std::size_t const at = find_program(segment, programs);
  return at != none && find_token(segment, test, at + 1) != none;
}

// Two neighbouring tokens: one of the words `first`, then one of the words `second`.
bool adjacent_words(Words segment, NameSet const& first, NameSet const& second);

template <class Test>
bool any_segment(RatedSubject const& subject, Test test) {
  for (std::size_t i = 0; i < subject.command.segments.size(); ++i) {
    if (test(subject.command.segment(i))) return true;
  }
  return false;
}

// One of the programs in any segment.
bool program_anywhere(RatedSubject const& subject, NameSet const& programs);
// One of the words in any segment.
bool word_anywhere(RatedSubject const& subject, NameSet const& words);

// Some segment passes the test, which can only pass where one of the programs stands: when none
// stands anywhere, the segments are not read.
template <class Test>
bool segment_with_program(RatedSubject const& subject, NameSet const& programs, Test test) {
  return program_anywhere(subject, programs) && any_segment(subject, test);
}

// The same for a test that can only pass where one of the words stands.
template <class Test>
bool segment_with_word(RatedSubject const& subject, NameSet const& words, Test test) {
  return word_anywhere(subject, words) && any_segment(subject, test);
}

// The part of a path after its last forward slash (all of it when it has none).
std::string_view base_name(std::string_view path);

}  // namespace kelvane::risk::words
