// kelvane-mcp's round trip to the desktop: the context of its calls and one signed call over
// the agent socket, every local failure turned into a failed reply with its sentence.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/client/call.hpp"
#include "kelvane/client/pipe.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::mcp {

inline constexpr std::string_view NOT_RUNNING =
    "Kelvane is not running. Start it (on Windows it lives in the notification area; on Linux keep its window "
    "open).";
inline constexpr std::string_view COULD_NOT_OPEN = "Kelvane's agent link could not be opened: ";
// The request went out whole and no answer came back: the desktop may have taken it and carried
// it out before it ended (it quit or was killed), so the agent must not take it as never done.
inline constexpr std::string_view CLOSED = client::MAY_HAVE_RUN;

// The reason trimmed of white space, KELVANE_AGENT_MODEL, the application's name, the working
// folder, a fresh nonce and the time.
[[nodiscard]] std::expected<proto::Context, sign::DrawFault> context(
    std::string_view why, std::string_view app, platform::RandomSource const& random = platform::os_random());

std::string open_error_text(client::OpenError const& error);

// Signs, connects, sends one frame, reads one, and always answers a reply: the desktop's, or a
// failed one with the local failure's sentence.
client::Reply call_agent(sign::SigningKey const& key, proto::Call const& call,
                         std::filesystem::path const& pipe = client::pipe_name());

// The same round trip, given up when the watch says so while the desktop has not answered yet:
// none then, and the connection is closed, so the desktop stops waiting for the owner's answer
// and takes the request off the screen.
std::optional<client::Reply> call_agent(sign::SigningKey const& key, proto::Call const& call,
                                        client::ReplyWatch const& watch,
                                        std::filesystem::path const& pipe = client::pipe_name());

}  // namespace kelvane::mcp
