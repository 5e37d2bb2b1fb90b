// Item offers: `kelvane-hook --offer api-key|gateway|vetora` asks the owner, through the desktop,
// to save a new item. The secret never stands on the command line: it comes on standard input
// as key=value lines. Every check runs before the desktop is contacted, so a bad offer never
// reaches it. One result line on standard output, reasons on standard error; exit 0 when the
// owner saved, updated or already had the item, else 1.
#pragma once
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/client/call.hpp"
#include "kelvane/hook/hook.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/vetora/transport.hpp"

namespace kelvane::hook {

inline constexpr std::size_t MAX_OFFER_INPUT = 65'536;
inline constexpr std::size_t MAX_OFFER_FIELDS = 8;
inline constexpr std::size_t MAX_FIELD_VALUE = 512;
inline constexpr std::string_view OFFER_REASON = "offer an item to save in Kelvane";
inline constexpr std::string_view WAITING =
    "Waiting for your answer in Kelvane (unlock it first if it is locked; it waits up to 15 minutes).";
inline constexpr std::string_view KIND_MESSAGE = "--offer takes vetora, gateway or api-key.";
// The four characters every key of the AXMIR gateway begins with.
inline constexpr std::string_view GATEWAY_KEY_PREFIX = "axg-";

struct ItemOffer {
  std::string title;
  std::string website;
  std::string key;  // the secret; wiped when the offer goes
  std::vector<proto::OfferField> fields;
  std::optional<std::string> use_for;
  bool allow_agents = false;

  ItemOffer() = default;
  ItemOffer(ItemOffer&&) = default;
  ItemOffer& operator=(ItemOffer&&) = default;
  ~ItemOffer();
};

// The options an offer reads: each the first occurrence, its value the next argument.
struct OfferOptions {
  std::optional<std::string> kind;
  std::optional<std::string> title;
  std::optional<std::string> website;
  bool allow_agents = false;
};
OfferOptions offer_options(std::span<std::string const> args);

[[nodiscard]] std::expected<ItemOffer, std::string> api_key_offer(transport::KeyValueMap const& map,
                                                                  OfferOptions const& options);
[[nodiscard]] std::expected<ItemOffer, std::string> gateway_offer(transport::KeyValueMap const& map,
                                                                  OfferOptions const& options);
[[nodiscard]] std::expected<ItemOffer, std::string> vetora_offer(transport::KeyValueMap const& map,
                                                                 OfferOptions const& options);

// The "Device keys" values of a trusted-keys text: the text itself when it fits one field, else
// "<device id> <key>" lines packed into values of at most 512 bytes.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> device_key_fields(std::string_view trusted_keys);

proto::Call offer_call(ItemOffer const& offer, proto::Context context);

struct AnswerWord {
  std::string_view word;
  bool success;
};
// "not saved" for a refusal or a message, "perhaps saved" for a connection that ended after the
// desktop took the offer (EXCHANGE_CLOSED), else "saved", "updated" or "existing" as data says.
AnswerWord answer_word(std::expected<client::Reply, std::string> const& answer);

// The whole offer: reads standard input (at most 64 KiB), checks, asks, prints; the exit code.
int run_offer(std::span<std::string const> args, std::string_view input, Exchange const& exchange, Streams io,
              platform::RandomSource const& random = platform::os_random());

// The same over the program's own standard input and the pipe exchange of the client id.
int run_offer(std::span<std::string const> args, std::string_view client_id, Streams io,
              platform::RandomSource const& random);

}  // namespace kelvane::hook
