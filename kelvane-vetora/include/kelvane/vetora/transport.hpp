// How the reporter reaches the Vetora service: its settings (`ReporterConfig`), the checked
// connection settings made from them before each pass (`ReporterEndpoint`), the fixed request
// headers, the pinned device keys, and the one-operation `Transport` a pass sends through.
//
// The transport here goes through the platform's HTTPS client with certificate checks always
// on; tests hand it their own test authority. Its time-outs keep every request well inside
// the outbox lock's 120 s staleness (see reporter.hpp on the pass deadline). The hook program
// brings its own transport through the same record.
//
// The source key is a secret: it lives in fixed buffers that are wiped when they go away, and
// the header list that carries it wipes its values too.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/win_https.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/vetora/canon.hpp"

namespace kelvane::reporter {

// The longest source key kept: what the settings item's key field holds.
inline constexpr std::size_t SOURCE_KEY_BYTES = 1024;
using SourceKey = FixedText<SOURCE_KEY_BYTES>;

// Keys with this prefix are Ovix personal tokens, which the service takes only with the
// organisation header. The same prefix is among the token prefixes redaction hides.
inline constexpr std::string_view OVIX_TOKEN_PREFIX = "ovix_pat_";
inline constexpr std::string_view DEFAULT_OVIX_ORG = "jux";

struct ReporterConfig {
  std::string address;       // trimmed, beginning with "https://"
  SourceKey source_key;      // never empty
  std::string source;        // never empty; "kelvane" when the settings give none
  std::string organization;  // possibly empty
  canon::DeviceKeys device_keys;
};

struct ReporterEndpoint {
  std::string host;          // lower case, as the address admission gives it
  std::string base_path;     // empty, or beginning with "/" and not ending with "/"
  SourceKey source_key;
  std::string organization;  // possibly empty
  uint16_t port = 443;
};

// The texts of new_endpoint's refusals that are not the admission's own.
inline constexpr std::string_view ADDRESS_PREFIX = "The Vetora address: ";
inline constexpr std::string_view EMPTY_SOURCE_KEY = "The Vetora source key is empty.";
inline constexpr std::string_view LONG_SOURCE_KEY = "The Vetora source key is longer than 1024 bytes.";

// ReporterEndpoint::new: the address trimmed and admitted (its query, fragment and trailing
// slashes dropped from the path), then the key trimmed, then the organisation trimmed. The
// address is judged first. A key longer than SOURCE_KEY_BYTES is refused rather than cut.
[[nodiscard]] std::expected<ReporterEndpoint, std::string> new_endpoint(std::string_view address,
                                                                        std::string_view source_key,
                                                                        std::string_view organization);

// The device-key map from a JSON object or from "<id> <key>" / "<id>=<key>" lines ("#" starts a
// comment line); every id must be a lower-case UUID and every key base64 of 32 bytes. An empty
// text gives an empty map. Errors are sentences for the owner.
[[nodiscard]] std::expected<canon::DeviceKeys, std::string> parse_device_keys(std::string_view text);

// An ordered header list whose values are wiped when it goes away: the first one carries the
// source key.
struct HeaderList {
  std::vector<win::HttpHeader> items;
  HeaderList() = default;
  HeaderList(HeaderList&&) = default;
  HeaderList& operator=(HeaderList&&) = delete;
  HeaderList(HeaderList const&) = delete;
  ~HeaderList();
};

// Authorization "Source <key>", Content-Type and Accept "application/json", and for an Ovix
// personal token X-Ovix-Org with the organisation (DEFAULT_OVIX_ORG when it is empty).
HeaderList headers(ReporterEndpoint const& endpoint);

// "<base path>/api/v1/<path>": where a request for a path below the API root goes.
std::string object_name(ReporterEndpoint const& endpoint, std::string_view path);

// What the service answered: every HTTP status, 4xx and 5xx too.
struct TransportResponse {
  uint16_t status = 0;
  std::string body;  // bytes; the service answers with UTF-8 JSON
};

// One request to the service: a method ("GET", "POST"), a path below the API root (it may hold
// a query) and a body of compact JSON or none. An error text means no answer arrived at all.
struct Transport {
  std::expected<TransportResponse, std::string> (*send)(void* context, std::string_view method,
                                                        std::string_view path,
                                                        std::optional<std::string_view> body);
  void* context;
};

inline std::expected<TransportResponse, std::string> send(Transport const& transport, std::string_view method,
                                                          std::string_view path,
                                                          std::optional<std::string_view> body) {
  return transport.send(transport.context, method, path, body);
}

}  // namespace kelvane::reporter

namespace kelvane::transport {

// The reporter's HTTPS time-outs: short enough that the last request a pass starts before its
// deadline ends long before the outbox lock could be taken as stale.
inline constexpr platform::HttpTimeouts REPORTER_TIMEOUTS{std::chrono::milliseconds(10'000),
                                                          std::chrono::milliseconds(15'000),
                                                          std::chrono::milliseconds(30'000)};

// The desktop's transport for one pass: it owns its endpoint (the key is wiped with it) and
// sends through win::http_request. Tests set settings.ca_file to their test authority.
struct HttpsTransport {
  reporter::ReporterEndpoint endpoint;
  win::HttpSettings settings{std::string(), REPORTER_TIMEOUTS};
};

// The record a pass sends through; `owner` must outlive it.
reporter::Transport https_transport(HttpsTransport& owner);

// Key and value lines: "KEY=value", "export KEY=value", "# comment"; keys and values trimmed,
// one pair of matching quotes around a value dropped; a later key replaces an earlier one. It
// never fails. The values can be secrets, so the map wipes them when it goes away.
struct KeyValueMap {
  std::map<std::string, std::string, std::less<>> values;
  KeyValueMap() = default;
  KeyValueMap(KeyValueMap&&) = default;
  KeyValueMap& operator=(KeyValueMap&&) = delete;
  KeyValueMap(KeyValueMap const&) = delete;
  ~KeyValueMap();

  std::optional<std::string_view> find(std::string_view key) const;
};
KeyValueMap read_env_file(std::string_view text);

// The names of the reporter's settings where they come from the environment or an env file.
inline constexpr std::string_view ENV_URL = "VETORA_URL";
inline constexpr std::string_view ENV_SOURCE_KEY = "VETORA_SOURCE_KEY";
inline constexpr std::string_view ENV_SOURCE = "VETORA_SOURCE";
inline constexpr std::string_view ENV_TRUSTED_KEYS = "VETORA_TRUSTED_KEYS";
inline constexpr std::string_view ENV_ORG = "VETORA_OVIX_ORG";
inline constexpr std::string_view DEFAULT_SOURCE = "kelvane";

// Where a setting's value is found by its name; none when it is not set. A value can be the
// source key, so the caller wipes what it is given.
struct SettingLookup {
  std::optional<std::string> (*find)(void* context, std::string_view name);
  void* context;
};

// The reporter's settings from the VETORA_ names: the address and the source key trimmed and
// required, the source name trimmed ("kelvane" when it is empty), the organisation as found,
// the device keys parsed (an empty text when missing). None when the address or the key is
// missing or blank, when the device keys are refused, when the key is longer than
// SOURCE_KEY_BYTES, or when the key or the organisation holds a carriage return or a line feed
// (either would end the header line that carries it). The looked-up key is wiped once its
// trimmed copy is made.
[[nodiscard]] std::optional<reporter::ReporterConfig> config_from_env(SettingLookup const& lookup);

}  // namespace kelvane::transport
