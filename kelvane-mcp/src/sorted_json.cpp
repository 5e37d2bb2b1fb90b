#include "kelvane/mcp/sorted_json.hpp"

#include "kelvane/json/json_write.hpp"

namespace kelvane::mcp {

void write_sorted(json::Value const& value, std::string& out) {
  json::write(value, out, json::Members::SortedLastValue, json::Layout::Compact);
}

void write_sorted_indented(json::Value const& value, std::string& out) {
  json::write(value, out, json::Members::SortedLastValue, json::Layout::Indented);
}

}  // namespace kelvane::mcp
