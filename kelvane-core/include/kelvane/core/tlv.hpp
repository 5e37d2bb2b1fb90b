// The tag-length-value format of every record the vault core stores or seals: a 16-bit tag,
// a 32-bit length (at most 16 MiB) and the value, little-endian. Tags strictly rise within a
// container, or are all 1 in a list container. The writer works in the caller's buffer and
// the reader returns views into the caller's data; neither allocates.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/core/error.hpp"

namespace kelvane::tlv {

inline constexpr uint32_t MAX_VALUE = 0x1000000;  // 16,777,216 bytes
inline constexpr uint8_t MAX_DEPTH = 8;
inline constexpr std::size_t HEADER = 6;

struct TlvWriter {
  struct Open {
    uint64_t length_offset;
    uint16_t tag;
    bool enclosing_list_mode;
  };
  std::span<uint8_t> out;
  std::size_t position = 0;
  uint8_t depth = 0;
  Open stack[MAX_DEPTH] = {};
  uint16_t last_tag = 0;
  bool list_mode = false;

  // A record whose top level is itself a list (a segment's plaintext) starts in list mode.
  explicit TlvWriter(std::span<uint8_t> buffer, bool top_level_list = false)
      : out(buffer), list_mode(top_level_list) {}
};

[[nodiscard]] CoreStatus tlv_put_u8(TlvWriter& w, uint16_t tag, uint8_t value);
[[nodiscard]] CoreStatus tlv_put_u16(TlvWriter& w, uint16_t tag, uint16_t value);
[[nodiscard]] CoreStatus tlv_put_u32(TlvWriter& w, uint16_t tag, uint32_t value);
[[nodiscard]] CoreStatus tlv_put_u64(TlvWriter& w, uint16_t tag, uint64_t value);
[[nodiscard]] CoreStatus tlv_put_bytes(TlvWriter& w, uint16_t tag, std::span<uint8_t const> value);
[[nodiscard]] CoreStatus tlv_put_text(TlvWriter& w, uint16_t tag, std::string_view value);
[[nodiscard]] CoreStatus tlv_begin(TlvWriter& w, uint16_t tag, bool list_mode);
[[nodiscard]] CoreStatus tlv_end(TlvWriter& w);
// The record's length, or Damaged when a container is still open.
[[nodiscard]] std::expected<std::size_t, CoreError> tlv_finish(TlvWriter const& w);
// Writes back a kept field (header and value exactly as read) through the same tag and room
// checks as a put, so kept fields merge into the tag order of the record being written.
// A field shorter than a header, or whose header length disagrees with its size, is Damaged.
[[nodiscard]] CoreStatus tlv_put_raw(TlvWriter& w, std::span<uint8_t const> raw_field);

struct Field {
  uint16_t tag;
  std::span<uint8_t const> value;
  std::span<uint8_t const> raw;  // header and value together, 6 + length bytes
};

struct TagValue {
  uint16_t tag;
  std::span<uint8_t const> value;
};

struct TlvReader {
  std::span<uint8_t const> data;
  std::size_t position = 0;
  uint16_t last_tag = 0;
  bool list_mode = false;
  bool padding_allowed = false;

  explicit TlvReader(std::span<uint8_t const> bytes, bool list = false, bool padding = false)
      : data(bytes), list_mode(list), padding_allowed(padding) {}
};

// None at the end of the data (or where zero padding begins), a field, or an error.
[[nodiscard]] std::expected<std::optional<Field>, CoreError> tlv_next(TlvReader& r);
[[nodiscard]] std::expected<std::optional<TagValue>, CoreError> read_field(TlvReader& r);

// Walks the rest of a container: visit(field) for each field until the end. The first error,
// the reader's or one visit returns, ends the walk and is returned; success when all were read.
template <class Visit>
[[nodiscard]] CoreStatus for_each_field(TlvReader& r, Visit&& visit) {
  for (;;) {
    auto next = tlv_next(r);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    if (CoreStatus e = visit(**next); !e) return e;
  }
}

// Integer values must have exactly their width; any other length is damaged.
[[nodiscard]] std::expected<uint8_t, CoreError> as_u8(std::span<uint8_t const> value);
[[nodiscard]] std::expected<uint16_t, CoreError> as_u16(std::span<uint8_t const> value);
[[nodiscard]] std::expected<uint32_t, CoreError> as_u32(std::span<uint8_t const> value);
[[nodiscard]] std::expected<uint64_t, CoreError> as_u64(std::span<uint8_t const> value);
// A boolean is a u8 of 0 or 1.
[[nodiscard]] std::expected<bool, CoreError> as_bool(std::span<uint8_t const> value);

// Little-endian helpers shared by the fixed layouts around the records.
inline void store_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void store_u32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline void store_u64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i)); }
inline uint16_t load_u16(uint8_t const* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t load_u32(uint8_t const* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_u64(uint8_t const* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace kelvane::tlv
