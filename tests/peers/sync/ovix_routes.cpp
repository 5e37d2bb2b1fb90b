// The fake Ovix sign-in: an authorization page that signs in the identity the test chose and
// redirects the browser to the client's listener, and the server's code exchange.
#include "kelvane/core/sync.hpp"
#include "kelvane/wire/codec.hpp"
#include "server_impl.hpp"

namespace kelvane::peers {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

// The server's own encoder, kept apart from the client's so that a fault in one is not
// mirrored by the other.
std::string percent_encoded(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

void authorize(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "authorize", response)) return;
  std::lock_guard lock(impl.mutex);
  auto& state = impl.state;
  std::string const redirect = request.get_param_value("redirect_uri");
  if (request.get_param_value("response_type") != "code" || request.get_param_value("code_challenge_method") != "S256" ||
      request.get_param_value("client_id") != "kelvane desktop" || redirect != state.ovix_redirect_uri ||
      request.get_param_value("scope") != "openid email") {
    response.status = 400;
    response.set_content("this is not an authorization request of the registered client", "text/plain");
    return;
  }
  std::string const client_state = request.get_param_value("state");
  std::string location = redirect + "?";
  if (!state.ovix_error.empty()) {
    location += "error=" + percent_encoded(state.ovix_error);
  } else {
    std::string const code = fresh_token(24);
    state.ovix_codes[code] = OvixCode{request.get_param_value("code_challenge"), redirect, client_state,
                                      state.ovix_email};
    location += "code=" + code;
  }
  location += "&state=" + percent_encoded(client_state);
  response.status = 302;
  response.set_header("Location", location);
}

void exchange(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "exchange", response)) return;
  auto body = body_object(request, response);
  if (!body) return;
  std::lock_guard lock(impl.mutex);
  auto& state = impl.state;
  auto found = state.ovix_codes.find(text_of(*body, "code").value_or(""));
  if (found == state.ovix_codes.end()) return answer_error(response, 400, "invalid_grant");
  OvixCode const code = found->second;
  state.ovix_codes.erase(found);  // a code is good once
  std::string const verifier = text_of(*body, "code_verifier").value_or("");
  auto const digest = sync::sha256(std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(verifier.data()),
                                                            verifier.size()));
  if (wire::b64url_encode(digest) != code.challenge || text_of(*body, "redirect_uri") != code.redirect_uri)
    return answer_error(response, 400, "invalid_grant");
  std::string const ticket = fresh_token();
  state.ovix_tickets[ticket] = code.email;
  json::Object answer{{"state", text_value(code.state)}, {"ticket", text_value(ticket)}, {"email", text_value(code.email)}};
  if (auto link = state.ovix_links.find(code.email); link != state.ovix_links.end())
    answer.push_back({"account", account_value(state.accounts.at(link->second))});
  answer_value(response, 200, json::Value{std::move(answer)});
}

}  // namespace

void add_ovix_routes(SyncServer::Impl& impl) {
  auto* self = &impl;
  impl.server->Get("/ovix/authorize",
                   [self](Request const& request, Response& response) { authorize(*self, request, response); });
  impl.server->Post("/v1/ovix/exchange",
                    [self](Request const& request, Response& response) { exchange(*self, request, response); });
}

}  // namespace kelvane::peers
