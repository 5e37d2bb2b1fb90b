// The sync API: accounts, sessions, devices, vaults and the record log.
#include "kelvane/core/sync.hpp"
#include "kelvane/wire/codec.hpp"
#include "server_impl.hpp"

namespace kelvane::peers {
namespace {

using Request = httplib::Request;
using Response = httplib::Response;

template <std::size_t N>
std::optional<std::array<uint8_t, N>> fixed(std::optional<std::string> const& text) {
  std::array<uint8_t, N> bytes{};
  if (!text || !wire::b64url_decode_exact(*text, bytes)) return std::nullopt;
  return bytes;
}

ServerAccount const* account_by_email(ServerState const& state, std::string const& email) {
  for (auto const& [id, account] : state.accounts)
    if (account.email == email) return &account;
  return nullptr;
}

json::Value device_value(ServerDevice const& d) {
  return json::Value{json::Object{
      {"device_id", text_value(d.device_id)},
      {"platform", number(d.platform)},
      {"created", signed_number(d.created)},
      {"last_seen", signed_number(d.last_seen)},
      {"label_ct", text_value(d.label_ct)},
      {"dev_sig_pub", text_value(d.dev_sig_pub)},
      {"device_cert", text_value(d.device_cert)},
  }};
}

json::Value devices_value(ServerState const& state, std::string const& account_id) {
  json::Array devices;
  for (auto const& [id, device] : state.devices)
    if (device.account_id == account_id) devices.push_back(device_value(device));
  return json::Value{std::move(devices)};
}

json::Value record_value(StoredRecord const& r) {
  return json::Value{json::Object{
      {"item_id", text_value(r.item_id)},
      {"revision", number(r.revision)},
      {"change_seq", number(r.change_seq)},
      {"record", text_value(r.record)},
      {"deleted", json::Value{r.deleted}},
      {"head", text_value(r.head)},
      {"head_sig", text_value(r.head_sig)},
      {"device_id", text_value(r.device_id)},
  }};
}

json::Value head_value(ServerVault const& vault) {
  return json::Value{json::Object{{"seq", number(vault.change_seq)}, {"head", text_value(wire::b64url_encode(vault.head))}}};
}

// The device of a login or sign-up, checked against the account's signing key; none when its
// certificate does not verify or a field is missing.
std::optional<ServerDevice> read_device(json::Object const& body, ServerAccount const& account) {
  auto const* value = json::find(body, "device");
  if (value == nullptr || value->kind() != json::Kind::Object) return std::nullopt;
  auto const& object = std::get<json::Object>(value->data);
  ServerDevice device;
  device.account_id = account.account_id;
  auto id = text_of(object, "device_id");
  auto pub = fixed<32>(text_of(object, "dev_sig_pub"));
  auto cert = fixed<64>(text_of(object, "device_cert"));
  auto platform = unsigned_of(object, "platform");
  auto created = signed_of(object, "created");
  auto label = text_of(object, "label_ct");
  auto account_key = fixed<32>(account.acct_sig_pub);
  auto account_id = wire::parse_id(account.account_id);
  auto device_id = id ? wire::parse_id(*id) : std::nullopt;
  if (!device_id || !pub || !cert || !platform || *platform > 65535 || !created || !label || !account_key ||
      !account_id)
    return std::nullopt;
  auto message = sync::device_cert_message(*account_id, *device_id, *pub, static_cast<uint16_t>(*platform),
                                           static_cast<uint64_t>(*created));
  if (!sync::ed25519_verify(*account_key, message, *cert)) return std::nullopt;
  device.device_id = *id;
  device.dev_sig_pub = *text_of(object, "dev_sig_pub");
  device.device_cert = *text_of(object, "device_cert");
  device.platform = static_cast<uint16_t>(*platform);
  device.created = *created;
  device.label_ct = *label;
  return device;
}

// Registers the device (replacing an earlier registration of the same id in the same account)
// and opens a session for it: the session token, or none when the id belongs to another
// account.
std::optional<std::string> open_session(ServerState& state, ServerDevice device) {
  auto existing = state.devices.find(device.device_id);
  if (existing != state.devices.end() && existing->second.account_id != device.account_id) return std::nullopt;
  std::string const token = fresh_token();
  state.sessions[token] = Session{device.account_id, device.device_id};
  state.devices[device.device_id] = std::move(device);
  return token;
}

void prelogin(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "prelogin", response)) return;
  auto body = body_object(request, response);
  if (!body) return;
  std::lock_guard lock(impl.mutex);
  auto const* account = account_by_email(impl.state, text_of(*body, "email").value_or(""));
  if (account == nullptr) return answer_error(response, 404, "no_account");
  json::Object params{{"m_kib", number(account->m_kib)}, {"t", number(account->t)}, {"p", number(account->p)}};
  answer_value(response, 200,
               json::Value{json::Object{{"kdf_salt", text_value(account->kdf_salt)},
                                        {"kdf_params", json::Value{std::move(params)}},
                                        {"account_id", text_value(account->account_id)}}});
}

