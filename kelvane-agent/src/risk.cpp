// The rating loop, the normalisation of each kind of subject and the command tokeniser.
#include "kelvane/agent/risk.hpp"

#include <algorithm>
#include <array>

#include "kelvane/agent/risk_rules.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"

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

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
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

enum class CharClass { Word, Blank, Separator, Pipe };

// The white-space characters beyond ASCII; with tab, line tabulation, form feed, space, line
// feed and carriage return they are the Unicode White_Space set.
constexpr std::array<char32_t, 19> wide_white_space = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
                                                       0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

CharClass classify(Char c) {
  if (!c.value) return CharClass::Word;
  switch (*c.value) {
    case '\t': case '\v': case '\f': case ' ':
    case '"': case '\'': case '(': case ')': case '`':
      return CharClass::Blank;
    case '\n': case '\r': case '&': case ';':
      return CharClass::Separator;
    case '|':
      return CharClass::Pipe;
    default:
      break;
  }
  if (*c.value < 0x80) return CharClass::Word;
  return std::ranges::find(wide_white_space, *c.value) != wide_white_space.end() ? CharClass::Blank
                                                                                  : CharClass::Word;
}

struct Tokeniser {
  TokenisedCommand result;
  std::string raw;
  std::string lower;
  bool pipe_flag = false;

  void end_word() {
    if (raw.empty()) return;
    if (pipe_flag) {
      result.piped.emplace_back(program_name(lower));
      pipe_flag = false;
    }
    result.segments.back().push_back(CommandToken{std::move(raw), std::move(lower)});
    raw.clear();
    lower.clear();
  }

  void end_segment() {
    end_word();
    if (!result.segments.back().empty()) result.segments.emplace_back();
  }
};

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
  Tokeniser tokeniser;
  tokeniser.result.segments.emplace_back();
  for (std::size_t at = 0; at < command.size();) {
    Char const c = char_at(command, at);
    switch (classify(c)) {
      case CharClass::Blank:
        tokeniser.end_word();
        break;
      case CharClass::Separator:
        tokeniser.end_segment();
        break;
      case CharClass::Pipe:
        tokeniser.end_segment();
        tokeniser.pipe_flag = true;
        break;
      case CharClass::Word:
        tokeniser.raw.append(command.substr(at, c.length));
        append_lower(tokeniser.lower, command, c, at);
        break;
    }
    at += c.length;
  }
  tokeniser.end_word();
  // Only the last segment can still be empty: every other one received a word before the next
  // was opened.
  if (tokeniser.result.segments.back().empty()) tokeniser.result.segments.pop_back();
  return std::move(tokeniser.result);
}

NormalisedSubject normalise_subject(RiskSubject const& subject) {
  NormalisedSubject out;
  out.kind = static_cast<uint8_t>(subject.kind.index());
  auto take_command = [&out](std::string_view command) {
    auto tokens = tokenise_command(command);
    out.segments = std::move(tokens.segments);
    out.piped = std::move(tokens.piped);
  };
  if (auto const* run = std::get_if<RiskSubject::Run>(&subject.kind)) {
    std::string joined;
    for (std::size_t i = 0; i < run->argv.size(); ++i) {
      if (i > 0) joined += ' ';
      joined += run->argv[i];
    }
    take_command(joined);
    out.max_minutes = run->max_minutes;
  } else if (auto const* command = std::get_if<RiskSubject::Command>(&subject.kind)) {
    take_command(command->command);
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
