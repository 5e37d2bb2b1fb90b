// The MCP server's standard input, one message a line, taken in order. While a tool call waits
// for the desktop the server keeps reading: lines that arrive meanwhile are kept for later, in
// their order, and the wait is given up when the client cancels that call or closes its input
// (an MCP client closes the server's input to end the session).
#pragma once
#include <deque>
#include <string>

#include "kelvane/client/pipe.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::mcp {

class Inbox {
 public:
  explicit Inbox(int fd) : fd_(fd) {}

  // The next line with its line end (a last line without one counts too), from those read
  // ahead first; false at the end of the input or when reading fails.
  bool next(std::string& line);

  // Takes a cancellation of this request out of the lines read ahead; false when there is none.
  bool take_cancellation(json::Value const& id);

  // A watch for the exchange of the request with this id: reads what has arrived and gives up
  // when it holds the request's cancellation (taken out, since it has been obeyed) or when the
  // input has ended. The watch refers to the inbox and the id, which must outlive it.
  client::ReplyWatch watch_for(json::Value const& id);

  // Whether the input ended (or failed) while a request waited: the session is over.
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
  std::string partial_;            // bytes of a line not ended yet
  std::deque<std::string> lines_;  // whole lines read ahead
  bool ended_ = false;
  bool closed_while_waiting_ = false;
  Watch watch_{this, nullptr};
};

}  // namespace kelvane::mcp
