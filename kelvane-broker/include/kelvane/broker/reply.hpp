// The answer to every agent call, its one JSON form, and the one-reply channel that carries it
// from whoever answers (the UI thread or a runner thread) to the connection thread that waits.
//
// The channel is made fresh for each call. Its sender goes with the call wherever the call
// goes (the approval queue, a pairing, an offer, a job); exactly one reply is meant to go
// through it, and dropping the sender without sending closes the channel. A reply sent after
// the waiting side gave up is dropped without a trace, and the sender can ask beforehand
// whether anybody still waits.
//
// The waiting side is one of two:
// - a ReplyReceiver, which blocks with a deadline (never on the UI thread) and is woken at once
//   when the sender is dropped;
// - the pipe connection itself (connection_reply): the socket server writes what is sent; a
//   sender dropped unanswered, or a deadline passed first, answers no_answer(); a client that
//   hangs up ends the wait. No thread blocks for such a call: a DeadlineKeeper ends every wait
//   whose time is up.
//
// When the waiting side stops waiting while the sender still holds the call (the client hung
// up, or the wait ran out), the channel's StoppedWaiting notice runs, so that whoever shows the
// call to the owner can take it down instead of leaving a question nobody waits for.
//
// The call's own wait is for the owner's answer. Once the call is let through and its job
// starts (hold_for_job), the waiting side waits for the job as well, up to the job's own limit:
// an approval just before the wait ran out must not leave the agent told that nobody answered
// while its request goes out, since an agent that believes it tries again and a POST or a deploy
// happens twice. Should no reply come even then, the agent is told that the request may have
// run, never that nothing was done.
//
// A connection's call keeps its place among the socket's calls, and in its client's share, for
// as long as the sender holds it (kelvane/agent/win_reply.hpp): a job keeps it until it ends,
// whether its agent still waits, hung up, or was answered that the result did not come back.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kelvane/agent/win_reply.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::broker {

// ok, one sentence for the agent, and any JSON value (null when the reply carries no data).
struct Reply {
  bool ok = false;
  std::string text;
  json::Value data{nullptr};
  bool operator==(Reply const&) const = default;
};

inline constexpr std::string_view NO_ANSWER_TEXT = "No answer from the owner within 3 minutes. Nothing was done.";
inline constexpr std::string_view JOB_UNFINISHED_TEXT =
    "This request was allowed and started, but its result did not come back. It may have run, so check before "
    "trying again.";

// What a call is told when Kelvane quits before carrying it out, every such text in one place.
// At Quit the UI thread answers each call waiting for the owner (answer_all_on_quit, quit.hpp)
// and knows what it waits for: it is told that the owner had not answered, and a pairing or an
// offer what that leaves undone. A call read while Kelvane quits, or dropped unanswered once it
// quits, was never carried out: the quit came before the owner or the desktop got to it, and no
// time limit had passed (QUIT_NOTHING_DONE_TEXT). The end on the spot tells a call waiting for
// the owner that same sentence, and differs from Quit on purpose: it answers without the UI
// thread, whose display may be gone under it (answer_calls_at_sudden_end), so it cannot tell a
// call on the owner's card from one the UI thread never took, nor a pairing from an offer, and
// says what is true of all of them.
inline constexpr std::string_view QUIT_BEFORE_OWNER = "Kelvane quit before the owner answered, so nothing was done.";
inline constexpr std::string_view QUIT_BEFORE_PAIRING =
    "Kelvane quit before the owner answered, so this client was not paired.";
inline constexpr std::string_view QUIT_BEFORE_OFFER =
    "Kelvane quit before the owner answered, so the item was not saved.";
inline constexpr std::string_view QUIT_NOTHING_DONE_TEXT =
    "Kelvane quit before it carried out this request, so nothing was done. Try again once Kelvane runs.";

