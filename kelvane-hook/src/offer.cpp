#include "kelvane/hook/offer.hpp"

#include <cerrno>
#include <unistd.h>

#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/core/unicode.hpp"

namespace kelvane::hook {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

std::optional<std::string> value_of(std::span<std::string const> args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i)
    if (args[i] == option) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

// Every byte that starts no well-formed character becomes U+FFFD. The text is as secret as the
// bytes, and its buffer is sized up front so that it never leaves a copy behind by growing.
std::string lossy_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * REPLACEMENT.size());
  for (std::size_t at = 0; at < bytes.size();) {
    auto decoded = text::decode_utf8(bytes, at);
    std::size_t const length = decoded ? decoded->second : 1;
    text.append(decoded ? bytes.substr(at, length) : REPLACEMENT);
    at += length;
  }
  return text;
}

void write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  for (std::string_view rest = line; !rest.empty();) {
    ssize_t put = ::write(fd, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a failed write is ignored
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::string_view trimmed(std::optional<std::string_view> text) {
  return text ? text::trim_white_space(*text) : std::string_view();
}

std::optional<std::string_view> map_value(transport::KeyValueMap const& map, std::string_view key) {
  return map.find(key);
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Whether any character of the text is a control character (or, with white_space, white space).
bool holds_any(std::string_view text, bool white_space) {
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = text::decode_utf8(text, at);
    if (!decoded) return true;
    if (is_control(decoded->first) || (white_space && unicode::is_white_space(decoded->first))) return true;
    at += decoded->second;
  }
  return false;
}

bool starts_with_web_scheme(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

bool is_service_address(std::string_view website) {
  if (!starts_with_web_scheme(website) || website.size() > 500 || holds_any(website, true)) return false;
  std::string_view rest = website.substr(website.find("//") + 2);
  return rest.find_first_of("/?#") != 0 && !rest.empty();
}

using Built = std::expected<ItemOffer, std::string>;

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

std::string vetora_source(transport::KeyValueMap const& map) {
  std::string_view source = trimmed(map_value(map, "VETORA_SOURCE"));
  return source.empty() ? std::string("kelvane") : std::string(source);
}

std::string vetora_title(transport::KeyValueMap const& map, OfferOptions const& options) {
  std::string_view title = trimmed(options.title);
  return title.empty() ? "Vetora source (" + vetora_source(map) + ")" : std::string(title);
}

std::string display_title(transport::KeyValueMap const& map, OfferOptions const& options) {
  std::string const kind = options.kind.value_or("");
  if (kind == "vetora") return vetora_title(map, options);
  if (options.title) return *options.title;
  if (kind == "api-key") return "API key";
  if (kind == "gateway") return "AXMIR gateway";
  return {};
}

}  // namespace

ItemOffer::~ItemOffer() { client::wipe_string(key); }

OfferOptions offer_options(std::span<std::string const> args) {
  OfferOptions options;
  options.kind = value_of(args, "--offer");
  options.title = value_of(args, "--title");
  options.website = value_of(args, "--website");
  for (auto const& arg : args)
    if (arg == "--allow-agents") options.allow_agents = true;
  return options;
}

Built api_key_offer(transport::KeyValueMap const& map, OfferOptions const& options) {
  std::string_view const title = trimmed(options.title);
  if (title.empty()) return refuse("--title is required for --offer api-key.");
  if (title.size() > 120) return refuse("--title is longer than 120 characters.");
  std::string_view const website = trimmed(options.website);
  if (website.empty()) return refuse("--website is required for --offer api-key.");
  if (!is_service_address(website))
    return refuse("--website must be the service's address, starting with https:// or http://.");
  std::string_view const key = trimmed(map_value(map, "KEY"));
  if (key.empty()) return refuse("KEY is missing on stdin.");
  if (key.size() > 1024) return refuse("KEY is longer than an item holds (1024 bytes).");
  if (holds_any(key, false)) return refuse("KEY holds a control character; it is not one key.");
  ItemOffer offer;
  offer.title = title;
  offer.website = website;
  offer.key = key;
  offer.allow_agents = options.allow_agents;
  return offer;
}

Built gateway_offer(transport::KeyValueMap const& map, OfferOptions const& options) {
  std::string_view const title = trimmed(options.title);
  if (title.empty()) return refuse("--title is required for --offer gateway.");
  std::string_view const base = trimmed(map_value(map, "ANTHROPIC_BASE_URL"));
  if (base.empty()) return refuse("ANTHROPIC_BASE_URL is missing.");
  if (!starts_with_web_scheme(base) || base.size() > 500)
    return refuse("ANTHROPIC_BASE_URL must start with https:// or http://.");
  std::string_view const key = trimmed(map_value(map, "ANTHROPIC_API_KEY"));
  if (key.empty()) return refuse("ANTHROPIC_API_KEY is missing.");
  if (!key.starts_with(GATEWAY_KEY_PREFIX))
    return refuse("ANTHROPIC_API_KEY is not an AXMIR gateway key (" + std::string(GATEWAY_KEY_PREFIX) +
                  "...). Nothing was offered.");
  if (key.size() > 1024) return refuse("ANTHROPIC_API_KEY is longer than an item holds (1024 bytes).");
  ItemOffer offer;
  offer.title = title;
  offer.website = base;
  offer.key = key;
  offer.allow_agents = true;
  return offer;
}

std::expected<std::vector<std::string>, std::string> device_key_fields(std::string_view trusted_keys) {
  auto keys = reporter::parse_device_keys(trusted_keys);
  if (!keys)
    return refuse("VETORA_TRUSTED_KEYS is not a JSON object of device ids and base64 Ed25519 keys (or `<device id> "
                  "<key>` lines).");
  if (keys->empty()) return refuse("VETORA_TRUSTED_KEYS is missing or empty: at least one device key must be pinned.");
  if (trusted_keys.size() <= MAX_FIELD_VALUE) return std::vector<std::string>{std::string(trusted_keys)};
  std::vector<std::string> values;
  std::string current;
  for (auto const& [id, key] : *keys) {
    std::string line = id + " " + key;
    if (!current.empty() && current.size() + 1 + line.size() <= MAX_FIELD_VALUE) {
      current += '\n';
      current += line;
      continue;
    }
    if (!current.empty()) values.push_back(std::move(current));
    current = std::move(line);
  }
  if (!current.empty()) values.push_back(std::move(current));
  return values;
}

Built vetora_offer(transport::KeyValueMap const& map, OfferOptions const& options) {
  std::string const title = vetora_title(map, options);
  std::string_view const url = trimmed(map_value(map, "VETORA_URL"));
  if (url.empty()) return refuse("VETORA_URL is missing.");
  if (!url.starts_with("https://") || url.size() > 500)
    return refuse("VETORA_URL must be the Vetora address, starting with https://.");
  std::string_view const key = trimmed(map_value(map, "VETORA_SOURCE_KEY"));
  if (key.empty()) return refuse("VETORA_SOURCE_KEY is missing.");
  if (key.size() > 1024) return refuse("VETORA_SOURCE_KEY is longer than an item holds (1024 bytes).");
  std::string const source = vetora_source(map);
  if (source.size() > 512) return refuse("VETORA_SOURCE is too long.");
  auto device_keys = device_key_fields(trimmed(map_value(map, "VETORA_TRUSTED_KEYS")));
  if (!device_keys) return std::unexpected(std::move(device_keys.error()));

  ItemOffer offer;
  offer.fields.push_back({"Source", source, false});
  for (auto& value : *device_keys) offer.fields.push_back({"Device keys", std::move(value), false});
  if (std::string_view org = trimmed(map_value(map, "VETORA_OVIX_ORG")); !org.empty())
    offer.fields.push_back({"Ovix organization", std::string(org), false});
  if (offer.fields.size() > MAX_OFFER_FIELDS)
    return refuse("Too many device keys for one item (at most " + std::to_string(MAX_OFFER_FIELDS) + " fields).");
  offer.title = title;
  offer.website = url;
  offer.key = key;
  offer.use_for = "vetora_reporting";
  offer.allow_agents = false;
  return offer;
}

proto::Call offer_call(ItemOffer const& offer, proto::Context context) {
  return proto::Call{proto::Call::OfferItem{offer.title, "api_key", offer.website, offer.key, offer.fields,
                                            offer.allow_agents, offer.use_for, std::move(context)}};
}

AnswerWord answer_word(std::expected<client::Reply, std::string> const& answer) {
  if (!answer && answer.error() == EXCHANGE_CLOSED) return {"perhaps saved", false};
  if (!answer || !answer->ok) return {"not saved", false};
  auto flag = [&](std::string_view name) {
    auto const* data = std::get_if<json::Object>(&answer->data.data);
    if (data == nullptr) return false;
    json::Value const* value = json::find(*data, name);
    return value != nullptr && value->kind() == json::Kind::Bool && std::get<bool>(value->data);
  };
  if (flag("saved")) return {"saved", true};
  if (flag("updated")) return {"updated", true};
  if (flag("existing")) return {"existing", true};
  return {"not saved", false};
}

int run_offer(std::span<std::string const> args, std::string_view input, Exchange const& exchange, Streams io,
              platform::RandomSource const& random) {
  std::string text = lossy_text(input);
  transport::KeyValueMap const map = transport::read_env_file(text);
  client::wipe_string(text);
  OfferOptions const options = offer_options(args);

  std::string const kind = options.kind.value_or("");
  Built offer = kind == "api-key"   ? api_key_offer(map, options)
                : kind == "gateway" ? gateway_offer(map, options)
                : kind == "vetora"  ? vetora_offer(map, options)
                                    : refuse(KIND_MESSAGE);
  if (!offer) {
    write_line(io.out, "not saved: " + display_title(map, options));
    write_line(io.err, offer.error());
    return 1;
  }
  write_line(io.err, WAITING);
  std::expected<client::Reply, std::string> answer;
  if (auto context = client::make_context(OFFER_REASON, APP, client::working_folder(), random)) {
    proto::Call call = offer_call(*offer, std::move(*context));
    answer = exchange.call(exchange.context, call);
    client::wipe_string(std::get<proto::Call::OfferItem>(call.kind).key);
  } else {
    answer = std::unexpected(std::string(sign::draw_fault_text(context.error())));
  }
  AnswerWord const word = answer_word(answer);
  write_line(io.out, std::string(word.word) + ": " + offer->title);
  if (!word.success) write_line(io.err, answer ? answer->text : answer.error());
  return word.success ? 0 : 1;
}

int run_offer(std::span<std::string const> args, std::string_view client_id, Streams io,
              platform::RandomSource const& random) {
  std::string input = read_input(io.in, MAX_OFFER_INPUT);
  PipeExchange bound{std::string(client_id)};
  int const code = run_offer(args, input, pipe_exchange(bound), io, random);
  client::wipe_string(input);
  return code;
}

}  // namespace kelvane::hook
