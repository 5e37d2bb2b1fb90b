#include "kelvane/mcp/server.hpp"

#include <algorithm>

#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/mcp/agent_call.hpp"
#include "kelvane/mcp/inbox.hpp"
#include "kelvane/mcp/jsonrpc.hpp"
#include "kelvane/mcp/sorted_json.hpp"
#include "kelvane/mcp/tools.hpp"

namespace kelvane::mcp {

namespace {

json::Value text_value(std::string_view text) { return json::Value{std::string(text)}; }

json::Value initialize(ServerState& state, json::Value const& params) {
  if (member(params, "clientInfo") != nullptr) {
    json::Value const& info = *member(params, "clientInfo");
    std::string joined = string_arg(info, "name") + " " + string_arg(info, "version");
    state.app = std::string(text::trim_white_space(joined));
  }
  state.protocol = std::string(negotiated_version(member(params, "protocolVersion")));
  json::Object tools{{"listChanged", json::Value{false}}};
  json::Object capabilities{{"tools", json::Value{std::move(tools)}}};
  json::Object server_info{{"name", text_value("kelvane")}, {"version", text_value(SERVER_VERSION)}};
  return json::Value{json::Object{{"capabilities", json::Value{std::move(capabilities)}},
                                  {"instructions", text_value(INSTRUCTIONS)},
                                  {"protocolVersion", text_value(state.protocol)},
                                  {"serverInfo", json::Value{std::move(server_info)}}}};
}

// The answer to a tools/call: a tool result, an error for a tool that does not exist (before
// the key is looked at, since no key would make it exist), or none when the call was withdrawn.
std::optional<json::Value> call_tool(ServerState& state, json::Value const& id, json::Value const& params) {
  std::string const name = string_arg(params, "name");
  if (!is_tool_name(name)) return error_answer(id, INVALID_PARAMS, "unknown tool " + name);
  json::Value const* given = member(params, "arguments");
  json::Value const arguments = given != nullptr ? *given : json::Value{json::Object{}};
  if (auto const* failure = std::get_if<std::string>(&state.key)) return result_answer(id, tool_result(*failure, true));

  ToolCall call = build_tool_call(name, arguments, state.app, state.random);
  if (auto* refusal = std::get_if<std::string>(&call)) return result_answer(id, tool_result(std::move(*refusal), true));
  auto reply = state.link.call(state.link.context, std::get<sign::SigningKey>(state.key), std::get<proto::Call>(call), id);
  if (!reply) return std::nullopt;
  return result_answer(id, tool_result(result_text(*reply), !reply->ok));
}

std::optional<json::Value> answer_request(ServerState& state, Message const& request) {
  json::Value const& id = request.id;
  if (request.method == "ping") return result_answer(id, json::Value{json::Object{}});
  if (request.method == "initialize") return result_answer(id, initialize(state, request.params));
  if (request.method == "tools/list") return result_answer(id, json::Value{json::Object{{"tools", tool_list()}}});
  if (request.method == "tools/call") return call_tool(state, id, request.params);
  return error_answer(id, METHOD_NOT_FOUND, "method not found: " + request.method);
}

std::optional<json::Value> answer_message(ServerState& state, Message const& message, bool in_batch);

// The answers of a batch's messages as one array, none when none of them is answered.
std::optional<json::Value> answer_batch(ServerState& state, Message const& batch) {
  json::Array answers;
  for (json::Value const& element : batch.batch) {
    Message message = message_from(element);
    if (element.kind() == json::Kind::Array) message.kind = MessageKind::Batch;  // an empty one too
    if (auto answer = answer_message(state, message, true)) answers.push_back(std::move(*answer));
  }
  if (answers.empty()) return std::nullopt;
  return json::Value{std::move(answers)};
}

std::optional<json::Value> answer_message(ServerState& state, Message const& message, bool in_batch) {
  switch (message.kind) {
    case MessageKind::Blank:
    case MessageKind::Response:
    case MessageKind::Notification: return std::nullopt;
    case MessageKind::ParseError:
    case MessageKind::Invalid: return refusal_answer(message);
    case MessageKind::Batch:
      if (in_batch) return refusal_answer(invalid_request("a batch cannot hold a batch"));
      if (state.protocol != BATCH_VERSION)
        return refusal_answer(invalid_request("batches are not supported; send one message a line"));
      return answer_batch(state, message);
    case MessageKind::Request:
      if (in_batch && message.method == "initialize")
        return refusal_answer(invalid_request("initialize cannot be part of a batch", message.id));
      return answer_request(state, message);
  }
  return std::nullopt;
}

std::optional<client::Reply> direct_call(void*, sign::SigningKey const& key, proto::Call const& call,
                                         json::Value const&) {
  return call_agent(key, call);
}

// The program's link: the round trip watches standard input, so a call can be withdrawn.
std::optional<client::Reply> watched_call(void* context, sign::SigningKey const& key, proto::Call const& call,
                                          json::Value const& id) {
  Inbox& inbox = *static_cast<Inbox*>(context);
  // Cancelled while earlier requests were being answered: the desktop never hears of it.
  if (inbox.take_cancellation(id)) return std::nullopt;
  // The pings read already would wait behind this call: they are answered before it goes out.
  if (!inbox.answer_pings()) return std::nullopt;
  return call_agent(key, call, inbox.watch_for(id));
}

}  // namespace

std::string_view negotiated_version(json::Value const* requested) {
  if (requested != nullptr && requested->kind() == json::Kind::String) {
    auto const known = std::ranges::find(PROTOCOL_VERSIONS, std::get<std::string>(requested->data));
    if (known != PROTOCOL_VERSIONS.end()) return *known;
  }
  return PROTOCOL_VERSION;
}

AgentLink direct_link() { return AgentLink{&direct_call, nullptr}; }

std::optional<std::string> handle_line(ServerState& state, std::string_view line) {
  auto answer = answer_message(state, read_message(line), false);
  if (!answer) return std::nullopt;
  std::string out;
  write_sorted(*answer, out);
  return out;
}

int serve(std::span<std::string const> args, Streams io, platform::RandomSource const& random) {
  auto client_id = client_arg(args);
  if (!client_id) {
    write_text(io.err, client_id.error() + "\n");
    return 2;
  }
  ServerState state;
  Inbox inbox(io.in, io.out, state.protocol);
  state.client_id = *client_id;
  state.random = random;
  state.link = AgentLink{&watched_call, &inbox};
  if (auto key = load_or_create_key(*client_id, false, random)) state.key = std::move(*key);
  else state.key = std::move(key.error());

  std::string line;
  while (inbox.next(line)) {
    if (!text::is_utf8(line)) return 0;
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    auto answer = handle_line(state, text);
    if (inbox.closed_while_waiting()) return 0;
    if (!answer) continue;
    *answer += '\n';
    if (!write_text(io.out, *answer)) return 0;
  }
  return 0;
}

}  // namespace kelvane::mcp
