// The desktop's end of the agent pipe: the server loop that accepts local connections and gives
// each its own thread, and the body of that thread, which answers request frames in turn.
//
// On this system the pipe is the Unix socket of kelvane/platform/local_socket.hpp: only this
// user and root may connect, and a second server on the same path fails instead of sharing it.
// The server knows nothing of what the requests mean; the broker's handler answers them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kelvane/platform/files.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::win {

// Takes the bytes of one request frame and the client's process id (0 when unknown) and
// returns the bytes of the reply. Called on the connection threads, several at once, and may
// block as long as it needs: no time-out applies. A reply longer than MAX_FRAME is not sent.
using RequestHandler = std::function<std::string(std::string request, uint32_t client_pid)>;

// One handler shared by the server loop and every connection thread.
using SharedHandler = std::shared_ptr<RequestHandler const>;

inline constexpr std::size_t CONNECTION_STACK_BYTES = std::size_t{2} << 20;

// Serves the agent socket of the data folder. Returns only when the server stops, with the
// error that stopped it.
platform::SocketError serve_agent_pipe(std::filesystem::path const& data_folder, SharedHandler handler);

// Listens on the path (failing when another server holds it) and serves it on the calling
// thread. Never returns success.
platform::SocketError serve_pipe(std::filesystem::path const& socket_path, SharedHandler handler);

// The loop alone, over a listener already made: every accepted connection gets a detached
// thread with a 2 MiB stack. Returns when accepting fails for good or a connection thread
// cannot be started (the loop does not go on accepting connections it cannot serve).
platform::SocketError serve_listener(platform::LocalListener const& listener, SharedHandler const& handler);

// One connection: reads a frame, hands it to the handler, writes the reply, and again, until
// the client closes, a read or write fails or a reply is too large. Owns the connection and
// closes it (no shutdown before) at the end.
void serve_connection(platform::File connection, SharedHandler handler, uint32_t client_pid);

}  // namespace kelvane::win
