#include "kelvane/wire/der.hpp"

#include <cstddef>

namespace kelvane::wire {
namespace {

constexpr uint8_t SEQUENCE = 0x30;
constexpr uint8_t EXPLICIT_VERSION = 0xA0;
constexpr int SPKI_INDEX = 6;

struct Element {
  uint8_t tag = 0;
  std::size_t header = 0;  // tag and length bytes
  std::size_t length = 0;  // content bytes
  std::size_t total() const { return header + length; }
};

// The element at the start of bytes; none for fewer than 2 bytes, a refused length form or a
// content that runs past the end.
std::optional<Element> read_header(std::span<uint8_t const> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  Element element{bytes[0], 2, bytes[1]};
  if (bytes[1] >= 0x80) {
    std::size_t const count = bytes[1] & 0x7F;
    if (count == 0 || count > 4 || bytes.size() < 2 + count) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
    element.header = 2 + count;
    element.length = length;
  }
  if (element.length > bytes.size() - element.header) return std::nullopt;
  return element;
}

}  // namespace

std::optional<std::span<uint8_t const>> spki_of_certificate(std::span<uint8_t const> der) {
  auto certificate = read_header(der);
  if (!certificate || certificate->tag != SEQUENCE) return std::nullopt;
  auto const content = der.subspan(certificate->header, certificate->length);
  auto tbs = read_header(content);
  if (!tbs || tbs->tag != SEQUENCE) return std::nullopt;

  auto rest = content.subspan(tbs->header, tbs->length);
  int index = -1;
  bool first = true;
  while (!rest.empty()) {
    auto element = read_header(rest);
    if (!element) return std::nullopt;
    index += (first && element->tag != EXPLICIT_VERSION) ? 2 : 1;
    first = false;
    if (index == SPKI_INDEX) {
      if (element->tag != SEQUENCE) return std::nullopt;
      return rest.first(element->total());
    }
    if (index > SPKI_INDEX) return std::nullopt;
    rest = rest.subspan(element->total());
  }
  return std::nullopt;
}

}  // namespace kelvane::wire
