// Items: the in-memory Item with its extra fields and agent policy, the item record (TLV,
// padded to a size bucket, sealed under the item's own key), the agent policy's text form and
// the small operations the screens, the broker, sync and storage perform on items.
//
// The record survives versions: what this version cannot place (unknown top-level fields,
// field elements and website elements) is kept as raw bytes, up to 1024 bytes in each of
// three areas, and written back unchanged in its place.
//
// Index: kinds and roles · agent policy · extra fields · Item · record · sealing · edits ·
// hosts and dates · wiping
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/core/error.hpp"
#include "kelvane/core/id.hpp"
#include "kelvane/core/otp.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::item {

inline constexpr std::size_t MAX_EXTRA_FIELDS = 8;
inline constexpr std::size_t KEPT_AREA_SIZE = 1024;
inline constexpr std::size_t MAX_RECORD = 16384;           // the largest size bucket
inline constexpr std::size_t SEALED_OVERHEAD = 1 + 24 + 16;  // version byte, nonce, tag
inline constexpr std::size_t MAX_SEALED = MAX_RECORD + SEALED_OVERHEAD;  // 16425
inline constexpr std::size_t POLICY_TEXT_MAX = 400;
inline constexpr std::size_t OTP_VALUE_MAX = 512;
inline constexpr uint8_t SEALED_VERSION = 1;
inline constexpr std::array<std::size_t, 7> SIZE_BUCKETS = {256, 512, 1024, 2048, 4096, 8192, 16384};

// ---- kinds and roles ---------------------------------------------------------------------

// Any other value (3 included) read from a record is carried as it is.
enum class ItemKind : uint16_t { SignIn = 1, TwoStepCode = 2, PrivateNote = 4, ApiKey = 5 };

enum class FieldValueType : uint16_t { Text = 1, SecretText = 2, Date = 6, OtpParams = 7, MultiLineText = 8 };

// Written in every field element; 4 is never written.
enum class FieldRole : uint16_t {
  Extra = 0,  // also the key of an API-key item
  Username = 1,
  Password = 2,
  Code = 3,
  Expiry = 5,
  Domain = 6,
  AgentPolicy = 7,
};

// ---- agent policy ------------------------------------------------------------------------

// How the broker puts the secret into an HTTPS request.
enum class AgentAuth : uint8_t { Bearer = 0, Basic = 1, Header = 2 };

// The owner's rule for AI agents. The default (not allowed, bearer, no header, no hosts) is
// not written to the record.
struct AgentPolicy {
  bool allow = false;
  AgentAuth auth = AgentAuth::Bearer;
  FixedText<64> header;
  FixedText<256> hosts;  // comma-separated patterns; "*." allows subdomains

  friend bool operator==(AgentPolicy const&, AgentPolicy const&) = default;
};

bool is_default(AgentPolicy const& policy);

// "allow=1;auth=header;header=X-Api-Key;hosts=api.vendor.example", each text cut at a
// character boundary so the whole stays within 400 bytes.
FixedText<POLICY_TEXT_MAX> format_agent_policy(AgentPolicy const& policy);

// Damaged for a segment without "=", NoSpace for a header over 64 or hosts over 256 bytes.
[[nodiscard]] std::expected<AgentPolicy, CoreError> parse_agent_policy(std::string_view text);

// The pieces of a hosts text between commas, untrimmed and in order; an empty text is one
// empty piece. Views into the text, which must outlive the range.
struct HostPieces {
  std::string_view text;

  struct iterator {
    std::string_view rest;
    std::string_view piece;
    bool last = false;  // piece is the one after the final comma
    bool done = false;

    std::string_view operator*() const { return piece; }
    iterator& operator++();
    friend bool operator==(iterator const& a, std::default_sentinel_t) { return a.done; }
  };
  iterator begin() const;
  std::default_sentinel_t end() const { return {}; }
};

HostPieces policy_hosts(AgentPolicy const& policy);

// ---- extra fields ------------------------------------------------------------------------

struct ExtraField {
  Id field_id{};
  FixedText<64> label;
  FixedText<512> value;  // a date field holds its date as "MM/DD/YYYY"
  FieldValueType value_type = FieldValueType::Text;
  bool concealed = false;  // the screens hide the value
};

