#include "kelvane/broker/intake.hpp"

#include <algorithm>
#include <variant>

#include "kelvane/agent/run.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/reports_in_hand.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/local_socket.hpp"
#include "kelvane/platform/queue_file.hpp"
#include "kelvane/platform/threads.hpp"

namespace kelvane::broker {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

bool within_clock_window(int64_t now, int64_t call_time) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(now, call_time, &difference)) return false;
  return difference <= CLOCK_WINDOW_SECONDS && difference >= -CLOCK_WINDOW_SECONDS;
}

// How long a connection thread waits for the queue's lock. A report it cannot queue by then is
// answered as not kept, and its hook (which waits longer than this) queues its own copy.
constexpr auto INTAKE_LOCK_WAIT = std::chrono::milliseconds(250);

// A report queued waits in the queue file as the envelope it came in, written again compactly
// with its keys sorted.
std::string queue_line(json::Value const& envelope) {
  std::string line;
  usage::write_json_line(envelope, line);
  return line;
}

bool queue_report(fs::path const& folder, json::Value const& envelope) {
  return append_to_hook_queue(folder, queue_line(envelope), std::chrono::steady_clock::now() + INTAKE_LOCK_WAIT);
}

void post(MessageHandler& handler, BrokerRequest request) {
  handler.notify.agent_request(handler.notify.context, std::move(request));
}

StoppedWaiting stopped_notice(MessageHandler const& handler) {
  return StoppedWaiting{handler.notify.stopped_waiting, handler.notify.context};
}

// A call taken: the sender of its reply, or the refusal to answer at once.
using Taken = std::expected<ReplySender, Reply>;

// Steps 1 to 6 of a request up to the wait: the reply to give now, or none when the call was
// posted with the sender `take_call` gave for the client's call and the wait it is allowed
// (`take_call` may refuse it instead).
template <class TakeCall>
std::optional<Reply> route_message(MessageHandler& handler, std::string const& message, uint32_t pid,
                                   TakeCall take_call) {
  auto value = json::parse(message);
  if (!value) return refusal(UNREADABLE_MESSAGE);
  auto envelope = envelope_from(*value);
  if (!envelope) return refusal(UNREADABLE_MESSAGE);
  auto call = sign::verify_call(*envelope);
  if (!call) return refusal(call.error());

  proto::Context const& context = proto::context_of(*call);
  int64_t const now = platform::unix_seconds(handler.options.clock);
  if (!within_clock_window(now, context.time)) return refusal(CLOCK_TOO_FAR);
  if (!admit_call(handler.replay, envelope->client, context.nonce, context.time, now))
    return refusal(REPLAY_REFUSED);

  bool const quitting = handler.options.quitting->load();
  if (std::holds_alternative<proto::Call::Report>(call->kind)) {
    // Once Kelvane quits, nothing posted to the UI thread is sure to be handled any more.
    if (handler.options.locked->load() || quitting) {
      if (!queue_report(handler.options.data_dir, *value)) return refusal(REPORT_NOT_KEPT);
      return success(QUEUED_TEXT);
    }
    // Nobody waits for a report's reply: its receiver is dropped as soon as it is posted. The
    // hook was told that the report is in Kelvane's hands, so it stays in hand until logged
    // (reports_in_hand.hpp): one dropped before the UI thread took it (Kelvane quit first), or
    // still in hand when Kelvane ends on the spot, goes to the queue.
    std::string key = call_key(envelope->client, context.nonce);
    hand_over_report(key, handler.options.data_dir, queue_line(*value));
    auto channel = make_reply_channel();
    channel.sender.when_dropped_unanswered([key = std::move(key)] {
      static_cast<void>(queue_report_in_hand(key, std::chrono::steady_clock::now() + INTAKE_LOCK_WAIT));
    });
    post(handler, BrokerRequest{std::move(channel.sender), std::move(envelope->client), std::move(*call), pid});
    return success(LOGGED_TEXT);
  }
  if (quitting) return refusal(QUIT_NOTHING_DONE_TEXT);

  auto const wait = wait_seconds(*call) * handler.options.wait_second;
  Taken sender = take_call(std::string_view(envelope->client), wait);
  if (!sender) return std::move(sender.error());
  post(handler, BrokerRequest{std::move(*sender), std::move(envelope->client), std::move(*call), pid});
  return std::nullopt;
}

std::string reply_bytes(Reply const& reply) {
  std::string out;
  out.reserve(128);
  reply_json(reply, out);
  return out;
}

}  // namespace

std::atomic<bool>& process_locked() {
  static std::atomic<bool> locked{true};
  return locked;
}

std::expected<sign::Envelope, std::string_view> envelope_from(json::Value const& value) {
  if (auto const* array = std::get_if<json::Array>(&value.data)) {
    if (array->size() != 3) return std::unexpected(UNREADABLE_MESSAGE);
    std::array<std::string const*, 3> texts{};
    for (std::size_t i = 0; i < 3; ++i) {
      texts[i] = std::get_if<std::string>(&(*array)[i].data);
      if (texts[i] == nullptr) return std::unexpected(UNREADABLE_MESSAGE);
    }
    return sign::Envelope{*texts[0], *texts[1], *texts[2]};
  }
  auto const* object = std::get_if<json::Object>(&value.data);
  if (object == nullptr) return std::unexpected(UNREADABLE_MESSAGE);
  std::array<std::string_view, 3> const keys = {"client", "body", "sig"};
  std::array<std::string const*, 3> found{};
  for (json::Member const& member : *object)
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (member.key != keys[i]) continue;
      auto const* text = std::get_if<std::string>(&member.value.data);
      if (found[i] != nullptr || text == nullptr) return std::unexpected(UNREADABLE_MESSAGE);
      found[i] = text;
    }
  if (!found[0] || !found[1] || !found[2]) return std::unexpected(UNREADABLE_MESSAGE);
  return sign::Envelope{*found[0], *found[1], *found[2]};
}

