// kelvane-mcp's entry: the command line, the client id that picks a key file, the client key
// (made only by pairing) and the pair command, which asks the owner through the desktop to
// accept this client's key.
//
// Exit codes: 0 usage shown, pairing accepted, server ended; 1 pairing answered with ok false
// (also when the desktop could not be reached); 2 bad arguments or a local failure before the
// desktop was contacted.
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kelvane/agent/sign.hpp"
#include "kelvane/platform/random.hpp"

namespace kelvane::mcp {

// The descriptors a run reads and writes; the program passes 0, 1 and 2.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};

inline constexpr std::string_view USAGE =
    "usage: kelvane-mcp [--client <id>]                       MCP server on stdin/stdout\n"
    "       kelvane-mcp pair --client <id> --name \"<name shown>\"   pair this client with Kelvane";
inline constexpr std::string_view BAD_CLIENT_ID = "--client takes lowercase letters, digits and hyphens";
inline constexpr std::string_view NAME_REQUIRED = "--name is required";
inline constexpr std::string_view DEFAULT_CLIENT = "default";

// The arguments without the program's name. Runs the usage, the pairing or the server and
// answers the exit code.
int main(std::span<std::string const> args, Streams io = {},
         platform::RandomSource const& random = platform::os_random());

// The value after the first "--client"; "default" without one or when it is the last argument.
[[nodiscard]] std::expected<std::string, std::string> client_arg(std::span<std::string const> args);

// The client's key from its file in the data folder. Without `create`, a missing file is the
// "not paired" text; with it, a missing file (and only a missing one) gets a new key, written
// 0600 under a temporary name and then published under the key's name only if none has
// appeared meanwhile. Any other read failure is an error, never a reason to write.
[[nodiscard]] std::expected<sign::SigningKey, std::string> load_or_create_key(
    std::string_view client_id, bool create, platform::RandomSource const& random = platform::os_random());

// 7042 gives "007 042": the number modulo 1,000,000 in two groups of three digits.
std::string pairing_code_text(uint32_t number);

// The pair command; the arguments include "pair".
int pair(std::span<std::string const> args, Streams io, platform::RandomSource const& random);

// Writes all of a text; false when the descriptor fails.
bool write_text(int fd, std::string_view text);

}  // namespace kelvane::mcp
