#include "kelvane/broker/offers.hpp"

#include <sodium.h>

#include <algorithm>

#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/broker/listing.hpp"
#include "kelvane/core/b32.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

using Pair = std::pair<std::string, std::string>;

// Equal lengths and equal bytes, the bytes compared in constant time.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

json::Value flags(std::initializer_list<std::pair<std::string_view, bool>> members) {
  json::Object object;
  for (auto const& [key, value] : members) usage::add_bool(object, key, value);
  return json::Value{std::move(object)};
}

std::string client_name(Broker const& broker, PendingOffer const& offer) {
  Client const* client = client_by_key(broker, offer.request.client);
  return client != nullptr ? client->name : std::string();
}

void wipe_pairs(std::vector<Pair>& pairs) {
  for (Pair& pair : pairs) platform::secure_zero(pair.second.data(), pair.second.size());
  pairs.clear();
}

item::Item const* signin_match(PendingOffer const& offer, OpenVault const& vault) {
  for (item::Item const& item : vault.items) {
    if (item.kind != item::ItemKind::SignIn) continue;
    if (!text::equals_ascii_ignore_case(item.username.as_str(), offer.username)) continue;
    if (rules::ascii_lower(item::url_host(item.website.as_str())) == offer.host) return &item;
  }
  return nullptr;
}

std::vector<std::string> offered_labels(ItemOfferPart const& part) {
  std::vector<std::string> labels;
  for (OfferedField const& field : part.offered_fields()) labels.push_back(rules::lower(rules::trim(field.label.as_str())));
  return labels;
}

std::vector<Pair> offered_pairs(ItemOfferPart const& part) {
  std::vector<Pair> pairs;
  for (OfferedField const& field : part.offered_fields())
    pairs.emplace_back(rules::lower(rules::trim(field.label.as_str())), std::string(field.value.as_str()));
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

bool identical(item::Item const& item, PendingOffer const& offer, std::vector<std::string> const& labels,
               std::vector<Pair> const& pairs) {
  ItemOfferPart const& part = *offer.item;
  if (item.website.as_str() != offer.site) return false;
  if (!same_secret(item.password.as_str(), part.key.as_str())) return false;
  if (item.agent_policy.allow != part.allow_agents) return false;
  std::vector<Pair> theirs = fields_by_label(item::extra_fields(item), labels);
  std::sort(theirs.begin(), theirs.end());
  bool same = theirs.size() == pairs.size();
  for (std::size_t i = 0; same && i < pairs.size(); ++i)
    same = theirs[i].first == pairs[i].first && same_secret(theirs[i].second, pairs[i].second);
  wipe_pairs(theirs);
  return same;
}

// A sign-in offer: answered when an item agents may use holds it already, else shown.
bool shown_signin(Broker& broker, PendingOffer& offer, OpenVault const& vault, Env const& env) {
  item::Item const* match = signin_match(offer, vault);
  if (match == nullptr) return true;
  bool const holds = offer.password.empty() || same_secret(offer.password.as_str(), match->password.as_str());
  if (holds && match->agent_policy.allow) {
    json::Object entry = event_entry("offer_existing");
    usage::add_text(entry, "client", client_name(broker, offer));
    usage::add_text(entry, "host", offer.host);
    audit(broker.data_dir, std::move(entry), env.clock);
    answer(offer.request, success("Already saved.", flags({{"saved", false}, {"updated", false}, {"already", true}})));
    return false;
  }
  offer.matched = match->item_id;
  return true;
}

// An item offer: answered when an identical API-key item that agents may use is saved, else
// shown (as an update of the first item of the same title).
bool shown_item(Broker& broker, PendingOffer& offer, OpenVault const& vault, Env const& env) {
  std::string const title_key = rules::lower(rules::trim(offer.title));
  std::vector<std::string> const labels = offered_labels(*offer.item);
  std::vector<Pair> pairs = offered_pairs(*offer.item);
  item::Item const* same_title = nullptr;
  item::Item const* found = nullptr;
  for (item::Item const& item : vault.items) {
    if (item.kind != item::ItemKind::ApiKey) continue;
    if (rules::lower(rules::trim(item.title.as_str())) != title_key) continue;
    if (same_title == nullptr) same_title = &item;
    if (item.agent_policy.allow && identical(item, offer, labels, pairs)) {
      found = &item;
      break;
    }
  }
  wipe_pairs(pairs);
  if (found != nullptr) {
    bool const reporting = offer.item->reporting;
    if (reporting) use_for_vetora(broker, found->item_id);
    json::Object entry = event_entry("item_offer_existing");
    usage::add_text(entry, "title", offer.title);
    usage::add_text(entry, "host", offer.host);
    usage::add_bool(entry, "reporting", reporting);
    audit(broker.data_dir, std::move(entry), env.clock);
    answer(offer.request, success("Already saved.", flags({{"saved", false}, {"updated", false}, {"existing", true}})));
    return false;
  }
  if (same_title != nullptr) offer.matched = same_title->item_id;
  return true;
}

item::FieldValueType offered_type(OfferedField const& field) {
  if (field.value.as_str().find('\n') != std::string_view::npos) return item::FieldValueType::MultiLineText;
  return field.concealed ? item::FieldValueType::SecretText : item::FieldValueType::Text;
}

// The item offer applied to the item; false when a field cannot be added.
bool apply_item_offer(item::Item& item, PendingOffer const& offer, bool is_new, Env const& env) {
  ItemOfferPart const& part = *offer.item;
  if (is_new) item.title.set(offer.title);
  item.website.set(offer.site);
  item.password.set(part.key.as_str());
  item.agent_policy.allow = part.allow_agents;
  if (part.allow_agents && item.agent_policy.hosts.empty()) item.agent_policy.hosts.set(offer.host);
  std::vector<std::string> const labels = offered_labels(part);
  for (std::size_t i = item.extra_count; i-- > 0;)
    if (label_in(item.extra_fields[i], labels)) item::remove_extra_field(item, i);
  for (OfferedField const& field : part.offered_fields()) {
    auto index = item::add_extra_field(item, env.random, field.label.as_str(), offered_type(field), field.concealed);
    if (!index) return false;
    item.extra_fields[*index].value.set(field.value.as_str());
  }
  return true;
}

}  // namespace

