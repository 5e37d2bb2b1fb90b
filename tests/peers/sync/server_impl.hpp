// What the route files of the test sync server share.
#pragma once
#include <httplib.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kelvane/json/json.hpp"
#include "kelvane/peers/sync_server.hpp"

namespace kelvane::peers {

struct SyncServer::Impl {
  ServerOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::mutex mutex;
  ServerState state;
  bool keeping = false;
  std::vector<SeenRequest> kept;
  uint16_t server_port = 0;

  int64_t now() const;
};

void add_sync_routes(SyncServer::Impl& impl);
void add_ovix_routes(SyncServer::Impl& impl);

// Applies the endpoint's knob: true when the knob answered the request (a status of its own or
// a dropped connection), false when the handler answers normally (after any delay). Takes the
// lock itself: call it without holding it.
bool knob_answered(SyncServer::Impl& impl, std::string const& endpoint, httplib::Response& response);

void answer_json(httplib::Response& response, int status, std::string body);
// Answers with the value as compact JSON, its members in the order given.
void answer_value(httplib::Response& response, int status, json::Value const& body);
void answer_error(httplib::Response& response, int status, std::string_view code);

// The session of a device-signed request, with the lock held; none after answering 401.
std::optional<Session> check_signed(SyncServer::Impl& impl, httplib::Request const& request,
                                    httplib::Response& response);

// The request body as a JSON object; none after answering 400.
std::optional<json::Object> body_object(httplib::Request const& request, httplib::Response& response);
std::optional<std::string> text_of(json::Object const& object, std::string_view key);
std::optional<uint64_t> unsigned_of(json::Object const& object, std::string_view key);
std::optional<int64_t> signed_of(json::Object const& object, std::string_view key);

std::string fresh_token(std::size_t bytes = 32);

json::Value text_value(std::string_view value);
json::Value number(uint64_t value);
json::Value signed_number(int64_t value);

json::Value account_value(ServerAccount const& account);

}  // namespace kelvane::peers
