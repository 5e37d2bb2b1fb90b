// The fixed table of risk rules that every rating walks, and the word tests its matchers share.
//
// The rules recognise destructive, privileged, persistent or data-moving actions by their
// words, names and paths only, never by what a command would really do. All comparisons are
// exact and byte-wise on lower-cased words unless a rule says otherwise, and every matcher is a
// few linear scans, so a rating costs time in proportion to its subject, whatever it holds.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/risk.hpp"
#include "kelvane/agent/table_text.hpp"
#include "kelvane/platform/memory.hpp"

namespace kelvane::risk {

// ---- the form the rules read

// One word of a command line as the rules read it, 24 bytes: a view of its lower-cased form
// (into the line itself when lower-casing leaves it as it is) and what the rules ask of every
// word, the numbers of the word and of its program name among the names the rules compare with.
// A line is read up to 4 GiB.
struct RatedWord {
  char const* lower_data = nullptr;
  uint32_t lower_length = 0;
  uint32_t program_at = 0;     // where the program name begins in the lower-cased word
  uint16_t word_id = NO_NAME;
  uint16_t program_id = NO_NAME;
  uint8_t ending = 0;          // the bytes of ".exe" or the like after the program name
  bool capitals = false;       // lower-casing changed the word

  std::string_view lower() const { return {lower_data, lower_length}; }
  uint32_t program_length() const { return lower_length - program_at - ending; }
  std::string_view program() const { return {lower_data + program_at, program_length()}; }
};

// A command between separators: consecutive words of the line, never none.
using Words = std::span<RatedWord const>;

// Where a segment's words lie in the line's list.
struct Stretch {
  uint32_t first = 0;
  uint32_t count = 0;
};

// What three rules ask of every word, answered for the whole line as it is cut, so that they
// need not read half a million words again each.
struct WordMarks {
  bool mkfs = false;        // a program whose name begins with "mkfs", as in mkfs.ext4
  bool production = false;  // a word that names production (names_production)
  bool item_value = false;  // a word that refers to a variable of the item ($KVN_..., %KVN_...)
};

// A command line cut for the rules: every word of the line in one list that the segments index,
// the words that follow a vertical bar, and the names and marks seen anywhere. The lists and the
// lower-cased form of the words that lower-casing changes live in one block, sized by a first
// walk over the line: a line as long as a frame (half a million words) costs one allocation, in
// large pages, instead of lists that grow into fresh memory again and again.
struct RatedCommand {
  std::span<RatedWord> words;
  std::span<Stretch> segments;
  std::span<uint32_t> piped;  // the words after a vertical bar, by their place in `words`
  NameBits programs_seen{};
  NameBits words_seen{};
  WordMarks marks;
  platform::LargeBuffer block;

  Words segment(std::size_t index) const { return Words(words).subspan(segments[index].first, segments[index].count); }
};

// What every rule reads. Every field exists for every kind; those that do not apply to the
// subject's kind are empty or 0. It holds views into itself, so it is made in place and never
// copied or moved.
struct RatedSubject {
  std::string line;  // kinds 0 and 1: the command line, which the words view
  RatedCommand command;
  std::string method;  // kind 2: ASCII letters upper-cased, all else unchanged
  std::string text;    // kind 2: host and path; 3: the path; 4: the tool name; lower-cased
  std::string cwd;     // kind 3: the working folder, lower-cased
  uint32_t max_minutes = 0;
  uint8_t kind = 0;

  RatedSubject() = default;
  RatedSubject(RatedSubject const&) = delete;
  RatedSubject& operator=(RatedSubject const&) = delete;
};

// Fills a new subject's fields from what is rated; rate() and normalise_subject() both start here.
void prepare_subject(RiskSubject const& subject, RatedSubject& out);

// ---- the table

// The subject kinds a rule applies to, one bit per kind number.
struct KindList {
  uint8_t bits = 0;
  constexpr KindList(std::initializer_list<uint8_t> kinds) {
    for (uint8_t kind : kinds) bits = static_cast<uint8_t>(bits | (1u << kind));
  }
  constexpr bool includes(uint8_t kind) const { return kind < 8 && (bits >> kind & 1u) != 0; }
};

// The texts are held in the row and the matcher is reached through rule_matches(), so that the
// table holds no address: every program that rates a command reads it as it is in the file.
struct RiskRule {
  TableText<22> id;
  KindList kinds;
  TableText<60> description;  // the reason the owner reads
  uint8_t severity;           // 1 medium, 2 high, 3 critical
};

inline constexpr std::size_t RISK_RULE_COUNT = 39;

// Critical rules first, then high, then medium: the order of the reasons in every verdict.
extern std::array<RiskRule, RISK_RULE_COUNT> const RISK_RULES;

// The matcher of the rule at that place in RISK_RULES says the subject is what it names.
bool rule_matches(std::size_t rule, RatedSubject const& subject);

// The word is a cluster of 1 to 4 ASCII letters after one hyphen ("-rf", "-xdf") and holds the
// letter; "--r" and "-r1" are not clusters.
bool short_flags_include(std::string_view word, char letter);

// The segment holds the program "git" and some later token is the word.
bool git_subcommand(Words segment, std::string_view word);

// A delete program ("rm", "del", "remove-item" and the like) with a recursive flag after it.
bool recursive_delete(Words segment);

// A recursive delete with a forcing or quiet flag after the same delete program.
bool forced_recursive_delete(Words segment);

// One piece of the text, cut at "-", ".", "/", ":", "=", "@", "\" and "_", is exactly "prod",
// "production" or "prd".
bool names_production(std::string_view text);

// The word refers to a variable of the item: it holds "%kvn_", "$kvn_", "$env:kvn_" or "${kvn_".
bool names_item_value(std::string_view lower_word);

// The non-empty pieces of the text between low lines, hyphens and full stops; views into it.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace kelvane::risk
