#include "kelvane/broker/files.hpp"

#include <algorithm>
#include <limits>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/identity.hpp"
#include "kelvane/host/data_folder.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::broker {

namespace fs = std::filesystem;

namespace {

// The settings files are small; anything larger is no file of ours.
constexpr std::size_t MAX_SETTINGS_FILE = std::size_t{16} << 20;

std::optional<std::string> read_text(fs::path const& path) {
  auto bytes = platform::read_file(path, MAX_SETTINGS_FILE);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<int64_t> as_int64(json::Value const& value) {
  if (auto const* u = std::get_if<uint64_t>(&value.data)) {
    if (*u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(*u);
  }
  if (auto const* s = std::get_if<int64_t>(&value.data)) return *s;
  return std::nullopt;
}

// The members of one record object, each key at most once: a repeated known key fails the
// whole list. Keys not asked for are skipped.
template <std::size_t N>
std::optional<std::array<json::Value const*, N>> record_members(json::Value const& value,
                                                                std::array<std::string_view, N> const& keys) {
  auto const* object = std::get_if<json::Object>(&value.data);
  if (object == nullptr) return std::nullopt;
  std::array<json::Value const*, N> found{};
  for (json::Member const& member : *object)
    for (std::size_t i = 0; i < N; ++i)
      if (member.key == keys[i]) {
        if (found[i] != nullptr) return std::nullopt;
        found[i] = &member.value;
      }
  return found;
}

std::string const* as_text(json::Value const* value) {
  return value == nullptr ? nullptr : std::get_if<std::string>(&value->data);
}

json::Array const* top_array(std::expected<json::Value, json::Error> const& value) {
  return value ? std::get_if<json::Array>(&value->data) : nullptr;
}

json::Value text_value(std::string const& text) { return json::Value{text}; }

json::Value signed_value(int64_t number) {
  // The reader's own classes: Signed holds only negative numbers.
  return number < 0 ? json::Value{number} : json::Value{static_cast<uint64_t>(number)};
}

// The settings files' pretty form: two spaces of indent per level, one member a line.
std::string pretty(json::Value const& value) {
  std::string out;
  json::write(value, out, json::Members::AsHeld, json::Layout::Indented);
  return out;
}

void save_text(fs::path const& path, std::string const& text) {
  std::span<uint8_t const> bytes(reinterpret_cast<uint8_t const*>(text.data()), text.size());
  (void)host::write_atomic(path, bytes);
}

}  // namespace

bool in_force(Grant const& grant, int64_t now) { return !grant.until || now < *grant.until; }

std::string clients_json(std::span<Client const> clients) {
  json::Array list;
  for (Client const& client : clients)
    list.push_back(json::Value{json::Object{{"name", text_value(client.name)},
                                            {"machine", text_value(client.machine)},
                                            {"key", text_value(client.key)},
                                            {"paired", signed_value(client.paired)}}});
  return pretty(json::Value{std::move(list)});
}

std::string grants_json(std::span<Grant const> grants) {
  json::Array list;
  for (Grant const& grant : grants)
    list.push_back(json::Value{json::Object{{"client", text_value(grant.client)},
                                            {"item", text_value(grant.item)},
                                            {"since", signed_value(grant.since)},
                                            {"until", grant.until ? signed_value(*grant.until) : json::Value{}}}});
  return pretty(json::Value{std::move(list)});
}

std::string places_json(std::map<std::string, std::string> const& places) {
  json::Object object;
  for (auto const& [network, name] : places) object.push_back({network, text_value(name)});
  return pretty(json::Value{std::move(object)});
}

std::optional<std::vector<Client>> parse_clients(std::string_view text) {
  auto value = json::parse(text);
  auto const* array = top_array(value);
  if (array == nullptr) return std::nullopt;
  std::vector<Client> clients;
  for (json::Value const& element : *array) {
    auto members = record_members<4>(element, {"name", "machine", "key", "paired"});
    if (!members) return std::nullopt;
    auto const [name, machine, key, paired] = *members;
    auto paired_at = paired ? as_int64(*paired) : std::nullopt;
    if (!as_text(name) || !as_text(machine) || !as_text(key) || !paired_at) return std::nullopt;
    clients.push_back(Client{*as_text(name), *as_text(machine), *as_text(key), *paired_at});
  }
  return clients;
}

std::optional<std::vector<Grant>> parse_grants(std::string_view text) {
  auto value = json::parse(text);
  auto const* array = top_array(value);
  if (array == nullptr) return std::nullopt;
  std::vector<Grant> grants;
  for (json::Value const& element : *array) {
    auto members = record_members<4>(element, {"client", "item", "since", "until"});
    if (!members) return std::nullopt;
    auto const [client, item, since, until] = *members;
    auto since_at = since ? as_int64(*since) : std::nullopt;
    if (!as_text(client) || !as_text(item) || !since_at) return std::nullopt;
    Grant grant{*as_text(client), *as_text(item), *since_at, std::nullopt};
    if (until != nullptr && until->kind() != json::Kind::Null) {
      grant.until = as_int64(*until);
      if (!grant.until) return std::nullopt;
    }
    grants.push_back(std::move(grant));
  }
  return grants;
}

std::optional<std::map<std::string, std::string>> parse_places(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  auto const* object = std::get_if<json::Object>(&value->data);
  if (object == nullptr) return std::nullopt;
  std::map<std::string, std::string> places;
  for (json::Member const& member : *object) {
    auto const* name = std::get_if<std::string>(&member.value.data);
    if (name == nullptr) return std::nullopt;
    places[member.key] = *name;
  }
  return places;
}

void save_clients(fs::path const& path, std::span<Client const> clients) { save_text(path, clients_json(clients)); }

void save_grants(Broker const& broker) { save_text(broker.data_dir / GRANTS_FILE, grants_json(broker.grants)); }

void save_places(Broker const& broker) { save_text(broker.data_dir / PLACES_FILE, places_json(broker.places)); }

Broker load(fs::path const& data_dir, Env const& env) {
  Broker broker;
  broker.data_dir = data_dir;
  if (auto text = read_text(data_dir / CLIENTS_FILE))
    broker.clients = parse_clients(*text).value_or(std::vector<Client>{});
  if (auto text = read_text(data_dir / PLACES_FILE))
    broker.places = parse_places(*text).value_or(std::map<std::string, std::string>{});
  if (auto text = read_text(data_dir / GRANTS_FILE)) {
    int64_t const now = now_seconds(env);
    for (Grant& grant : parse_grants(*text).value_or(std::vector<Grant>{}))
      if (in_force(grant, now) && client_by_key(broker, grant.client) != nullptr)
        broker.grants.push_back(std::move(grant));
  }
  broker.network = env.computer.default_gateway(env.computer.context);
  broker.identity_key = identity(data_dir, env.random);
  return broker;
}

json::Object event_entry(std::string_view event) {
  json::Object entry;
  usage::add_text(entry, "event", event);
  return entry;
}

void audit(fs::path const& data_dir, json::Object entry, platform::Clock const& clock) {
  std::erase_if(entry, [](json::Member const& member) { return member.key == "time"; });
  int64_t const now = platform::unix_seconds(clock);
  usage::add_signed(entry, "time", now < 0 ? 0 : now);
  (void)usage::append_json_line(data_dir / usage::AUDIT_LOG_NAME, json::Value{std::move(entry)});
}

}  // namespace kelvane::broker
