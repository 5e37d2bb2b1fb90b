#include "kelvane/agent/usage_audit.hpp"

#include <chrono>

#include "kelvane/json/json_write.hpp"

namespace kelvane::usage {

int64_t unix_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

void write_json_line(json::Value const& value, std::string& out) {
  // Readers must not depend on the order, but a fixed order makes every line of one kind read
  // alike and lets tests compare lines byte for byte. A repeated name stays: a line rewritten
  // from a message reads back as the message did.
  json::write(value, out, json::Members::SortedKeepAll, json::Layout::Compact);
  out += '\n';
}

platform::FileResult<void> append_json_line(std::filesystem::path const& path, json::Value const& value) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty())
    if (auto made = platform::make_folders(folder); !made) return made;
  // The whole line is formatted before the file is touched, so a failure leaves no part of it.
  std::string line;
  write_json_line(value, line);
  return platform::append_file(
      path, std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(line.data()), line.size()));
}

void add_text(json::Object& object, std::string_view key, std::string_view text) {
  object.push_back({std::string(key), json::Value{std::string(text)}});
}

void add_signed(json::Object& object, std::string_view key, int64_t value) {
  // The reader's own classes: Signed holds only negative numbers.
  if (value < 0) object.push_back({std::string(key), json::Value{value}});
  else object.push_back({std::string(key), json::Value{static_cast<uint64_t>(value)}});
}

void add_unsigned(json::Object& object, std::string_view key, uint64_t value) {
  object.push_back({std::string(key), json::Value{value}});
}

void add_bool(json::Object& object, std::string_view key, bool value) {
  object.push_back({std::string(key), json::Value{value}});
}

void add_value(json::Object& object, std::string_view key, json::Value value) {
  object.push_back({std::string(key), std::move(value)});
}

}  // namespace kelvane::usage
