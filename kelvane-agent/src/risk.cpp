// The rating loop, the normalisation of each kind of subject and the command tokeniser.
#include "kelvane/agent/risk.hpp"

#include <algorithm>
#include <memory>
#include <span>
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

// Lower-casing maps a character to at most three, of at most four bytes each: at most six bytes
// for each byte of a character beyond ASCII (two bytes at least), one for each ASCII byte.
std::size_t most_lowered(std::size_t length, std::size_t wide) { return length + 5 * wide; }

// Writes the full lower-case mapping of one character; commands are mostly ASCII, which maps
// without asking the Unicode tables. Answers the end of what it wrote.
char* put_lower(char* out, std::string_view text, Char c, std::size_t at) {
  if (!c.value) {
    *out++ = text[at];
    return out;
  }
  if (*c.value < 0x80) {
    char const ascii = static_cast<char>(*c.value);
    *out++ = (ascii >= 'A' && ascii <= 'Z') ? static_cast<char>(ascii - 'A' + 'a') : ascii;
    return out;
  }
  auto const lowered = unicode::lower_char(*c.value);
  for (uint8_t i = 0; i < lowered.count; ++i) out += text::encode_utf8(lowered.chars[i], out);
  return out;
}

// Writes a stretch of ASCII characters lower-cased, without a call per character.
char* put_ascii_lower(char* out, std::string_view stretch) {
  for (char c : stretch) *out++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::size_t ascii_stretch(std::string_view text, std::size_t at) {
  char const* const bytes = text.data();
  std::size_t end = at;
  while (end < text.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
  return end - at;
}

// Writes the text lower-cased into room for most_lowered of it; answers the end.
char* put_lower_case(char* out, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (std::size_t const ascii = ascii_stretch(text, at); ascii > 0) {
      out = put_ascii_lower(out, text.substr(at, ascii));
      at += ascii;
      continue;
    }
    Char const c = char_at(text, at);
    out = put_lower(out, text, c, at);
    at += c.length;
  }
  return out;
}

std::string lower_case(std::string_view text) {
  std::size_t const wide = static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  std::string out(most_lowered(text.size(), wide), '\0');
  out.resize(static_cast<std::size_t>(put_lower_case(out.data(), text) - out.data()));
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

// One word of the command line as the walk finds it. A word is always one unbroken stretch of
// the line, since the characters that are dropped also end the word.
struct WordAt {
  std::size_t begin;
  std::size_t length;
  bool starts_segment;  // a separator stands between it and the word before, or none is before
  bool after_bar;       // it is the first word after a vertical bar
  bool changes;         // lower-casing changes it: it has a capital A-Z or a byte beyond ASCII
  std::size_t wide;     // its bytes beyond ASCII
};

// Calls on_word for each word of the line, in order. The line is walked twice: once to count the
// words, segments and piped programs and to bound the lower-cased text, once to cut them into
// lists of exactly that size, so that a line of half a million words neither grows a list nor
// keeps a second one.
template <class OnWord>
void walk_words(std::string_view command, OnWord on_word) {
  char const* const bytes = command.data();
  CharClass const* const classes = ascii_classes.data();
  bool any_word = false;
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
      if (kind != CharClass::Blank && any_word) separated = true;
      if (kind == CharClass::Pipe) bar = true;
      at += length;
      continue;
    }
    bool capital = byte >= 'A' && byte <= 'Z';
    std::size_t wide = byte < 0x80 ? 0 : length;
    std::size_t end = at + length;
    while (end < command.size()) {
      auto const next = static_cast<unsigned char>(bytes[end]);
      if (next < 0x80) {
        if (classes[next] != CharClass::Word) break;
        capital |= next >= 'A' && next <= 'Z';
        ++end;
      } else {
        Char const c = char_at(command, end);
        if (c.value && is_wide_white_space(*c.value)) break;
        wide += c.length;
        end += c.length;
      }
    }
    on_word(WordAt{at, end - at, separated || !any_word, bar, capital || wide > 0, wide});
    any_word = true;
    separated = false;
    bar = false;
    at = end;
  }
}

// Lays out a block for `count` records of each kind in turn, each kind at its own alignment.
class BlockLayout {
 public:
  template <class T>
  std::size_t add(std::size_t count) {
    end_ = (end_ + alignof(T) - 1) / alignof(T) * alignof(T);
    std::size_t const at = end_;
    end_ += count * sizeof(T);
    return at;
  }
  std::size_t size() const { return end_; }

 private:
  std::size_t end_ = 0;
};

template <class T>
std::span<T> records_at(platform::LargeBuffer const& block, std::size_t at, std::size_t count) {
  // The records are plain (views and numbers), so making them where they lie costs nothing.
  return std::span<T>(std::uninitialized_default_construct_n(reinterpret_cast<T*>(block.data() + at), count) - count,
                      count);
}