void keyset(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "keyset", response)) return;
  auto body = body_object(request, response);
  if (!body) return;
  std::lock_guard lock(impl.mutex);
  auto const* account = account_by_email(impl.state, text_of(*body, "email").value_or(""));
  if (account == nullptr || text_of(*body, "ak") != account->ak) return answer_error(response, 401, "bad_credentials");
  answer_value(response, 200, json::Value{json::Object{{"account", account_value(*account)}}});
}

void login(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "login", response)) return;
  auto body = body_object(request, response);
  if (!body) return;
  std::lock_guard lock(impl.mutex);
  auto& state = impl.state;
  std::string const email = text_of(*body, "email").value_or("");
  ServerAccount const* account = nullptr;
  if (auto ticket = text_of(*body, "ovix_ticket")) {
    auto identity = state.ovix_tickets.find(*ticket);
    if (identity == state.ovix_tickets.end() || identity->second != email)
      return answer_error(response, 401, "bad_ticket");
    auto link = state.ovix_links.find(identity->second);
    if (link == state.ovix_links.end()) return answer_error(response, 401, "not_linked");
    account = &state.accounts.at(link->second);
  } else {
    account = account_by_email(state, email);
    if (account == nullptr || text_of(*body, "ak") != account->ak)
      return answer_error(response, 401, "bad_credentials");
  }
  auto device = read_device(*body, *account);
  if (!device) return answer_error(response, 400, "bad_device");
  auto token = open_session(state, std::move(*device));
  if (!token) return answer_error(response, 409, "device_taken");
  answer_value(response, 200,
               json::Value{json::Object{{"session_token", text_value(*token)},
                                        {"account", account_value(*account)},
                                        {"devices", devices_value(state, account->account_id)}}});
}

void signup(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "signup", response)) return;
  auto body = body_object(request, response);
  if (!body) return;
  std::lock_guard lock(impl.mutex);
  auto& state = impl.state;
  ServerAccount account;
  account.account_id = text_of(*body, "account_id").value_or("");
  account.email = text_of(*body, "email").value_or("");
  account.kdf_salt = text_of(*body, "kdf_salt").value_or("");
  if (auto const* kdf = json::find(*body, "kdf_params"); kdf != nullptr && kdf->kind() == json::Kind::Object) {
    auto const& params = std::get<json::Object>(kdf->data);
    account.m_kib = static_cast<uint32_t>(unsigned_of(params, "m_kib").value_or(0));
    account.t = static_cast<uint32_t>(unsigned_of(params, "t").value_or(0));
    account.p = static_cast<uint32_t>(unsigned_of(params, "p").value_or(0));
  }
  account.ak = text_of(*body, "ak").value_or("");
  account.keyset_blob = text_of(*body, "keyset_blob").value_or("");
  account.account_cert = text_of(*body, "account_cert").value_or("");
  account.acct_enc_pub = text_of(*body, "acct_enc_pub").value_or("");
  account.acct_sig_pub = text_of(*body, "acct_sig_pub").value_or("");
  account.created = signed_of(*body, "created").value_or(0);
  account.cert_seq = static_cast<uint32_t>(unsigned_of(*body, "cert_seq").value_or(0));

  auto id = wire::parse_id(account.account_id);
  auto enc = fixed<32>(account.acct_enc_pub);
  auto sig = fixed<32>(account.acct_sig_pub);
  auto cert = fixed<64>(account.account_cert);
  if (!id || !enc || !sig || !cert || !fixed<16>(account.kdf_salt) || !fixed<32>(account.ak) ||
      !fixed<135>(account.keyset_blob))
    return answer_error(response, 400, "bad_account");
  auto message = sync::account_cert_message(*id, *enc, *sig, static_cast<uint64_t>(account.created), account.cert_seq);
  if (!sync::ed25519_verify(*sig, message, *cert)) return answer_error(response, 400, "bad_account_cert");
  if (state.accounts.contains(account.account_id) || account_by_email(state, account.email) != nullptr)
    return answer_error(response, 409, "account_exists");

  auto const* vault_value = json::find(*body, "personal_vault");
  if (vault_value == nullptr || vault_value->kind() != json::Kind::Object) return answer_error(response, 400, "bad_vault");
  auto const& vault_object = std::get<json::Object>(vault_value->data);
  ServerVault vault;
  vault.vault_id = text_of(vault_object, "vault_id").value_or("");
  vault.account_id = account.account_id;
  vault.vk_version = static_cast<uint32_t>(unsigned_of(vault_object, "vk_version").value_or(0));
  vault.sealed_vk = text_of(vault_object, "sealed_vk").value_or("");
  if (!wire::parse_id(vault.vault_id) || !fixed<104>(vault.sealed_vk) || state.vaults.contains(vault.vault_id))
    return answer_error(response, 400, "bad_vault");

  auto device = read_device(*body, account);
  if (!device) return answer_error(response, 400, "bad_device");
  std::optional<std::string> identity;
  if (auto ticket = text_of(*body, "ovix_ticket")) {
    auto found = state.ovix_tickets.find(*ticket);
    if (found == state.ovix_tickets.end()) return answer_error(response, 401, "bad_ticket");
    identity = found->second;
  }
  std::string const account_id = account.account_id;
  state.accounts[account_id] = std::move(account);
  auto token = open_session(state, std::move(*device));
  if (!token) {
    state.accounts.erase(account_id);
    return answer_error(response, 409, "device_taken");
  }
  state.vaults[vault.vault_id] = std::move(vault);
  if (identity) state.ovix_links[*identity] = account_id;
  answer_value(response, 200,
               json::Value{json::Object{{"session_token", text_value(*token)},
                                        {"account_id", text_value(account_id)},
                                        {"verified", json::Value{false}}}});
}

