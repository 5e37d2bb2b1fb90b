// Hiding secrets in the texts that an agent or the agent audit log gets to see of a command, a
// request or an answer. Every hidden stretch becomes one MARKER, whatever its length.
//
// Two kinds of secret are hidden: the values the caller gives (those of the item in use) with
// their usual encodings, wherever they occur (hide_values); and, by pattern, values that look
// like credentials: after a credential flag, after a secret-sounding key, after "bearer " or
// "basic ", the password part of a URL, and tokens with well-known prefixes (redact_text).
//
// Pure text processing: no state, no failure; every operation returns a new text and may run on
// any thread. The secret values are taken as a view of the caller's own list, never copied
// whole; the encodings made of them live in heap strings that are wiped before they are freed.
// The texts searched (output of programs, answers of servers) are the caller's: they cannot be
// held in fixed buffers, and the secrets in them are the ones being hidden.
#pragma once
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::redact {

inline constexpr std::string_view MARKER = "[Kelvane: hidden]";
static_assert(MARKER.size() == 17);

// Values (and encoded forms) shorter than this are never looked for: a short value would hide
// ordinary words and numbers all over the output.
inline constexpr std::size_t MIN_SECRET_BYTES = 6;

// The secret values of the item in use, in the caller's order; possibly none. A view of the
// caller's list, which may be any contiguous list of strings or string views (wiped strings,
// views of fixed texts), so the values need not be copied to be looked for.
class SecretValues {
 public:
  SecretValues() = default;
  template <class List>
    requires std::ranges::contiguous_range<List const> && std::ranges::sized_range<List const> &&
             std::convertible_to<std::ranges::range_value_t<List> const&, std::string_view>
  SecretValues(List const& values)  // NOLINT: a view, taken implicitly like a span
      : values_(std::ranges::data(values)),
        size_(std::ranges::size(values)),
        at_(&value_at<std::ranges::range_value_t<List>>) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const { return at_(values_, i); }

  struct Iterator {
    SecretValues const* list;
    std::size_t at;
    std::string_view operator*() const { return (*list)[at]; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator==(Iterator const&) const = default;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size_}; }

 private:
  template <class Value>
  static std::string_view value_at(void const* values, std::size_t i) {
    return static_cast<Value const*>(values)[i];
  }

  void const* values_ = nullptr;
  std::size_t size_ = 0;
  std::string_view (*at_)(void const*, std::size_t) = nullptr;
};

// A stretch [start, end) of a text.
struct Span {
  std::size_t start;
  std::size_t end;
  friend bool operator<(Span const& a, Span const& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  }
  friend bool operator==(Span const&, Span const&) = default;
};

// The encoded forms (secret_forms) of many values, made once and looked for together in one
// reading of a text, so that a text is searched for the values of a whole vault at a cost that
// follows the text rather than the number of values. The forms are found by their first bytes
// in a table; whatever it holds (the forms, and the table, whose places follow from their
// bytes) is in blocks of the wiping allocator, and an index that is replaced or wiped overwrites
// them first: an assignment keeps the blocks a container already has (a string given a short one
// copies it into its old block and frees nothing), so the allocator alone would leave an index
// kept for the life of the program holding the forms it held until the program ends. Hiding
// with an index gives exactly what hiding with the values it was made of gives.
class SecretIndex {
 public:
  SecretIndex() = default;
  explicit SecretIndex(SecretValues secrets);
  SecretIndex(SecretIndex&&) noexcept = default;
  // Wipes what this index held before it takes the other's.
  SecretIndex& operator=(SecretIndex&& other) noexcept;
  SecretIndex(SecretIndex const&) = delete;
  SecretIndex& operator=(SecretIndex const&) = delete;
  ~SecretIndex() { wipe(); }

  // Overwrites every byte of every block the index holds, to each block's whole capacity, and
  // gives the blocks back: the index is then empty.
  void wipe();
  bool empty() const { return forms_.empty(); }
  // Adds every occurrence of every form in the text, overlapping ones included, in no order.
  void find_all(std::string_view text, std::vector<Span>& found) const;

 private:
  struct Form {
    std::size_t start = 0;  // in bytes_
    uint32_t length = 0;
    uint32_t next = 0;  // the next form in the same place of its table, plus one; 0 for none
  };
  // Forms found by their first key_bytes bytes. Long forms are found by more of their bytes
  // than short ones, so that the many forms that begin alike (the hex of values that share a
  // few first characters, say) do not all crowd into one place.
  struct Table {
    std::size_t key_bytes = 0;
    unsigned shift = 64;
    platform::WipedVector<uint32_t> places;  // the first form in each place, plus one; 0 for none
  };
  Table& table_for(std::size_t length) { return length < long_.key_bytes ? short_ : long_; }
  void add(std::string_view form);
  void find_in(Table const& table, std::string_view rest, std::size_t at, std::vector<Span>& found) const;

  platform::WipedString bytes_;
  platform::WipedVector<Form> forms_;
  Table short_{MIN_SECRET_BYTES, 64, {}};
  Table long_{16, 64, {}};
};

// Replaces every occurrence of every encoded form of every value (secret_forms) by the marker.
// The forms are also found where the text escapes them: with a backslash before a character
// (shell quoting as `export -p`, `declare -p` and `printf %q` write it: \$ \& \! and the like,
// and the \n \t \r \b \f of JSON and C), as JSON's \uXXXX (a surrogate pair too), as percent
// escapes in either case, and wrapped across line breaks (base64 at 76 columns); the marker then
// takes the place of exactly the escaped or wrapped bytes.
// Occurrences that overlap (of one form or of several) are hidden together under one marker, so
// no part of any of them is left visible; occurrences that merely touch keep a marker each.
std::string hide_values(std::string_view text, SecretValues secrets);
std::string hide_values_with_index(std::string_view text, SecretIndex const& secrets);

// hide_values over the text's first `keep` bytes (a character boundary), except that an
// occurrence that begins before `keep` and runs on past it is hidden whole instead of being shown
// in part: the bytes after `keep` are read only to find such occurrences, never returned.
std::string hide_values_in_prefix(std::string_view text, SecretValues secrets, std::size_t keep);

// hide_values, then the credential patterns over its result. Spans of the patterns that nest
// give one marker; two that overlap without nesting give two markers in a row. A marker already
// in the text is one unit to every pattern, read as part of the value it stands in, and stays as
// it is; one in a URL's user part before any ':' stands in for the separator, so what follows
// it up to the '@' is hidden. The patterns read the text again while that still changes it, so
// redacting a redacted text again changes nothing.
std::string redact_text(std::string_view text, SecretValues secrets);
std::string redact_text_with_index(std::string_view text, SecretIndex const& secrets);

// redact_text of each argument, except that an argument right after an argument that is exactly
// a credential flag (in any letter case) becomes the marker alone, even when it begins with '-'.
// An empty argument stays empty. The result has as many arguments as the input.
std::vector<std::string> redact_argv(std::span<std::string const> argv, SecretValues secrets);

// Standard base64 (A-Z a-z 0-9 + /), padded with '=' to a multiple of 4.
std::string base64_encode(std::span<uint8_t const> bytes);
std::string base64_encode(std::string_view bytes);

// Where a value that starts at `start` ends: at the first white-space character (Unicode
// White_Space), at the first of " & ' ) , ; < > ] ` | }, or at the end of the text. Note that
// : / = @ [ ( { do not end a value. A start past the end gives the text's length.
std::size_t value_end(std::string_view text, std::size_t start);

// The forms of one value that hide_values looks for, longest first, without repeats: the value,
// percent-encoded (upper-case hex), lower- and upper-case hex, reversed (by character), its
// padded base64 reversed, and the base64 and base64url cores at the three alignments, which
// find the value inside any longer base64 text. Empty for a value shorter than
// MIN_SECRET_BYTES; forms shorter than that are left out. Wiped when they are freed.
platform::WipedVector<platform::WipedString> secret_forms(std::string_view value);

}  // namespace kelvane::redact
