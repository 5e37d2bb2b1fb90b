#include "kelvane/core/tlv.hpp"

#include <cstring>

namespace kelvane::tlv {

namespace {

[[nodiscard]] CoreStatus check_tag(TlvWriter& w, uint16_t tag) {
  if (tag == 0) return std::unexpected(CoreError::Damaged);
  if (w.list_mode ? tag != 1 : tag <= w.last_tag) return std::unexpected(CoreError::Damaged);
  w.last_tag = tag;  // before the room checks, as the format fixes
  return {};
}

std::size_t room(TlvWriter const& w) { return w.out.size() - w.position; }

[[nodiscard]] CoreStatus append(TlvWriter& w, uint8_t const* bytes, std::size_t n) {
  if (n > room(w)) return std::unexpected(CoreError::NoSpace);
  if (n > 0) std::memcpy(w.out.data() + w.position, bytes, n);
  w.position += n;
  return {};
}

// Tag, then length, then value, each only when it fits; the first part that does not fit
// ends the put with NoSpace.
[[nodiscard]] CoreStatus put(TlvWriter& w, uint16_t tag, uint8_t const* value, std::size_t n) {
  if (auto e = check_tag(w, tag); !e) return e;
  uint8_t header[HEADER];
  store_u16(header, tag);
  store_u32(header + 2, static_cast<uint32_t>(n));
  if (auto e = append(w, header, 2); !e) return e;
  if (auto e = append(w, header + 2, 4); !e) return e;
  return append(w, value, n);
}

template <class T, std::size_t W>
[[nodiscard]] CoreStatus put_int(TlvWriter& w, uint16_t tag, T value) {
  uint8_t bytes[W];
  for (std::size_t i = 0; i < W; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  return put(w, tag, bytes, W);
}

}  // namespace

[[nodiscard]] CoreStatus tlv_put_u8(TlvWriter& w, uint16_t tag, uint8_t value) { return put_int<uint8_t, 1>(w, tag, value); }
[[nodiscard]] CoreStatus tlv_put_u16(TlvWriter& w, uint16_t tag, uint16_t value) { return put_int<uint16_t, 2>(w, tag, value); }
[[nodiscard]] CoreStatus tlv_put_u32(TlvWriter& w, uint16_t tag, uint32_t value) { return put_int<uint32_t, 4>(w, tag, value); }
[[nodiscard]] CoreStatus tlv_put_u64(TlvWriter& w, uint16_t tag, uint64_t value) { return put_int<uint64_t, 8>(w, tag, value); }

[[nodiscard]] CoreStatus tlv_put_bytes(TlvWriter& w, uint16_t tag, std::span<uint8_t const> value) {
  if (value.size() > MAX_VALUE) return std::unexpected(CoreError::NoSpace);
  return put(w, tag, value.data(), value.size());
}

[[nodiscard]] CoreStatus tlv_put_text(TlvWriter& w, uint16_t tag, std::string_view value) {
  return tlv_put_bytes(w, tag, {reinterpret_cast<uint8_t const*>(value.data()), value.size()});
}

[[nodiscard]] CoreStatus tlv_begin(TlvWriter& w, uint16_t tag, bool list_mode) {
  if (w.depth >= MAX_DEPTH) return std::unexpected(CoreError::NoSpace);
  if (auto e = check_tag(w, tag); !e) return e;
  uint8_t header[HEADER];
  store_u16(header, tag);
  store_u32(header + 2, 0);
  if (auto e = append(w, header, 2); !e) return e;
  if (auto e = append(w, header + 2, 4); !e) return e;
  w.stack[w.depth] = {w.position - 4, tag, w.list_mode};
  ++w.depth;
  w.last_tag = 0;
  w.list_mode = list_mode;
  return {};
}

[[nodiscard]] CoreStatus tlv_end(TlvWriter& w) {
  if (w.depth == 0) return std::unexpected(CoreError::Damaged);
  --w.depth;
  auto const& open = w.stack[w.depth];
  std::size_t length = w.position - (open.length_offset + 4);
  if (length > MAX_VALUE) return std::unexpected(CoreError::NoSpace);
  store_u32(w.out.data() + open.length_offset, static_cast<uint32_t>(length));
  w.last_tag = open.tag;
  w.list_mode = open.enclosing_list_mode;
  return {};
}

std::expected<std::size_t, CoreError> tlv_finish(TlvWriter const& w) {
  if (w.depth != 0) return std::unexpected(CoreError::Damaged);
  return w.position;
}

// The kept field is re-encoded from its tag and value, which gives back its bytes exactly; a
// header whose length disagrees with the field's size would corrupt the record, so it is
// refused as damaged before anything is written.
[[nodiscard]] CoreStatus tlv_put_raw(TlvWriter& w, std::span<uint8_t const> raw) {
  if (raw.size() < HEADER || load_u32(raw.data() + 2) != raw.size() - HEADER) return std::unexpected(CoreError::Damaged);
  return tlv_put_bytes(w, load_u16(raw.data()), raw.subspan(HEADER));
}

std::expected<std::optional<Field>, CoreError> tlv_next(TlvReader& r) {
  std::size_t const end = r.data.size();
  if (r.position >= end) return std::optional<Field>{};
  std::size_t remaining = end - r.position;
  uint8_t const* p = r.data.data() + r.position;
  if (r.padding_allowed && (remaining == 1 || (p[0] == 0 && p[1] == 0))) {
    for (std::size_t i = 0; i < remaining; ++i)
      if (p[i] != 0) return std::unexpected(CoreError::Damaged);
    r.position = end;
    return std::optional<Field>{};
  }
  if (remaining < HEADER) return std::unexpected(CoreError::Damaged);
  uint32_t length = load_u32(p + 2);
  if (length > MAX_VALUE) return std::unexpected(CoreError::NoSpace);
  if (length > remaining - HEADER) return std::unexpected(CoreError::Damaged);
  uint16_t tag = load_u16(p);
  if (tag == 0) return std::unexpected(CoreError::Damaged);
  if (r.list_mode ? tag != 1 : tag <= r.last_tag) return std::unexpected(CoreError::Damaged);
  r.last_tag = tag;
  Field field{tag, r.data.subspan(r.position + HEADER, length), r.data.subspan(r.position, HEADER + length)};
  r.position += HEADER + length;
  return std::optional<Field>{field};
}

std::expected<std::optional<TagValue>, CoreError> read_field(TlvReader& r) {
  auto next = tlv_next(r);
  if (!next) return std::unexpected(next.error());
  if (!*next) return std::optional<TagValue>{};
  return std::optional<TagValue>{TagValue{(*next)->tag, (*next)->value}};
}

namespace {
template <class T>
std::expected<T, CoreError> as_int(std::span<uint8_t const> value) {
  if (value.size() != sizeof(T)) return std::unexpected(CoreError::Damaged);
  uint64_t v = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) v = v << 8 | value[i];
  return static_cast<T>(v);
}
}  // namespace

std::expected<uint8_t, CoreError> as_u8(std::span<uint8_t const> value) { return as_int<uint8_t>(value); }
std::expected<uint16_t, CoreError> as_u16(std::span<uint8_t const> value) { return as_int<uint16_t>(value); }
std::expected<uint32_t, CoreError> as_u32(std::span<uint8_t const> value) { return as_int<uint32_t>(value); }
std::expected<uint64_t, CoreError> as_u64(std::span<uint8_t const> value) { return as_int<uint64_t>(value); }

std::expected<bool, CoreError> as_bool(std::span<uint8_t const> value) {
  auto v = as_u8(value);
  if (!v) return std::unexpected(v.error());
  if (*v > 1) return std::unexpected(CoreError::Damaged);
  return *v == 1;
}

}  // namespace kelvane::tlv
