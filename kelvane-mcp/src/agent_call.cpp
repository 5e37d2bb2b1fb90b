#include "kelvane/mcp/agent_call.hpp"

#include "kelvane/agent/proto_frame.hpp"
#include "kelvane/core/typed_text.hpp"

namespace kelvane::mcp {

namespace {

constexpr std::size_t ENVELOPE_CAPACITY = 128;

// The agent must know whether the desktop may have carried the request out: a request it never
// took is safe to send again, one it may have taken is to be checked first.
std::string exchange_error_text(client::ExchangeError const& error) {
  switch (error.fault) {
    case client::ExchangeFault::TooLarge: return "frame too large";
    case client::ExchangeFault::Closed: return std::string(CLOSED);
    case client::ExchangeFault::Write: return std::string(client::NOT_TAKEN);
    case client::ExchangeFault::Read:
      if (!client::may_have_taken(error)) return std::string(client::NOT_TAKEN);
      break;
    case client::ExchangeFault::GaveUp: break;  // never shown: a call given up gets no reply at all
  }
  return error.frame ? proto::frame_error_text(*error.frame) : std::string();
}

// One round trip, watched when a watch is given; none when the watch gave up.
std::optional<client::Reply> round_trip(sign::SigningKey const& key, proto::Call const& call,
                                        client::ReplyWatch const* watch, std::filesystem::path const& pipe) {
  sign::Envelope const envelope = client::sign_envelope(key, call);
  auto connection = client::open_pipe(pipe);
  if (!connection) return client::failed_reply(open_error_text(connection.error()));
  std::string request;
  request.reserve(ENVELOPE_CAPACITY);
  client::write_envelope(envelope, request);
  auto reply = watch != nullptr ? client::exchange(*connection, request, *watch) : client::exchange(*connection, request);
  if (!reply && reply.error().fault == client::ExchangeFault::GaveUp) return std::nullopt;
  if (!reply) return client::failed_reply(exchange_error_text(reply.error()));
  auto parsed = client::read_reply(*reply);
  if (!parsed) return client::failed_reply(std::move(parsed.error()));
  return std::move(*parsed);
}

}  // namespace

std::expected<proto::Context, sign::DrawFault> context(std::string_view why, std::string_view app,
                                                       platform::RandomSource const& random) {
  return client::make_context(text::trim_white_space(why), app, client::working_folder(), random);
}

std::string open_error_text(client::OpenError const& error) {
  if (error.fault == client::OpenFault::NotRunning) return std::string(NOT_RUNNING);
  return std::string(COULD_NOT_OPEN) + error.text;
}

client::Reply call_agent(sign::SigningKey const& key, proto::Call const& call, std::filesystem::path const& pipe) {
  return *round_trip(key, call, nullptr, pipe);
}

std::optional<client::Reply> call_agent(sign::SigningKey const& key, proto::Call const& call,
                                        client::ReplyWatch const& watch, std::filesystem::path const& pipe) {
  return round_trip(key, call, &watch, pipe);
}

}  // namespace kelvane::mcp
