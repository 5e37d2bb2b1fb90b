#include "kelvane/mcp/tools.hpp"

#include <algorithm>
#include <limits>

#include "kelvane/mcp/agent_call.hpp"
#include "kelvane/mcp/sorted_json.hpp"

namespace kelvane::mcp {

namespace {

// The catalogue in a readable order; answers write every object sorted by name.
constexpr std::string_view CATALOGUE = R"json([
  {
    "name": "kelvane_find",
    "description": "Find vault items the owner allows AI agents to use. Returns item references, titles and hosts — never a password, key or token. Use the reference with the other kelvane tools.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "query": {"type": "string", "description": "Words from the title or host, e.g. \"azure devops\". Empty lists every allowed item."},
        "why": {"type": "string", "description": "One sentence: why you need this. Shown to the owner, who approves it on screen."}
      },
      "required": ["why"]
    }
  },
  {
    "name": "kelvane_http",
    "description": "Send one HTTPS request with the item's credential attached by Kelvane. You never see the credential. The owner approves on their device; only hosts the item lists are allowed; redirects are not followed; the response comes back with any trace of the secret removed.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "item": {"type": "string", "description": "The item reference from kelvane_find."},
        "method": {"type": "string", "enum": ["GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"]},
        "url": {"type": "string", "description": "A full https:// URL on a host the item allows."},
        "headers": {"type": "object", "additionalProperties": {"type": "string"}, "description": "Extra headers. Do not add Authorization; Kelvane does."},
        "body": {"type": "string"},
        "scope": {"type": "string", "enum": ["once", "hour", "day", "week", "always"], "description": "How long you ask to use this item without asking again (every command and request for it). A request only: the owner chooses on screen, and may revoke it any time."},
        "why": {"type": "string", "description": "One sentence: why you need this. Shown to the owner, who approves it on screen."}
      },
      "required": ["item", "method", "url", "why"]
    }
  },
  {
    "name": "kelvane_run",
    "description": "Run a command with the item's credential in its environment (KVN_PASSWORD, KVN_USERNAME, KVN_<LABEL>), without ever seeing the credential. Give the command as an argument list (argv): the program first, then each argument as its own string. There is no shell, no stdin and no working folder to choose. The item only has to allow AI agents. Kelvane does not judge the command: either the owner is asked (and sees the command), or the owner has already let you use this item for a while or until revoked, and it simply runs. The reply is the exit code and the output, with the credential removed. Use kelvane_find first: items you may run commands with list \"run\" under \"use\".",
    "inputSchema": {
      "type": "object",
      "properties": {
        "item": {"type": "string", "description": "The item reference from kelvane_find."},
        "argv": {"type": "array", "items": {"type": "string"}, "minItems": 1, "description": "The program, then each argument. Never a shell string."},
        "scope": {"type": "string", "enum": ["once", "hour", "day", "week", "always"], "description": "How long you ask to use this item without asking again (every command and request for it). A request only: the owner chooses on screen, and may revoke it any time."},
        "max_minutes": {"type": "integer", "minimum": 1, "maximum": 480, "description": "How long the command may run before Kelvane stops it (and everything it started). Default 5, at most 480."},
        "why": {"type": "string", "description": "One sentence: why you need this. Shown to the owner, who approves it on screen."}
      },
      "required": ["item", "argv", "why"]
    }
  },
  {
    "name": "kelvane_code",
    "description": "The current two-step (TOTP) code of an item, for a sign-in form you must fill yourself. Approved by the owner every single time. Prefer tools that never hand over anything.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "item": {"type": "string"},
        "why": {"type": "string", "description": "One sentence: why you need this. Shown to the owner, who approves it on screen."}
      },
      "required": ["item", "why"]
    }
  },
  {
    "name": "kelvane_grants",
    "description": "The items this client may use right now without asking again (every command and request for each), and until when (null: until the owner revokes it).",
    "inputSchema": {"type": "object", "properties": {}}
  }
])json";

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// One [name, value] pair per string member, in name order, a repeated name by its last value.
std::vector<proto::Header> header_pairs(json::Value const* headers) {
  std::vector<proto::Header> pairs;
  if (headers == nullptr || headers->kind() != json::Kind::Object) return pairs;
  for (auto const& member : std::get<json::Object>(headers->data)) {
    auto same = std::find_if(pairs.begin(), pairs.end(), [&](auto const& p) { return p.name == member.key; });
    if (same != pairs.end()) pairs.erase(same);
    // A later member that is not text hides an earlier one of the same name all the same.
    if (member.value.kind() == json::Kind::String)
      pairs.push_back(proto::Header{member.key, std::get<std::string>(member.value.data)});
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](auto const& a, auto const& b) { return a.name < b.name; });
  return pairs;
}

