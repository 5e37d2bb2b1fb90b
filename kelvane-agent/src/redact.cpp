// Sections: encodings of a value; escaped and wrapped forms; finding the given values; the
// credential patterns; the merge.
//
// Every encoding of a secret value is held in a wiped string here, so none is left in freed
// memory; the values themselves are the caller's (see redact.hpp).
#include "kelvane/agent/redact.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "kelvane/core/hex.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"

namespace kelvane::redact {
namespace {

constexpr std::array<std::string_view, 7> CREDENTIAL_FLAGS = {
    "--password", "--passwd", "--token", "--secret", "--api-key", "--apikey", "--client-secret"};

constexpr std::array<std::string_view, 10> SECRET_KEY_NAMES = {
    "password", "passwd",       "pwd",           "token",     "secret",
    "apikey",   "api_key",      "access_token",  "client_secret", "auth_token"};

// Matched where they start a word; the first three are our own services' key and token prefixes.
constexpr std::array<std::string_view, 16> TOKEN_PREFIXES = {
    "vsk_",                                     // Vetora source key
    "vdk_",                                     // Vetora device key
    "ovix_pat_",                                // Ovix personal token
    "ghp_", "gho_", "ghs_", "ghu_",             // GitHub: classic, OAuth, app installation, user
    "github_pat_",                              // GitHub fine-grained
    "glpat-",                                   // GitLab
    "xoxb-", "xoxp-", "xapp-",                  // Slack: bot, user, workspace app
    "sk-",                                      // the generic secret key
    "sk_live_", "rk_live_",                     // Stripe: secret, restricted
    "AKIA",                                     // AWS access key id
};

// A token must run at least this far after its prefix to count.
constexpr std::size_t MIN_TOKEN_RUN = 12;
// How often the patterns may read one text before redact_text gives its result (see there).
constexpr int MAX_PATTERN_READINGS = 16;
// A bearer or basic credential shorter than this stays visible (it is more likely prose).
constexpr std::size_t MIN_SCHEME_VALUE = 8;

constexpr char BASE64_STANDARD[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char BASE64_URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char HEX_LOWER[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

bool is_ascii_letter_or_digit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_word_char(unsigned char c) { return is_ascii_letter_or_digit(c) || c == '_'; }
bool is_token_char(unsigned char c) { return is_word_char(c) || c == '-' || c == '.'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

bool starts_word(std::string_view text, std::size_t at) {
  return at == 0 || !is_word_char(static_cast<unsigned char>(text[at - 1]));
}

bool ends_value(unsigned char c) {
  switch (c) {
    case '"': case '&': case '\'': case ')': case ',': case ';':
    case '<': case '>': case ']': case '`': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// The byte length of the white-space character at `at`, 0 when there is none there.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  auto decoded = text::decode_utf8(text, at);
  return decoded && unicode::is_white_space(decoded->first) ? decoded->second : 0;
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (std::size_t n = white_space_length(text, at)) at += n;
  return at;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// --- Encodings of a value ---------------------------------------------------------------------

using platform::WipedString;
using Forms = platform::WipedVector<WipedString>;

template <class Text>
void append_base64(std::string_view bytes, char const* alphabet, bool pad, Text& out) {
  auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += alphabet[v >> 18];
  out += alphabet[(v >> 12) & 63];
  if (rest == 2) out += alphabet[(v >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
}

WipedString percent_encoded(std::string_view value) {
  WipedString out;
  text::append_percent_encoded(value, out);
  return out;
}

WipedString hex_encoded(std::string_view value, char const* digits) {
  WipedString out;
  out.reserve(value.size() * 2);
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reversed character by character, so a reversed UTF-8 text is still UTF-8; a byte that starts
// no well-formed character counts as one character.
WipedString reversed_chars(std::string_view value) {
  WipedString out(value.size(), '\0');
  std::size_t at = 0;
  while (at < value.size()) {
    auto decoded = text::decode_utf8(value, at);
    std::size_t length = decoded ? decoded->second : 1;
    std::copy_n(value.data() + at, length, out.data() + (value.size() - at - length));
    at += length;
  }
  return out;
}

// The characters of the base64 of `value` that do not depend on what surrounds it when it
// stands at byte `alignment` (0, 1 or 2) of a group of three in a longer stream: the first
// ceil(4k/3) characters also carry the bytes before it and the last two the bytes after it.
WipedString base64_core(std::string_view value, char const* alphabet, std::size_t alignment) {
  WipedString input(alignment, '\0');
  input += value;
  WipedString encoded;
  append_base64(input, alphabet, false, encoded);
  std::size_t drop_front = (4 * alignment + 2) / 3;
  if (encoded.size() <= drop_front + 2 + 4) return {};
  return encoded.substr(drop_front, encoded.size() - drop_front - 2);
}

// --- Escaped and wrapped forms ------------------------------------------------------------------

// The text read another way, with the stretch of the original each of its bytes came from, so a
// value found in it hides exactly the original bytes that wrote it. The view holds unescaped
// copies of whatever secrets the text holds, so it is wiped before it is freed.
struct View {
  struct Origin {
    uint32_t start;
    uint32_t end;
  };
  WipedString text;
  std::vector<Origin> origin;  // one per byte of text

  void put(char byte, std::size_t start, std::size_t end) {
    text += byte;
    origin.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
  }
  // The original stretch under the view's bytes [start, end).
  Span original(Span found) const { return {origin[found.start].start, origin[found.end - 1].end}; }
};

// Views keep 32-bit positions; a longer text is searched as it is only.
constexpr std::size_t MAX_VIEWED_TEXT = UINT32_MAX;

// The value of the four hex digits at `at`, or -1.
int32_t four_hex(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    int digit = text::hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// A \uXXXX escape at `at` (a surrogate pair written as two of them counts as one): the
// character and the escape's length, or none.
std::optional<std::pair<char32_t, std::size_t>> unicode_escape(std::string_view text, std::size_t at) {
  int32_t unit = four_hex(text, at + 2);
  if (unit < 0) return std::nullopt;
  if (unit < 0xD800 || unit > 0xDFFF) return std::pair{static_cast<char32_t>(unit), std::size_t{6}};
  if (unit > 0xDBFF || text.substr(at + 6, 2) != "\\u") return std::nullopt;
  int32_t low = four_hex(text, at + 8);
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
  return std::pair{static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)), std::size_t{12}};
}

char control_escape(char letter) {
  switch (letter) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'b': return '\b';
    case 'f': return '\f';
    default: return letter;  // shell quoting: \$ \& \! \" \\ \' and the like stand for the character
  }
}

// The text with its escapes undone: a backslash before a character (\uXXXX, the control letters
// of JSON and C, any other character standing for itself, as shell quoting writes them) and
// percent escapes of two hex digits.
View undo_escapes(std::string_view text) {
  View view;
  view.text.reserve(text.size());
  view.origin.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char c = text[at];
    if (c == '%' && at + 2 < text.size() && text::hex_value(text[at + 1]) >= 0 && text::hex_value(text[at + 2]) >= 0) {
      view.put(static_cast<char>(text::hex_value(text[at + 1]) * 16 + text::hex_value(text[at + 2])), at, at + 3);
      at += 3;
      continue;
    }
    if (c == '\\' && at + 1 < text.size()) {
      if (text[at + 1] == 'u') {
        if (auto escaped = unicode_escape(text, at)) {
          char bytes[4];
          std::size_t length = text::encode_utf8(escaped->first, bytes);
          for (std::size_t i = 0; i < length; ++i) view.put(bytes[i], at, at + escaped->second);
          platform::secure_zero(bytes, sizeof bytes);
          at += escaped->second;
          continue;
        }
      }
      view.put(control_escape(text[at + 1]), at, at + 2);
      at += 2;
      continue;
    }
    view.put(c, at, at + 1);
    ++at;
  }
  return view;
}

// The text (or a view of it) without its line breaks, so base64 wrapped at any width reads as
// one run.
View without_line_breaks(std::string_view text, View const* under) {
  View view;
  view.text.reserve(text.size());
  view.origin.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n' || text[at] == '\r') continue;
    if (under != nullptr) view.put(text[at], under->origin[at].start, under->origin[at].end);
    else view.put(text[at], at, at + 1);
  }
  return view;
}

// --- Finding the given values ----------------------------------------------------------------

// Every occurrence of `pattern`, overlapping ones included, in linear time (Knuth-Morris-Pratt):
// a search that resumed after each match would leave the tail of an overlapping one visible.
void find_all(std::string_view text, std::string_view pattern, std::vector<Span>& spans) {
  std::size_t first = text.find(pattern);
  if (first == std::string_view::npos) return;
  std::vector<std::size_t> border(pattern.size(), 0);
  for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = first, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k == pattern.size()) {
      spans.push_back({i + 1 - k, i + 1});
      k = border[k - 1];
    }
  }
}

// --- The credential patterns -----------------------------------------------------------------

// Where a value, a run of token characters or the search for an '@' stops, for starts that the
// passes look up in rising order within each pattern. A start inside the stretch that the last
// look-up crossed stops where that one did, so each pattern reads the text about once: a text
// made of one pattern written many times over would otherwise cost time quadratic in its length
// (seconds for a few hundred kilobytes). Starts always fall on character boundaries.
class Stop {
 public:
  template <class Find>
  std::size_t at_or_after(std::size_t start, Find find) {
    if (start < from_ || start > to_) {
      from_ = start;
      to_ = find(start);
    }
    return to_;
  }

 private:
  std::size_t from_ = 1;
  std::size_t to_ = 0;
};

// A marker already in the text (put there by the given values, or by a redaction before this
// one) is one unit to the patterns: they read a copy of the text in which each marker's bytes
// are this byte, which is no white space, no delimiter, no word or token character and none of
// the characters a pattern looks for (':' '@' '=' quotes). So a marker's own space does not end
// the value it stands in, and its own colon is never taken for the one between a URL's user and
// password. Positions carry over, as every replacement keeps the marker's length.
constexpr char MARKER_FILL = '\x01';

// The text with every marker filled with MARKER_FILL.
std::string fill_markers(std::string_view text) {
  std::string filled(text);
  for (std::size_t at = text.find(MARKER); at != std::string_view::npos; at = text.find(MARKER, at + MARKER.size()))
    filled.replace(at, MARKER.size(), MARKER.size(), MARKER_FILL);
  return filled;
}

// The passes read `text`, the redacted text with its markers filled (fill_markers); `shown` is
// the same text as it stands, where the URL pass looks for markers.
struct Stops {
  Stops(std::string_view filled, std::string_view as_shown) : text(filled), shown(as_shown) {}

  std::string_view text;
  std::string_view shown;
  Stop value;
  Stop token_run;
  Stop at_sign;

  std::size_t value_end(std::size_t start) {
    return value.at_or_after(start, [&](std::size_t s) { return redact::value_end(text, s); });
  }
  std::size_t token_run_end(std::size_t start) {
    return token_run.at_or_after(start, [&](std::size_t s) {
      while (s < text.size() && is_token_char(static_cast<unsigned char>(text[s]))) ++s;
      return s;
    });
  }
  // The first '@' at or after start, or the text's length.
  std::size_t next_at_sign(std::size_t start) {
    return at_sign.at_or_after(start, [&](std::size_t s) { return std::min(text.find('@', s), text.size()); });
  }
};

// Calls found(at) for every occurrence of `word` in `haystack` that starts a word, resuming
// right after the word.
template <class Found>
void each_word_start(std::string_view haystack, std::string_view word, Found found) {
  for (std::size_t at = haystack.find(word); at != std::string_view::npos;
       at = haystack.find(word, at + word.size()))
    if (starts_word(haystack, at)) found(at);
}

// A value opened by the quote at `open`: up to the same quote closing it, so that a quoted
// passphrase is hidden whole. Without a closing quote it ends like an unquoted value.
Span quoted_value(Stops& stops, std::size_t open) {
  std::string_view text = stops.text;
  std::size_t start = open + 1;
  std::size_t close = text.find(text[open], start);
  return {start, close == std::string_view::npos ? stops.value_end(start) : close};
}

void credential_flags(Stops& stops, std::string_view lower, std::vector<Span>& spans) {
  std::string_view text = stops.text;
  for (std::string_view flag : CREDENTIAL_FLAGS) {
    each_word_start(lower, flag, [&](std::size_t at) {
      std::size_t after = at + flag.size();
      if (after < text.size() && text[after] == '=') {
        std::size_t start = after + 1;
        // A quoted value after '=' would otherwise end at its own opening quote and stay visible.
        if (start < text.size() && is_quote(text[start])) spans.push_back(quoted_value(stops, start));
        else spans.push_back({start, stops.value_end(start)});
        return;
      }
      if (white_space_length(text, after) == 0) return;
      std::size_t start = skip_white_space(text, after);
      if (start < text.size() && is_quote(text[start])) {
        spans.push_back(quoted_value(stops, start));
        return;
      }
      if (start < text.size() && text[start] == '-') return;  // the next word is another option
      spans.push_back({start, stops.value_end(start)});
    });
  }
}

// After the opening quote of a JSON string value: up to its closing quote, understanding
// backslash escapes (an escaped quote would otherwise end the value early and show the rest),
// or to the end of the text.
std::size_t json_string_end(std::string_view text, std::size_t start) {
  for (std::size_t at = start; at < text.size(); ++at) {
    if (text[at] == '\\') ++at;
    else if (text[at] == '"') return at;
  }
  return text.size();
}

void secret_keys(Stops& stops, std::string_view lower, std::vector<Span>& spans) {
  std::string_view text = stops.text;
  for (std::string_view key : SECRET_KEY_NAMES) {
    each_word_start(lower, key, [&](std::size_t at) {
      std::size_t after = at + key.size();
      if (after < text.size() && text[after] == '=') {
        std::size_t open = after + 1;
        std::size_t start = open;
        while (start < text.size() && is_quote(text[start])) ++start;
        Span value{start, stops.value_end(start)};
        // A quoted value runs on to its closing quote, so no word of a passphrase shows.
        if (start > open) {
          Span quoted = quoted_value(stops, open);
          value = value.start < value.end ? Span{quoted.start, std::max(quoted.end, value.end)} : quoted;
        }
        spans.push_back(value);
        return;
      }
      std::size_t at_colon = after;
      if (at_colon < text.size() && text[at_colon] == '"') ++at_colon;
      at_colon = skip_white_space(text, at_colon);
      if (at_colon >= text.size() || text[at_colon] != ':') return;
      std::size_t open = skip_white_space(text, at_colon + 1);
      if (open >= text.size() || text[open] != '"') return;
      spans.push_back({open + 1, json_string_end(text, open + 1)});
    });
  }
}

void scheme_word(Stops& stops, std::string_view lower, std::string_view scheme, std::vector<Span>& spans) {
  each_word_start(lower, scheme, [&](std::size_t at) {
    std::size_t start = at + scheme.size();
    std::size_t end = stops.value_end(start);
    if (end - start >= MIN_SCHEME_VALUE) spans.push_back({start, end});
  });
}

// Where the password starts in a URL's user part (before its first '@'), or npos when it has
// none. After the first ':', as a rule. But a marker there may stand for bytes that held the
// ':' (a given value that ran across it), so a marker that comes before any ':' counts as the
// separator: the password starts at it (the merge keeps the marker as it is) and what follows
// up to the '@' is hidden. A ':' right after such a run of markers is taken as the separator it
// looks like, so a user name and a password each hidden already read the same once more.
// `filled` is the user part as the passes read it, `user_part` as it stands.
std::size_t password_start_in(std::string_view filled, std::string_view user_part) {
  std::size_t const colon = filled.find(':');
  std::size_t const marker = user_part.find(MARKER);
  if (marker == std::string_view::npos || colon < marker) return colon == std::string_view::npos ? colon : colon + 1;
  std::size_t after = marker;
  while (user_part.substr(after, MARKER.size()) == MARKER) after += MARKER.size();
  return after == colon ? colon + 1 : marker;
}

// The password of user:password@host, leaving the user name and the host visible.
void url_passwords(Stops& stops, std::vector<Span>& spans) {
  std::string_view text = stops.text;
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    std::size_t start = at + 3;
    std::string_view stretch = text.substr(start, stops.value_end(start) - start);
    std::size_t first_at = stops.next_at_sign(start) - start;
    if (first_at >= stretch.size()) continue;
    std::size_t const password_start = password_start_in(stretch.substr(0, first_at), stops.shown.substr(start, first_at));
    if (password_start == std::string_view::npos) continue;
    // Host names hold no '@': a password written with a raw '@' runs to the last '@' before the
    // path, so no tail of it shows as if it were the host.
    std::size_t password_end = first_at;
    std::size_t authority_end = stretch.find_first_of("/?#");
    if (authority_end == std::string_view::npos || first_at < authority_end)
      password_end = stretch.substr(0, authority_end).rfind('@');
    spans.push_back({start + password_start, start + password_end});
  }
}

void token_prefixes(Stops& stops, std::vector<Span>& spans) {
  for (std::string_view prefix : TOKEN_PREFIXES) {
    each_word_start(stops.text, prefix, [&](std::size_t at) {
      std::size_t end = stops.token_run_end(at + prefix.size());
      if (end - at - prefix.size() >= MIN_TOKEN_RUN) spans.push_back({at, end});
    });
  }
}

// --- The merge ---------------------------------------------------------------------------------

// Markers at the start of a pattern's span stay as they stand: text hidden already is not hidden
// again, so a text redacted twice (the hook hides a report's texts, then the desktop) reads as
// it did after the first time. What follows them in the value is still hidden; a span of
// markers alone is left out. (Only the start is trimmed: spans start at distinct places, so
// this reads each marker about once, while many spans may end at the same place.)
void keep_markers(std::string_view text, std::vector<Span>& spans) {
  for (Span& span : spans)
    while (span.start < span.end && text.substr(span.start, MARKER.size()) == MARKER) span.start += MARKER.size();
}

// Writes the text with each span replaced by the marker, the spans sorted and walked with a
// cursor: a span that ends at or before the cursor is inside one already hidden and adds nothing.
std::string replace_spans(std::string_view text, std::vector<Span>& spans) {
  std::erase_if(spans, [](Span const& s) { return s.start >= s.end; });
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  for (Span const& span : spans) {
    if (span.end <= cursor) continue;
    if (span.start > cursor) out.append(text, cursor, span.start - cursor);
    out += MARKER;
    cursor = span.end;
  }
  out.append(text, cursor);
  return out;
}

}  // namespace

Forms secret_forms(std::string_view value) {
  Forms forms;
  if (value.size() < MIN_SECRET_BYTES) return forms;
  forms.emplace_back(value);
  forms.push_back(percent_encoded(value));
  forms.push_back(hex_encoded(value, HEX_LOWER));
  forms.push_back(hex_encoded(value, HEX_UPPER));
  forms.push_back(reversed_chars(value));
  WipedString padded;
  append_base64(value, BASE64_STANDARD, true, padded);
  forms.push_back(reversed_chars(padded));
  for (char const* alphabet : {BASE64_STANDARD, BASE64_URL})
    for (std::size_t alignment = 0; alignment < 3; ++alignment)
      forms.push_back(base64_core(value, alphabet, alignment));

  std::erase_if(forms, [](WipedString const& form) { return form.size() < MIN_SECRET_BYTES; });
  // Longest first, in the order above among equal lengths. The order is found on indices and
  // the forms moved once, since a sort's scratch buffer would hold copies of short forms
  // (those kept inside the string object) and free them without wiping them.
  std::vector<std::size_t> order(forms.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return forms[a].size() > forms[b].size(); });
  Forms sorted;
  sorted.reserve(forms.size());
  for (std::size_t i : order) sorted.push_back(std::move(forms[i]));
  forms = std::move(sorted);
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

namespace {

// The stretches to hide for the given values, sorted: overlapping occurrences become one
// stretch; touching ones stay apart. The values are looked for in the text as it is, with its
// escapes undone (shell quoting, JSON's \uXXXX, percent escapes), and with its line breaks left
// out (base64 wrapped across the value); the views are made only for a text that needs them.
// find_forms(text, spans) adds every occurrence of every form of the values in a text.
template <class FindForms>
std::vector<Span> stretches_found(std::string_view text, FindForms find_forms) {
  std::optional<View> unescaped, joined;
  if (text.size() <= MAX_VIEWED_TEXT) {
    if (text.find_first_of("\\%") != std::string_view::npos) unescaped = undo_escapes(text);
    std::string_view base = unescaped ? std::string_view(unescaped->text) : text;
    if (base.find_first_of("\r\n") != std::string_view::npos)
      joined = without_line_breaks(base, unescaped ? &*unescaped : nullptr);
  }
  std::vector<Span> spans;
  find_forms(text, spans);
  std::vector<Span> scratch;
  for (View const* view : {unescaped ? &*unescaped : nullptr, joined ? &*joined : nullptr}) {
    if (view == nullptr) continue;
    scratch.clear();
    find_forms(std::string_view(view->text), scratch);
    for (Span const& found : scratch) spans.push_back(view->original(found));
  }
  std::sort(spans.begin(), spans.end());
  std::vector<Span> stretches;
  for (Span const& span : spans) {
    if (!stretches.empty() && span.start < stretches.back().end)
      stretches.back().end = std::max(stretches.back().end, span.end);
    else
      stretches.push_back(span);
  }
  return stretches;
}

std::vector<Span> value_stretches(std::string_view text, SecretValues secrets) {
  std::vector<Forms> forms_of;
  for (std::string_view value : secrets)
    if (auto forms = secret_forms(value); !forms.empty()) forms_of.push_back(std::move(forms));
  if (forms_of.empty()) return {};
  return stretches_found(text, [&](std::string_view searched, std::vector<Span>& spans) {
    for (Forms const& forms : forms_of)
      for (WipedString const& form : forms) find_all(searched, form, spans);
  });
}

std::vector<Span> value_stretches(std::string_view text, SecretIndex const& secrets) {
  if (secrets.empty()) return {};
  return stretches_found(text, [&](std::string_view searched, std::vector<Span>& spans) { secrets.find_all(searched, spans); });
}

std::string hide_stretches(std::string_view text, std::vector<Span> stretches) {
  if (stretches.empty()) return std::string(text);
  return replace_spans(text, stretches);
}

}  // namespace

std::string hide_values(std::string_view text, SecretValues secrets) {
  return hide_stretches(text, value_stretches(text, secrets));
}

std::string hide_values_with_index(std::string_view text, SecretIndex const& secrets) {
  return hide_stretches(text, value_stretches(text, secrets));
}

std::string hide_values_in_prefix(std::string_view text, SecretValues secrets, std::size_t keep) {
  keep = std::min(keep, text.size());
  std::vector<Span> stretches = value_stretches(text, secrets);
  std::erase_if(stretches, [&](Span const& s) { return s.start >= keep; });
  // The last stretch left ends furthest; one that began before `keep` is hidden whole.
  std::size_t end = stretches.empty() ? keep : std::max(keep, stretches.back().end);
  return replace_spans(text.substr(0, end), stretches);
}

namespace {

// One reading of the credential patterns over a text whose given values are hidden already.
// A marker in it (put there by the given values, or one the text came with) is one unit, read
// as part of the value around it (fill_markers) and never hidden again (keep_markers).
std::string hide_patterns(std::string const& hidden) {
  std::string const filled = fill_markers(hidden);
  std::string lower = ascii_lower(filled);
  std::vector<Span> spans;
  Stops stops(filled, hidden);
  credential_flags(stops, lower, spans);
  secret_keys(stops, lower, spans);
  scheme_word(stops, lower, "bearer ", spans);
  scheme_word(stops, lower, "basic ", spans);
  url_passwords(stops, spans);
  token_prefixes(stops, spans);
  keep_markers(hidden, spans);
  if (spans.empty()) return hidden;
  return replace_spans(hidden, spans);
}

}  // namespace

namespace {

// redact_text's patterns over a text whose given values are hidden already.
std::string hide_patterns_until_stable(std::string hidden) {
  // A stretch the patterns hid can hold what ended another value: a closing quote under the
  // marker of a span that overlapped it, or the '/' that ended a URL's host. A later redaction
  // (the desktop's, of a report the hook redacted) would read that value on past it, so the
  // patterns read the text again until it stays the same, and redacting the result once more
  // changes nothing. A text with nothing to hide is read once, one with something usually
  // twice; each reading that changes the text hides more of it, and a text made to need more
  // than MAX_PATTERN_READINGS stops there, hidden as far as that.
  for (int reading = 0;; ++reading) {
    std::string next = hide_patterns(hidden);
    if (next == hidden || reading + 1 == MAX_PATTERN_READINGS) return next;
    hidden = std::move(next);
  }
}

}  // namespace

std::string redact_text(std::string_view text, SecretValues secrets) {
  return hide_patterns_until_stable(hide_values(text, secrets));
}

std::string redact_text_with_index(std::string_view text, SecretIndex const& secrets) {
  return hide_patterns_until_stable(hide_values_with_index(text, secrets));
}

std::vector<std::string> redact_argv(std::span<std::string const> argv, SecretValues secrets) {
  std::vector<std::string> out;
  out.reserve(argv.size());
  for (std::size_t i = 0; i < argv.size(); ++i) {
    bool after_flag = false;
    if (i > 0 && !argv[i].empty()) {
      std::string previous = ascii_lower(argv[i - 1]);
      after_flag = std::find(CREDENTIAL_FLAGS.begin(), CREDENTIAL_FLAGS.end(), previous) !=
                   CREDENTIAL_FLAGS.end();
    }
    out.push_back(after_flag ? std::string(MARKER) : redact_text(argv[i], secrets));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  append_base64(bytes, BASE64_STANDARD, true, out);
  return out;
}

std::string base64_encode(std::span<uint8_t const> bytes) {
  return base64_encode(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

std::size_t value_end(std::string_view text, std::size_t start) {
  std::size_t at = std::min(start, text.size());
  while (at < text.size()) {
    auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      if (ends_value(c) || white_space_length(text, at) != 0) return at;
      ++at;
      continue;
    }
    auto decoded = text::decode_utf8(text, at);
    if (!decoded) {
      ++at;
      continue;
    }
    if (unicode::is_white_space(decoded->first)) return at;
    at += decoded->second;
  }
  return text.size();
}

}  // namespace kelvane::redact
