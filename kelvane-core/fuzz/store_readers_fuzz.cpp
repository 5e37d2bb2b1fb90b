// Feeds arbitrary bytes to the vault file readers. The first byte picks the reader; for the
// sealed files the rest is sealed under a fixed key first, so the fuzzer reaches the record
// parsing behind the seal and not only the outer checks.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/support/random.hpp"

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<uint8_t const> body(data + 1, size - 1);
  Id account{};
  std::array<uint8_t, 32> key{};
  key.fill(0x42);
  support::DeterministicRandom random;

  switch (data[0] % 6) {
    case 0: {
      std::array<uint8_t, store::HEADER_SIZE> file{};
      std::memcpy(file.data(), "CVH1", 4);
      std::memcpy(file.data() + 4, body.data(), std::min(body.size(), file.size() - 4));
      (void)store::read_header(file);
      break;
    }
    case 1: {
      std::vector<uint8_t> file = {'C', 'V', 'K', '1'};
      file.insert(file.end(), body.begin(), body.end());
      (void)store::read_keys_file(file);
      break;
    }
    case 2: {
      if (body.size() > store::MANIFEST_PLAINTEXT) return 0;
      std::array<uint8_t, store::MANIFEST_PLAINTEXT> plaintext{};
      std::memcpy(plaintext.data(), body.data(), body.size());
      std::array<uint8_t, store::MANIFEST_SIZE> file{};
      std::memcpy(file.data(), "CVM1", 4);
      file[12] = 1;
      uint8_t counter[8] = {};
      std::span<uint8_t const> parts[] = {labels::MANIFEST, account, counter};
      if (!crypto::aead_seal(random.source(), key, parts, plaintext, std::span<uint8_t>(file).subspan(13))) return 0;
      (void)store::read_manifest(key, account, file);
      break;
    }
    case 3: {
      // A segment plaintext: a list of item entries.
      tlv::TlvReader list(body, true);
      for (int i = 0; i < 1000; ++i) {
        auto next = tlv::tlv_next(list);
        if (!next || !*next) break;
        (void)store::read_item_entry((*next)->value);
      }
      break;
    }
    case 4: {
      if (body.size() > store::SYNC_STATE_PLAINTEXT) return 0;
      std::array<uint8_t, store::SYNC_STATE_PLAINTEXT> plaintext{};
      std::memcpy(plaintext.data(), body.data(), body.size());
      std::array<uint8_t, store::SYNC_STATE_SIZE> file{};
      std::memcpy(file.data(), "CVY1", 4);
      file[4] = 1;
      std::span<uint8_t const> parts[] = {labels::SYNC_STATE, account};
      if (!crypto::aead_seal(random.source(), key, parts, plaintext, std::span<uint8_t>(file).subspan(5))) return 0;
      (void)store::read_sync_state(key, account, file);
      break;
    }
    case 5: {
      // Raw files straight into the sealed readers: the outer checks.
      std::vector<uint8_t> out(body.size());
      (void)store::read_manifest(key, account, body);
      (void)store::open_segment(key, account, 1, body, out);
      (void)store::read_sync_state(key, account, body);
      break;
    }
  }
  return 0;
}
