// Secret Key texts as people type or paste them: the readers must never read outside the
// text, whatever one accepts must write back to a text the strict reader accepts as the same
// key, and the strict reader must accept nothing the lenient one refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kelvane/core/secret_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  using namespace kelvane;
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  auto lenient = crypto::parse_secret_key(text);
  auto strict = crypto::parse_secret_key_strict(text);
  if (strict && (!lenient || std::memcmp(strict->data(), lenient->data(), 16) != 0)) std::abort();
  if (!lenient) return 0;

  auto const written = crypto::format_secret_key(lenient->span());
  auto again = crypto::parse_secret_key_strict(written.as_str());
  if (!again || std::memcmp(again->data(), lenient->data(), 16) != 0) std::abort();
  return 0;
}
