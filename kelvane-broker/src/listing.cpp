#include "kelvane/broker/listing.hpp"

#include <algorithm>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/platform/wipe.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

bool findable(item::Item const& item) {
  return item.agent_policy.allow && (item.kind == item::ItemKind::SignIn || item.kind == item::ItemKind::ApiKey);
}

void wipe(std::string& text) {
  platform::secure_zero(text.data(), text.size());
  text.clear();
}

void make_index(FindIndex& index, OpenVault const& vault) {
  forget_find_index(index);
  for (std::size_t i = 0; i < vault.items.size(); ++i) {
    item::Item const& item = vault.items[i];
    if (!findable(item)) continue;
    index.items.push_back(FindText{i, rules::lower(item.title.as_str()), std::string(item.agent_policy.hosts.as_str()),
                                   rules::lower(item.website.as_str())});
  }
  index.edition = vault.edition;
}

json::Value find_entry(item::Item const& item) {
  // Made whole rather than grown: GCC 12 at -O3 reads the growing vector's move of a variant as
  // a write past its end, and the build treats that warning as an error.
  auto const text = [](char const* word) { return json::Value{std::string(word)}; };
  json::Array use = item.otp ? json::Array{text("http"), text("code"), text("run")} : json::Array{text("http"), text("run")};
  json::Object entry;
  usage::add_text(entry, "hosts", item.agent_policy.hosts.as_str());
  usage::add_text(entry, "item", item_id_text(item));
  usage::add_text(entry, "title", item.title.as_str());
  usage::add_value(entry, "use", json::Value{std::move(use)});
  return json::Value{std::move(entry)};
}

}  // namespace

void forget_find_index(FindIndex& index) {
  for (FindText& text : index.items) {
    wipe(text.title);
    wipe(text.hosts);
    wipe(text.website);
  }
  index.items.clear();
  index.edition = 0;
}

json::Array find_entries(FindIndex& index, OpenVault const& vault, std::string_view query) {
  if (vault.edition == 0 || index.edition != vault.edition) make_index(index, vault);
  json::Array entries;
  for (FindText const& text : index.items) {
    bool const matches = query.empty() || text.title.find(query) != std::string::npos ||
                         text.hosts.find(query) != std::string::npos || text.website.find(query) != std::string::npos;
    if (matches) entries.push_back(find_entry(vault.items[text.index]));
  }
  // An index made for a vault without an edition is of no use to the next call.
  if (vault.edition == 0) forget_find_index(index);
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
