#include "kelvane/broker/listing.hpp"

#include <algorithm>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/items.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

bool find_matches(std::string_view query, item::Item const& item) {
  if (query.empty()) return true;
  if (rules::lower(item.title.as_str()).find(query) != std::string::npos) return true;
  if (item.agent_policy.hosts.as_str().find(query) != std::string_view::npos) return true;
  return rules::lower(item.website.as_str()).find(query) != std::string::npos;
}

json::Array find_entries(OpenVault const& vault, std::string_view query) {
  json::Array entries;
  for (item::Item const& item : vault.items) {
    if (!item.agent_policy.allow) continue;
    if (item.kind != item::ItemKind::SignIn && item.kind != item::ItemKind::ApiKey) continue;
    if (!find_matches(query, item)) continue;
    json::Array use{json::Value{std::string("http")}};
    if (item.otp) use.push_back(json::Value{std::string("code")});
    use.push_back(json::Value{std::string("run")});
    json::Object entry;
    usage::add_text(entry, "hosts", item.agent_policy.hosts.as_str());
    usage::add_text(entry, "item", item_id_text(item));
    usage::add_text(entry, "title", item.title.as_str());
    usage::add_value(entry, "use", json::Value{std::move(use)});
    entries.push_back(json::Value{std::move(entry)});
  }
  return entries;
}

json::Array grant_entries(std::span<Grant const> grants, std::string_view client_key, int64_t now) {
  json::Array entries;
  for (Grant const& grant : grants) {
    if (grant.client != client_key || !in_force(grant, now)) continue;
    json::Object entry;
    usage::add_text(entry, "covers", "every command and request for this item");
    usage::add_text(entry, "item", grant.item);
    if (grant.until)
      usage::add_signed(entry, "until", *grant.until);
    else
      usage::add_value(entry, "until", json::Value{nullptr});
    entries.push_back(json::Value{std::move(entry)});
  }
  return entries;
}

bool label_in(item::ExtraField const& field, std::span<std::string const> names) {
  std::string const label = rules::lower(rules::trim(field.label.as_str()));
  return std::find(names.begin(), names.end(), label) != names.end();
}

std::vector<std::pair<std::string, std::string>> fields_by_label(std::span<item::ExtraField const> fields,
                                                                 std::span<std::string const> names) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (item::ExtraField const& field : fields)
    if (label_in(field, names))
      pairs.emplace_back(rules::lower(rules::trim(field.label.as_str())), std::string(field.value.as_str()));
  return pairs;
}

}  // namespace kelvane::broker