// Set once the program quits, never cleared. A call dropped unanswered from then on is told
// QUIT_NOTHING_DONE_TEXT rather than that nobody answered in time.
std::atomic<bool>& process_quitting();

// ok false, the text, data null: how every refusal reads.
Reply refusal(std::string_view text);
Reply success(std::string_view text, json::Value data = json::Value{nullptr});

// The reply of a call whose wait ran out or whose request was dropped unanswered. The text
// names 3 minutes whatever the wait was.
Reply no_answer();

// The reply of a call whose job started but whose runner never answered within the job's own
// limit (or was dropped unanswered).
Reply job_unfinished();

// Appends {"ok":..,"text":..,"data":..} exactly: keys in that order, no white space, data
// always present; objects inside data written compactly with their keys in byte order.
void reply_json(Reply const& reply, std::string& out);

namespace detail {
struct ChannelState;
}

// Runs on the thread that noticed (the socket server's, the deadline keeper's, or a receiver's);
// it must not block: it posts to the thread that holds the call.
struct StoppedWaiting {
  void (*notice)(void* context) = nullptr;
  void* context = nullptr;
};

class ReplyReceiver;
class ReplySender;
class DeadlineKeeper;
struct ReplyChannel;
ReplyChannel make_reply_channel(StoppedWaiting stopped);
ReplySender connection_reply(win::Reply reply, std::chrono::steady_clock::time_point deadline, DeadlineKeeper& keeper,
                             StoppedWaiting stopped);

// The sending end. An empty sender (default-made) sends nowhere.
class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(ReplySender const&) = delete;
  ReplySender& operator=(ReplySender const&) = delete;
  ~ReplySender();

  // Hands the reply over and spends the sender. False, and the reply dropped, when nobody
  // waits any more (the receiver gave up or is gone) or the sender is empty or spent.
  bool send(Reply reply);

  // Whether a receiver still waits for this sender's reply.
  bool receiver_waiting() const;

  // Whether the receiver stopped waiting because its wait was over (it was answered no_answer(),
  // or gave up at its time-out), rather than because the agent hung up or cancelled.
  bool wait_ran_out() const;

  // The call's job starts: the waiting side now waits at least until `limit` from now, however
  // little was left of the call's own wait, and a stopped wait is no longer news for the UI
  // thread (it holds nothing of the call any more). False, and nothing changed, when nobody
  // waits any more: the job must then not run. Checked and held in one step, so a wait cannot
  // run out between the two.
  [[nodiscard]] bool hold_for_job(std::chrono::milliseconds limit);

  // Closes the channel without a reply, as dropping the sender does.
  void close();

  // Runs `dropped` if the sender is closed or dropped without a reply, whether anybody waits or
  // not: for a call whose only trace would be lost with it (a report nobody waits for).
  void when_dropped_unanswered(std::function<void()> dropped);

 private:
  friend ReplyChannel make_reply_channel(StoppedWaiting stopped);
  friend class DeadlineKeeper;
  friend ReplySender connection_reply(win::Reply reply, std::chrono::steady_clock::time_point deadline,
                                      DeadlineKeeper& keeper, StoppedWaiting stopped);
  explicit ReplySender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

enum class ReceiveEnd : uint8_t {
  Closed,    // the sender was dropped without a reply
  TimedOut,  // the wait was over first
};

class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&& other) noexcept;
  ReplyReceiver(ReplyReceiver const&) = delete;
  ReplyReceiver& operator=(ReplyReceiver const&) = delete;
  ~ReplyReceiver();

  // Blocks until the reply arrives, the sender is dropped, or `wait` has passed (a steady
  // clock measures it), or, once the call's job started, its limit has passed too. Afterwards
  // the receiver has given up: a later reply is lost.
  [[nodiscard]] std::expected<Reply, ReceiveEnd> receive(std::chrono::milliseconds wait);

  // Whether receive() would return at once: a reply arrived or the sender is gone. Does not
  // give up.
  bool ready() const;

  // What the waiting side answers the agent when no reply came: no_answer(), or job_unfinished()
  // once the call's job started, or QUIT_NOTHING_DONE_TEXT for a call dropped unanswered as
  // Kelvane quits.
  Reply unanswered() const;

  // Gives up without waiting; a reply sent afterwards is dropped and the sender learns that
  // nobody waits. Safe to call from another thread while receive() blocks: it then returns
  // Closed at once.
  void abandon();

 private:
  friend ReplyChannel make_reply_channel(StoppedWaiting stopped);
  explicit ReplyReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