void end_unanswered(PendingOffer& offer) {
  answer(offer.request, success("No answer.", flags({{"existing", false}, {"saved", false}, {"updated", false}})));
}

void use_for_vetora(Broker& broker, IdView item_id) {
  auto text = b32::encode_id(item_id);
  std::string id(b32::id_view(text));
  if (broker.vetora_settings) broker.vetora_settings->save(broker.vetora_settings->context, broker.data_dir, id);
  broker.vetora_item = std::move(id);
}

void match_offer(Broker& broker, OpenVault const* vault, Env const& env) {
  if (vault == nullptr || broker.offer) return;
  while (!broker.offers.empty()) {
    PendingOffer offer = std::move(broker.offers.front());
    broker.offers.pop_front();
    bool const show = offer.item ? shown_item(broker, offer, *vault, env) : shown_signin(broker, offer, *vault, env);
    if (show) {
      broker.offer = std::move(offer);
      return;
    }
  }
}

std::optional<OfferView> offer_view(Broker const& broker) {
  if (!broker.offer) return std::nullopt;
  PendingOffer const& offer = *broker.offer;
  OfferView view;
  view.host.set(offer.host);
  view.is_update = offer.matched.has_value();
  view.is_item_offer = offer.item.has_value();
  if (offer.item) {
    view.title.set(offer.title);
    view.allow_agents = offer.item->allow_agents;
    view.reporting = offer.item->reporting;
  } else {
    view.username.set(offer.username);
  }
  return view;
}

std::optional<item::Item> offer_as_item(Broker& broker, OpenVault const& vault, Env const& env) {
  if (!broker.offer) return std::nullopt;
  PendingOffer& offer = *broker.offer;
  int64_t const now = now_seconds(env);
  std::optional<item::Item> built;
  if (offer.matched) {
    item::Item const* saved = item_by_id(vault, *offer.matched);
    if (saved == nullptr) return std::nullopt;
    built = saved->clone();
  } else {
    auto kind = offer.item ? item::ItemKind::ApiKey : item::ItemKind::SignIn;
    auto made = item::new_item(env.random, vault.vault_id, kind, now);
    if (!made) return std::nullopt;
    built = std::move(*made);
  }
  item::Item& item = *built;
  if (offer.item) {
    if (!apply_item_offer(item, offer, !offer.matched, env)) {
      item::wipe_item(item);
      return std::nullopt;
    }
    offer.saved = item.item_id;
  } else {
    if (!offer.matched) {
      item.title.set(offer.title.empty() ? offer.host : offer.title);
      item.website.set(offer.site);
      item.username.set(offer.username);
    }
    if (!offer.password.empty()) item.password.set(offer.password.as_str());
  }
  item.updated = now;
  return built;
}

void answer_offer(Broker& broker, bool yes, OpenVault const* vault, Env const& env) {
  if (broker.offer) {
    PendingOffer offer = std::move(*broker.offer);
    broker.offer.reset();
    bool const update = offer.matched.has_value();
    if (offer.item) {
      bool const reporting = yes && offer.item->reporting;
      if (reporting) {
        auto const& id = offer.saved ? offer.saved : offer.matched;
        if (id) use_for_vetora(broker, *id);
      }
      json::Object entry = event_entry(yes ? "item_offer_saved" : "item_offer_declined");
      usage::add_text(entry, "title", offer.title);
      usage::add_text(entry, "host", offer.host);
      usage::add_bool(entry, "update", update);
      usage::add_bool(entry, "reporting", reporting);
      audit(broker.data_dir, std::move(entry), env.clock);
      if (!yes)
        answer(offer.request, success("Not saved.", flags({{"saved", false}, {"updated", false}, {"existing", false}})));
      else
        answer(offer.request, success(update ? "Updated." : "Saved.",
                                      flags({{"saved", !update}, {"updated", update}, {"existing", false}})));
    } else {
      json::Object entry = event_entry(yes ? "offer_saved" : "offer_declined");
      usage::add_text(entry, "host", offer.host);
      usage::add_bool(entry, "update", update);
      audit(broker.data_dir, std::move(entry), env.clock);
      if (!yes)
        answer(offer.request, success("Not saved.", flags({{"saved", false}, {"updated", false}})));
      else
        answer(offer.request, success("Saved.", flags({{"saved", !update}, {"updated", update}})));
    }
  }
  match_offer(broker, vault, env);
}

}  // namespace kelvane::broker
