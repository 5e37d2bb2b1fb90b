// The desktop's end of the agent pipe: the server that accepts local connections, reads their
// request frames, hands each request to the broker's handler and writes its reply back.
//
// On this system the pipe is the Unix socket of kelvane/platform/local_socket.hpp: only this
// user and root may connect, and a second server on the same path fails instead of sharing it.
// The server knows nothing of what the requests mean; the broker's handler answers them.
//
// No client can hold more than its share. The server reads every connection's request in one
// loop, without a thread of its own, and gives a thread only to a request that has arrived
// whole; at most max_calls calls run at once and at most max_waiting connections are read or
// wait for a call at once. The loop accepts every client as it arrives, so the socket's backlog
// never keeps one out; when more connections are open than that, a connection of the sender
// (process, from SO_PEERCRED) that holds the most of them is let go, so a program that floods
// the socket loses its own connections and no other client's. A request frame
// must arrive whole within frame_deadline of the accept (or of the previous reply), so trickling
// cannot stretch it, and a reply must be written within write_deadline. A request's buffer grows
// with the bytes that came, never to the length the client announced. A call whose thread
// cannot start closes that one connection; the server goes on after a short pause.
//
// A connection the server lets go before its request reached the handler (let go for room, cut
// off at its deadline, or open when the server stops) is first answered UNREAD_REPLY, so its
// client knows that nothing was done and may ask again. A connection that closes without a reply
// after its request reached the handler is the only one whose request may have run.
//
// Whose a request is, the server learns only from the handler, once the request has arrived
// whole and the handler has checked its signature: until then a connection holds no call,
// only its place among the connections being read, for no longer than frame_deadline. The
// handler then names the call's client (Reply::claim_share), and a client may hold at most
// calls_per_client calls; a call past that is refused a place and answered at once, so a
// client whose calls wait for hours (a job held for its result) keeps no other client's call
// waiting.
//
// While a call waits for its answer the server watches the connection: a client that hangs up
// abandons the call (see kelvane/agent/win_reply.hpp), so the handler can stop working for it.
// Work the handler goes on with all the same keeps the call's place until it ends: a client
// that hangs up and asks again cannot have more work under way than its share.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kelvane/agent/win_reply.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::win {

// Takes the bytes of one request frame, the client's process id (0 when unknown) and the
// call's Reply, and answers through the Reply, at once or later from any thread. Called on a
// call's own thread, several at once; it may block, but while it does, a hang-up of the client
// is noticed only once it returns.
using CallHandler = std::function<void(std::string request, uint32_t client_pid, Reply reply)>;
using SharedCallHandler = std::shared_ptr<CallHandler const>;

// A handler that answers in place: takes the request bytes and the client's process id and
// returns the reply bytes. A reply longer than MAX_FRAME is not sent.
using RequestHandler = std::function<std::string(std::string request, uint32_t client_pid)>;
using SharedHandler = std::shared_ptr<RequestHandler const>;

// The call handler that answers each request with what `handler` returns.
SharedCallHandler answer_in_place(SharedHandler handler);

inline constexpr std::size_t CALL_STACK_BYTES = std::size_t{2} << 20;

// How many calls run at once, and how many of them one client may hold. A call keeps its place
// until it is answered, which for a job held for its result can be hours, and a job whose
// client hung up keeps it until the job ends. The whole is bounded
// so that calls cannot take every thread and descriptor of the desktop: a call held for a
// command's result keeps about ten descriptors (its connection and wake signal, the command's
// keeper and output pipes), so 64 of them beside the 256 connections being read stay within
// the 1024 descriptors a program gets by default; and 64 calls stay well below 255, the most
// instances the agent pipe allows at once. A share of 8 is more calls than an agent usually
// runs side by side, and eight clients (as many as the agents view lists) can each hold their
// whole share at once.
inline constexpr std::size_t MAX_CALLS = 64;
inline constexpr std::size_t CALLS_PER_CLIENT = 8;

// The reply to a request the server let go unread, in the form of every reply (ok, text, data),
// so that clients that know nothing of it still show its sentence.
inline constexpr std::string_view UNREAD_TEXT =
    "Kelvane let this request go before reading it, so nothing was done; try again.";
inline constexpr std::string_view UNREAD_REPLY =
    R"({"ok":false,"text":"Kelvane let this request go before reading it, so nothing was done; try again.","data":null})";
static_assert(UNREAD_REPLY.find(UNREAD_TEXT) != std::string_view::npos);

struct ServerLimits {
  std::size_t max_calls = MAX_CALLS;
  std::size_t calls_per_client = CALLS_PER_CLIENT;
  std::size_t max_waiting = 256;
  std::chrono::milliseconds frame_deadline{10'000};
  std::chrono::milliseconds write_deadline{10'000};
  std::chrono::milliseconds retry_pause{100};  // after a thread could not start or descriptors ran out
};

// How many connections the server reads (or holds for a call) at once, given the process's limit
// of open files: every descriptor but those the calls and the rest of the program need, at least
// 256 and at most 16,384. A connection the server holds is one the kernel's backlog (at most
// 4,096 on Linux) does not: a program that held more connections than the server and the backlog
// together would keep every other client's connect waiting, however fast the server let its
// connections go.
std::size_t waiting_room(uint64_t open_file_limit);

// Serves the agent socket of the data folder, reading as many connections at once as the limit
// of open files leaves room for (waiting_room). Returns only when the server stops, with the
// error that stopped it.
platform::SocketError serve_agent_pipe(std::filesystem::path const& data_folder, SharedCallHandler handler);
platform::SocketError serve_agent_pipe(std::filesystem::path const& data_folder, SharedHandler handler);

// Listens on the path (failing when another server holds it) and serves it on the calling
// thread. Never returns success.
platform::SocketError serve_pipe(std::filesystem::path const& socket_path, SharedCallHandler handler);
platform::SocketError serve_pipe(std::filesystem::path const& socket_path, SharedHandler handler);

// The server loop alone, over a listener already made, on the calling thread. Returns when
// accepting fails for good (the listener was shut down, say). Calls still running finish and
// then close their connections.
platform::SocketError serve_listener(platform::LocalListener const& listener, SharedCallHandler const& handler,
                                     ServerLimits const& limits = {});
platform::SocketError serve_listener(platform::LocalListener const& listener, SharedHandler const& handler,
                                     ServerLimits const& limits = {});

// For a program that quits: every server of this process lets go of the connections it was
// reading or had not handed to a call yet, telling each UNREAD_REPLY, and then takes and reads
// nothing more; then waits until every call already handed over is done (its answer written,
// or its client gone). Calls still waiting for an answer must be answered meanwhile, or the
// wait lasts its whole length. False when `wait` passed first.
bool stop_serving(std::chrono::milliseconds wait);

// One connection served on the calling thread alone: reads a frame (within the deadline), hands
// it to the handler, writes the reply, and again, until the client closes, a read or write
// fails or times out, a reply is too large or a call ends unanswered. Owns the connection and
// closes it (no shutdown before) at the end.
void serve_connection(platform::File connection, SharedCallHandler handler, uint32_t client_pid,
                      ServerLimits const& limits = {});
void serve_connection(platform::File connection, SharedHandler handler, uint32_t client_pid,
                      ServerLimits const& limits = {});

}  // namespace kelvane::win