std::optional<uint32_t> minutes_arg(json::Value const* value) {
  if (value == nullptr || value->kind() != json::Kind::Unsigned) return std::nullopt;
  uint64_t const minutes = std::get<uint64_t>(value->data);
  return static_cast<uint32_t>(std::min<uint64_t>(minutes, std::numeric_limits<uint32_t>::max()));
}

// The argv array, or the sentence that refuses it.
std::variant<std::vector<std::string>, std::string> argv_arg(json::Value const* value) {
  if (value == nullptr || value->kind() != json::Kind::Array) return std::string(ARGV_NOT_ARRAY);
  std::vector<std::string> argv;
  for (auto const& element : std::get<json::Array>(value->data)) {
    if (element.kind() != json::Kind::String) return std::string(ARGV_ELEMENT);
    argv.push_back(std::get<std::string>(element.data));
  }
  return argv;
}

bool is_listed(std::string_view tool) {
  return tool == "kelvane_find" || tool == "kelvane_http" || tool == "kelvane_run" || tool == "kelvane_code" ||
         tool == "kelvane_grants";
}

bool is_planned(std::string_view tool) {
  return tool == "kelvane_ssh" || tool == "kelvane_ssh_agent" || tool == "kelvane_signin";
}

}  // namespace

json::Value const& tool_list() {
  static json::Value const list = *json::parse(CATALOGUE);
  return list;
}

json::Value const* member(json::Value const& value, std::string_view name) { return json::find_last(value, name); }

std::string string_arg(json::Value const& arguments, std::string_view name) {
  json::Value const* value = member(arguments, name);
  if (value == nullptr || value->kind() != json::Kind::String) return {};
  return std::get<std::string>(value->data);
}

bool is_tool_name(std::string_view name) { return is_listed(name) || is_planned(name); }

ToolCall build_tool_call(std::string_view tool, json::Value const& arguments, std::string_view app,
                         platform::RandomSource const& random) {
  if (is_planned(tool)) return std::string(NOT_SUPPORTED);
  if (!is_listed(tool)) return "unknown tool " + std::string(tool);

  std::vector<std::string> argv;
  if (tool == "kelvane_run") {
    auto checked = argv_arg(member(arguments, "argv"));
    if (auto* refusal = std::get_if<std::string>(&checked)) return std::move(*refusal);
    argv = std::move(std::get<std::vector<std::string>>(checked));
  }
  auto ctx = context(tool == "kelvane_grants" ? GRANTS_REASON : string_arg(arguments, "why"), app, random);
  if (!ctx) return std::string(sign::draw_fault_text(ctx.error()));

  if (tool == "kelvane_find") return proto::Call{proto::Call::Find{string_arg(arguments, "query"), std::move(*ctx)}};
  if (tool == "kelvane_http") {
    json::Value const* body = member(arguments, "body");
    std::optional<std::string> body_text;
    if (body != nullptr && body->kind() == json::Kind::String) body_text = std::get<std::string>(body->data);
    return proto::Call{proto::Call::Http{string_arg(arguments, "item"), upper_ascii(string_arg(arguments, "method")),
                                         string_arg(arguments, "url"), header_pairs(member(arguments, "headers")),
                                         std::move(body_text), string_arg(arguments, "scope"), std::move(*ctx)}};
  }
  if (tool == "kelvane_run")
    return proto::Call{proto::Call::Run{string_arg(arguments, "item"), std::move(argv), string_arg(arguments, "scope"),
                                        minutes_arg(member(arguments, "max_minutes")), std::move(*ctx)}};
  if (tool == "kelvane_code") return proto::Call{proto::Call::Code{string_arg(arguments, "item"), std::move(*ctx)}};
  return proto::Call{proto::Call::Grants{std::move(*ctx)}};
}

std::string result_text(client::Reply const& reply) {
  std::string text = reply.text;
  if (reply.data.kind() != json::Kind::Null) {
    text += "\n\n";
    write_sorted_indented(reply.data, text);
  }
  return text;
}

json::Value tool_result(std::string text, bool is_error) {
  json::Object content_item{{"text", json::Value{std::move(text)}}, {"type", json::Value{std::string("text")}}};
  return json::Value{json::Object{{"content", json::Value{json::Array{json::Value{std::move(content_item)}}}},
                                  {"isError", json::Value{is_error}}}};
}

}  // namespace kelvane::mcp
