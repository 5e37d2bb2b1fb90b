#include "kelvane/hook/hook.hpp"

#include <algorithm>

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/client/call.hpp"
#include "kelvane/client/pipe.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/platform/queue_file.hpp"

namespace kelvane::hook {

namespace {

// True once the desktop has answered the written report that it took it (logged or queued
// it), within the wait and the grace. Anything else leaves the report to the queue: a report
// the desktop let go unread (it says so), could not keep, or refused; a connection that ended
// without an answer, or with one cut short (Kelvane quit, say); no answer in time. A report the
// desktop took but whose answer was lost is then queued as well, and logged once all the same:
// the desktop knows the copies of one report apart.
bool deliver(std::filesystem::path const& pipe, std::string const& text, std::chrono::milliseconds wait) {
  auto const started = std::chrono::steady_clock::now();
  auto connection = client::open_pipe(pipe, 1, std::chrono::milliseconds(0));  // once, no waiting
  if (!connection) return false;
  // Once writing may begin, the report is the desktop's to answer: the rest of the wait and the
  // grace after it.
  auto const answer_by = started + wait + DELIVERY_GRACE;
  if (text.size() > proto::MAX_FRAME || !proto::write_frame(connection->fd(), text, answer_by)) return false;
  auto const answer = proto::read_frame(connection->fd(), answer_by);
  if (!answer || !*answer) return false;
  auto const reply = client::read_reply(**answer);
  return reply && reply->ok;
}

}  // namespace

bool report_via_pipe(std::string const& envelope_text, std::filesystem::path const& pipe,
                     std::filesystem::path const& queue, std::chrono::milliseconds wait) {
  // On this thread, with deadlines, rather than on a worker the process waits for: starting a
  // thread costs a hook run more than the delivery itself.
  auto const started = std::chrono::steady_clock::now();
  if (deliver(pipe, envelope_text, wait)) return false;
  append_queue(queue, envelope_text,
               std::max(started + wait + DELIVERY_GRACE, std::chrono::steady_clock::now() + QUEUE_LOCK_LEAST));
  return true;
}

void append_queue(std::filesystem::path const& queue, std::string_view line,
                  std::chrono::steady_clock::time_point deadline) {
  static_cast<void>(platform::make_folders(platform::parent_folder(queue)));
  std::string bytes(line);
  bytes += '\n';
  static_cast<void>(platform::append_locked(
      queue, std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()), deadline));
}

}  // namespace kelvane::hook
