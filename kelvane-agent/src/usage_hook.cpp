#include "kelvane/agent/usage_hook.hpp"

#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/usage.hpp"
#include "kelvane/json/json_write.hpp"

namespace kelvane::usage {

namespace {

json::Value const NULL_VALUE{nullptr};

json::Value const* member(json::Value const& value, std::string_view name) { return json::find_last(value, name); }

std::string const* text_member(json::Value const& value, std::string_view name) {
  json::Value const* found = member(value, name);
  return found != nullptr ? std::get_if<std::string>(&found->data) : nullptr;
}

std::string text_or_empty(json::Value const& value, std::string_view name) {
  std::string const* text = text_member(value, name);
  return text != nullptr ? *text : std::string();
}

uint64_t text_length(json::Value const& value, std::string_view name) {
  std::string const* text = text_member(value, name);
  return text != nullptr ? text->size() : 0;
}

std::optional<bool> bool_member(json::Value const& value, std::string_view name) {
  json::Value const* found = member(value, name);
  if (found == nullptr || found->kind() != json::Kind::Bool) return std::nullopt;
  return std::get<bool>(found->data);
}

std::string compact(json::Value const& value) {
  std::string out;
  json::write_value(value, out);
  return out;
}

std::string hidden(std::string_view text) { return redact::redact_text(text, {}); }

void fill_multi_edit(json::Value const& input, proto::ToolUse& use) {
  json::Value const* edits = member(input, "edits");
  auto const* list = edits != nullptr ? std::get_if<json::Array>(&edits->data) : nullptr;
  if (list == nullptr) return;
  use.edits = static_cast<uint32_t>(list->size());
  for (auto const& edit : *list) use.bytes_in += text_length(edit, "new_string");
}

}  // namespace

std::optional<proto::ToolUse> tool_use_from_hook(json::Value const& hook, int64_t now) {
  std::string const* tool = text_member(hook, "tool_name");
  if (tool == nullptr || tool->empty()) return std::nullopt;
  json::Value const* given_input = member(hook, "tool_input");
  json::Value const* given_response = member(hook, "tool_response");
  json::Value const& input = given_input != nullptr ? *given_input : NULL_VALUE;
  json::Value const& response = given_response != nullptr ? *given_response : NULL_VALUE;

  proto::ToolUse use;
  use.tool = *tool;
  use.session = text_or_empty(hook, "session_id");
  use.cwd = text_or_empty(hook, "cwd");
  use.time = now;
  if (use.tool == "Bash") {
    use.command = hidden(text_or_empty(input, "command"));
    use.description = truncate_chars(hidden(text_or_empty(input, "description")), DESCRIPTION_CHARS);
    use.bytes_out = text_length(response, "stdout") + text_length(response, "stderr");
    use.interrupted = bool_member(response, "interrupted").value_or(false);
  } else if (use.tool == "Edit") {
    use.path = text_or_empty(input, "file_path");
    use.edits = 1;
    use.bytes_in = text_length(input, "new_string");
  } else if (use.tool == "Write") {
    use.path = text_or_empty(input, "file_path");
    use.bytes_in = text_length(input, "content");
  } else if (use.tool == "MultiEdit") {
    use.path = text_or_empty(input, "file_path");
    fill_multi_edit(input, use);
  } else if (use.tool == "NotebookEdit") {
    use.path = text_or_empty(input, "notebook_path");
    use.edits = 1;
    use.bytes_in = text_length(input, "new_source");
  } else if (use.tool.starts_with("mcp__")) {
    use.input = truncate_chars(hidden(compact(input)), MCP_INPUT_CHARS);
    use.bytes_out = compact(response).size();
  } else {
    use.input = truncate_chars(hidden(compact(input)), INPUT_CHARS);
  }
  // A bool is_error wins over isError; a reported failure (success false) wins over both.
  use.is_error = bool_member(response, "is_error").value_or(bool_member(response, "isError").value_or(false));
  if (bool_member(response, "success") == false) use.is_error = true;
  return use;
}

}  // namespace kelvane::usage
