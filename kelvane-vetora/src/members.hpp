// Reading and setting members of the JSON values the reporter handles, and its one way of
// writing them: compact, with every object's members in byte order of their names.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::reporter::detail {

inline json::Value const* member(json::Value const& value, std::string_view key) {
  auto const* object = std::get_if<json::Object>(&value.data);
  return object != nullptr ? json::find(*object, key) : nullptr;
}

inline std::optional<std::string_view> text_member(json::Value const& value, std::string_view key) {
  json::Value const* found = member(value, key);
  if (found == nullptr || found->kind() != json::Kind::String) return std::nullopt;
  return std::get<std::string>(found->data);
}

// A whole number that fits a signed 64-bit integer.
inline std::optional<int64_t> whole_number(json::Value const* value) {
  if (value == nullptr) return std::nullopt;
  if (auto const* u = std::get_if<uint64_t>(&value->data))
    return *u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::optional<int64_t>(static_cast<int64_t>(*u))
                                                                            : std::nullopt;
  if (auto const* s = std::get_if<int64_t>(&value->data)) return *s;
  return std::nullopt;
}

// A number as the reader would have classified it: Signed holds only negative values.
inline json::Value number_value(int64_t n) {
  return n < 0 ? json::Value{n} : json::Value{static_cast<uint64_t>(n)};
}

// Replaces the first member named key, or appends one.
inline void set_member(json::Object& object, std::string_view key, json::Value value) {
  for (json::Member& m : object)
    if (m.key == key) {
      m.value = std::move(value);
      return;
    }
  object.push_back({std::string(key), std::move(value)});
}

inline std::string compact(json::Value const& value) {
  std::string out;
  usage::write_json_line(value, out);
  out.pop_back();  // the line feed
  return out;
}

}  // namespace kelvane::reporter::detail