void vaults(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "vaults", response)) return;
  std::lock_guard lock(impl.mutex);
  auto session = check_signed(impl, request, response);
  if (!session) return;
  json::Array list;
  for (auto const& [id, vault] : impl.state.vaults) {
    if (vault.account_id != session->account_id) continue;
    list.push_back(json::Value{json::Object{{"vault_id", text_value(vault.vault_id)},
                                            {"vk_version", number(vault.vk_version)},
                                            {"sealed_vk", text_value(vault.sealed_vk)},
                                            {"change_seq", number(vault.change_seq)},
                                            {"head", text_value(wire::b64url_encode(vault.head))}}});
  }
  answer_value(response, 200, json::Value{json::Object{{"vaults", json::Value{std::move(list)}}}});
}

void devices(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "devices", response)) return;
  std::lock_guard lock(impl.mutex);
  auto session = check_signed(impl, request, response);
  if (!session) return;
  answer_value(response, 200, json::Value{json::Object{{"devices", devices_value(impl.state, session->account_id)}}});
}

// The session's vault named in the path, or none after answering 404.
ServerVault* own_vault(SyncServer::Impl& impl, Session const& session, std::string const& vault_id,
                       Response& response) {
  auto vault = impl.state.vaults.find(vault_id);
  if (vault == impl.state.vaults.end() || vault->second.account_id != session.account_id) {
    answer_error(response, 404, "no_vault");
    return nullptr;
  }
  return &vault->second;
}

void changes(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "changes", response)) return;
  std::lock_guard lock(impl.mutex);
  auto session = check_signed(impl, request, response);
  if (!session) return;
  ServerVault* vault = own_vault(impl, *session, request.matches[1], response);
  if (vault == nullptr) return;
  uint64_t const cursor = std::stoull(request.get_param_value("cursor").empty() ? "0" : request.get_param_value("cursor"));
  std::size_t const limit = std::min<std::size_t>(500, std::stoull(request.get_param_value("limit").empty()
                                                                        ? "500"
                                                                        : request.get_param_value("limit")));
  json::Array list;
  uint64_t next = cursor;
  for (auto const& record : vault->log) {
    if (record.change_seq <= cursor) continue;
    if (list.size() == limit) break;
    list.push_back(record_value(record));
    next = record.change_seq;
  }
  answer_value(response, 200,
               json::Value{json::Object{{"records", json::Value{std::move(list)}},
                                        {"next_cursor", number(next)},
                                        {"head", head_value(*vault)}}});
}

void revisions(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "revisions", response)) return;
  std::lock_guard lock(impl.mutex);
  auto session = check_signed(impl, request, response);
  if (!session) return;
  ServerVault* vault = own_vault(impl, *session, request.matches[1], response);
  if (vault == nullptr) return;
  std::string const item = request.matches[2];
  json::Array list;
  for (auto const& record : vault->log)
    if (record.item_id == item) list.push_back(record_value(record));
  answer_value(response, 200, json::Value{json::Object{{"revisions", json::Value{std::move(list)}}}});
}