// The words of the line, views into it and into the lower-cased text. A line beyond 4 GiB is
// read up to there.
void cut_command(std::string_view line, RatedCommand& out) {
  line = line.substr(0, UINT32_MAX);
  std::size_t words = 0;
  std::size_t segments = 0;
  std::size_t piped = 0;
  std::size_t lowered = 0;
  walk_words(line, [&](WordAt const& word) {
    ++words;
    segments += word.starts_segment;
    piped += word.after_bar;
    if (word.changes) lowered += most_lowered(word.length, word.wide);
  });
  BlockLayout layout;
  std::size_t const words_at = layout.add<RatedWord>(words);
  std::size_t const segments_at = layout.add<Stretch>(segments);
  std::size_t const piped_at = layout.add<uint32_t>(piped);
  std::size_t const lowered_at = layout.add<char>(lowered);
  out.block = platform::LargeBuffer(layout.size());
  out.words = records_at<RatedWord>(out.block, words_at, words);
  out.segments = records_at<Stretch>(out.block, segments_at, segments);
  out.piped = records_at<uint32_t>(out.block, piped_at, piped);
  // Room for the most the words can become, so the views into it never move.
  char* const lowered_text = reinterpret_cast<char*>(out.block.data() + lowered_at);

  uint32_t word_count = 0;
  std::size_t segment_count = 0;
  std::size_t piped_count = 0;
  char* lowered_end = lowered_text;
  walk_words(line, [&](WordAt const& word) {
    std::string_view const raw = line.substr(word.begin, word.length);
    std::string_view lower = raw;
    if (word.changes) {
      char* const from = lowered_end;
      lowered_end = put_lower_case(from, raw);
      lower = std::string_view(from, static_cast<std::size_t>(lowered_end - from));
    }
    if (word.starts_segment) out.segments[segment_count++] = Stretch{word_count, 0};
    ++out.segments[segment_count - 1].count;
    std::string_view const name = program_name(lower);
    auto const program_at = static_cast<uint32_t>(name.data() - lower.data());
    uint16_t const word_id = names::lookup(lower);
    RatedWord& added = out.words[word_count];
    added = RatedWord{lower.data(),
                      static_cast<uint32_t>(lower.size()),
                      program_at,
                      word_id,
                      name.size() == lower.size() ? word_id : names::lookup(name),
                      static_cast<uint8_t>(lower.size() - program_at - name.size()),
                      word.changes && lower != raw};
    names::mark(out.programs_seen, added.program_id);
    names::mark(out.words_seen, added.word_id);
    out.marks.mkfs |= name.starts_with("mkfs");
    out.marks.production |= names_production(lower);
    out.marks.item_value |= names_item_value(lower);
    if (word.after_bar) out.piped[piped_count++] = word_count;
    ++word_count;
  });
}

// The public form of a cut line: every word copied out of the views, its written form taken
// from a third walk over the line.
TokenisedCommand copy_out(std::string_view line, RatedCommand const& cut) {
  TokenisedCommand result;
  result.tokens.reserve(cut.words.size());
  std::size_t next = 0;
  walk_words(line.substr(0, UINT32_MAX), [&](WordAt const& word) {
    RatedWord const& rated = cut.words[next++];
    result.tokens.push_back(CommandToken{std::string(line.substr(word.begin, word.length)), std::string(rated.lower()),
                                         rated.program_at, rated.program_length(), rated.word_id, rated.program_id});
  });
  for (Stretch const& segment : cut.segments) result.segments.push_back(SegmentRange{segment.first, segment.count});
  for (uint32_t word : cut.piped) result.piped.emplace_back(cut.words[word].program());
  result.programs_seen = cut.programs_seen;
  result.words_seen = cut.words_seen;
  return result;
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
  RatedCommand cut;
  cut_command(command, cut);
  return copy_out(command, cut);
}

void prepare_subject(RiskSubject const& subject, RatedSubject& out) {
  out.kind = static_cast<uint8_t>(subject.kind.index());
  if (auto const* run = std::get_if<RiskSubject::Run>(&subject.kind)) {
    for (std::size_t i = 0; i < run->argv.size(); ++i) {
      if (i > 0) out.line += ' ';
      out.line += run->argv[i];
    }
    cut_command(out.line, out.command);
    out.max_minutes = run->max_minutes;
  } else if (auto const* command = std::get_if<RiskSubject::Command>(&subject.kind)) {
    out.line = command->command;
    cut_command(out.line, out.command);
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
}

NormalisedSubject normalise_subject(RiskSubject const& subject) {
  RatedSubject prepared;
  prepare_subject(subject, prepared);
  NormalisedSubject out;
  out.command = copy_out(prepared.line, prepared.command);
  out.method = std::move(prepared.method);
  out.text = std::move(prepared.text);
  out.cwd = std::move(prepared.cwd);
  out.max_minutes = prepared.max_minutes;
  out.kind = prepared.kind;
  return out;
}

RiskVerdict rate(RiskSubject const& subject) {
  RatedSubject prepared;
  prepare_subject(subject, prepared);
  RiskVerdict verdict;
  for (std::size_t i = 0; i < RISK_RULES.size(); ++i) {
    RiskRule const& rule = RISK_RULES[i];
    if (!rule.kinds.includes(prepared.kind) || !rule_matches(i, prepared)) continue;
    verdict.severity = std::max(verdict.severity, rule.severity);
    verdict.reasons.push_back(rule.description);
    verdict.ids.push_back(rule.id);
  }
  return verdict;
}

}  // namespace kelvane::risk
