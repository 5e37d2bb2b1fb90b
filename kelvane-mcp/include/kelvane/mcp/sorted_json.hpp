// The MCP server's JSON output: every object with its members in byte order of their names,
// each name once (its last value), compact on the wire and indented for data shown in a text.
#pragma once
#include <string>

#include "kelvane/json/json.hpp"

namespace kelvane::mcp {

// Compact, as on the wire.
void write_sorted(json::Value const& value, std::string& out);

// Two spaces per level, ": " after a name, each member and element on its own line; an empty
// array or object stays "[]" or "{}".
void write_sorted_indented(json::Value const& value, std::string& out);

}  // namespace kelvane::mcp
