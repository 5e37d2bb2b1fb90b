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
#include <string_view>
#include <vector>

#include "kelvane/agent/risk.hpp"

namespace kelvane::risk {

// The subject kinds a rule applies to, one bit per kind number.
struct KindList {
  uint8_t bits = 0;
  constexpr KindList(std::initializer_list<uint8_t> kinds) {
    for (uint8_t kind : kinds) bits = static_cast<uint8_t>(bits | (1u << kind));
  }
  constexpr bool includes(uint8_t kind) const { return kind < 8 && (bits >> kind & 1u) != 0; }
};

struct RiskRule {
  std::string_view id;
  KindList kinds;
  std::string_view description;  // the reason the owner reads
  bool (*matcher)(NormalisedSubject const& subject);
  uint8_t severity;  // 1 medium, 2 high, 3 critical
};

inline constexpr std::size_t RISK_RULE_COUNT = 39;

// Critical rules first, then high, then medium: the order of the reasons in every verdict.
extern std::array<RiskRule, RISK_RULE_COUNT> const RISK_RULES;

// The word is a cluster of 1 to 4 ASCII letters after one hyphen ("-rf", "-xdf") and holds the
// letter; "--r" and "-r1" are not clusters.
bool short_flags_include(std::string_view word, char letter);

// The segment holds the program "git" and some later token is the word.
bool git_subcommand(Segment segment, std::string_view word);

// A delete program ("rm", "del", "remove-item" and the like) with a recursive flag after it.
bool recursive_delete(Segment segment);

// A recursive delete with a forcing or quiet flag after the same delete program.
bool forced_recursive_delete(Segment segment);

// One piece of the text, cut at "-", ".", "/", ":", "=", "@", "\" and "_", is exactly "prod",
// "production" or "prd".
bool names_production(std::string_view text);

// The non-empty pieces of the text between low lines, hyphens and full stops; views into it.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace kelvane::risk
