// Usage events: the two kinds of agent audit line built here (a tool use an agent's hook
// reported, and a note about an earlier line), with the small functions they use and lend to
// others: event ids, cutting a text to a number of characters, hiding secrets in a tool use, a
// tool use's title, detail and risk rating, and the test that a text is a work-item key or a
// web link. The line rules and the append are in audit.hpp.
//
// The broker's order for a reported tool use: redact_fields with the open vault's secret
// values (none when no vault is open), new_event_id, tool_event, then append_json_line to the
// data folder's AUDIT_LOG_NAME. tool_event itself hides nothing: a tool use must be redacted
// before it is turned into an event.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/risk.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::usage {

// Characters of "title" in a tool line.
inline constexpr std::size_t TITLE_CHARS = 400;
inline constexpr std::size_t EVENT_ID_CHARS = 26;

// The tool line: 20 keys ("bytes_in" ... "who" as written). `now` is read from the system
// clock unless a test passes it. Never fails.
json::Value tool_event(std::string_view event_id, std::string_view client, proto::ToolUse const& use,
                       int64_t now = unix_now());

// The note line: "event" "note", "entry" (the id of the line it is about), "kind", "text",
// "from" and "time". Never fails.
json::Value note_event(std::string_view entry, std::string_view kind, std::string_view text,
                       std::string_view from, int64_t now = unix_now());

// 16 random bytes as 26 characters of "abcdefghijklmnopqrstuvwxyz234567" (RFC 4648 base32 in
// lower case, no padding). None when the source failed.
std::optional<std::string> new_event_id(platform::RandomSource const& source);
// The same from the operating system's generator. Should it ever fail, the id is made from the
// clock and a process-wide counter instead, so that lines still get distinct ids.
std::string new_event_id();

// Characters as truncate_chars counts them (Unicode scalar values; a byte that starts no
// character counts as one): how many a text holds, and the byte length of its first n.
std::size_t char_count(std::string_view text);
std::size_t prefix_bytes(std::string_view text, std::size_t n);

// At most n characters (Unicode scalar values; a byte that starts no character counts as one):
// a longer text becomes its first n - 1 characters and "…", exactly n characters in all
// (just "…" when n is 0).
std::string truncate_chars(std::string_view text, std::size_t n);

// redact::redact_text over command, description, path, input and cwd, with the values of the
// index. The tool name, session, numbers and flags stay. With no values the patterns still apply.
void redact_fields(proto::ToolUse& use, redact::SecretIndex const& secrets);

// The one-line title (not yet cut): "Bash: <command>", "<tool>: <path>" for the file tools,
// "MCP: <server> · <name>" for tools named "mcp__<server>__<name>", else the tool name.
std::string tool_summary(proto::ToolUse const& use);

// What goes under "command": the command for "Bash", the path for the file tools, else the
// tool name, a space and the input.
std::string tool_detail(proto::ToolUse const& use);

// The rating of a tool use: a shell command for "Bash", a file write for the file tools, an MCP
// tool for names beginning "mcp__"; any other tool is not rated (severity low, no reasons).
risk::RiskVerdict tool_risk(proto::ToolUse const& use);

// True for a work-item key such as OTH-2151 (1 to 10 capitals and digits beginning with a
// capital, a hyphen, 1 to 7 digits) or an http(s) link of at least 11 bytes, after white space
// is trimmed from both ends; at most 300 bytes and no white space inside. The same test as
// text::is_ticket_or_link, which the interface uses before it offers a link note.
bool is_ticket_or_link(std::string_view text);

}  // namespace kelvane::usage
