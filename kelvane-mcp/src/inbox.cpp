#include "kelvane/mcp/inbox.hpp"

#include <cerrno>
#include <optional>
#include <unistd.h>

#include "kelvane/mcp/command_line.hpp"
#include "kelvane/mcp/jsonrpc.hpp"
#include "kelvane/mcp/server.hpp"
#include "kelvane/mcp/sorted_json.hpp"

namespace kelvane::mcp {

namespace {

constexpr std::string_view CANCELLED_METHOD = "notifications/cancelled";
constexpr std::string_view PING_METHOD = "ping";

std::string_view without_line_end(std::string const& line) {
  std::string_view text = line;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

// Only a line that names the method can be the cancellation; the others are not read twice.
bool cancels_line(std::string const& line, json::Value const& id) {
  if (line.find(CANCELLED_METHOD) == std::string::npos) return false;
  return cancels(read_message(without_line_end(line)), id);
}

bool is_ping(Message const& message) { return message.kind == MessageKind::Request && message.method == PING_METHOD; }

json::Value pong(Message message) { return result_answer(std::move(message.id), json::Value{json::Object{}}); }

// The answer line to a line that is a ping request, or (where batches are taken) a batch of
// nothing but ping requests; none for any other line, which waits its turn. The batch's answer
// is the one its turn would give: the answers in the batch's order, as one array.
std::optional<std::string> ping_answer(std::string const& line, bool batches) {
  if (line.find(PING_METHOD) == std::string::npos) return std::nullopt;
  Message message = read_message(without_line_end(line));
  json::Value answer;
  if (is_ping(message)) {
    answer = pong(std::move(message));
  } else if (message.kind == MessageKind::Batch && batches && !message.batch.empty()) {
    json::Array answers;
    for (json::Value& element : message.batch) {
      Message ping = message_from(std::move(element));
      if (!is_ping(ping)) return std::nullopt;
      answers.push_back(pong(std::move(ping)));
    }
    answer = json::Value{std::move(answers)};
  } else {
    return std::nullopt;
  }
  std::string text;
  write_sorted(answer, text);
  text += '\n';
  return text;
}

}  // namespace

bool Inbox::read_more() {
  char chunk[65536];
  ssize_t got = 0;
  do {
    got = ::read(fd_, chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    if (got < 0) partial_.clear();  // a line cut off by a failed read is not a line
    ended_ = true;
    return false;
  }
  std::string_view arrived(chunk, static_cast<std::size_t>(got));
  for (std::size_t end = arrived.find('\n'); end != std::string_view::npos; end = arrived.find('\n')) {
    partial_.append(arrived.substr(0, end + 1));
    lines_.push_back(std::move(partial_));
    partial_.clear();
    arrived.remove_prefix(end + 1);
  }
  partial_.append(arrived);
  return true;
}

bool Inbox::next(std::string& line) {
  while (lines_.empty() && !ended_) read_more();
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
  }
  if (partial_.empty()) return false;
  line = std::move(partial_);
  partial_.clear();
  return true;
}

bool Inbox::take_cancellation(json::Value const& id) {
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    if (!cancels_line(*it, id)) continue;
    lines_.erase(it);
    return true;
  }
  return false;
}

bool Inbox::answer_pings() {
  for (auto it = lines_.begin(); it != lines_.end();) {
    auto answer = ping_answer(*it, *protocol_ == BATCH_VERSION);
    if (!answer) {
      ++it;
      continue;
    }
    if (!write_text(out_, *answer)) {
      closed_while_waiting_ = true;
      return false;
    }
    it = lines_.erase(it);
  }
  return true;
}

client::ReplyWatch Inbox::watch_for(json::Value const& id) {
  watch_.id = &id;
  return client::ReplyWatch{fd_, &Inbox::on_readable, &watch_};
}

client::WatchVerdict Inbox::on_readable(void* context) {
  auto const& watch = *static_cast<Watch const*>(context);
  Inbox& inbox = *watch.inbox;
  std::size_t const known = inbox.lines_.size();
  if (!inbox.read_more()) {
    inbox.closed_while_waiting_ = true;
    return client::WatchVerdict::GiveUp;
  }
  for (auto it = inbox.lines_.begin() + static_cast<std::ptrdiff_t>(known); it != inbox.lines_.end(); ++it) {
    if (!cancels_line(*it, *watch.id)) continue;
    inbox.lines_.erase(it);
    return client::WatchVerdict::GiveUp;
  }
  // The lines before `known` held no ping: they were answered when the wait began, or as they came.
  return inbox.answer_pings() ? client::WatchVerdict::KeepWaiting : client::WatchVerdict::GiveUp;
}

}  // namespace kelvane::mcp
