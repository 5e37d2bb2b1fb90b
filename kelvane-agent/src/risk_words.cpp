// Word, segment and path searches of the risk matchers, and the word tests several rules share.
#include "risk_words.hpp"

#include <algorithm>

#include "kelvane/agent/risk_rules.hpp"

namespace kelvane::risk {
namespace words {

bool is_one_of(std::string_view text, Names names) {
  return std::ranges::find(names, text) != names.end();
}

bool starts_with_one_of(std::string_view text, Names prefixes) {
  return std::ranges::any_of(prefixes, [text](std::string_view prefix) { return text.starts_with(prefix); });
}

bool ends_with_one_of(std::string_view text, Names endings) {
  return std::ranges::any_of(endings, [text](std::string_view ending) { return text.ends_with(ending); });
}

bool contains_one_of(std::string_view text, Names parts) {
  return std::ranges::any_of(parts, [text](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

std::size_t find_program(Segment const& segment, Names programs, std::size_t from) {
  return find_token(segment, [programs](std::string_view word) { return is_one_of(program_name(word), programs); }, from);
}

std::size_t find_word(Segment const& segment, Names words, std::size_t from) {
  return find_token(segment, [words](std::string_view word) { return is_one_of(word, words); }, from);
}

bool has_program(Segment const& segment, Names programs) { return find_program(segment, programs) != none; }

std::size_t find_delete_program(Segment const& segment) {
  return find_program(segment, {"rm", "ri", "rd", "del", "erase", "rmdir", "rimraf", "remove-item"});
}

bool has_word(Segment const& segment, Names words) { return find_word(segment, words) != none; }

bool word_after_program(Segment const& segment, Names programs, Names words) {
  std::size_t const at = find_program(segment, programs);
  return at != none && find_word(segment, words, at + 1) != none;
}

bool adjacent_words(Segment const& segment, std::string_view first, Names second) {
  for (std::size_t i = 0; i + 1 < segment.size(); ++i) {
    if (segment[i].lower == first && is_one_of(segment[i + 1].lower, second)) return true;
  }
  return false;
}

bool program_anywhere(NormalisedSubject const& subject, Names programs) {
  return any_segment(subject, [programs](Segment const& segment) { return has_program(segment, programs); });
}

std::string_view base_name(std::string_view path) {
  auto const slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace words

namespace {

using words::Names;
using words::none;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool recursive_flag(std::string_view word) {
  return word == "/s" || word == "--recursive" || (word.size() > 3 && word.starts_with("-rec")) ||
         short_flags_include(word, 'r');
}

bool forcing_flag(std::string_view word) {
  return word == "/q" || word == "/f" || word == "--force" || (word.size() >= 3 && word.starts_with("-fo")) ||
         short_flags_include(word, 'f');
}

}  // namespace

bool short_flags_include(std::string_view word, char letter) {
  if (word.size() < 2 || word.size() > 5 || word[0] != '-' || word[1] == '-') return false;
  std::string_view const letters = word.substr(1);
  return std::ranges::all_of(letters, is_ascii_letter) && letters.find(letter) != std::string_view::npos;
}

bool git_subcommand(Segment const& segment, std::string_view word) {
  return words::word_after_program(segment, {"git"}, {word});
}

bool recursive_delete(Segment const& segment) {
  std::size_t const at = words::find_delete_program(segment);
  return at != none && words::find_token(segment, recursive_flag, at + 1) != none;
}

bool forced_recursive_delete(Segment const& segment) {
  std::size_t const at = words::find_delete_program(segment);
  return at != none && words::find_token(segment, recursive_flag, at + 1) != none &&
         words::find_token(segment, forcing_flag, at + 1) != none;
}

bool names_production(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && std::string_view("-./:=@\\_").find(text[at]) == std::string_view::npos) continue;
    if (words::is_one_of(text.substr(start, at - start), {"prod", "production", "prd"})) return true;
    start = at + 1;
  }
  return false;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '_' && text[at] != '-' && text[at] != '.') continue;
    if (at > start) pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  return pieces;
}

}  // namespace kelvane::risk
