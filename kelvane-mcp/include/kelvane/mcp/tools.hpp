// The five tools kelvane-mcp offers an AI client, how a tools/call's arguments become exactly
// one call to the desktop, and how the desktop's reply becomes the tool's result.
//
// Objects are read as maps: a member named twice counts with its last value, as the written
// answers (members sorted by name, each once) show them.
#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "kelvane/agent/proto.hpp"
#include "kelvane/client/call.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::mcp {

inline constexpr std::string_view ARGV_NOT_ARRAY =
    "argv must be an array of strings: the program, then each argument.";
inline constexpr std::string_view ARGV_ELEMENT = "every element of argv must be a string.";
inline constexpr std::string_view NOT_SUPPORTED =
    "Not supported yet: kelvane_ssh, kelvane_ssh_agent and kelvane_signin are planned for a later version and not "
    "built on Windows or Linux. Use kelvane_http, or kelvane_run with a program that reads the credential from "
    "KVN_PASSWORD.";
inline constexpr std::string_view GRANTS_REASON = "list my grants";

// The array of the five tool definitions: kelvane_find, kelvane_http, kelvane_run,
// kelvane_code, kelvane_grants.
json::Value const& tool_list();

// One of the five tools, or one of the three planned ones that are answered but not listed.
bool is_tool_name(std::string_view name);

// The last member of that name when the value is an object; nullptr otherwise.
json::Value const* member(json::Value const& value, std::string_view name);

// The member's text when it is a JSON string; empty in every other case.
std::string string_arg(json::Value const& arguments, std::string_view name);

// The call a tool asks for, or the sentence of a tool call answered without the desktop.
using ToolCall = std::variant<proto::Call, std::string>;

ToolCall build_tool_call(std::string_view tool, json::Value const& arguments, std::string_view app,
                         platform::RandomSource const& random = platform::os_random());

// The reply's text; with data, two line feeds and the data as indented JSON.
std::string result_text(client::Reply const& reply);

// {"content":[{"text":T,"type":"text"}],"isError":E}
json::Value tool_result(std::string text, bool is_error);

}  // namespace kelvane::mcp
