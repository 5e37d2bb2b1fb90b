// The reply channel of one agent call: how a request handler answers, and how it learns that
// the client is no longer waiting.
//
// The server keeps the receiving side while the call waits; the handler is given the sending
// side, a Reply. The handler may answer at once on the connection's thread, or move the Reply
// to another thread (the thread that asks the owner, a runner) and answer from there minutes
// later. Meanwhile the server watches the connection: when the client hangs up, it drops its
// side and the call is abandoned. Whoever holds the Reply can ask abandoned(), be told through
// on_abandoned(), and sees send() answer false.
//
// A Reply dropped without send() ends the call unanswered: the server closes the connection
// without a reply, as it does for any call it cannot answer.
//
// A call holds one of the server's places from its start until both sides have let go of it:
// the server once the reply is written or the client has hung up, and the handler once it has
// sent the reply or dropped its Reply. Work the handler goes on with after the client left (a
// job that runs to its end) keeps the place, so a client cannot start more work than its share
// by leaving and asking again. The server does not know whose call it runs until the handler
// has read and checked the request; the handler then names the client (claim_share), and from
// then on the place counts against that client's share of the server's calls as well, until the
// handler is done and the server has taken its answer: the share is free before the reply is
// written, so a client that reads its answer and asks again at once finds it free.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kelvane::win {

namespace detail {
struct CallChannel;
}

// A call refused a place in its client's share: the client holds this many calls already.
struct ShareFull {
  std::size_t share = 0;
};

class Reply {
 public:
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(Reply const&) = delete;
  Reply& operator=(Reply const&) = delete;
  ~Reply();

  // Hands the reply bytes to the server, which writes them as one frame (a reply longer than
  // MAX_FRAME is not written and the connection is closed). False, and nothing is written, when
  // the call was abandoned or this Reply was already used. The handler is done with the call
  // either way: its place is given back once the server is done with it too.
  bool send(std::string bytes);

  // The same answer for a call whose work goes on after it (a job past the time its client was
  // promised): the client is answered, but the call keeps its place until this Reply goes.
  bool send_holding_place(std::string bytes);

  // True once the server dropped its side of the call: the client hung up while the call
  // waited.
  bool abandoned() const;

  // Runs `notice` once if the call is abandoned before it is answered: on the server's thread
  // when the client hangs up, or at once on this thread when that already happened. A later
  // call replaces an earlier notice that has not run. The notice must not block: it may post
  // to another thread or wake a wait, and the Reply may still be sent (send() answers false).
  void on_abandoned(std::function<void()> notice);

  // Counts the call's place against the share of `client` (any text that names one client, the
  // same for all of its calls) until the call gives it back (see above). ShareFull, and the
  // call not counted, when that client holds its whole share already; the handler should then
  // answer at once. Only a call's first claim counts; a call that has given its place back
  // already, or whose server keeps no places, counts against nobody.
  [[nodiscard]] std::expected<void, ShareFull> claim_share(std::string client);

 private:
  friend struct detail::CallChannel;
  explicit Reply(std::shared_ptr<detail::CallChannel> channel) : channel_(std::move(channel)) {}
  void drop();
  bool answer(std::string bytes, bool done);

  std::shared_ptr<detail::CallChannel> channel_;
};

// Waits until every answer handed over by Reply::send in this process has been written to its
// connection (or the writing has ended: the client left, the write deadline passed), or `wait`
// has passed; true when none is left. Written bytes sit in the client's end of the socket, where
// they stay when the program exits. A program that ends its jobs as it quits waits here before
// it exits, so an agent whose job the quit ended gets that answer rather than a lost connection.
bool await_answers_written(std::chrono::milliseconds wait);

}  // namespace kelvane::win