std::expected<sign::Envelope, std::string_view> read_envelope(std::string_view bytes) {
  auto value = json::parse(bytes);
  if (!value) return std::unexpected(UNREADABLE_MESSAGE);
  return envelope_from(*value);
}

std::string call_key(std::string_view client, std::string_view nonce) {
  std::string key = ascii_lower(client);
  key += ':';
  key += nonce;
  return key;
}

bool admit_call(ReplayTable& table, std::string_view client, std::string_view nonce, int64_t call_time, int64_t now) {
  std::lock_guard lock(table.mutex);
  if (table.pruned_at != now) {
    std::erase_if(table.seen, [now](auto const& entry) { return now - entry.second > CLOCK_WINDOW_SECONDS; });
    table.pruned_at = now;
  }
  if (nonce.size() < MIN_NONCE_BYTES) return false;
  // An entry must outlast the call's own time in the window: a call stamped ahead of the clock
  // stays admissible until its time is 120 s behind.
  int64_t const until = std::max(now, call_time);
  auto [entry, inserted] = table.seen.try_emplace(call_key(client, nonce), until);
  if (inserted) return true;
  entry->second = std::max(entry->second, until);
  return false;
}

std::shared_ptr<MessageHandler> make_message_handler(Notifier notify, IntakeOptions options) {
  auto handler = std::make_shared<MessageHandler>();
  handler->deadlines = std::make_shared<DeadlineKeeper>();
  handler->notify = notify;
  handler->options = std::move(options);
  return handler;
}

int64_t wait_seconds(proto::Call const& call) {
  if (auto const* run = std::get_if<proto::Call::Run>(&call.kind))
    return 210 + 60 * static_cast<int64_t>(run::clamp_max_minutes(run->max_minutes));
  if (std::holds_alternative<proto::Call::OfferItem>(call.kind)) return 930;
  return 180;
}

std::string too_many_calls(std::size_t share) {
  return "This client already has " + std::to_string(share) +
         " requests waiting or running in Kelvane, the most one client may have at once, so this one was not "
         "taken and nothing was done. Wait until one of them has finished, then try again.";
}

std::string handle_message(MessageHandler& handler, std::string message, uint32_t pid) {
  std::optional<ReplyReceiver> receiver;
  std::chrono::milliseconds wait{0};
  auto const take_call = [&](std::string_view, std::chrono::milliseconds allowed) -> Taken {
    auto channel = make_reply_channel(stopped_notice(handler));
    receiver = std::move(channel.receiver);
    wait = allowed;
    return std::move(channel.sender);
  };
  auto now = route_message(handler, message, pid, take_call);
  if (now) return reply_bytes(*now);
  auto reply = receiver->receive(wait);
  return reply_bytes(reply ? *reply : receiver->unanswered());
}

void serve_message(MessageHandler& handler, std::string message, uint32_t pid, win::Reply reply) {
  std::optional<win::Reply> connection(std::move(reply));
  auto const take_call = [&](std::string_view client, std::chrono::milliseconds allowed) -> Taken {
    // One client, one share, however its key's hex digits are written.
    if (auto share = connection->claim_share(ascii_lower(client)); !share)
      return std::unexpected(refusal(too_many_calls(share.error().share)));
    auto sender = connection_reply(std::move(*connection), std::chrono::steady_clock::now() + allowed,
                                   *handler.deadlines, stopped_notice(handler));
    connection.reset();
    return sender;
  };
  auto now = route_message(handler, message, pid, take_call);
  if (now) (void)connection->send(reply_bytes(*now));
}

win::SharedCallHandler pipe_request_handler(std::shared_ptr<MessageHandler> handler) {
  return std::make_shared<win::CallHandler const>(
      [handler = std::move(handler)](std::string request, uint32_t pid, win::Reply reply) {
        serve_message(*handler, std::move(request), pid, std::move(reply));
      });
}

void pipe_thread(std::shared_ptr<MessageHandler> const& handler) {
  fs::path const folder = handler->options.data_dir;
  platform::SocketError const stopped = win::serve_agent_pipe(folder, pipe_request_handler(handler));
  json::Object entry = event_entry("pipe_refused");
  usage::add_text(entry, "error", platform::socket_error_text(stopped));
  audit(folder, std::move(entry), handler->options.clock);
}

std::expected<void, int> start_pipe_server(Notifier notify, IntakeOptions options) {
  auto handler = make_message_handler(notify, std::move(options));
  // The keeper stands in for the connection threads' own waits; it lives as long as the
  // process, as the pipe thread does.
  if (auto keeper = platform::start_detached([handler] { handler->deadlines->run(); }); !keeper) return keeper;
  return platform::start_detached([handler] { pipe_thread(handler); });
}

}  // namespace kelvane::broker
