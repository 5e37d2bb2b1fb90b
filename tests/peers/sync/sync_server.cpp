#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "kelvane/core/sync.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/wire/codec.hpp"
#include "server_impl.hpp"

namespace kelvane::peers {

int64_t SyncServer::Impl::now() const {
  if (options.now) return options.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// The connection the request being handled came on, as the routes' thread knows it: the client's
// port, and whether the knob asked to hang up once the request has been handled.
thread_local int handled_port = -1;
thread_local bool hang_up_after = false;

// Closes the server's end of the connection from the client's port without a byte more: its
// descriptor is made to refer to /dev/null, so that the connection itself closes and the answer
// the server then writes goes nowhere (no SIGPIPE either). The server's socket is found among
// the process's descriptors by its two ports, since the client may live in the same process.
void hang_up(uint16_t server_port, int client_port) {
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    std::string const name = entry.path().filename().string();
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 || local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
      continue;
    if (ntohs(local.sin_port) != server_port || ntohs(peer.sin_port) != client_port) continue;
    int const nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) return;
    ::dup2(nothing, fd);
    ::close(nothing);
    return;
  }
}

std::unique_ptr<httplib::Server> make_server(ServerOptions const& options) {
  if (options.transport == Transport::Http) return std::make_unique<httplib::Server>();
  auto const cert = options.cert_file;
  auto const key = options.key_file;
  bool const only_12 = options.transport == Transport::Tls12Only;
  return std::make_unique<httplib::SSLServer>([cert, key, only_12](SSL_CTX& context) {
    if (SSL_CTX_use_certificate_chain_file(&context, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(&context, key.c_str(), SSL_FILETYPE_PEM) != 1)
      return false;
    if (only_12) SSL_CTX_set_max_proto_version(&context, TLS1_2_VERSION);
    return true;
  });
}

}  // namespace

SyncServer::SyncServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->server = make_server(impl_->options);
  auto& server = *impl_->server;
  if (!server.is_valid()) return;
  server.set_keep_alive_max_count(100000);
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(30);
  server.set_pre_routing_handler([impl = impl_.get()](httplib::Request const& request, httplib::Response&) {
    handled_port = request.remote_port;
    hang_up_after = false;
    std::lock_guard lock(impl->mutex);
    impl->state.log.push_back(request.method + " " + request.target);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler([impl = impl_.get()](httplib::Request const& request, httplib::Response& response) {
    if (std::exchange(hang_up_after, false)) hang_up(impl->server_port, request.remote_port);
    std::lock_guard lock(impl->mutex);
    if (!impl->keeping) return;
    SeenRequest seen{request.method, request.target, {}, request.body, response.status};
    for (auto const& [name, value] : request.headers)
      if (name.starts_with("Kelvane-") || name == "Authorization" || name == "Content-Type")
        seen.headers.emplace_back(name, value);
    impl->kept.push_back(std::move(seen));
  });
  add_sync_routes(*impl_);
  add_ovix_routes(*impl_);
  int const port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  port_ = static_cast<uint16_t>(port);
  impl_->server_port = port_;
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  // The port is bound, so connections queue from here on; wait for the loop so that stop()
  // cannot come before it started.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SyncServer::~SyncServer() {
  if (impl_->thread.joinable()) {
    impl_->server->stop();
    impl_->thread.join();
  }
}

std::string SyncServer::url() const {
  bool const tls = impl_->options.transport != Transport::Http;
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void SyncServer::set_knob(std::string const& endpoint, Knob knob) {
  std::lock_guard lock(impl_->mutex);
  impl_->state.knobs[endpoint] = knob;
}

void SyncServer::clear_knobs() {
  std::lock_guard lock(impl_->mutex);
  impl_->state.knobs.clear();
}

std::vector<std::string> SyncServer::log() {
  std::lock_guard lock(impl_->mutex);
  return impl_->state.log;
}

void SyncServer::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->state.log.clear();
}

void SyncServer::with_state(std::function<void(ServerState&)> const& fn) {
  std::lock_guard lock(impl_->mutex);
  fn(impl_->state);
}

void SyncServer::keep_requests(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->keeping = on;
}

std::vector<SeenRequest> SyncServer::take_requests() {
  std::lock_guard lock(impl_->mutex);
  return std::exchange(impl_->kept, {});
}

std::string pin_of_certificate(std::string const& cert_file) {
  FILE* file = std::fopen(cert_file.c_str(), "r");
  if (file == nullptr) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return {};
  unsigned char* der = nullptr;
  int const length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  X509_free(certificate);
  if (length <= 0) return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  unsigned char text[64] = {};
  int const written = EVP_EncodeBlock(text, digest, sizeof digest);
  return "sha256/" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(written));
}

// ---- shared by the routes ----------------------------------------------------------------------

