// Item records from anywhere (another device, a newer version, a damaged file): decoding must
// never read outside the input, and whatever decodes must encode to a record that decodes to
// the same encoding again, so kept fields survive every later save unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "kelvane/core/item.hpp"

namespace {

kelvane::Id const ITEM_ID = {1};
kelvane::Id const VAULT_ID = {2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  using namespace kelvane;
  auto item = item::decode_item(std::span(data, size), ITEM_ID, VAULT_ID, 1);
  if (!item) return 0;

  static std::vector<uint8_t> first(item::MAX_RECORD);
  static std::vector<uint8_t> second(item::MAX_RECORD);
  auto n = item::encode_item(*item, first);
  if (!n) {
    // Only a date that cannot be written back (one before 1970) may stop the encoding.
    if (n.error() != CoreError::BadInput) std::abort();
    return 0;
  }
  auto again = item::decode_item(std::span(first).first(*n), ITEM_ID, VAULT_ID, 1);
  if (!again) std::abort();
  auto m = item::encode_item(*again, second);
  if (!m || *m != *n || std::memcmp(first.data(), second.data(), *n) != 0) std::abort();
  return 0;
}