void put_record(SyncServer::Impl& impl, Request const& request, Response& response) {
  if (knob_answered(impl, "put", response)) return;
  std::lock_guard lock(impl.mutex);
  auto session = check_signed(impl, request, response);
  if (!session) return;
  ServerVault* vault = own_vault(impl, *session, request.matches[1], response);
  if (vault == nullptr) return;
  auto body = body_object(request, response);
  if (!body) return;
  std::string const item = request.matches[2];
  auto revision = unsigned_of(*body, "revision");
  auto parent = unsigned_of(*body, "parent_revision");
  auto seq = unsigned_of(*body, "seq");
  auto record_text = text_of(*body, "record");
  auto const* deleted = json::find(*body, "deleted");
  auto head = fixed<32>(text_of(*body, "head"));
  auto head_sig = fixed<64>(text_of(*body, "head_sig"));
  auto record = record_text ? wire::b64url_decode(*record_text) : std::nullopt;
  if (!revision || !parent || !seq || !record || deleted == nullptr || deleted->kind() != json::Kind::Bool || !head ||
      !head_sig)
    return answer_error(response, 400, "bad_record");

  uint64_t const current = vault->current.contains(item) ? vault->current[item] : 0;
  if (*parent != current || *seq != vault->change_seq + 1) {
    answer_value(response, 409,
                 json::Value{json::Object{{"error", text_value("conflict")},
                                          {"message", text_value("stale parent or sequence")},
                                          {"revision", number(current)},
                                          {"change_seq", number(vault->change_seq)},
                                          {"head", text_value(wire::b64url_encode(vault->head))}}});
    return;
  }
  if (*revision != *parent + 1) return answer_error(response, 400, "bad_revision");
  auto vault_id = wire::parse_id(vault->vault_id);
  auto item_id = wire::parse_id(item);
  auto const expected = sync::head_hash(*vault_id, *seq, vault->head, *item_id, *revision, *record);
  if (expected != *head) return answer_error(response, 400, "bad_head");
  std::array<uint8_t, 32> device_key{};
  if (!wire::b64url_decode_exact(impl.state.devices.at(session->device_id).dev_sig_pub, device_key) ||
      !sync::ed25519_verify(device_key, sync::head_message(*vault_id, *seq, *head), *head_sig))
    return answer_error(response, 400, "bad_head_sig");

  vault->change_seq = *seq;
  vault->head = *head;
  vault->current[item] = *revision;
  vault->log.push_back(StoredRecord{item, *revision, *seq, *record_text, std::get<bool>(deleted->data),
                                    *text_of(*body, "head"), *text_of(*body, "head_sig"), session->device_id});
  answer_value(response, 200,
               json::Value{json::Object{{"change_seq", number(*seq)}, {"head", text_value(wire::b64url_encode(*head))}}});
}

}  // namespace

void add_sync_routes(SyncServer::Impl& impl) {
  auto& server = *impl.server;
  auto* self = &impl;
  auto route = [self](void (*handler)(SyncServer::Impl&, Request const&, Response&)) {
    return [self, handler](Request const& request, Response& response) { handler(*self, request, response); };
  };
  server.Get("/v1/config", [self](Request const&, Response& response) {
    if (knob_answered(*self, "config", response)) return;
    std::lock_guard lock(self->mutex);
    auto const& state = self->state;
    json::Object body{{"version", text_value("kelvane-test-server")}};
    if (state.ovix_offered) {
      std::string authorize = dynamic_cast<httplib::SSLServer*>(self->server.get()) ? "https" : "http";
      authorize.append("://127.0.0.1:").append(std::to_string(self->server_port)).append("/ovix/authorize");
      body.push_back({"ovix", json::Value{json::Object{{"issuer", text_value("https://ovix.test")},
                                                       {"client_id", text_value("kelvane desktop")},
                                                       {"authorization_endpoint", text_value(authorize)},
                                                       {"redirect_uri", text_value(state.ovix_redirect_uri)},
                                                       {"scopes", text_value("openid email")}}}});
    }
    answer_value(response, 200, json::Value{std::move(body)});
  });
  server.Post("/v1/prelogin", route(&prelogin));
  server.Post("/v1/sessions/keyset", route(&keyset));
  server.Post("/v1/sessions", route(&login));
  server.Post("/v1/accounts", route(&signup));
  server.Get("/v1/vaults", route(&vaults));
  server.Get("/v1/devices", route(&devices));
  server.Get(R"(/v1/vaults/([0-9a-z]+)/changes)", route(&changes));
  server.Get(R"(/v1/vaults/([0-9a-z]+)/records/([0-9a-z]+)/revisions)", route(&revisions));
  server.Put(R"(/v1/vaults/([0-9a-z]+)/records/([0-9a-z]+))", route(&put_record));
}

}  // namespace kelvane::peers
