// Word, segment and path searches of the risk matchers, and the word tests several rules share.
#include "risk_words.hpp"

#include <algorithm>

#include "kelvane/agent/risk_rules.hpp"

namespace kelvane::risk {
namespace words {

bool is_one_of(std::string_view text, Texts texts) {
  return std::ranges::find(texts, text) != texts.end();
}

bool starts_with_one_of(std::string_view text, Texts prefixes) {
  return std::ranges::any_of(prefixes, [text](std::string_view prefix) { return text.starts_with(prefix); });
}

bool ends_with_one_of(std::string_view text, Texts endings) {
  return std::ranges::any_of(endings, [text](std::string_view ending) { return text.ends_with(ending); });
}

bool contains_one_of(std::string_view text, Texts parts) {
  return std::ranges::any_of(parts, [text](std::string_view part) { return text.find(part) != std::string_view::npos; });
}

namespace {

// The first token at or after `from` whose name number in `field` is one of the names.
std::size_t find_named(Words segment, NameSet const& names, uint16_t RatedWord::*field, std::size_t from) {
  RatedWord const* const tokens = segment.data();
  std::size_t const count = segment.size();
  for (std::size_t i = from; i < count; ++i) {
    if (names.has(tokens[i].*field)) return i;
  }
  return none;
}

}  // namespace

std::size_t find_program(Words segment, NameSet const& programs, std::size_t from) {
  return find_named(segment, programs, &RatedWord::program_id, from);
}

std::size_t find_word(Words segment, NameSet const& words, std::size_t from) {
  return find_named(segment, words, &RatedWord::word_id, from);
}

bool has_program(Words segment, NameSet const& programs) { return find_program(segment, programs) != none; }

bool has_word(Words segment, NameSet const& words) { return find_word(segment, words) != none; }

std::size_t find_delete_program(Words segment) {
  return find_program(segment, delete_programs);
}

bool word_after_program(Words segment, NameSet const& programs, NameSet const& words) {
  std::size_t const at = find_program(segment, programs);
  return at != none && find_word(segment, words, at + 1) != none;
}

bool adjacent_words(Words segment, NameSet const& first, NameSet const& second) {
  RatedWord const* const tokens = segment.data();
  std::size_t const count = segment.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (first.has(tokens[i].word_id) && second.has(tokens[i + 1].word_id)) return true;
  }
  return false;
}

bool program_anywhere(RatedSubject const& subject, NameSet const& programs) {
  return programs.meets(subject.command.programs_seen);
}

bool word_anywhere(RatedSubject const& subject, NameSet const& words) { return words.meets(subject.command.words_seen); }

std::string_view base_name(std::string_view path) {
  auto const slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace words

namespace {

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

bool git_subcommand(Words segment, std::string_view word) {
  std::size_t const git = words::find_program(segment, {"git"});
  if (git == none) return false;
  uint16_t const id = names::lookup(word);
  RatedWord const* const tokens = segment.data();
  for (std::size_t i = git + 1; i < segment.size(); ++i) {
    // A word the rules do not name is compared as text.
    if (id != names::none ? tokens[i].word_id == id : tokens[i].lower() == word) return true;
  }
  return false;
}

bool recursive_delete(Words segment) {
  std::size_t const at = words::find_delete_program(segment);
  return at != none && words::find_token(segment, recursive_flag, at + 1) != none;
}

bool forced_recursive_delete(Words segment) {
  std::size_t const at = words::find_delete_program(segment);
  return at != none && words::find_token(segment, recursive_flag, at + 1) != none &&
         words::find_token(segment, forcing_flag, at + 1) != none;
}

bool names_production(std::string_view text) {
  char const* const bytes = text.data();
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size()) {
      char const c = bytes[at];
      if (c != '-' && c != '.' && c != '/' && c != ':' && c != '=' && c != '@' && c != '\\' && c != '_') continue;
    }
    std::string_view const piece(bytes + start, at - start);
    if (piece == "prod" || piece == "production" || piece == "prd") return true;
    start = at + 1;
  }
  return false;
}

bool names_item_value(std::string_view lower_word) {
  // Every form holds "kvn_": most words are answered by that one search.
  return lower_word.find("kvn_") != std::string_view::npos &&
         words::contains_one_of(lower_word, {"%kvn_", "$kvn_", "$env:kvn_", "${kvn_"});
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> pieces;
  char const* const bytes = text.data();
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && bytes[at] != '_' && bytes[at] != '-' && bytes[at] != '.') continue;
    if (at > start) pieces.emplace_back(bytes + start, at - start);
    start = at + 1;
  }
  return pieces;
}

}  // namespace kelvane::risk
