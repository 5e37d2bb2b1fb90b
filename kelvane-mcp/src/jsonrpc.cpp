#include "kelvane/mcp/jsonrpc.hpp"

#include "kelvane/core/typed_text.hpp"
#include "kelvane/mcp/tools.hpp"

namespace kelvane::mcp {

namespace {

bool is_text(json::Value const* value, std::string_view text) {
  return value != nullptr && value->kind() == json::Kind::String && std::get<std::string>(value->data) == text;
}

// JSON-RPC allows a string, a number or null; a fraction is allowed but discouraged.
bool valid_id(json::Value const& id) {
  switch (id.kind()) {
    case json::Kind::Null:
    case json::Kind::Unsigned:
    case json::Kind::Signed:
    case json::Kind::Float:
    case json::Kind::String:
    case json::Kind::BigInteger: return true;
    case json::Kind::Bool:
    case json::Kind::Array:
    case json::Kind::Object: break;
  }
  return false;
}

}  // namespace

Message invalid_request(std::string problem, json::Value id) {
  Message message;
  message.kind = MessageKind::Invalid;
  message.problem = std::move(problem);
  message.id = std::move(id);
  return message;
}

Message read_message(std::string_view line) {
  if (text::trim_white_space(line).empty()) return Message{};
  auto value = json::parse(line);
  if (!value) {
    Message message;
    message.kind = MessageKind::ParseError;
    message.problem = json::error_text(value.error());
    return message;
  }
  return message_from(std::move(*value));
}

Message message_from(json::Value value) {
  if (auto* elements = std::get_if<json::Array>(&value.data)) {
    if (elements->empty()) return invalid_request("an empty batch");
    Message batch;
    batch.kind = MessageKind::Batch;
    batch.batch = std::move(*elements);
    return batch;
  }
  if (value.kind() != json::Kind::Object) return invalid_request("a message must be a JSON object");

  json::Value const* method = member(value, "method");
  json::Value const* id = member(value, "id");
  if (method == nullptr && (member(value, "result") != nullptr || member(value, "error") != nullptr)) {
    Message response;
    response.kind = MessageKind::Response;
    return response;
  }
  if (id != nullptr && !valid_id(*id)) return invalid_request("\"id\" must be a string, a number or null");
  json::Value known_id = id != nullptr ? *id : json::Value{nullptr};
  if (!is_text(member(value, "jsonrpc"), "2.0")) return invalid_request("\"jsonrpc\" must be \"2.0\"", std::move(known_id));
  if (method == nullptr || method->kind() != json::Kind::String)
    return invalid_request("\"method\" must be a string", std::move(known_id));
  json::Value const* params = member(value, "params");
  if (params != nullptr && params->kind() != json::Kind::Object && params->kind() != json::Kind::Array &&
      params->kind() != json::Kind::Null)
    return invalid_request("\"params\" must be an object or an array", std::move(known_id));

  Message message;
  message.kind = id != nullptr ? MessageKind::Request : MessageKind::Notification;
  message.id = std::move(known_id);
  message.method = std::get<std::string>(method->data);
  if (params != nullptr) message.params = *params;
  return message;
}

json::Value error_answer(json::Value id, int64_t code, std::string message) {
  json::Object error{{"code", json::Value{code}}, {"message", json::Value{std::move(message)}}};
  return json::Value{json::Object{{"error", json::Value{std::move(error)}},
                                  {"id", std::move(id)},
                                  {"jsonrpc", json::Value{std::string("2.0")}}}};
}

json::Value result_answer(json::Value id, json::Value result) {
  return json::Value{json::Object{{"id", std::move(id)},
                                  {"jsonrpc", json::Value{std::string("2.0")}},
                                  {"result", std::move(result)}}};
}

json::Value refusal_answer(Message const& message) {
  if (message.kind == MessageKind::ParseError)
    return error_answer(json::Value{nullptr}, PARSE_ERROR, "parse error: " + message.problem);
  return error_answer(message.id, INVALID_REQUEST, "invalid request: " + message.problem);
}

bool cancels(Message const& message, json::Value const& id) {
  if (message.kind != MessageKind::Notification || message.method != "notifications/cancelled") return false;
  json::Value const* cancelled = member(message.params, "requestId");
  return cancelled != nullptr && *cancelled == id;
}

}  // namespace kelvane::mcp
