#include "offer_checks.hpp"

#include "kelvane/platform/wipe.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

namespace {

constexpr std::size_t SITE_CHARS = 500;
constexpr std::size_t USERNAME_CHARS = 250;
constexpr std::size_t PASSWORD_CHARS = 1000;
constexpr std::size_t TITLE_CHARS = 120;
constexpr std::size_t KEY_BYTES = 1024;
constexpr std::size_t LABEL_BYTES = 64;
constexpr std::size_t VALUE_BYTES = 512;
constexpr int64_t SIGN_IN_LIMIT = 180;
constexpr int64_t ITEM_LIMIT = 900;

std::string const TOO_MANY = "Too many offers are waiting.";

bool is_web_address(std::string_view site) { return site.starts_with("https://") || site.starts_with("http://"); }

std::string host_of(std::string_view site) { return rules::ascii_lower(item::url_host(site)); }

void wipe(std::string& text) {
  platform::secure_zero(text.data(), text.size());
  text.clear();
}

}  // namespace

std::expected<PendingOffer, std::string> sign_in_offer_from(proto::Call const& call, std::size_t waiting, int64_t now) {
  auto const& save = std::get<proto::Call::SaveOffer>(call.kind);
  std::string_view const site = rules::trim(save.site);
  std::string host = host_of(site);
  std::string_view const username = rules::trim(save.username);
  if (!is_web_address(site) || host.empty() || (username.empty() && save.password.empty()))
    return std::unexpected("A save offer needs a site with http:// or https://, and a username or a password.");
  if (waiting > 7) return std::unexpected(TOO_MANY);
  PendingOffer offer;
  offer.site = rules::first_chars(site, SITE_CHARS);
  offer.host = std::move(host);
  offer.username = rules::first_chars(username, USERNAME_CHARS);
  offer.password.set(rules::first_chars(save.password, PASSWORD_CHARS));
  offer.title = rules::first_chars(rules::trim(save.title), TITLE_CHARS);
  offer.received = now;
  offer.limit = SIGN_IN_LIMIT;
  return offer;
}

std::expected<PendingOffer, std::string> item_offer_from(proto::Call const& call, std::size_t waiting, int64_t now) {
  auto const& offered = std::get<proto::Call::OfferItem>(call.kind);
  std::string_view const title = rules::trim(offered.title);
  std::size_t const title_chars = rules::char_count(title);
  if (title_chars < 1 || title_chars > TITLE_CHARS)
    return std::unexpected("An offered item needs a title of 1 to 120 characters (`title`).");
  if (offered.item_type != "api_key")
    return std::unexpected("An offered item must be an API key item (`item_type`: \"api_key\").");
  std::string_view const website = rules::trim(offered.website);
  std::string host = host_of(website);
  if (!is_web_address(website) || host.empty() || rules::char_count(website) > SITE_CHARS)
    return std::unexpected(
        "An offered item needs a website with https:// or http:// and a host, at most 500 characters (`website`).");
  std::string_view const key = rules::trim(offered.key);
  if (key.empty() || key.size() > KEY_BYTES)
    return std::unexpected("An offered item needs a key of at most 1024 bytes (`key`).");
  if (offered.fields.size() > MAX_OFFER_FIELDS) return std::unexpected("An offered item has at most 8 fields (`fields`).");
  for (std::size_t i = 0; i < offered.fields.size(); ++i) {
    std::string_view const label = rules::trim(offered.fields[i].label);
    if (label.empty() || label.size() > LABEL_BYTES)
      return std::unexpected("Field " + std::to_string(i + 1) + " needs a label of 1 to 64 bytes.");
    if (rules::trim(offered.fields[i].value).size() > VALUE_BYTES)
      return std::unexpected("The value of the field \xE2\x80\x9C" + std::string(label) +
                             "\xE2\x80\x9D is longer than 512 bytes.");
  }
  if (offered.use_for && !offered.use_for->empty() && *offered.use_for != "vetora_reporting")
    return std::unexpected("`use_for` is null or \"vetora_reporting\".");
  if (waiting > 7) return std::unexpected(TOO_MANY);

  PendingOffer offer;
  offer.site = website;
  offer.host = std::move(host);
  offer.title = title;
  ItemOfferPart& part = offer.item.emplace();
  part.key.set(key);
  for (proto::OfferField const& field : offered.fields) {
    OfferedField& kept = part.fields[part.field_count++];
    kept.label.set(rules::trim(field.label));
    kept.value.set(rules::trim(field.value));
    kept.concealed = field.concealed;
  }
  part.allow_agents = offered.allow_agents;
  part.reporting = offered.use_for && *offered.use_for == "vetora_reporting";
  offer.received = now;
  offer.limit = ITEM_LIMIT;
  return offer;
}

void wipe_offer_secrets(proto::Call& call) {
  if (auto* save = std::get_if<proto::Call::SaveOffer>(&call.kind)) wipe(save->password);
  if (auto* offered = std::get_if<proto::Call::OfferItem>(&call.kind)) {
    wipe(offered->key);
    for (proto::OfferField& field : offered->fields) wipe(field.value);
  }
}

}  // namespace kelvane::broker
