#include "kelvane/hook/hook.hpp"

#include "kelvane/client/pipe.hpp"
#include "kelvane/platform/local_socket.hpp"

namespace kelvane::hook {

namespace {

// Room for every member of the call written with the widest escapes, so that the buffers that
// hold the offered secret never grow (and never leave a copy behind).
std::size_t request_capacity(proto::Call const& call) {
  std::string body;
  proto::write_call(call, body);
  std::size_t const size = body.size() * 6 + 1024;
  client::wipe_string(body);
  return size;
}

std::expected<client::Reply, std::string> bound_exchange(void* context, proto::Call const& call) {
  return exchange(static_cast<PipeExchange*>(context)->client_id, call);
}

}  // namespace

std::expected<client::Reply, std::string> exchange(std::string_view client_id, proto::Call const& call) {
  std::filesystem::path const folder = data_folder();
  auto key = load_client_key(folder, client_id);
  if (!key)
    return std::unexpected("This client is not paired with Kelvane. Run: kelvane-mcp pair --client " +
                           std::string(client_id) + " --name \"<name>\"");
  std::size_t const capacity = request_capacity(call);
  sign::Envelope envelope = client::sign_envelope(*key, call, capacity);
  std::string request;
  request.reserve(capacity * 2 + 512);
  client::write_envelope(envelope, request);
  client::wipe_string(envelope.body);

  auto outcome = [&]() -> std::expected<client::Reply, std::string> {
    auto connection = client::open_pipe(platform::agent_socket_path(folder));
    if (!connection) return std::unexpected(std::string(EXCHANGE_NOT_RUNNING));
    auto reply = client::exchange(*connection, request);
    // An offer the desktop never read can be made again as it is; one it may have taken may
    // have been saved.
    if (!reply)
      return std::unexpected(std::string(client::may_have_taken(reply.error()) ? EXCHANGE_CLOSED : EXCHANGE_NOT_TAKEN));
    auto parsed = client::read_reply(*reply);
    if (!parsed) return std::unexpected(std::string(EXCHANGE_UNREADABLE));
    return std::move(*parsed);
  }();
  client::wipe_string(request);
  return outcome;
}

Exchange pipe_exchange(PipeExchange& bound) { return Exchange{&bound_exchange, &bound}; }

}  // namespace kelvane::hook
