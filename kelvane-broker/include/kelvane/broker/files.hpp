// The broker's files in the data folder: the paired clients (AGENTS.JSON), the grants
// (AGENT-GRANTS.JSON) and the owner's names for networks (PLACES.JSON), each pretty JSON with a
// two-space indent written through "<stem>.TMP" and a rename; loading all of them into a new
// Broker; and the broker's own lines of the agent audit log.
//
// A file that is missing, unreadable or not of its shape loads as empty; nothing is ever
// reported about it, and the next save of that list replaces it. Saves fail silently too:
// the lists in memory keep the change for this run.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::broker {

inline constexpr std::string_view CLIENTS_FILE = "AGENTS.JSON";
inline constexpr std::string_view GRANTS_FILE = "AGENT-GRANTS.JSON";
inline constexpr std::string_view PLACES_FILE = "PLACES.JSON";

// Reads the three files, keeps the grants in force now whose client is paired, reads the
// network and the identity key; everything else starts empty.
Broker load(std::filesystem::path const& data_dir, Env const& env);

// The files' texts: keys in their fixed order, no line feed after the last bracket, "[]" and
// "{}" when empty.
std::string clients_json(std::span<Client const> clients);
std::string grants_json(std::span<Grant const> grants);
std::string places_json(std::map<std::string, std::string> const& places);

// None when the text is not a list of such records: not JSON, not an array of objects, a
// required key missing or given twice, a value of the wrong type. Unknown keys are skipped.
// A grant without "until", or with null, lasts until revoked.
std::optional<std::vector<Client>> parse_clients(std::string_view text);
std::optional<std::vector<Grant>> parse_grants(std::string_view text);
// An object of texts; of a key given twice the later counts.
std::optional<std::map<std::string, std::string>> parse_places(std::string_view text);

void save_clients(std::filesystem::path const& path, std::span<Client const> clients);
void save_grants(Broker const& broker);
void save_places(Broker const& broker);

// Sets "time" to now (replacing one already there) and appends the entry as one line of the
// agent audit log, keys sorted. No failure is reported. Runs on any thread.
void audit(std::filesystem::path const& data_dir, json::Object entry, platform::Clock const& clock);

// {"event": event} to build an audit entry from.
json::Object event_entry(std::string_view event);

}  // namespace kelvane::broker
