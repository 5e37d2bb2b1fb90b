#include "kelvane/agent/usage.hpp"

#include <array>
#include <atomic>
#include <chrono>

#include "kelvane/core/id.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"

namespace kelvane::usage {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";     // U+2026
constexpr std::string_view MIDDLE_DOT = "\xC2\xB7";       // U+00B7
constexpr std::string_view MCP_PREFIX = "mcp__";
constexpr std::size_t SESSION_CHARS_IN_WHO = 8;

bool is_file_tool(std::string_view tool) {
  return tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit";
}

std::string base32_lower(std::span<uint8_t const, 16> bytes) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve(EVENT_ID_CHARS);
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += alphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
  return out;
}

}  // namespace

std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) {
    auto decoded = text::decode_utf8(text, at);
    at += decoded ? decoded->second : 1;
  }
  return at;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    auto decoded = text::decode_utf8(text, at);
    at += decoded ? decoded->second : 1;
  }
  return count;
}

json::Value tool_event(std::string_view event_id, std::string_view client, proto::ToolUse const& use,
                       int64_t now) {
  std::string who(client);
  if (!use.session.empty()) {
    who += ' ';
    who += MIDDLE_DOT;
    who += " session ";
    who += use.session.substr(0, prefix_bytes(use.session, SESSION_CHARS_IN_WHO));
  }
  risk::RiskVerdict verdict = tool_risk(use);
  json::Array reasons;
  reasons.reserve(verdict.reasons.size());
  for (std::string_view reason : verdict.reasons) reasons.push_back(json::Value{std::string(reason)});

  json::Object line;
  add_text(line, "event", "tool");
  add_text(line, "id", event_id);
  add_signed(line, "time", now < 0 ? 0 : now);
  add_text(line, "client", client);
  add_text(line, "who", who);
  add_text(line, "tool", use.tool);
  add_text(line, "session", use.session);
  add_text(line, "cwd", use.cwd);
  add_text(line, "title", truncate_chars(tool_summary(use), TITLE_CHARS));
  add_text(line, "command", tool_detail(use));
  add_text(line, "description", use.description);
  add_text(line, "path", use.path);
  add_unsigned(line, "edits", use.edits);
  add_unsigned(line, "bytes_in", use.bytes_in);
  add_unsigned(line, "bytes_out", use.bytes_out);
  add_bool(line, "interrupted", use.interrupted);
  add_bool(line, "is_error", use.is_error);
  add_signed(line, "seen", use.time);
  add_text(line, "severity", risk::severity_word(verdict.severity));
  add_value(line, "reasons", json::Value{std::move(reasons)});
  return json::Value{std::move(line)};
}

json::Value note_event(std::string_view entry, std::string_view kind, std::string_view text,
                       std::string_view from, int64_t now) {
  json::Object line;
  add_text(line, "event", "note");
  add_text(line, "entry", entry);
  add_text(line, "kind", kind);
  add_text(line, "text", text);
  add_text(line, "from", from);
  add_signed(line, "time", now < 0 ? 0 : now);
  return json::Value{std::move(line)};
}

std::optional<std::string> new_event_id(platform::RandomSource const& source) {
  Id bytes{};
  if (!platform::random_fill(source, bytes)) return std::nullopt;
  return base32_lower(bytes);
}

std::string new_event_id() {
  if (auto id = new_event_id(platform::os_random())) return *id;
  // The generator has failed (it practically never does): nanoseconds of the clock and a
  // process-wide counter still keep ids apart within this process and across restarts.
  static std::atomic<uint64_t> counter{0};
  uint64_t nanoseconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
  uint64_t serial = counter.fetch_add(1);
  Id bytes{};
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<uint8_t>(nanoseconds >> (56 - 8 * i));
    bytes[8 + i] = static_cast<uint8_t>(serial >> (56 - 8 * i));
  }
  return base32_lower(bytes);
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  if (char_count(text) <= n) return std::string(text);
  std::string out(text.substr(0, n == 0 ? 0 : prefix_bytes(text, n - 1)));
  out += ELLIPSIS;
  return out;
}

void redact_fields(proto::ToolUse& use, redact::SecretIndex const& secrets) {
  for (std::string* field : {&use.command, &use.description, &use.path, &use.input, &use.cwd})
    *field = redact::redact_text_with_index(*field, secrets);
}

std::string tool_summary(proto::ToolUse const& use) {
  std::string_view tool = use.tool;
  if (tool.empty()) return {};
  if (tool == "Bash") return "Bash: " + use.command;
  if (is_file_tool(tool)) return std::string(tool) + ": " + use.path;
  if (tool.starts_with(MCP_PREFIX)) {
    std::string_view rest = tool;
    while (rest.starts_with(MCP_PREFIX)) rest.remove_prefix(MCP_PREFIX.size());
    std::size_t split = rest.find("__");
    std::string_view server = rest.substr(0, split);
    std::string_view name = split == std::string_view::npos ? std::string_view{} : rest.substr(split + 2);
    std::string summary = "MCP: ";
    summary += server;
    summary += ' ';
    summary += MIDDLE_DOT;
    summary += ' ';
    summary += name;
    return summary;
  }
  return std::string(tool);
}

std::string tool_detail(proto::ToolUse const& use) {
  if (use.tool == "Bash") return use.command;
  if (is_file_tool(use.tool)) return use.path;
  return use.tool + " " + use.input;
}

risk::RiskVerdict tool_risk(proto::ToolUse const& use) {
  std::string_view tool = use.tool;
  if (tool == "Bash") return risk::rate({risk::RiskSubject::Command{use.command}});
  if (is_file_tool(tool)) return risk::rate({risk::RiskSubject::FileWrite{use.path, use.cwd}});
  if (tool.starts_with(MCP_PREFIX)) return risk::rate({risk::RiskSubject::McpTool{tool}});
  return {};
}

bool is_ticket_or_link(std::string_view text) { return text::is_ticket_or_link(text); }

}  // namespace kelvane::usage
