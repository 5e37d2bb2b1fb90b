// The broker's whole state, `Broker`, owned by the desktop program and touched only on the
// UI thread; the records it keeps (paired clients, grants, the calls and offers waiting for
// the owner); the channels it was handed to the Vetora reporter; and the open vault as the
// broker reads it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kelvane/agent/redact.hpp"
#include "kelvane/agent/sign.hpp"
#include "kelvane/broker/request.hpp"
#include "kelvane/core/id.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::host {
class Vault;
}

namespace kelvane::broker {

// A paired AI client. Found by exact byte comparison of `key`, the hex public key its
// envelopes carry.
struct Client {
  std::string name;
  std::string machine;
  std::string key;
  int64_t paired = 0;  // Unix seconds when the owner accepted it
  bool operator==(Client const&) const = default;
};

// A standing permission for one client to use one item without asking. In force while
// `until` is absent or now < until.
struct Grant {
  std::string client;  // the client's key
  std::string item;    // the item's 26-character id text
  int64_t since = 0;
  std::optional<int64_t> until;
  bool operator==(Grant const&) const = default;
};

bool in_force(Grant const& grant, int64_t now);

// A grant as the agents view lists it; revoke_grant takes a row's index.
struct GrantRow {
  std::string client;
  std::string item;
  bool operator==(GrantRow const&) const = default;
};

// The call now on screen as an approval prompt.
struct ShownApproval {
  BrokerRequest request;
  std::string item_title;
  std::string agent;
  std::string action;
  std::string audit_action;  // the action with the item's secret values hidden, for the audit log
  Id item_id{};
  uint8_t scope = 0;  // the owner's grant choice; 0 until approved
};

struct PendingPairing {
  BrokerRequest request;
  std::string name;     // as the pair call sent them, not cut
  std::string machine;
};

struct PendingVerification {
  BrokerRequest request;
  std::string name;     // the asking client's paired name
  std::string purpose;  // trimmed, at most 150 characters
  int64_t asked_at = 0;
};

inline constexpr std::size_t MAX_OFFER_FIELDS = 8;

// One offered extra field; the value is wiped with the offer.
struct OfferedField {
  FixedText<64> label;   // trimmed
  FixedText<512> value;  // trimmed
  bool concealed = false;
};

// What only an item offer carries.
struct ItemOfferPart {
  FixedText<1024> key;
  std::array<OfferedField, MAX_OFFER_FIELDS> fields{};
  std::size_t field_count = 0;
  bool allow_agents = false;
  bool reporting = false;  // the item is to hold the Vetora reporting settings

  std::span<OfferedField const> offered_fields() const { return {fields.data(), field_count}; }
};

// One waiting sign-in offer or item offer.
struct PendingOffer {
  BrokerRequest request;
  std::string site;      // the sign-in's site or the item's website
  std::string host;      // the host of site, lower case
  std::string username;  // empty for an item offer
  // A password of up to 1000 characters: up to 4000 bytes.
  FixedText<4000> password;
  std::string title;
  std::optional<ItemOfferPart> item;
  int64_t received = 0;
  int64_t limit = 0;  // seconds: 180 for a sign-in offer, 900 for an item offer
  std::optional<Id> matched;
  std::optional<Id> saved;
};

// The sending end of the Vetora reporter's event channel, which the desktop program hands
// over once the reporter exists. A copy is a clone of the same channel; send may be called
// from any thread, never blocks, and answers false when the reporter has stopped.
struct ReporterSender {
  bool (*send)(void* context, json::Value const& audit_entry);
  void* context;
};

// Writes the Vetora settings (the reporting item's id text, reporting on) to the data folder;
// the desktop program's, since the settings file belongs to the reporter. Failures are its own.
struct VetoraSettingsWriter {
  void (*save)(void* context, std::filesystem::path const& data_folder, std::string_view item_id);
  void* context;
};

// What find searches in each item agents may use, made once per vault edition so that calls
// over an unchanged vault neither check nor lower-case every text again: the item's place, its
// lower-cased title and website and its hosts text as stored. Not secrets, like the item names
// below; dropped at lock.
struct FindText {
  std::size_t index = 0;
  std::string title;
  std::string hosts;
  std::string website;
};
struct FindIndex {
  uint64_t edition = 0;  // of the vault it was made from; 0: none made
  std::vector<FindText> items;
};

// The open vault's secret values as a report's redaction looks for them, made once per vault
// edition so that reports over an unchanged vault neither gather nor encode every value again
// (see hook_queue.hpp). Secrets: the index wipes what it holds whenever it is replaced, and at
// lock and on destruction; made anew at the first report after any change of the items.
struct ReportSecrets {
  uint64_t edition = 0;  // of the vault it was made from; 0: none made
  redact::SecretIndex values;
};

// The hook reports logged so far, by client key (lower case) and nonce, each with the time
// until which another copy of it may still come (see hook_queue.hpp).
struct LoggedReports {
  std::unordered_map<std::string, int64_t> until;
  std::optional<int64_t> pruned_at;
};

// A report taken over the socket that waits to be logged after the queue's earlier lines, whose
// drain could not have the queue's lock in time (see hook_queue.hpp).
struct WaitingReport {
  std::string client_key;
  std::string client_name;
  proto::Call::Report report;
};

// The hook queue as the last drain left it: whether it left something for a later drain (another
// program held a lock, or the queue waits behind a left-over drain), and the reports taken over
// the socket that wait behind a held queue, in the order they came.
struct HeldHookQueue {
  bool left = false;
  std::deque<WaitingReport> waiting;
};

struct Broker {
  std::optional<ShownApproval> shown;
  std::optional<PendingPairing> pairing;
  std::optional<PendingVerification> verification;
  std::optional<PendingOffer> offer;
  std::optional<ReporterSender> reporter;
  std::filesystem::path data_dir;
  std::vector<Client> clients;
  std::vector<Grant> grants;
  std::vector<GrantRow> grant_rows;  // at most 16
  std::deque<BrokerRequest> approvals;
  std::deque<PendingOffer> offers;   // at most 8
  std::optional<std::string> network;
  std::optional<std::string> vetora_item;
  std::map<std::string, std::string> item_names;
  std::map<std::string, std::string> places;
  // None only when no key could be made for want of randomness: pairing and verification are
  // then refused.
  std::optional<sign::SigningKey> identity_key;
  std::optional<VetoraSettingsWriter> vetora_settings;
  FindIndex find_index;
  ReportSecrets report_secrets;
  LoggedReports logged_reports;
  HeldHookQueue held_hook_queue;
};

inline constexpr std::size_t MAX_GRANT_ROWS = 16;
inline constexpr std::size_t MAX_CLIENT_ROWS = 8;
inline constexpr std::size_t MAX_WAITING_OFFERS = 8;

// The open vault as the broker reads it: its items in display order, its id and its edition
// (which changes with every change of the items; 0 when unknown). The desktop program makes one
// for each call from its open Vault; it never outlives the call.
struct OpenVault {
  std::span<item::Item const> items;
  Id vault_id{};
  uint64_t edition = 0;
};

OpenVault open_vault(host::Vault const& vault);

// The client whose key equals the text byte for byte, or null.
Client const* client_by_key(Broker const& broker, std::string_view key);

}  // namespace kelvane::broker
