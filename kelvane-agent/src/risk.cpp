// The rating loop, the normalisation of each kind of subject and the command tokeniser.
#include "kelvane/agent/risk.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/agent/risk_rules.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"
#include "risk_names.hpp"

namespace kelvane::risk {
namespace {

// One character of a text: its value, or none for a byte that does not start a well-formed
// UTF-8 character, which then stands for itself.
struct Char {
  std::optional<char32_t> value;
  std::size_t length;
};

Char char_at(std::string_view text, std::size_t at) {
  auto const byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  if (auto decoded = text::decode_utf8(text, at)) return {decoded->first, decoded->second};
  return {std::nullopt, 1};
}

// Appends the full lower-case mapping of one character; commands are mostly ASCII, which maps
// without asking the Unicode tables.
void append_lower(std::string& out, std::string_view text, Char c, std::size_t at) {
  if (!c.value) {
    out += text[at];
    return;
  }
  if (*c.value < 0x80) {
    char const ascii = static_cast<char>(*c.value);
    out += (ascii >= 'A' && ascii <= 'Z') ? static_cast<char>(ascii - 'A' + 'a') : ascii;
    return;
  }
  auto const lowered = unicode::lower_char(*c.value);
  for (uint8_t i = 0; i < lowered.count; ++i) {
    char encoded[4];
    out.append(encoded, text::encode_utf8(lowered.chars[i], encoded));
  }
}

// Appends a stretch of ASCII characters lower-cased, without a call per character.
void append_ascii_lower(std::string& out, std::string_view stretch) {
  std::size_t const from = out.size();
  out.append(stretch);
  char* const bytes = out.data();
  for (std::size_t i = from; i < out.size(); ++i) {
    if (bytes[i] >= 'A' && bytes[i] <= 'Z') bytes[i] = static_cast<char>(bytes[i] - 'A' + 'a');
  }
}

std::size_t ascii_stretch(std::string_view text, std::size_t at) {
  char const* const bytes = text.data();
  std::size_t end = at;
  while (end < text.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
  return end - at;
}

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (std::size_t const ascii = ascii_stretch(text, at); ascii > 0) {
      append_ascii_lower(out, text.substr(at, ascii));
      at += ascii;
      continue;
    }
    Char const c = char_at(text, at);
    append_lower(out, text, c, at);
    at += c.length;
  }
  return out;
}

std::string slashes_forward(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

enum class CharClass : uint8_t { Word, Blank, Separator, Pipe };

constexpr std::array<CharClass, 128> ascii_classes = [] {
  std::array<CharClass, 128> classes{};
  classes.fill(CharClass::Word);
  for (char c : std::string_view("\t\v\f \"'()`")) classes[static_cast<unsigned char>(c)] = CharClass::Blank;
  for (char c : std::string_view("\n\r&;")) classes[static_cast<unsigned char>(c)] = CharClass::Separator;
  classes['|'] = CharClass::Pipe;
  return classes;
}();

// The white-space characters beyond ASCII; with tab, line tabulation, form feed, space, line
// feed and carriage return they are the Unicode White_Space set.
constexpr std::array<char32_t, 19> wide_white_space = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                                       0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_wide_white_space(char32_t c) {
  return std::ranges::find(wide_white_space, c) != wide_white_space.end();
}

// Where a word stands in the command line. A word is always one unbroken stretch of the line,
// since the characters that are dropped also end the word.
struct WordAt {
  std::size_t begin;
  std::size_t length;
  bool after_bar;  // it is the first word after a vertical bar
};

struct WordsOfLine {
  std::vector<WordAt> words;
  std::vector<SegmentRange> segments;
  std::size_t piped = 0;
};

// The first of the tokeniser's two passes: where the words and segments are, so that the second
// builds the tokens into lists sized beforehand, which never grow.
WordsOfLine find_words(std::string_view command) {
  WordsOfLine found;
  char const* const bytes = command.data();
  CharClass const* const classes = ascii_classes.data();
  bool separated = false;
  bool bar = false;
  std::size_t at = 0;
  while (at < command.size()) {
    auto const byte = static_cast<unsigned char>(bytes[at]);
    CharClass kind = CharClass::Word;
    std::size_t length = 1;
    if (byte < 0x80) {
      kind = classes[byte];
    } else {
      Char const c = char_at(command, at);
      length = c.length;
      if (c.value && is_wide_white_space(*c.value)) kind = CharClass::Blank;
    }
    if (kind != CharClass::Word) {
      // A separator opens a new segment only once the current one holds a word.
      if (kind != CharClass::Blank && !found.words.empty()) separated = true;
      if (kind == CharClass::Pipe) bar = true;
      at += length;
      continue;
    }
    std::size_t end = at + length;
    while (end < command.size()) {
      auto const next = static_cast<unsigned char>(bytes[end]);
      if (next < 0x80) {
        if (classes[next] != CharClass::Word) break;
        ++end;
      } else {
        Char const c = char_at(command, end);
        if (c.value && is_wide_white_space(*c.value)) break;
        end += c.length;
      }
    }
    bool const starts_segment = separated || found.words.empty();
    if (starts_segment) found.segments.push_back(SegmentRange{found.words.size(), 0});
    ++found.segments.back().count;
    found.words.push_back(WordAt{at, end - at, bar});
    if (bar) ++found.piped;
    separated = false;
    bar = false;
    at = end;
  }
  return found;
}

CommandToken make_token(std::string_view word) {
  CommandToken token{std::string(word), lower_case(word)};
  std::string_view const name = program_name(token.lower);
  token.program_at = static_cast<std::size_t>(name.data() - token.lower.data());
  token.program_length = name.size();
  token.word_id = names::lookup(token.lower);
  token.program_id = names::lookup(name);
  return token;
}

constexpr std::array<std::string_view, 5> program_endings = {".exe", ".cmd", ".bat", ".com", ".ps1"};

}  // namespace

std::string_view severity_word(uint8_t severity) {
  switch (severity) {
    case SEVERITY_LOW: return "low";
    case SEVERITY_MEDIUM: return "medium";
    case SEVERITY_HIGH: return "high";
    default: return "critical";
  }
}

std::string_view program_name(std::string_view lower_word) {
  auto const last_slash = lower_word.find_last_of("/\\");
  std::string_view name = last_slash == std::string_view::npos ? lower_word : lower_word.substr(last_slash + 1);
  for (std::string_view ending : program_endings) {
    if (name.ends_with(ending)) return name.substr(0, name.size() - ending.size());
  }
  return name;
}

TokenisedCommand tokenise_command(std::string_view command) {
  WordsOfLine found = find_words(command);
  TokenisedCommand result;
  result.segments = std::move(found.segments);
  result.tokens.reserve(found.words.size());
  result.piped.reserve(found.piped);
  for (WordAt const& word : found.words) {
    CommandToken const& token = result.tokens.emplace_back(make_token(command.substr(word.begin, word.length)));
    names::mark(result.programs_seen, token.program_id);
    names::mark(result.words_seen, token.word_id);
    if (word.after_bar) result.piped.emplace_back(token.program());
  }
  return result;
}

NormalisedSubject normalise_subject(RiskSubject const& subject) {
  NormalisedSubject out;
  out.kind = static_cast<uint8_t>(subject.kind.index());
  if (auto const* run = std::get_if<RiskSubject::Run>(&subject.kind)) {
    std::string joined;
    for (std::size_t i = 0; i < run->argv.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += run->argv[i];
    }
    out.command = tokenise_command(joined);
    out.max_minutes = run->max_minutes;
  } else if (auto const* command = std::get_if<RiskSubject::Command>(&subject.kind)) {
    out.command = tokenise_command(command->command);
  } else if (auto const* http = std::get_if<RiskSubject::Http>(&subject.kind)) {
    out.method = http->method;
    for (char& c : out.method) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::string target(http->host);
    target += http->path;
    out.text = lower_case(target);
  } else if (auto const* write = std::get_if<RiskSubject::FileWrite>(&subject.kind)) {
    out.text = lower_case(slashes_forward(write->path));
    out.cwd = lower_case(slashes_forward(write->cwd));
  } else if (auto const* tool = std::get_if<RiskSubject::McpTool>(&subject.kind)) {
    out.text = lower_case(tool->tool);
  }
  return out;
}

RiskVerdict rate(RiskSubject const& subject) {
  NormalisedSubject const normalised = normalise_subject(subject);
  RiskVerdict verdict;
  for (RiskRule const& rule : RISK_RULES) {
    if (!rule.kinds.includes(normalised.kind) || !rule.matcher(normalised)) continue;
    verdict.severity = std::max(verdict.severity, rule.severity);
    verdict.reasons.push_back(rule.description);
    verdict.ids.push_back(rule.id);
  }
  return verdict;
}

}  // namespace kelvane::risk
