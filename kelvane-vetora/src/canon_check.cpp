// The decision check and the small formats it stands on: stamps, base64, ids.
#include <array>
#include <cstdio>

#include "kelvane/agent/sign.hpp"
#include "kelvane/core/date.hpp"
#include "kelvane/vetora/canon.hpp"

namespace kelvane::canon {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

std::string_view text_or_empty(json::Value const* value) {
  if (value == nullptr || value->kind() != json::Kind::String) return {};
  return std::get<std::string>(value->data);
}

json::Value const* member(json::Value const& value, std::string_view key) {
  auto const* object = std::get_if<json::Object>(&value.data);
  return object != nullptr ? json::find(*object, key) : nullptr;
}

bool is_text(json::Value const* value) { return value != nullptr && value->kind() == json::Kind::String; }

int64_t two_digits(std::string_view text, std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); }

// The value of a base64 character, or -1.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The effect of the first choice whose id is the text `choice`.
std::optional<Effect> effect_of(json::Value const& stored_choices, std::string_view choice) {
  json::Value const listed = choices(stored_choices);
  for (json::Value const& option : std::get<json::Array>(listed.data)) {
    json::Value const* id = member(option, "id");
    if (!is_text(id) || std::get<std::string>(id->data) != choice) continue;
    json::Value const* effect = member(option, "effect");
    if (!is_text(effect)) return std::nullopt;
    std::string const& word = std::get<std::string>(effect->data);
    if (word == "approve") return Effect::Approve;
    if (word == "deny") return Effect::Deny;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_utc_stamp(std::string_view text) {
  if (text.size() != 20) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char expected = 0;
    switch (i) {
      case 4: case 7: expected = '-'; break;
      case 10: expected = 'T'; break;
      case 13: case 16: expected = ':'; break;
      case 19: expected = 'Z'; break;
      default: break;
    }
    if (expected != 0 ? text[i] != expected : !is_digit(text[i])) return false;
  }
  return true;
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

bool is_ident(std::string_view text) {
  if (text.empty() || text.size() > 32 || text[0] < 'a' || text[0] > 'z') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '_')) return false;
  return true;
}

std::optional<int64_t> parse_time(std::string_view text) {
  if (!is_utc_stamp(text)) return std::nullopt;
  int64_t year = two_digits(text, 0) * 100 + two_digits(text, 2);
  int64_t month = two_digits(text, 5), day = two_digits(text, 8);
  int64_t hour = two_digits(text, 11), minute = two_digits(text, 14), second = two_digits(text, 17);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  return date::days_from_civil(year, month, day) * date::SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
}

std::string time_text(int64_t unix_seconds) {
  date::Civil civil = date::civil_from_unix(unix_seconds);
  int64_t in_day = (unix_seconds % date::SECONDS_PER_DAY + date::SECONDS_PER_DAY) % date::SECONDS_PER_DAY;
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                        static_cast<long long>(civil.year), static_cast<long long>(civil.month),
                        static_cast<long long>(civil.day), static_cast<long long>(in_day / 3600),
                        static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    bool last = group + 4 == text.size();
    std::size_t pads = last ? padding : 0;
    uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int v = i < 4 - pads ? base64_value(text[group + i]) : 0;
      if (v < 0) return std::nullopt;  // also "=" before the end
      bits = bits << 6 | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (pads < 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (pads < 1) out.push_back(static_cast<uint8_t>(bits));
  }
  return out;
}

std::string decision_message(std::string_view id, std::string_view content_hash, std::string_view choice,
                             std::string_view signed_at, std::string_view device_id) {
  std::string message(PROTOCOL_LABEL);
  for (std::string_view line : {id, content_hash, choice, signed_at, device_id}) {
    message += '\n';
    message += line;
  }
  return message;
}

std::optional<Effect> verify_decision(json::Value const& decision, DeviceKeys const& device_keys,
                                      std::string_view expected_id, std::string_view expected_hash,
                                      json::Value const& stored_choices) {
  if (!is_uuid(expected_id) || expected_hash.size() != 64) return std::nullopt;
  for (char c : expected_hash)
    if (!is_lower_hex(c)) return std::nullopt;

  json::Value const* id = member(decision, "id");
  json::Value const* hash = member(decision, "content_hash");
  if (!is_text(id) || text_or_empty(id) != expected_id) return std::nullopt;
  if (!is_text(hash) || text_or_empty(hash) != expected_hash) return std::nullopt;

  json::Value const* signed_part = member(decision, "decision");
  if (signed_part == nullptr) return std::nullopt;
  json::Value const* choice = member(*signed_part, "choice");
  json::Value const* signed_at = member(*signed_part, "signed_at");
  json::Value const* device_id = member(*signed_part, "device_id");
  json::Value const* signature = member(*signed_part, "signature");
  if (!is_text(choice) || !is_text(signed_at) || !is_text(device_id) || !is_text(signature)) return std::nullopt;
  if (!is_ident(text_or_empty(choice)) || !is_utc_stamp(text_or_empty(signed_at)) ||
      !is_uuid(text_or_empty(device_id)))
    return std::nullopt;

  auto key_text = device_keys.find(text_or_empty(device_id));
  if (key_text == device_keys.end()) return std::nullopt;
  std::optional<Effect> effect = effect_of(stored_choices, text_or_empty(choice));
  if (!effect) return std::nullopt;

  auto key = base64_decode(key_text->second);
  auto signature_bytes = base64_decode(text_or_empty(signature));
  if (!key || key->size() != sign::PUBLIC_KEY_BYTES || !signature_bytes ||
      signature_bytes->size() != sign::SIGNATURE_BYTES)
    return std::nullopt;
  std::span<uint8_t const, sign::PUBLIC_KEY_BYTES> key_span(key->data(), sign::PUBLIC_KEY_BYTES);
  if (!sign::is_curve_point(key_span)) return std::nullopt;

  std::string message = decision_message(expected_id, expected_hash, text_or_empty(choice),
                                         text_or_empty(signed_at), text_or_empty(device_id));
  if (!sign::verify_signature(key_span,
                              std::span(reinterpret_cast<uint8_t const*>(message.data()), message.size()),
                              std::span<uint8_t const, sign::SIGNATURE_BYTES>(signature_bytes->data(),
                                                                              sign::SIGNATURE_BYTES)))
    return std::nullopt;
  return effect;
}

}  // namespace kelvane::canon
