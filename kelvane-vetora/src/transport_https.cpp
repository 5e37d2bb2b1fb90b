// The desktop's HTTPS transport, in a file of its own: a program that only reads the reporter's
// settings does not pull in the HTTPS client (and libcurl) with it.
#include "kelvane/vetora/transport.hpp"

namespace kelvane::transport {

reporter::Transport https_transport(HttpsTransport& owner) {
  auto send = [](void* context, std::string_view method, std::string_view path,
                 std::optional<std::string_view> body) -> std::expected<reporter::TransportResponse, std::string> {
    auto& self = *static_cast<HttpsTransport*>(context);
    reporter::HeaderList headers = reporter::headers(self.endpoint);
    auto outcome = win::http_request(method, self.endpoint.host, self.endpoint.port,
                                     reporter::object_name(self.endpoint, path), headers.items, body, self.settings);
    if (!outcome) return std::unexpected(outcome.error());
    // The response headers are dropped unread.
    return reporter::TransportResponse{static_cast<uint16_t>(outcome->status),
                                       std::string(outcome->body.begin(), outcome->body.end())};
  };
  return reporter::Transport{send, &owner};
}

}  // namespace kelvane::transport
