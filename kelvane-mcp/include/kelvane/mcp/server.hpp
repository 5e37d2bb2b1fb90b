// The MCP server: JSON-RPC 2.0 over standard input and output, one message a line, one request
// handled and answered at a time, in the order they came (a tool call blocks until the desktop
// answers, which can take minutes while the owner decides). While a call waits, the input is
// still read: a cancellation of that call, or the end of the input, withdraws it from the
// desktop, and it gets no answer; a ping is answered at once, ahead of the call (inbox.hpp).
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/client/call.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/mcp/command_line.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::mcp {

inline constexpr std::string_view DEFAULT_APP = "an MCP client";

// The MCP versions this server speaks, newest first. A client that asks for one of them gets
// it; any other request (an unknown version, a number, none) gets the newest. Only the middle
// one has JSON-RPC batches, so a session that agreed on it takes them and the others refuse them.
inline constexpr std::array<std::string_view, 3> PROTOCOL_VERSIONS = {"2025-06-18", "2025-03-26", "2024-11-05"};
inline constexpr std::string_view PROTOCOL_VERSION = PROTOCOL_VERSIONS[0];
inline constexpr std::string_view BATCH_VERSION = "2025-03-26";
inline constexpr std::string_view SERVER_VERSION = "0.17.2";
inline constexpr std::string_view INSTRUCTIONS =
    "Kelvane lets you use the owner's credentials without seeing them. Find an item with kelvane_find, then use "
    "kelvane_http or kelvane_run. Every use must say why; the owner approves it on screen, or has let this client "
    "use the item for a while. You will never receive a password, key or token; do not ask the owner to paste one.";

// The version answered to an initialize that asked for this one (null when it asked for none).
std::string_view negotiated_version(json::Value const* requested);

// How a tool call reaches the desktop: the reply, or none when the call was withdrawn before
// the desktop answered (the request's id then gets no answer).
struct AgentLink {
  std::optional<client::Reply> (*call)(void* context, sign::SigningKey const& key, proto::Call const& call,
                                       json::Value const& id);
  void* context = nullptr;
};

// A plain round trip on the agent socket of the data folder, never withdrawn.
AgentLink direct_link();

struct ServerState {
  std::string client_id;
  std::variant<sign::SigningKey, std::string> key;  // or why it could not be loaded
  std::string app = std::string(DEFAULT_APP);
  std::string protocol;  // agreed by the last initialize; empty before
  platform::RandomSource random = platform::os_random();
  AgentLink link = direct_link();
};

// Answers one line (without its line end): the compact answer without a line feed, or none for
// a line that gets no answer (blank, a notification, a client's response, a withdrawn call).
std::optional<std::string> handle_line(ServerState& state, std::string_view line);

// Runs until the input ends or a read or write fails (0); 2 for a bad --client, before anything
// is read.
int serve(std::span<std::string const> args, Streams io = {},
          platform::RandomSource const& random = platform::os_random());

}  // namespace kelvane::mcp