// ---- Item --------------------------------------------------------------------------------

// Raw TLV fields (each with its six-byte header) kept from a record this version could not
// place, written back unchanged.
struct KeptArea {
  std::array<uint8_t, KEPT_AREA_SIZE> bytes{};
  uint64_t length = 0;

  // An area built by hand may carry a length past the array; the view never reaches beyond it.
  std::span<uint8_t const> view() const {
    return {bytes.data(), static_cast<std::size_t>(std::min<uint64_t>(length, KEPT_AREA_SIZE))};
  }
  bool empty() const { return length == 0; }
};

// One thing the owner keeps. Fixed size, no heap; every secret-bearing part is wiped when the
// item goes away (see wipe_item). Ids, kind, times and flags are not secret.
struct Item {
  platform::SecretBuffer<32> item_key;  // never part of the record
  Id item_id{};
  Id vault_id{};
  Id username_field_id{};
  Id password_field_id{};
  Id code_field_id{};
  Id expires_field_id{};
  Id domain_field_id{};
  Id agents_field_id{};
  uint64_t revision = 0;  // given by the caller when opening; bound into the sealing
  FixedText<256> title;
  int64_t created = 0;
  int64_t updated = 0;
  FixedText<256> username;
  FixedText<1024> password;  // the password of a sign-in, or the key of an API-key item
  FixedText<512> website;
  uint8_t website_option = 0;  // carried unchanged
  FixedText<4096> note;
  FixedText<16> expires;  // "MM/DD/YYYY" after a read; empty = no expiry
  FixedText<256> domain;
  std::optional<kelvane::otp::OtpParams> otp;  // two-step parameters
  AgentPolicy agent_policy;
  std::array<ExtraField, MAX_EXTRA_FIELDS> extra_fields{};
  uint64_t extra_count = 0;
  ItemKind kind = ItemKind::SignIn;
  bool record_flag = false;  // carried unchanged
  KeptArea kept_fields;      // unknown top-level fields
  KeptArea kept_elements;    // unknown or surplus field elements
  KeptArea kept_websites;    // unknown or surplus website elements

  Item() = default;
  Item(Item const&) = default;
  Item& operator=(Item const&) = default;
  ~Item();

  Item clone() const { return *this; }
};

// ---- record ------------------------------------------------------------------------------

// Writes the record into buffer (callers give MAX_RECORD bytes) and pads it with zeros to its
// size bucket; returns the padded length. BadInput for an expiry or date field that does not
// parse or an agent policy whose header or hosts holds a ";", NoSpace past 16384 bytes or past the buffer, Damaged for kept fields out of order.
// On failure the buffer is wiped.
[[nodiscard]] std::expected<std::size_t, CoreError> encode_item(Item const& item, std::span<uint8_t> buffer);

// The smallest size bucket that holds an encoded record of this length; NoSpace past 16384.
[[nodiscard]] std::expected<std::size_t, CoreError> size_bucket(std::size_t encoded_length);

// Reads a padded record. The ids and the revision come from the caller; item_key stays zero.
[[nodiscard]] std::expected<Item, CoreError> decode_item(std::span<uint8_t const> bytes, Id const& item_id,
                                           Id const& vault_id, uint64_t revision);
// The same into a new (default-made) Item in its final place, so a list of items is filled
// without a copy of each. On an error the item is wiped and must be dropped.
[[nodiscard]] CoreStatus decode_item_into(Item& into, std::span<uint8_t const> bytes, Id const& item_id,
                                         Id const& vault_id, uint64_t revision);

// Append one field element to the open field list.
[[nodiscard]] CoreStatus write_field_element(tlv::TlvWriter& writer, Id const& field_id, FieldValueType value_type,
                              std::string_view label, std::span<uint8_t const> value, bool concealed,
                              FieldRole role);
[[nodiscard]] CoreStatus write_date_field(tlv::TlvWriter& writer, Id const& field_id, std::string_view label,
                           int64_t date, bool concealed, FieldRole role);

// ---- sealing -----------------------------------------------------------------------------