bool knob_answered(SyncServer::Impl& impl, std::string const& endpoint, httplib::Response& response) {
  Knob knob;
  {
    std::lock_guard lock(impl.mutex);
    auto found = impl.state.knobs.find(endpoint);
    if (found == impl.state.knobs.end()) return false;
    Knob& held = found->second;
    if (held.skip > 0) {
      --held.skip;
      return false;
    }
    if (held.times == 0) return false;
    if (held.times > 0) --held.times;
    knob = held;
  }
  if (knob.delay.count() > 0) std::this_thread::sleep_for(knob.delay);
  if (knob.hang_up == Knob::HangUp::BeforeHandling) {
    hang_up(impl.server_port, handled_port);
    return true;
  }
  if (knob.hang_up == Knob::HangUp::AfterHandling) {
    hang_up_after = true;
    return false;
  }
  if (knob.drop) {
    response.set_content_provider(
        4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return true;
  }
  if (knob.status == 0) return false;
  if (knob.body) {
    answer_json(response, knob.status, *knob.body);
  } else {
    std::string code = "status_";
    code += std::to_string(knob.status);
    answer_value(response, knob.status,
                 json::Value{json::Object{{"error", text_value(code)}, {"message", text_value("set by the test")}}});
  }
  return true;
}

void answer_json(httplib::Response& response, int status, std::string body) {
  response.status = status;
  response.set_content(std::move(body), "application/json");
}

void answer_value(httplib::Response& response, int status, json::Value const& body) {
  std::string written;
  json::write_value(body, written);
  answer_json(response, status, std::move(written));
}

void answer_error(httplib::Response& response, int status, std::string_view code) {
  answer_value(response, status, json::Value{json::Object{{"error", text_value(code)}, {"message", text_value("refused")}}});
}

std::optional<Session> check_signed(SyncServer::Impl& impl, httplib::Request const& request,
                                    httplib::Response& response) {
  auto refuse = [&](std::string_view why) -> std::optional<Session> {
    answer_error(response, 401, why);
    return std::nullopt;
  };
  std::string const authorization = request.get_header_value("Authorization");
  if (!authorization.starts_with("Bearer ")) return refuse("no_session");
  auto session = impl.state.sessions.find(authorization.substr(7));
  if (session == impl.state.sessions.end()) return refuse("no_session");
  if (request.get_header_value("Kelvane-Device") != session->second.device_id) return refuse("wrong_device");
  auto device = impl.state.devices.find(session->second.device_id);
  if (device == impl.state.devices.end()) return refuse("wrong_device");

  std::string const time_text = request.get_header_value("Kelvane-Time");
  int64_t time = 0;
  auto [end, error] = std::from_chars(time_text.data(), time_text.data() + time_text.size(), time);
  if (error != std::errc() || end != time_text.data() + time_text.size() || time_text.empty())
    return refuse("bad_time");
  int64_t const now = impl.now();
  if (time < now - impl.options.window_seconds || time > now + impl.options.window_seconds)
    return refuse("stale_time");

  std::string const signature_text = request.get_header_value("Kelvane-Signature");
  std::array<uint8_t, 64> signature{};
  std::array<uint8_t, 32> public_key{};
  if (!wire::b64url_decode_exact(signature_text, signature) ||
      !wire::b64url_decode_exact(device->second.dev_sig_pub, public_key))
    return refuse("bad_signature");
  std::vector<uint8_t> input(request.method.size() + request.target.size() + 96);
  auto const body = std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(request.body.data()),
                                             request.body.size());
  auto length = sync::request_sign_input(request.method, request.target, time, body, input);
  if (!length || !sync::ed25519_verify(public_key, std::span<uint8_t const>(input.data(), *length), signature))
    return refuse("bad_signature");
  if (!impl.state.seen_signatures.insert(signature_text).second) return refuse("replayed");
  device->second.last_seen = now;
  return session->second;
}

std::optional<json::Object> body_object(httplib::Request const& request, httplib::Response& response) {
  auto value = json::parse(request.body);
  if (!value || value->kind() != json::Kind::Object) {
    answer_error(response, 400, "bad_json");
    return std::nullopt;
  }
  return std::get<json::Object>(value->data);
}

std::optional<std::string> text_of(json::Object const& object, std::string_view key) {
  auto const* value = json::find(object, key);
  if (value == nullptr || value->kind() != json::Kind::String) return std::nullopt;
  return std::get<std::string>(value->data);
}

std::optional<uint64_t> unsigned_of(json::Object const& object, std::string_view key) {
  auto const* value = json::find(object, key);
  if (value == nullptr || value->kind() != json::Kind::Unsigned) return std::nullopt;
  return std::get<uint64_t>(value->data);
}

std::optional<int64_t> signed_of(json::Object const& object, std::string_view key) {
  auto const* value = json::find(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Kind::Signed) return std::get<int64_t>(value->data);
  if (value->kind() == json::Kind::Unsigned) return static_cast<int64_t>(std::get<uint64_t>(value->data));
  return std::nullopt;
}

std::string fresh_token(std::size_t bytes) {
  std::vector<uint8_t> random(bytes);
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  return wire::b64url_encode(random);
}

json::Value text_value(std::string_view value) { return json::Value{std::string(value)}; }

json::Value number(uint64_t value) { return json::Value{value}; }

json::Value signed_number(int64_t value) {
  // The reader's own classes: Signed holds only negative numbers.
  return value < 0 ? json::Value{value} : json::Value{static_cast<uint64_t>(value)};
}

json::Value account_value(ServerAccount const& a) {
  return json::Value{json::Object{
      {"account_id", text_value(a.account_id)},
      {"email", text_value(a.email)},
      {"kdf_salt", text_value(a.kdf_salt)},
      {"kdf_params", json::Value{json::Object{{"m_kib", number(a.m_kib)}, {"t", number(a.t)}, {"p", number(a.p)}}}},
      {"acct_enc_pub", text_value(a.acct_enc_pub)},
      {"acct_sig_pub", text_value(a.acct_sig_pub)},
      {"account_cert", text_value(a.account_cert)},
      {"created", signed_number(a.created)},
      {"cert_seq", number(a.cert_seq)},
      {"keyset_blob", text_value(a.keyset_blob)},
  }};
}

}  // namespace kelvane::peers
