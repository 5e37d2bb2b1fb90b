// Feeds arbitrary bytes to the readers of what the sync server sends back: the record envelope
// and, sealed under a fixed vault key first so the fuzzer gets past the tag, the record key
// block's plaintext.
#include <array>
#include <cstdint>
#include <cstring>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/support/random.hpp"

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<uint8_t const> body(data + 1, size - 1);
  std::array<uint8_t, 16> vault{}, item{};
  std::array<uint8_t, 32> key{};
  key.fill(0x42);

  if (data[0] % 2 == 0) {
    auto view = sync::read_record_envelope(body);
    if (view) (void)sync::open_record_key(key, vault, item, 1, 1, view->record_key_block);
    return 0;
  }
  if (body.size() > 46) return 0;
  std::array<uint8_t, 46> plaintext{};
  std::memcpy(plaintext.data(), body.data(), body.size());
  uint8_t revision[8] = {1}, epoch[4] = {1};
  std::span<uint8_t const> parts[] = {labels::RECORD_KEY, vault, item, revision, epoch};
  std::array<uint8_t, sync::RECORD_KEY_BLOCK_BYTES> block{1};
  support::DeterministicRandom random;
  if (!crypto::aead_seal(random.source(), key, parts, plaintext, std::span<uint8_t>(block).subspan(1))) return 0;
  (void)sync::open_record_key(key, vault, item, 1, 1, block);
  return 0;
}
