#include "kelvane/mcp/sorted_json.hpp"

#include <algorithm>
#include <vector>

#include "kelvane/json/json_write.hpp"

namespace kelvane::mcp {

namespace {

// The members in name order, a repeated name by its last value.
std::vector<json::Member const*> sorted_members(json::Object const& object) {
  std::vector<json::Member const*> members;
  members.reserve(object.size());
  for (auto const& member : object) members.push_back(&member);
  std::stable_sort(members.begin(), members.end(),
                   [](json::Member const* a, json::Member const* b) { return a->key < b->key; });
  std::vector<json::Member const*> unique;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (i + 1 == members.size() || members[i + 1]->key != members[i]->key) unique.push_back(members[i]);
  return unique;
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void write_value(json::Value const& value, std::string& out, int depth, bool indented) {
  if (auto const* array = std::get_if<json::Array>(&value.data)) {
    out += '[';
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (i > 0) out += ',';
      if (indented) newline(out, depth + 1);
      write_value((*array)[i], out, depth + 1, indented);
    }
    if (indented && !array->empty()) newline(out, depth);
    out += ']';
    return;
  }
  if (auto const* object = std::get_if<json::Object>(&value.data)) {
    auto const members = sorted_members(*object);
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ',';
      if (indented) newline(out, depth + 1);
      json::write_string(members[i]->key, out);
      out += indented ? ": " : ":";
      write_value(members[i]->value, out, depth + 1, indented);
    }
    if (indented && !members.empty()) newline(out, depth);
    out += '}';
    return;
  }
  json::write_value(value, out);
}

}  // namespace

void write_sorted(json::Value const& value, std::string& out) { write_value(value, out, 0, false); }

void write_sorted_indented(json::Value const& value, std::string& out) { write_value(value, out, 0, true); }

}  // namespace kelvane::mcp
