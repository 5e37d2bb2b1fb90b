// The MCP server's standard input, one message a line, taken in order. While a tool call waits
// for the desktop the server keeps reading: lines that arrive meanwhile are kept for later, in
// their order, and the wait is given up when the client cancels that call or closes its input
// (an MCP client closes the server's input to end the session).
//
// A ping is the one request that does not wait its turn. A client pings to learn whether its
// server still lives and expects the answer at once; one that waited behind a tool call held
// for the owner's approval would take the server for hung and restart it, which withdraws the
// call. So while a call waits, every ping read (before the call went out, or during its wait)
// is answered on the spot; JSON-RPC lets answers come in any order, and everything else keeps
// its order. In a session that takes batches, a batch made only of pings is answered on the
// spot as well, as one array in the batch's order, as it would be in its turn.
#pragma once
#include <deque>
#include <string>

#include "kelvane/client/pipe.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::mcp {

class Inbox {
 public:
  // Reads `in`; writes the answers to pings that are answered out of turn to `out`. `protocol`
  // is the session's agreed version (batches are taken only in the one that has them); it must
  // outlive the inbox.
  Inbox(int in, int out, std::string const& protocol) : fd_(in), out_(out), protocol_(&protocol) {}

  // The next line with its line end (a last line without one counts too), from those read
  // ahead first; false at the end of the input or when reading fails.
  bool next(std::string& line);

  // Takes a cancellation of this request out of the lines read ahead; false when there is none.
  bool take_cancellation(json::Value const& id);

  // Answers every ping among the lines read ahead and takes it out, in their order. False when
  // an answer could not be written: the session is over.
  bool answer_pings();

  // A watch for the exchange of the request with this id: reads what has arrived, answers the
  // pings in it, and gives up when it holds the request's cancellation (taken out, since it has
  // been obeyed), when the input has ended or when an answer could not be written. The watch
  // refers to the inbox and the id, which must outlive it.
  client::ReplyWatch watch_for(json::Value const& id);

  // Whether the input ended (or failed), or the output failed, while a request waited: the
  // session is over.
  bool closed_while_waiting() const { return closed_while_waiting_; }

 private:
  struct Watch {
    Inbox* inbox;
    json::Value const* id;
  };
  static client::WatchVerdict on_readable(void* context);

  // One read(); false at the end of the input or on a failure.
  bool read_more();

  int fd_;
  int out_;
  std::string const* protocol_;
  std::string partial_;            // bytes of a line not ended yet
  std::deque<std::string> lines_;  // whole lines read ahead
  bool ended_ = false;
  bool closed_while_waiting_ = false;
  Watch watch_{this, nullptr};
};

}  // namespace kelvane::mcp
