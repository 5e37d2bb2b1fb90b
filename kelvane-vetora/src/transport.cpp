// The endpoint, the headers, the pinned device keys and key-value lines. The HTTPS transport is
// in transport_https.cpp, so that a program that reads settings without sending (the hook)
// links no HTTPS client.
#include "kelvane/vetora/transport.hpp"

#include "kelvane/agent/url.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/platform/wipe.hpp"
#include "lines.hpp"

namespace kelvane::reporter {
namespace {

void wipe(std::string& text) { platform::secure_zero(text.data(), text.size()); }

// The first character that is white space or "=": where a device-key line splits.
std::optional<std::pair<std::size_t, std::size_t>> separator(std::string_view line) {
  for (std::size_t at = 0; at < line.size();) {
    auto c = text::decode_utf8(line, at);
    if (!c) {
      ++at;
      continue;
    }
    if (c->first == U'=' || unicode::is_white_space(c->first)) return std::pair{at, c->second};
    at += c->second;
  }
  return std::nullopt;
}

std::expected<void, std::string> read_key_lines(std::string_view text, canon::DeviceKeys& keys) {
  std::optional<std::string> error;
  detail::for_each_line(text, [&](std::string_view raw) {
    if (error) return;
    std::string_view line = text::trim_white_space(raw);
    if (line.empty() || line.front() == '#') return;
    auto split = separator(line);
    if (!split) {
      error = "Can't read the device key line \u201c" + std::string(line) + "\u201d.";
      return;
    }
    std::string_view id = text::trim_white_space(line.substr(0, split->first));
    std::string_view key = text::trim_white_space(line.substr(split->first + split->second));
    keys.insert_or_assign(std::string(id), std::string(key));
  });
  if (error) return std::unexpected(*error);
  return {};
}

std::expected<void, std::string> read_key_object(std::string_view text, canon::DeviceKeys& keys) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(std::string("The device keys are not valid JSON."));
  auto const* object = std::get_if<json::Object>(&value->data);
  if (object == nullptr) return std::unexpected(std::string("The device keys must be a JSON object."));
  for (json::Member const& member : *object) {
    auto const* key = std::get_if<std::string>(&member.value.data);
    if (key == nullptr) return std::unexpected(std::string("Each device key must be text."));
    keys.insert_or_assign(std::string(text::trim_white_space(member.key)), std::string(text::trim_white_space(*key)));
  }
  return {};
}

}  // namespace

std::expected<ReporterEndpoint, std::string> new_endpoint(std::string_view address, std::string_view source_key,
                                                          std::string_view organization) {
  auto admitted = url::check_https_url(text::trim_white_space(address));
  if (!admitted) return std::unexpected(std::string(ADDRESS_PREFIX) + admitted.error());
  std::string_view path = admitted->path;
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);

  std::string_view key = text::trim_white_space(source_key);
  if (key.empty()) return std::unexpected(std::string(EMPTY_SOURCE_KEY));
  if (key.size() > SOURCE_KEY_BYTES) return std::unexpected(std::string(LONG_SOURCE_KEY));

  ReporterEndpoint endpoint;
  endpoint.host = admitted->host;
  endpoint.base_path = std::string(path);
  endpoint.source_key.set(key);
  endpoint.organization = std::string(text::trim_white_space(organization));
  endpoint.port = admitted->port;
  return endpoint;
}

std::expected<canon::DeviceKeys, std::string> parse_device_keys(std::string_view text) {
  std::string_view trimmed = text::trim_white_space(text);
  canon::DeviceKeys keys;
  if (trimmed.empty()) return keys;
  auto read = trimmed.front() == '{' ? read_key_object(trimmed, keys) : read_key_lines(trimmed, keys);
  if (!read) return std::unexpected(read.error());
  for (auto const& [id, key] : keys) {
    if (!canon::is_uuid(id)) return std::unexpected("\u201c" + id + "\u201d is not a device id (a lowercase UUID).");
    auto bytes = canon::base64_decode(key);
    if (!bytes || bytes->size() != 32)
      return std::unexpected("The key for " + id + " is not a base64 Ed25519 public key.");
  }
  return keys;
}