// The associated data of a sealed record: item label || vault id || item id || revision (u64
// little-endian) || kind (u16 little-endian), so a record opens only in its own place.
inline constexpr std::size_t ASSOCIATED_DATA_SIZE = 57;
std::array<uint8_t, ASSOCIATED_DATA_SIZE> associated_data(Id const& vault_id, Id const& item_id, uint64_t revision,
                                                          ItemKind kind);

// What the caller's work buffer holds when sealing or opening begins.
enum class Work : uint8_t {
  Any,   // anything: the whole buffer is wiped on every return
  Zero,  // only zeros (a buffer these calls alone use, as a vault write reuses one for every
         // record): only the bytes this call wrote are wiped, so the buffer is zero again
};

// Version byte 1, then the padded record sealed under item_key: 1 + 24 + bucket + 16 bytes.
// Callers give a 16384-byte work buffer, zero on every return, and MAX_SEALED bytes of output
// (NoSpace when out is too small); encoding errors and NoRandomness pass through.
[[nodiscard]] std::expected<std::size_t, CoreError> seal_item(Item const& item, platform::RandomSource const& random,
                                                std::span<uint8_t> work, std::span<uint8_t> out,
                                                Work work_holds = Work::Any);

// DoesNotOpen for an empty input, a version byte other than 1, a seal that does not open, or
// a record whose kind is not `kind`; else the opener's and the decoder's errors. The work
// buffer (16384 bytes) is zero on every return; the opened item carries item_key.
[[nodiscard]] std::expected<Item, CoreError> open_item(std::span<uint8_t const, 32> item_key, Id const& vault_id,
                                         Id const& item_id, uint64_t revision, ItemKind kind,
                                         std::span<uint8_t const> sealed, std::span<uint8_t> work);
// The same into a new (default-made) Item in its final place; on an error the item is wiped
// and must be dropped.
[[nodiscard]] CoreStatus open_item_into(Item& into, std::span<uint8_t const, 32> item_key, Id const& vault_id,
                                       Id const& item_id, uint64_t revision, ItemKind kind,
                                       std::span<uint8_t const> sealed, std::span<uint8_t> work,
                                       Work work_holds = Work::Any);

// ---- edits -------------------------------------------------------------------------------

// Draws the item id, the six field ids (user name, password, code, expiry, domain, agents)
// and the item key, in that order; NoRandomness when a draw fails.
[[nodiscard]] std::expected<Item, CoreError> new_item(platform::RandomSource const& random, Id const& vault_id,
                                        ItemKind kind, int64_t now);

// The index of the new field. NoSpace with 8 fields already, NoRandomness when the id cannot
// be drawn (count unchanged), BadInput for a value type an extra field cannot have (only
// text, secret text, date and multi-line text).
[[nodiscard]] std::expected<std::size_t, CoreError> add_extra_field(Item& item, platform::RandomSource const& random,
                                                      std::string_view label, FieldValueType value_type,
                                                      bool concealed);

// An index at or past the count does nothing; later fields move down one place.
void remove_extra_field(Item& item, std::size_t index);

// Two extra fields are equal when their value type, concealed flag, label and value are equal;
// the id is not compared (merges pair fields by id before asking).
bool extra_field_equal(ExtraField const& a, ExtraField const& b);

std::span<ExtraField const> extra_fields(Item const& item);
std::span<ExtraField> extra_fields(Item& item);

// ---- hosts and dates ---------------------------------------------------------------------

// The host of a URL or bare host, as a part of the input: no scheme, user information, port,
// path, query or fragment, and no leading "www.". Nothing is lower-cased. An IPv6 literal
// keeps its brackets.
std::string_view url_host(std::string_view text);
std::string_view website_host(Item const& item);

// None when no expiry is set, else the date the expiry text names (none when it names none).
std::optional<int64_t> expires_date(Item const& item);

// ---- wiping ------------------------------------------------------------------------------

// Wipes every secret-bearing part of an item in place: key, texts, two-step secret, issuer
// and account, policy texts, all eight extra-field slots and the three kept areas.
void wipe_item(Item& item);
void wipe_extra_fields(Item& item);

}  // namespace kelvane::item
