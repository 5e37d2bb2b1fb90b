// A scripted stand-in for the desktop program's end of the agent socket, for the console
// programs' tests: the real socket (the same user checks as the desktop's) and, for ordinary
// answers, the desktop's own connection loop, with a handler that reads each request with the
// desktop's envelope reader, checks its signature, records it and answers from a script.
//
// Each connection takes the next step of the script when it is accepted (the default step when
// the script is empty). A step answers with reply bytes after an optional delay, closes without
// answering, announces a length above the frame limit, sends a body shorter than its length,
// never reads the request at all (the connection stays open until the fake desktop stops),
// reads it and holds the call as if the owner never answered, counting the client's hang-up, or
// holds it until the test releases it, as an owner who answers when the test says so.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::peers {

enum class StepKind : uint8_t {
  Reply,              // `reply` as one frame, after `delay`
  Echo,               // {"ok":true,"text":"<op> received.","data":<the call's body>}, after `delay`
  CloseWithoutReply,  // reads the request, then closes
  OversizedLength,    // reads the request, then announces a reply one byte over the limit
  ShortBody,          // reads the request, then a length of 100 and 10 bytes of body
  NeverRead,          // holds the connection without reading until stop()
  LetGoUnread,        // answers that it let the request go unread, without reading it, and closes
  CloseUnread,        // closes without reading the request and without a word
  HoldUntilHangUp,    // reads the request, answers nothing, and counts the client's hang-up
  EchoWhenReleased,   // as Echo, once release() has been called for it
};

struct Step {
  StepKind kind = StepKind::Echo;
  std::string reply;
  std::chrono::milliseconds delay{0};
};

// The desktop's reply with data given as JSON text, written as the desktop writes it.
Step reply_step(bool ok, std::string_view text, std::string_view data_json = "null",
                std::chrono::milliseconds delay = {});
Step raw_step(std::string bytes, std::chrono::milliseconds delay = {});
Step kind_step(StepKind kind);

// One request as it arrived: the frame's bytes, the envelope read from them, and the call when
// the envelope checked out (else the check's message).
struct Received {
  std::string frame;
  std::optional<sign::Envelope> envelope;
  std::optional<proto::Call> call;
  std::string refusal;
  uint32_t pid = 0;
};

class FakeDesktop {
 public:
  // Listens on the agent socket of the data folder.
  [[nodiscard]] static std::expected<std::unique_ptr<FakeDesktop>, std::string> start(
      std::filesystem::path const& data_folder);
  ~FakeDesktop();
  FakeDesktop(FakeDesktop const&) = delete;
  FakeDesktop& operator=(FakeDesktop const&) = delete;

  void push(Step step);
  void set_default(Step step);

  // Snapshot of everything received so far, in order of arrival.
  std::vector<Received> received();
  std::size_t connections();
  // Waits until at least n requests have arrived; false after the time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds time_out);
  // Waits until at least n connections have been accepted; false after the time-out.
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds time_out);
  // Clients that hung up on a held call (HoldUntilHangUp).
  std::size_t hang_ups();
  // Waits until at least n clients have hung up on held calls; false after the time-out.
  bool wait_for_hang_ups(std::size_t n, std::chrono::milliseconds time_out);
  // Lets one call held by EchoWhenReleased be answered (the first to wait, or the next to come).
  void release();

  // Stops accepting, wakes every delay and held connection, joins every thread and gives up the
  // socket's name, so that another fake desktop may listen there.
  void stop();

  std::filesystem::path const& socket_path() const { return path_; }

 private:
  explicit FakeDesktop(platform::LocalListener listener);
  void accept_loop();
  void serve(platform::LocalPeer peer, Step step);
  Received record(std::string frame, uint32_t pid);
  bool pause(std::chrono::milliseconds delay);  // false when stopped meanwhile
  bool await_release();                         // false when stopped first

  std::optional<platform::LocalListener> listener_;  // gone once stopped, like a desktop that quit
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> script_;
  Step default_step_;
  std::vector<Received> received_;
  std::size_t connections_ = 0;
  std::size_t hang_ups_ = 0;
  std::size_t releases_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<int> watches_;  // a second descriptor of each connection, to end it at stop()
  std::thread acceptor_;
};

}  // namespace kelvane::peers