HeaderList::~HeaderList() {
  for (win::HttpHeader& header : items) wipe(header.value);
}

HeaderList headers(ReporterEndpoint const& endpoint) {
  HeaderList list;
  list.items.reserve(4);
  std::string_view key = endpoint.source_key.as_str();
  // Built in place so that no temporary copy of the key is left unwiped.
  list.items.push_back({"Authorization", {}});
  std::string& authorization = list.items.back().value;
  authorization.reserve(7 + key.size());
  authorization += "Source ";
  authorization += key;
  list.items.push_back({"Content-Type", "application/json"});
  list.items.push_back({"Accept", "application/json"});
  if (key.starts_with(OVIX_TOKEN_PREFIX))
    list.items.push_back(
        {"X-Ovix-Org", endpoint.organization.empty() ? std::string(DEFAULT_OVIX_ORG) : endpoint.organization});
  return list;
}

std::string object_name(ReporterEndpoint const& endpoint, std::string_view path) {
  return endpoint.base_path + "/api/v1/" + std::string(path);
}

}  // namespace kelvane::reporter

namespace kelvane::transport {

KeyValueMap::~KeyValueMap() {
  for (auto& [key, value] : values) platform::secure_zero(value.data(), value.size());
}

std::optional<std::string_view> KeyValueMap::find(std::string_view key) const {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

KeyValueMap read_env_file(std::string_view text) {
  KeyValueMap map;
  reporter::detail::for_each_line(text, [&](std::string_view raw) {
    std::string_view line = text::trim_white_space(raw);
    if (line.empty() || line.front() == '#') return;
    if (line.size() >= 7 && line.starts_with("export ")) line.remove_prefix(7);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view key = text::trim_white_space(line.substr(0, equals));
    std::string_view value = text::trim_white_space(line.substr(equals + 1));
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                              (value.front() == '\'' && value.back() == '\'')))
      value = value.substr(1, value.size() - 2);
    auto [at, inserted] = map.values.try_emplace(std::string(key));
    if (!inserted) platform::secure_zero(at->second.data(), at->second.size());
    at->second = std::string(value);
  });
  return map;
}

namespace {

// The looked-up value, wiped when it goes: any of them may be the source key.
struct LookedUp {
  std::optional<std::string> value;
  LookedUp(SettingLookup const& lookup, std::string_view name) : value(lookup.find(lookup.context, name)) {}
  LookedUp(LookedUp const&) = delete;
  LookedUp& operator=(LookedUp const&) = delete;
  ~LookedUp() {
    if (value) platform::secure_zero(value->data(), value->size());
  }
  std::string_view text() const { return value ? std::string_view(*value) : std::string_view(); }
};

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::optional<reporter::ReporterConfig> config_from_env(SettingLookup const& lookup) {
  LookedUp const url(lookup, ENV_URL);
  LookedUp const key(lookup, ENV_SOURCE_KEY);
  std::string_view const address = text::trim_white_space(url.text());
  std::string_view const source_key = text::trim_white_space(key.text());
  if (address.empty() || source_key.empty()) return std::nullopt;
  if (source_key.size() > reporter::SOURCE_KEY_BYTES || holds_line_break(source_key)) return std::nullopt;

  LookedUp const organization(lookup, ENV_ORG);
  if (holds_line_break(text::trim_white_space(organization.text()))) return std::nullopt;
  LookedUp const trusted(lookup, ENV_TRUSTED_KEYS);
  auto device_keys = reporter::parse_device_keys(trusted.text());
  if (!device_keys) return std::nullopt;
  LookedUp const source(lookup, ENV_SOURCE);
  std::string_view const source_name = text::trim_white_space(source.text());

  reporter::ReporterConfig config;
  config.address = std::string(address);
  config.source_key.set(source_key);
  config.source = std::string(source_name.empty() ? DEFAULT_SOURCE : source_name);
  config.organization = std::string(organization.text());
  config.device_keys = std::move(*device_keys);
  return config;
}

}  // namespace kelvane::transport
