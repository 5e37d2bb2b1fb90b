// The JSON-RPC 2.0 rules of the MCP server's input: what one line holds (a request, a
// notification, a client's response, a batch, or something to refuse) and the answers the
// server writes.
//
// A request is answered; a notification and a client's response never are, so that two peers
// cannot answer each other's answers for ever. A line that is not JSON is a parse error, and a
// message that is JSON but not a valid request is an invalid request; both are answered with
// the id when one could be read from the message, else with a null id.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"

namespace kelvane::mcp {

inline constexpr int64_t PARSE_ERROR = -32700;
inline constexpr int64_t INVALID_REQUEST = -32600;
inline constexpr int64_t METHOD_NOT_FOUND = -32601;
inline constexpr int64_t INVALID_PARAMS = -32602;

enum class MessageKind : uint8_t {
  Blank,         // empty or white space only: skipped
  ParseError,    // not JSON
  Invalid,       // JSON, but not a valid request or notification
  Response,      // a client's answer (a member "result" or "error" and no "method"): never answered
  Notification,  // a valid request without "id": never answered
  Request,       // answered, with its id
  Batch,         // an array of messages
};

struct Message {
  MessageKind kind = MessageKind::Blank;
  json::Value id{nullptr};      // a request's id as given; for an error, the id when one could be read
  std::string method;           // request and notification
  json::Value params{nullptr};  // null when missing
  std::string problem;          // parse error and invalid request: what was wrong
  json::Array batch;            // the elements of a batch
};

// One line without its line end.
Message read_message(std::string_view line);

// One value of a line or of a batch.
Message message_from(json::Value value);

// An invalid request, with what was wrong and the id when one could be read.
Message invalid_request(std::string problem, json::Value id = json::Value{nullptr});

// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}
json::Value error_answer(json::Value id, int64_t code, std::string message);
// {"id":..,"jsonrpc":"2.0","result":..}
json::Value result_answer(json::Value id, json::Value result);

// The error answer of a parse error or an invalid request.
json::Value refusal_answer(Message const& message);

// Whether the message is the notification that the client cancelled the request with this id.
bool cancels(Message const& message, json::Value const& id);

}  // namespace kelvane::mcp
