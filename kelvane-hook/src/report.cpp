#include "kelvane/hook/hook.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/client/pipe.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/queue_file.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::hook {

namespace {

enum : uint8_t { PENDING = 0, DELIVERING = 1, QUEUED = 2 };

// What the main thread and the report's worker share: the state byte, changed only by
// compare-and-swap (the worker claims the report before it writes a byte, the main thread
// before it queues it), and a channel for the worker's one answer.
struct Handover {
  std::atomic<uint8_t> state{PENDING};
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<bool> delivered;

  void send(bool value) {
    {
      std::lock_guard lock(mutex);
      delivered = value;
    }
    answered.notify_all();
  }
  // True only when the worker said it delivered within the wait.
  bool wait_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    answered.wait_for(lock, wait, [&] { return delivered.has_value(); });
    return delivered.value_or(false);
  }
};

bool claim(std::atomic<uint8_t>& state, uint8_t to) {
  uint8_t expected = PENDING;
  return state.compare_exchange_strong(expected, to);
}

void deliver(std::shared_ptr<Handover> handover, std::filesystem::path pipe, std::string text) {
  auto connection = client::open_pipe(pipe, 1, std::chrono::milliseconds(0));  // once, no waiting
  if (!connection) return handover->send(false);
  if (!claim(handover->state, DELIVERING)) return handover->send(false);
  if (text.size() > proto::MAX_FRAME || !proto::write_frame(connection->fd(), text)) return handover->send(false);
  // The reply is read only so that the desktop has answered before the report counts as
  // delivered; what it says does not matter.
  static_cast<void>(proto::read_frame(connection->fd()));
  handover->send(true);
}

}  // namespace

bool report_via_pipe(std::string const& envelope_text, std::filesystem::path const& pipe,
                     std::filesystem::path const& queue, std::chrono::milliseconds wait) {
  auto handover = std::make_shared<Handover>();
  auto const started = std::chrono::steady_clock::now();
  auto worker = platform::start_detached(
      [handover, pipe, envelope_text] { deliver(handover, pipe, envelope_text); });
  // Without its worker the report goes to the queue at once, as when the desktop does not answer.
  if (worker && handover->wait_for(wait)) return false;
  if (claim(handover->state, QUEUED)) {
    append_queue(queue, envelope_text);
    return true;
  }
  // The worker is writing: give it what is left of the wait, and at least the grace.
  auto const left = wait - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (handover->wait_for(left > DELIVERY_GRACE ? left : DELIVERY_GRACE)) return false;
  append_queue(queue, envelope_text);
  return true;
}

void append_queue(std::filesystem::path const& queue, std::string_view line) {
  static_cast<void>(platform::make_folders(platform::parent_folder(queue)));
  std::string bytes(line);
  bytes += '\n';
  static_cast<void>(platform::append_locked(
      queue, std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size())));
}

}  // namespace kelvane::hook
