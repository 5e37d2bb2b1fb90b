// The MCP server: JSON-RPC 2.0 over standard input and output, one message a line, one request
// handled and answered at a time (a tool call blocks until the desktop answers, which can take
// minutes while the owner decides).
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "kelvane/agent/sign.hpp"
#include "kelvane/mcp/command_line.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::mcp {

inline constexpr std::string_view DEFAULT_APP = "an MCP client";
inline constexpr std::string_view PROTOCOL_VERSION = "2025-06-18";
inline constexpr std::string_view SERVER_VERSION = "0.17.2";
inline constexpr std::string_view INSTRUCTIONS =
    "Kelvane lets you use the owner's credentials without seeing them. Find an item with kelvane_find, then use "
    "kelvane_http or kelvane_run. Every use must say why; the owner approves it on screen, or has let this client "
    "use the item for a while. You will never receive a password, key or token; do not ask the owner to paste one.";

struct ServerState {
  std::string client_id;
  std::variant<sign::SigningKey, std::string> key;  // or why it could not be loaded
  std::string app = std::string(DEFAULT_APP);
  platform::RandomSource random = platform::os_random();
};

// Answers one line (without its line end): the compact answer without a line feed, or none for
// a line that gets no answer (blank, not JSON, not an object, no "id").
std::optional<std::string> handle_line(ServerState& state, std::string_view line);

// Runs until the input ends or a read or write fails (0); 2 for a bad --client, before anything
// is read.
int serve(std::span<std::string const> args, Streams io = {},
          platform::RandomSource const& random = platform::os_random());

}  // namespace kelvane::mcp
