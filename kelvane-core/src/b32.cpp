#include "kelvane/core/b32.hpp"

#include "kelvane/core/text.hpp"
#include "kelvane/core/unicode.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::b32 {

namespace {

constexpr char LOWER_ALPHABET[] = "0123456789abcdefghjkmnpqrstvwxyz";

// The value of one Crockford character in either case, with the look-alikes I, L (1) and O (0);
// -1 for anything else, U included.
constexpr int crockford_value(uint8_t byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'z') byte = static_cast<uint8_t>(byte - 'a' + 'A');
  switch (byte) {
    case 'I': case 'L': return 1;
    case 'O': return 0;
    case 'U': return -1;
    default: break;
  }
  if (byte < 'A' || byte > 'Z') return -1;
  int value = 10 + (byte - 'A');
  // Every skipped letter before it moves the value down by one.
  if (byte > 'I') --value;
  if (byte > 'L') --value;
  if (byte > 'O') --value;
  if (byte > 'U') --value;
  return value;
}

constexpr int rfc4648_value(char32_t c) {
  if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= '2' && c <= '7') return static_cast<int>(c - '2' + 26);
  return -1;
}

bool skipped_in_setup_key(char32_t c) {
  if (c == ' ' || c == '-' || (c >= 9 && c <= 13)) return true;
  if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) return true;
  return c > 0x7F && unicode::is_white_space(c);
}

// Packs 5-bit groups most significant first into whole bytes.
struct BitPacker {
  uint32_t bits = 0;
  unsigned waiting = 0;

  // Adds a group; true when a whole byte became ready (taken with take()).
  bool add(unsigned value) {
    bits = (bits << 5) | value;
    waiting += 5;
    return waiting >= 8;
  }
  uint8_t take() {
    waiting -= 8;
    auto byte = static_cast<uint8_t>(bits >> waiting);
    bits &= (1u << waiting) - 1;
    return byte;
  }
  bool leftover_zero() const { return bits == 0; }
  ~BitPacker() { platform::secure_zero(&bits, sizeof bits); }
};

}  // namespace

IdText encode_id(std::span<uint8_t const, ID_BYTES> id) {
  IdText text{};
  uint32_t bits = 0;
  unsigned waiting = 0;
  std::size_t at = 0;
  for (uint8_t byte : id) {
    bits = (bits << 8) | byte;
    waiting += 8;
    while (waiting >= 5) {
      waiting -= 5;
      text[at++] = LOWER_ALPHABET[(bits >> waiting) & 31];
    }
  }
  // 128 bits leave three, completed by two zero bits.
  text[at] = LOWER_ALPHABET[(bits << (5 - waiting)) & 31];
  return text;
}

[[nodiscard]] CoreStatus decode_id(std::string_view text, std::span<uint8_t> out) {
  std::size_t const n = out.size();
  auto damaged = [&] {
    platform::secure_zero(out);
    return std::unexpected(CoreError::Damaged);
  };
  if (text.size() != (8 * n + 4) / 5) return damaged();
  BitPacker packer;
  std::size_t written = 0;
  for (char ch : text) {
    int value = crockford_value(static_cast<uint8_t>(ch));
    if (value < 0) return damaged();
    if (packer.add(static_cast<unsigned>(value))) {
      if (written == n) return damaged();
      out[written++] = packer.take();
    }
  }
  if (written != n || !packer.leftover_zero()) return damaged();
  return {};
}

std::expected<std::size_t, CoreError> decode_rfc4648(std::string_view text, std::span<uint8_t> out) {
  auto fail = [&](CoreError error) {
    platform::secure_zero(out);
    return std::unexpected(error);
  };
  if (text.empty() || !text::is_utf8(text)) return fail(CoreError::BadInput);
  BitPacker packer;
  std::size_t written = 0;
  bool padded = false;
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = text::decode_utf8(text, at);
    char32_t c = decoded->first;
    at += decoded->second;
    if (skipped_in_setup_key(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    int value = rfc4648_value(c);
    if (value < 0 || padded) return fail(CoreError::BadInput);
    if (packer.add(static_cast<unsigned>(value))) {
      if (written == out.size()) return fail(CoreError::NoSpace);
      out[written++] = packer.take();
    }
  }
  // Fewer than eight bits left over are dropped whatever they hold.
  if (written == 0) return fail(CoreError::BadInput);
  return written;
}

CharClass char_class(char32_t c) {
  if (c >= '0' && c <= '9') return {CharKind::Digit, static_cast<uint8_t>(c - '0')};
  bool ascii_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (ascii_letter || unicode::is_alphabetic(c)) return {CharKind::Letter, 0};
  return {CharKind::Other, 0};
}

}  // namespace kelvane::b32