struct ReplyChannel {
  ReplySender sender;
  ReplyReceiver receiver;
};

// A receiver that gives up (its wait ran out, or abandon()) while the sender still holds the
// call runs `stopped`.
ReplyChannel make_reply_channel(StoppedWaiting stopped = {});

// Which calls a program that ends at once answers itself (answer_calls_at_sudden_end).
enum class EndingCalls : uint8_t {
  NotLetThrough,  // the calls whose job has not started: nothing of them was done
  All,            // those and the calls whose job still runs: its result will not come back
};

// Ends the waits of connection replies whose time is up. One serves every call of a pipe
// server; its thread runs run() until stop(). Every keeper of the process is known to
// answer_calls_at_sudden_end for as long as it lives.
class DeadlineKeeper {
 public:
  DeadlineKeeper();
  ~DeadlineKeeper();
  DeadlineKeeper(DeadlineKeeper const&) = delete;
  DeadlineKeeper& operator=(DeadlineKeeper const&) = delete;

  // Answers no_answer() to every call still waiting whose deadline is at or before `now`, and
  // job_unfinished() to one whose job started and whose job limit is past too; a call whose job
  // runs within its limit is watched again until then. The number of calls ended.
  std::size_t expire_due(std::chrono::steady_clock::time_point now);

  // Sleeps until the next deadline (or a new one), ends the calls due, and again, until stop().
  void run();
  void stop();

  std::size_t watched() const;

  // Answers now every call this keeper watches that still waits and is one of `which`: one whose
  // job has not started is told QUIT_NOTHING_DONE_TEXT, one whose job runs job_unfinished(). The
  // number of calls answered. See answer_calls_at_sudden_end.
  std::size_t answer_at_sudden_end(EndingCalls which);

 private:
  friend ReplySender connection_reply(win::Reply reply, std::chrono::steady_clock::time_point deadline,
                                      DeadlineKeeper& keeper, StoppedWaiting stopped);
  void watch(std::chrono::steady_clock::time_point deadline, std::weak_ptr<detail::ChannelState> channel);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, std::weak_ptr<detail::ChannelState>> due_;
  bool stopping_ = false;
};

// A sender whose reply the pipe connection writes. Dropped without a reply, it answers
// no_answer() (job_unfinished() once its job started); at the deadline (or the job's limit,
// whichever is later) the keeper does the same and the sender's later reply is lost;
// a client that hangs up leaves nobody waiting. Either of the last two runs `stopped`.
ReplySender connection_reply(win::Reply reply, std::chrono::steady_clock::time_point deadline, DeadlineKeeper& keeper,
                             StoppedWaiting stopped = {});

// For a program that ends at once, on whichever thread found that it must (its display went),
// without waiting for the thread that holds each call: every connection call of this process that
// still waits and is one of `which` is answered now, by every keeper that watches one. The UI
// thread may be stuck where the end was found, or be the ending thread itself, so the holder of
// a call is not told (telling it would post to that thread, which may touch the display); what it
// sends later goes nowhere, and a call answered so can no longer be let through to a job. The
// answers are handed to the socket server's threads, which write them. Call it once
// process_quitting() is set, so that calls read meanwhile are refused as at Quit. The number of
// calls answered.
std::size_t answer_calls_at_sudden_end(EndingCalls which);

}  // namespace kelvane::broker
