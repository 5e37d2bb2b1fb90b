// A coding agent's hook event as a reported tool use: which members of the hook's JSON the hook
// program reads for each tool, with the command and the inputs' secrets hidden and long texts
// cut, so that nothing more than the usage line needs leaves the agent's machine.
#pragma once
#include <cstdint>
#include <optional>

#include "kelvane/agent/proto.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::usage {

inline constexpr std::size_t DESCRIPTION_CHARS = 300;
inline constexpr std::size_t INPUT_CHARS = 300;
inline constexpr std::size_t MCP_INPUT_CHARS = 2000;

// None unless the value is an object with a non-empty text "tool_name". Objects are read as
// maps (a repeated member by its last value); a member of another type than expected counts
// as missing. `now` becomes the tool use's time.
std::optional<proto::ToolUse> tool_use_from_hook(json::Value const& hook, int64_t now);

}  // namespace kelvane::usage
