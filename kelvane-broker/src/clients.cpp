#include "kelvane/broker/clients.hpp"

#include <algorithm>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/items.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

constexpr std::string_view MIDDLE_DOT_JOIN = " \xC2\xB7 ";

struct GrantLength {
  bool grants = false;             // choice 0 and unknown choices make no grant
  std::optional<int64_t> seconds;  // none: until revoked
};

GrantLength grant_length(uint8_t choice) {
  switch (choice) {
    case 1: return {true, 3600};
    case 2: return {true, 86400};
    case 3: return {true, 604800};
    case 4: return {true, std::nullopt};
    default: return {};
  }
}

void remove_grants_of(Broker& broker, std::string_view client_key, std::optional<std::string_view> item) {
  std::erase_if(broker.grants, [&](Grant const& grant) {
    return grant.client == client_key && (!item || grant.item == *item);
  });
}

}  // namespace


void add_grant(Broker& broker, std::string_view client_key, item::Item const& item, uint8_t choice, Env const& env) {
  GrantLength const length = grant_length(choice);
  if (!length.grants) return;
  int64_t const now = now_seconds(env);
  std::string id = item_id_text(item);
  remove_grants_of(broker, client_key, std::string_view(id));
  broker.item_names[id] = rules::replaced(item.title);
  std::optional<int64_t> until;
  if (length.seconds) until = now + *length.seconds;
  broker.grants.push_back(Grant{std::string(client_key), std::move(id), now, until});
  save_grants(broker);
}

bool has_grant(std::span<Grant const> grants, std::string_view client_key, std::string_view item_id, int64_t now) {
  return std::any_of(grants.begin(), grants.end(), [&](Grant const& grant) {
    return grant.client == client_key && grant.item == item_id && in_force(grant, now);
  });
}

void refresh_agents_view(Broker& broker, ui::Ui& ui, Env const& env) {
  int64_t const now = now_seconds(env);
  if (std::erase_if(broker.grants, [now](Grant const& grant) { return !in_force(grant, now); }) > 0)
    save_grants(broker);

  broker.grant_rows.clear();
  for (Grant const& grant : broker.grants) {
    if (broker.grant_rows.size() == MAX_GRANT_ROWS) break;
    std::size_t const row = broker.grant_rows.size();
    broker.grant_rows.push_back(GrantRow{grant.client, grant.item});
    Client const* client = client_by_key(broker, grant.client);
    auto name = broker.item_names.find(grant.item);
    std::string line(client != nullptr ? std::string_view(client->name) : REMOVED_CLIENT);
    line += MIDDLE_DOT_JOIN;
    line += name != broker.item_names.end() ? std::string_view(name->second) : UNNAMED_ITEM;
    ui.agent_grants[row].set(line);
    ui.agent_grant_until[row] = grant.until ? static_cast<uint64_t>(std::max<int64_t>(*grant.until, 0)) : 0;
  }
  ui.agent_grant_count = broker.grant_rows.size();

  std::size_t const clients = std::min(broker.clients.size(), MAX_CLIENT_ROWS);
  for (std::size_t row = 0; row < clients; ++row) {
    Client const& client = broker.clients[row];
    std::string line = client.name;
    if (!client.machine.empty()) {
      line += MIDDLE_DOT_JOIN;
      line += client.machine;
    }
    ui.agent_clients[row].set(line);
  }
  ui.agent_client_count = clients;

  ui.network_gateway.set(broker.network.value_or(""));
  auto place = broker.network ? broker.places.find(*broker.network) : broker.places.end();
  ui.network_name_input.set(place != broker.places.end() ? std::string_view(place->second) : std::string_view{});
}

void remove_client(Broker& broker, std::size_t index, ui::Ui& ui, Env const& env) {
  if (index < broker.clients.size()) {
    Client const removed = broker.clients[index];
    broker.clients.erase(broker.clients.begin() + static_cast<std::ptrdiff_t>(index));
    // The grants go first, so that no file ever names grants of a client it lost.
    remove_grants_of(broker, removed.key, std::nullopt);
    save_grants(broker);
    save_clients(broker.data_dir / CLIENTS_FILE, broker.clients);
    json::Object entry = event_entry("removed");
    usage::add_text(entry, "client", removed.name);
    audit(broker.data_dir, std::move(entry), env.clock);
  }
  refresh_agents_view(broker, ui, env);
}

void revoke_grant(Broker& broker, std::size_t index, ui::Ui& ui, Env const& env) {
  if (index < broker.grant_rows.size()) {
    GrantRow const row = broker.grant_rows[index];
    remove_grants_of(broker, row.client, std::string_view(row.item));
    save_grants(broker);
    Client const* client = client_by_key(broker, row.client);
    auto name = broker.item_names.find(row.item);
    json::Object entry = event_entry("revoked");
    usage::add_text(entry, "client", client != nullptr ? std::string_view(client->name) : std::string_view{});
    usage::add_text(entry, "item", name != broker.item_names.end() ? std::string_view(name->second) : std::string_view{});
    audit(broker.data_dir, std::move(entry), env.clock);
  }
  refresh_agents_view(broker, ui, env);
}

void stop_all(Broker& broker, ui::Ui& ui, Env const& env) {
  broker.grants.clear();
  save_grants(broker);
  audit(broker.data_dir, event_entry("stop_all"), env.clock);
  refresh_agents_view(broker, ui, env);
}

void set_place(Broker& broker, std::string_view name, ui::Ui& ui, Env const& env) {
  if (broker.network) {
    std::string_view const trimmed = rules::trim(name);
    if (trimmed.empty())
      broker.places.erase(*broker.network);
    else
      broker.places[*broker.network] = std::string(trimmed);
    save_places(broker);
  }
  refresh_agents_view(broker, ui, env);
}

void remember_item_names(Broker& broker, OpenVault const& vault, ui::Ui& ui, Env const& env) {
  for (Grant const& grant : broker.grants)
    if (item::Item const* item = item_by_ref(vault, grant.item)) broker.item_names[grant.item] = rules::replaced(item->title);
  refresh_agents_view(broker, ui, env);
}

void audit_run_result(std::filesystem::path const& data_dir, json::Object entry, std::optional<ReporterSender> reporter,
                      platform::Clock const& clock) {
  std::erase_if(entry, [](json::Member const& member) { return member.key == "time"; });
  int64_t const now = platform::unix_seconds(clock);
  usage::add_signed(entry, "time", now < 0 ? 0 : now);
  json::Value line{std::move(entry)};
  (void)usage::append_json_line(data_dir / usage::AUDIT_LOG_NAME, line);
  if (reporter) (void)reporter->send(reporter->context, line);
}

}  // namespace kelvane::broker
