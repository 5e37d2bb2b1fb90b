#include "kelvane/wire/codec.hpp"

#include "kelvane/core/b32.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::wire {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Decodes into out, which has exactly the decoded size; false on a bad character or
// non-zero unused bits. Leaves partial output for the caller to wipe.
bool decode_into(std::string_view text, std::span<uint8_t> out) {
  uint32_t bits = 0;
  int held = 0;
  std::size_t at = 0;
  for (char c : text) {
    int value = sextet(c);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out[at++] = static_cast<uint8_t>(bits >> held);
      bits &= (1u << held) - 1;
    }
  }
  return bits == 0;  // the 2 or 4 bits a short last group leaves unused
}

}  // namespace

std::string encode_id(IdView id) {
  auto text = b32::encode_id(id);
  return std::string(b32::id_view(text));
}

std::optional<Id> parse_id(std::string_view text) {
  if (text.size() != b32::ID_TEXT) return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  Id id{};
  if (!b32::decode_id(text, id)) return std::nullopt;
  if (b32::id_view(b32::encode_id(id)) != text) return std::nullopt;
  return id;
}

std::string b64url_encode(std::span<uint8_t const> bytes) {
  std::string text;
  text.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) text.push_back(ALPHABET[(group >> shift) & 63]);
  }
  std::size_t const rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    for (int shift : {18, 12}) text.push_back(ALPHABET[(group >> shift) & 63]);
  } else if (rest == 2) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    for (int shift : {18, 12, 6}) text.push_back(ALPHABET[(group >> shift) & 63]);
  }
  return text;
}

std::optional<std::size_t> b64url_decoded_size(std::string_view text) {
  std::size_t const rest = text.size() % 4;
  if (rest == 1) return std::nullopt;
  return text.size() / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

std::optional<std::vector<uint8_t>> b64url_decode(std::string_view text) {
  auto size = b64url_decoded_size(text);
  if (!size) return std::nullopt;
  std::vector<uint8_t> bytes(*size);
  if (!decode_into(text, bytes)) return std::nullopt;
  return bytes;
}

bool b64url_decode_exact(std::string_view text, std::span<uint8_t> out) {
  auto size = b64url_decoded_size(text);
  if (size && *size == out.size() && decode_into(text, out)) return true;
  platform::secure_zero(out);
  return false;
}

}  // namespace kelvane::wire
