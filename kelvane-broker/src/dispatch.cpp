#include "kelvane/broker/dispatch.hpp"

#include "kelvane/agent/url.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/approvals.hpp"
#include "kelvane/broker/clients.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/hook_queue.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/broker/listing.hpp"
#include "kelvane/broker/offers.hpp"
#include "kelvane/broker/pairing.hpp"
#include "offer_checks.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

constexpr std::size_t MIN_WHY_BYTES = 4;
constexpr std::size_t PURPOSE_CHARS = 150;

bool why_given(proto::Call const& call) { return rules::trim(proto::context_of(call).why).size() >= MIN_WHY_BYTES; }

void pair_call(Broker& broker, BrokerRequest request, ui::Ui& ui, Env const& env) {
  if (broker.pairing) return refuse(request, "Another pairing is waiting in Kelvane. Try again in a minute.");
  sign::SigningKey const* identity_key = ensure_identity(broker, env);
  if (identity_key == nullptr) return refuse(request, NO_IDENTITY);
  if (client_by_key(broker, request.client) != nullptr) {
    json::Object data;
    usage::add_text(data, "identity", sign::public_key_hex(*identity_key));
    return answer(request, success("This client is already paired.", json::Value{std::move(data)}));
  }
  auto const& pair = std::get<proto::Call::Pair>(request.call.kind);
  ui::AgentNotice notice = pairing_notice(pair.name, pair.machine, pair.code);
  ui.set_agent_notice(notice);
  std::string name = pair.name;
  std::string machine = pair.machine;
  broker.pairing = PendingPairing{std::move(request), std::move(name), std::move(machine)};
}

void find_call(Broker& broker, BrokerRequest& request, Client const& client, OpenVault const& vault, Env const& env) {
  auto const& find = std::get<proto::Call::Find>(request.call.kind);
  std::string const query = rules::lower(rules::trim(find.query));
  json::Array entries = find_entries(broker.find_index, vault, query);
  std::size_t const count = entries.size();
  json::Object entry = event_entry("find");
  usage::add_text(entry, "client", client.name);
  usage::add_text(entry, "query", find.query);
  usage::add_unsigned(entry, "results", count);
  audit(broker.data_dir, std::move(entry), env.clock);
  std::string text = count > 0 ? std::to_string(count) +
                                     " item(s). Use the item reference with kelvane_http, or with kelvane_run where "
                                     "\"use\" lists run."
                               : std::string("No item matches that the owner allows AI agents to use.");
  answer(request, success(text, json::Value{std::move(entries)}));
}

