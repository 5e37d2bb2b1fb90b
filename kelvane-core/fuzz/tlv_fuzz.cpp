// Walks any input as a TLV record the way decoders do, as a plain record and as a bare list,
// with and without zero padding, descending into every value that reads as a container, and
// writes back what it read: the writer must accept everything the reader accepted and give
// back the same bytes, and a buffer too small must end in NoSpace without a write outside it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvane/core/tlv.hpp"

namespace {

using kelvane::CoreError;
using kelvane::CoreStatus;
namespace tlv = kelvane::tlv;
using Bytes = std::span<uint8_t const>;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Reads one level to its end without descending; where the fields end (padding excluded), or
// nothing when the level does not read.
bool reads_whole(Bytes data, bool list, bool padding, std::size_t* content_end = nullptr) {
  tlv::TlvReader reader(data, list, padding);
  std::size_t end = 0;
  for (;;) {
    auto next = tlv::tlv_next(reader);
    if (!next) return false;
    if (!*next) break;
    require((*next)->raw.size() == (*next)->value.size() + tlv::HEADER);
    require((*next)->raw.data() + tlv::HEADER == (*next)->value.data());
    end = static_cast<std::size_t>((*next)->raw.data() + (*next)->raw.size() - data.data());
  }
  if (content_end) *content_end = end;
  return true;
}

void check_integers(Bytes value) {
  require(tlv::as_u8(value).has_value() == (value.size() == 1));
  require(tlv::as_u16(value).has_value() == (value.size() == 2));
  require(tlv::as_u32(value).has_value() == (value.size() == 4));
  require(tlv::as_u64(value).has_value() == (value.size() == 8));
  auto b = tlv::as_bool(value);
  require(b.has_value() == (value.size() == 1 && value[0] <= 1));
}

// Writes the fields of one level that is known to read; a value that reads as a container is
// written as one while the writer still has a container to spare, every other value as a
// leaf (by put_bytes, or by put_raw as decoders write back kept fields).
[[nodiscard]] CoreStatus rewrite(tlv::TlvWriter& w, Bytes data, bool list, bool raw_leaves) {
  tlv::TlvReader reader(data, list, false);
  for (;;) {
    auto next = tlv::tlv_next(reader);
    require(next.has_value());
    if (!*next) return {};
    auto const& field = **next;
    check_integers(field.value);
    std::optional<bool> nested_list;
    if (w.depth < tlv::MAX_DEPTH) {
      if (reads_whole(field.value, false, false)) nested_list = false;
      else if (reads_whole(field.value, true, false)) nested_list = true;
    }
    CoreStatus e;
    if (nested_list) {
      e = tlv::tlv_begin(w, field.tag, *nested_list);
      if (e) e = rewrite(w, field.value, *nested_list, raw_leaves);
      if (e) e = tlv::tlv_end(w);
    } else {
      e = raw_leaves ? tlv::tlv_put_raw(w, field.raw) : tlv::tlv_put_bytes(w, field.tag, field.value);
    }
    if (!e) return e;
  }
}

void round_trip(Bytes data, bool list, bool padding, bool raw_leaves) {
  std::size_t content_end = 0;
  if (!reads_whole(data, list, padding, &content_end)) return;
  for (std::size_t i = content_end; i < data.size(); ++i) require(data[i] == 0);
  Bytes content = data.first(content_end);

  // The exact size: the same bytes come back.
  std::vector<uint8_t> exact(content_end);
  tlv::TlvWriter w(exact, list);
  require(rewrite(w, content, list, raw_leaves).has_value());
  auto length = tlv::tlv_finish(w);
  require(length.has_value() && *length == content_end);
  for (std::size_t i = 0; i < content_end; ++i) require(exact[i] == content[i]);

  // Any smaller buffer (heap-allocated to its exact size, so a stray write is caught): no room.
  if (content_end > 0) {
    std::size_t size = content.back() % content_end;
    std::vector<uint8_t> small(size);
    tlv::TlvWriter cramped(small, list);
    require(rewrite(cramped, content, list, raw_leaves) == std::unexpected(CoreError::NoSpace));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* bytes, std::size_t size) {
  Bytes data(bytes, size);
  for (bool list : {false, true}) {
    // Without padding a record that reads also reads, field for field, with padding allowed.
    std::size_t plain_end = 0, padded_end = 0;
    if (reads_whole(data, list, false, &plain_end)) {
      require(reads_whole(data, list, true, &padded_end) && padded_end == plain_end);
    }
    for (bool padding : {false, true})
      for (bool raw_leaves : {false, true}) round_trip(data, list, padding, raw_leaves);
  }
  return 0;
}
