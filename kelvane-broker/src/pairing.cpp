#include "kelvane/broker/pairing.hpp"

#include "kelvane/agent/sign.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/identity.hpp"

namespace kelvane::broker {

namespace {

json::Value identity_data(sign::SigningKey const& key) {
  json::Object data;
  usage::add_text(data, "identity", sign::public_key_hex(key));
  return json::Value{std::move(data)};
}

}  // namespace

sign::SigningKey const* ensure_identity(Broker& broker, Env const& env) {
  if (!broker.identity_key) broker.identity_key = identity(broker.data_dir, env.random);
  return broker.identity_key ? &*broker.identity_key : nullptr;
}

ui::AgentNotice pairing_notice(std::string_view name, std::string_view machine, std::string_view code) {
  ui::AgentNotice notice;
  notice.name.set(name);
  notice.machine.set(machine);
  notice.code.set(code);
  return notice;
}

ui::AgentRequestCard verification_card(std::string_view name, std::string_view purpose) {
  ui::AgentRequestCard card;
  card.name.set(name);
  card.purpose.set(purpose);
  return card;
}

void answer_pairing(Broker& broker, bool accept, ui::Ui& ui, Env const& env) {
  if (!broker.pairing) return;
  PendingPairing pairing = std::move(*broker.pairing);
  broker.pairing.reset();
  sign::SigningKey const* identity_key = accept ? ensure_identity(broker, env) : nullptr;
  if (accept && identity_key == nullptr) {
    refuse(pairing.request, NO_IDENTITY);
  } else if (accept) {
    std::string const& key = pairing.request.client;
    std::erase_if(broker.clients, [&](Client const& client) { return client.key == key; });
    broker.clients.push_back(Client{pairing.name, pairing.machine, key, now_seconds(env)});
    save_clients(broker.data_dir / CLIENTS_FILE, broker.clients);
    json::Object entry = event_entry("paired");
    usage::add_text(entry, "client", pairing.name);
    usage::add_text(entry, "key", sign::short_id(key));
    audit(broker.data_dir, std::move(entry), env.clock);
    answer(pairing.request, success("Paired. \xE2\x80\x9C" + pairing.name +
                                        "\xE2\x80\x9D can now ask Kelvane; the owner approves every use.",
                                    identity_data(*identity_key)));
  } else {
    refuse(pairing.request, "The owner did not pair this client.");
  }
  refresh_agents_view(broker, ui, env);
}

void show_pairing(Broker& broker, ui::Ui& ui) {
  if (!broker.pairing) return;
  auto const* call = std::get_if<proto::Call::Pair>(&broker.pairing->request.call.kind);
  ui::AgentNotice notice = pairing_notice(broker.pairing->name, broker.pairing->machine, call ? call->code : "");
  ui.set_agent_notice(notice);
}

void show_verification(Broker& broker, ui::Ui& ui) {
  if (!broker.verification) return;
  ui::AgentRequestCard card = verification_card(broker.verification->name, broker.verification->purpose);
  ui.agent_waiting(card);
  ui::wipe(card);
}

void cancel_verification(Broker& broker, ui::Ui& ui, Env const& env) {
  if (!broker.verification) return;
  PendingVerification verification = std::move(*broker.verification);
  broker.verification.reset();
  ui.end_agent_request();
  json::Object entry = event_entry("verify_canceled");
  usage::add_text(entry, "client", verification.name);
  audit(broker.data_dir, std::move(entry), env.clock);
  refuse(verification.request, "The owner canceled.");
}

void finish_verification(Broker& broker, std::string_view method, ui::Ui& ui, Env const& env) {
  if (!broker.verification) return;
  PendingVerification verification = std::move(*broker.verification);
  broker.verification.reset();
  ui.end_agent_request();
  sign::SigningKey const* identity_key = ensure_identity(broker, env);
  if (identity_key == nullptr) return refuse(verification.request, NO_IDENTITY);

  int64_t const now = now_seconds(env);
  std::string const& nonce = proto::context_of(verification.request.call).nonce;
  std::string const signature = sign::sign_statement(*identity_key, verification.request.client, nonce, method, now);

  json::Object entry = event_entry("verified");
  usage::add_text(entry, "client", verification.name);
  usage::add_text(entry, "purpose", verification.purpose);
  usage::add_text(entry, "by", method);
  audit(broker.data_dir, std::move(entry), env.clock);

  json::Object data;
  usage::add_bool(data, "verified", true);
  usage::add_text(data, "by", method);
  usage::add_signed(data, "time", now);
  usage::add_text(data, "nonce", nonce);
  usage::add_text(data, "identity", sign::public_key_hex(*identity_key));
  usage::add_text(data, "sig", signature);
  answer(verification.request, success("Verified.", json::Value{std::move(data)}));
}

}  // namespace kelvane::broker
