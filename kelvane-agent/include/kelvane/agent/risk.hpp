// Risk rating: what an agent's action is rated as (`RiskSubject`), the prepared form the rules
// read (`NormalisedSubject`, with the command tokeniser), and the verdict: every rule of the
// fixed table that applies, in table order, and the highest severity among them.
//
// Rating is pure: it reads only the subject, keeps no state, never fails and touches no file,
// network or vault. The table itself and the word tests its rules share are in risk_rules.hpp.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::risk {

// What is rated. The alternatives stand at the kind numbers the rules name: 0 a command run by
// the broker, 1 a shell command an agent reported, 2 an HTTP request, 3 a file write, 4 an MCP
// tool. A subject borrows its texts from the caller; normalisation makes the copies.
struct RiskSubject {
  struct Run {
    std::span<std::string const> argv;  // program first
    uint32_t max_minutes = 0;           // after the runner's clamp
  };
  struct Command {
    std::string_view command;
  };
  struct Http {
    std::string_view method;
    std::string_view host;  // as the admitted URL holds them: host lower-case,
    std::string_view path;  // path with query, beginning with "/"
  };
  struct FileWrite {
    std::string_view path;
    std::string_view cwd;  // the session's working folder
  };
  struct McpTool {
    std::string_view tool;  // the full name, beginning "mcp__"
  };
  std::variant<Run, Command, Http, FileWrite, McpTool> kind;
};

// The number of a word the rules do not name.
inline constexpr uint16_t NO_NAME = 0xFFFF;

// One bit for each name the rules compare words with, by its number.
using NameBits = std::array<uint64_t, 4>;

// One word of a command line. Besides the word itself it carries what the rules ask of every
// word: where its program name lies in `lower`, and which of the names the rules compare with
// the word and its program name are (NO_NAME when none), so that testing a token against a list
// of names is a bit test however long the command line.
struct CommandToken {
  std::string raw;    // as written, quotes and grouping characters removed
  std::string lower;  // raw with the full Unicode lower-case mapping, character by character
  std::size_t program_at = 0;
  std::size_t program_length = 0;
  uint16_t word_id = NO_NAME;
  uint16_t program_id = NO_NAME;

  std::string_view program() const { return std::string_view(lower).substr(program_at, program_length); }
  bool operator==(CommandToken const&) const = default;
};

// A command between separators: consecutive tokens of the line, never none. The tokens of a whole
// line live in one list that the segments index, so a line of many short commands costs no list
// per command.
using Segment = std::span<CommandToken const>;

struct SegmentRange {
  std::size_t first = 0;  // the index of its first token
  std::size_t count = 0;
  bool operator==(SegmentRange const&) const = default;
};

// A command line cut into segments and words.
struct TokenisedCommand {
  std::vector<CommandToken> tokens;   // every word of the line, in the order written
  std::vector<SegmentRange> segments;
  std::vector<std::string> piped;     // program name of the first word after each vertical bar
  // The named programs and words found anywhere in the line, so that a rule whose names occur
  // nowhere is answered without reading the segments.
  NameBits programs_seen{};
  NameBits words_seen{};

  Segment segment(std::size_t index) const {
    return Segment(tokens).subspan(segments[index].first, segments[index].count);
  }
  bool operator==(TokenisedCommand const&) const = default;
};

// What every rule reads. Every field exists for every kind; those that do not apply to the
// subject's kind are empty or 0.
struct NormalisedSubject {
  TokenisedCommand command;  // kinds 0 and 1: the segments and the piped programs
  std::string method;        // kind 2: ASCII letters upper-cased, all else unchanged
  std::string text;          // kind 2: host and path; 3: the path; 4: the tool name; lower-cased
  std::string cwd;           // kind 3: the working folder, lower-cased
  uint32_t max_minutes = 0;  // kind 0
  uint8_t kind = 0;
};

inline constexpr uint8_t SEVERITY_LOW = 0;
inline constexpr uint8_t SEVERITY_MEDIUM = 1;
inline constexpr uint8_t SEVERITY_HIGH = 2;
inline constexpr uint8_t SEVERITY_CRITICAL = 3;

// The texts point into the constant rule table, which lives as long as the program.
struct RiskVerdict {
  std::vector<std::string_view> reasons;  // descriptions of the matched rules, in table order
  std::vector<std::string_view> ids;      // their ids, in the same order
  uint8_t severity = SEVERITY_LOW;        // the highest among them; 0 when none matched
  bool operator==(RiskVerdict const&) const = default;
};

// "low", "medium", "high" or "critical" for 0 to 3, the word every log line uses; a value
// above 3 is written "critical", the highest there is.
std::string_view severity_word(uint8_t severity);

// Normalises the subject and applies every row of the table. Never fails.
RiskVerdict rate(RiskSubject const& subject);

NormalisedSubject normalise_subject(RiskSubject const& subject);

// Cuts a command line into segments and words without interpreting quotes or escapes: white
// space ends a word; line breaks, "&", ";" and "|" also end the segment; quotes, parentheses
// and the grave accent end a word and are dropped. Bytes that are not UTF-8 count as one
// character each and are kept as they are.
TokenisedCommand tokenise_command(std::string_view command);

// The part of a lower-cased word after its last slash or backslash, without one trailing
// ".exe", ".cmd", ".bat", ".com" or ".ps1"; a view into the word.
std::string_view program_name(std::string_view lower_word);

}  // namespace kelvane::risk