RunnerJob http_call(Broker& broker, BrokerRequest request, Client const& client, OpenVault const& vault, ui::Ui& ui,
                    Env const& env) {
  auto const& http = std::get<proto::Call::Http>(request.call.kind);
  item::Item const* item = item_by_ref(vault, http.item);
  if (item == nullptr) return refuse(request, NO_SUCH_ITEM), RunnerJob{};
  if (!item->agent_policy.allow) return refuse(request, NOT_ALLOWED), RunnerJob{};
  static constexpr std::string_view METHODS[] = {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE"};
  if (std::find(std::begin(METHODS), std::end(METHODS), http.method) == std::end(METHODS))
    return refuse(request, "Method not allowed."), RunnerJob{};
  auto target = url::check_https_url(http.url);
  if (!target) return refuse(request, target.error()), RunnerJob{};
  std::string_view const hosts = item->agent_policy.hosts.as_str();
  if (!host_allowed(hosts, target->host))
    return refuse(request, target->host + " is not one of this item's hosts (" + std::string(hosts) + ")."), RunnerJob{};
  if (has_grant(broker.grants, request.client, item_id_text(*item), now_seconds(env)))
    return start_http(broker, std::move(request), *item, std::move(*target), client.name, client.name, "grant", env);
  queue_for_approval(broker, std::move(request), vault, ui, env);
  return NothingToRun{};
}

RunnerJob run_call(Broker& broker, BrokerRequest request, Client const& client, OpenVault const& vault, ui::Ui& ui,
                   Env const& env) {
  auto const& run = std::get<proto::Call::Run>(request.call.kind);
  item::Item const* item = item_by_ref(vault, run.item);
  if (item == nullptr) return refuse(request, NO_SUCH_ITEM), RunnerJob{};
  if (auto checked = check_agent_use(item->agent_policy.allow, run.argv); !checked) {
    json::Object entry = event_entry("run_refused");
    usage::add_text(entry, "client", client.name);
    usage::add_text(entry, "item", item->title.as_str());
    usage::add_text(entry, "reason", checked.error());
    audit(broker.data_dir, std::move(entry), env.clock);
    return refuse(request, checked.error()), RunnerJob{};
  }
  if (has_grant(broker.grants, request.client, item_id_text(*item), now_seconds(env)))
    return start_run(broker, std::move(request), *item, client.name, client.name, "grant", env);
  queue_for_approval(broker, std::move(request), vault, ui, env);
  return NothingToRun{};
}

void code_call(Broker& broker, BrokerRequest request, OpenVault const& vault, ui::Ui& ui, Env const& env) {
  auto const& code = std::get<proto::Call::Code>(request.call.kind);
  item::Item const* item = item_by_ref(vault, code.item);
  if (item == nullptr) return refuse(request, NO_SUCH_ITEM);
  if (!item->agent_policy.allow || !item->otp)
    return refuse(request, "This item has no two-step code the owner allows AI agents to use.");
  queue_for_approval(broker, std::move(request), vault, ui, env);
}

void verify_call(Broker& broker, BrokerRequest request, Client const& client, ui::Ui& ui, Env const& env) {
  if (broker.verification) return refuse(request, "Another verification is waiting in Kelvane. Answer it first.");
  if (ensure_identity(broker, env) == nullptr) return refuse(request, NO_IDENTITY);
  auto const& verify = std::get<proto::Call::Verify>(request.call.kind);
  std::string purpose(rules::first_chars(rules::trim(verify.purpose), PURPOSE_CHARS));
  if (purpose.empty()) return refuse(request, "Say what the verification is for (the `purpose` field).");
  ui::AgentRequestCard card = verification_card(client.name, purpose);
  ui.agent_waiting(card);
  ui::wipe(card);
  json::Object entry = event_entry("verify_asked");
  usage::add_text(entry, "client", client.name);
  usage::add_text(entry, "purpose", purpose);
  audit(broker.data_dir, std::move(entry), env.clock);
  broker.verification = PendingVerification{std::move(request), client.name, std::move(purpose), now_seconds(env)};
}

void offer_call(Broker& broker, BrokerRequest request, Client const& client, OpenVault const* vault, Env const& env) {
  bool const is_item = std::holds_alternative<proto::Call::OfferItem>(request.call.kind);
  auto offer = is_item ? item_offer_from(request.call, broker.offers.size(), now_seconds(env))
                       : sign_in_offer_from(request.call, broker.offers.size(), now_seconds(env));
  if (!offer) return refuse(request, offer.error());
  json::Object entry = event_entry(is_item ? "item_offer_received" : "offer_received");
  usage::add_text(entry, "client", client.name);
  if (is_item) usage::add_text(entry, "title", offer->title);
  usage::add_text(entry, "host", offer->host);
  audit(broker.data_dir, std::move(entry), env.clock);
  wipe_offer_secrets(request.call);
  offer->request = std::move(request);
  broker.offers.push_back(std::move(*offer));
  match_offer(broker, vault, env);
}

// What a call needs before it is looked at: the open vault, a reason given in its context.
// Every kind is named, so a new kind does not compile until it says what it needs.
struct Needs {
  bool vault = false;
  bool why = false;
};

Needs needs_of(proto::Call const& call) {
  struct {
    Needs operator()(proto::Call::Pair const&) const { return {}; }
    Needs operator()(proto::Call::Find const&) const { return {.vault = true, .why = true}; }
    Needs operator()(proto::Call::Http const&) const { return {.vault = true, .why = true}; }
    Needs operator()(proto::Call::Run const&) const { return {.vault = true, .why = true}; }
    Needs operator()(proto::Call::Code const&) const { return {.vault = true, .why = true}; }
    Needs operator()(proto::Call::Grants const&) const { return {}; }
    Needs operator()(proto::Call::Verify const&) const { return {.why = true}; }
    Needs operator()(proto::Call::SaveOffer const&) const { return {.why = true}; }
    Needs operator()(proto::Call::Report const&) const { return {}; }
    Needs operator()(proto::Call::OfferItem const&) const { return {.why = true}; }
  } const visitor;
  return std::visit(visitor, call.kind);
}

// The call of a paired client whose needs are met. The handlers take the request over, so the
// visited kind is only a tag here and never read after a handler ran.
struct PairedCall {
  Broker& broker;
  BrokerRequest& request;
  Client const& client;
  OpenVault const* vault;
  ui::Ui& ui;
  Env const& env;

  RunnerJob operator()(proto::Call::Pair const&) const {  // a paired client asking again
    pair_call(broker, std::move(request), ui, env);
    return NothingToRun{};
  }
  RunnerJob operator()(proto::Call::Find const&) const {
    find_call(broker, request, client, *vault, env);
    return NothingToRun{};
  }
  RunnerJob operator()(proto::Call::Http const&) const {
    return http_call(broker, std::move(request), client, *vault, ui, env);
  }
  RunnerJob operator()(proto::Call::Run const&) const {
    return run_call(broker, std::move(request), client, *vault, ui, env);
  }
  RunnerJob operator()(proto::Call::Code const&) const {
    code_call(broker, std::move(request), *vault, ui, env);
    return NothingToRun{};
  }
  RunnerJob operator()(proto::Call::Grants const&) const {
    json::Array entries = grant_entries(broker.grants, request.client, now_seconds(env));
    std::string text = std::to_string(entries.size()) + " grant(s) running.";
    answer(request, success(text, json::Value{std::move(entries)}));
    return NothingToRun{};
  }
  RunnerJob operator()(proto::Call::Verify const&) const {
    verify_call(broker, std::move(request), client, ui, env);
    return NothingToRun{};
  }
  RunnerJob operator()(proto::Call::SaveOffer const&) const {
    offer_call(broker, std::move(request), client, vault, env);
    return NothingToRun{};
  }
  RunnerJob operator()(proto::Call::Report& report) const {
    take_report(broker, request.client, client.name, std::move(report), vault, env);
    answer(request, success("Logged."));  // the connection answered already; nobody reads this
    return NothingToRun{};
  }
  RunnerJob operator()(proto::Call::OfferItem const&) const {
    offer_call(broker, std::move(request), client, vault, env);
    return NothingToRun{};
  }
};

}  // namespace

RunnerJob handle_call(Broker& broker, BrokerRequest request, OpenVault const* vault, ui::Ui& ui, Env const& env) {
  broker.network = env.computer.default_gateway(env.computer.context);
  // Pairing is the one call a client makes before it is paired.
  if (std::holds_alternative<proto::Call::Pair>(request.call.kind)) {
    pair_call(broker, std::move(request), ui, env);
    return NothingToRun{};
  }
  Client const* found = client_by_key(broker, request.client);
  if (found == nullptr) {
    let_go_of_report(request);
    refuse(request, NOT_PAIRED);
    return NothingToRun{};
  }
  Client const client = *found;  // the list may change below

  Needs const needs = needs_of(request.call);
  if (needs.vault && vault == nullptr) {
    refuse(request, LOCKED_TEXT);
    return NothingToRun{};
  }
  if (needs.why && !why_given(request.call)) {
    refuse(request, needs.vault ? WHY_ARGUMENT : WHY_FIELD);
    return NothingToRun{};
  }
  return std::visit(PairedCall{broker, request, client, vault, ui, env}, request.call.kind);
}

}  // namespace kelvane::broker
