// Clients and grants as the owner manages them: making, testing and revoking grants, removing
// a paired client, stopping all agent access, naming the current network, and filling the
// agents view of the interface (paired clients, grants with readable names, the network).
// Every change is saved at once; save failures are silent. Also the last step of every runner
// job, which writes its audit line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/broker/env.hpp"
#include "kelvane/broker/state.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::broker {

inline constexpr std::string_view REMOVED_CLIENT = "A removed client";
inline constexpr std::string_view UNNAMED_ITEM = "an item (unlock to see its name)";


// Replaces the client's grant for the item with a new one from now, remembers the item's
// title and saves. Any choice but 1 to 4 changes nothing.
void add_grant(Broker& broker, std::string_view client_key, item::Item const& item, uint8_t choice, Env const& env);

// Whether a grant of exactly this client and item is in force now.
bool has_grant(std::span<Grant const> grants, std::string_view client_key, std::string_view item_id, int64_t now);

// The owner's actions from the agents view; an index outside the list changes nothing. Each
// ends by refreshing the view.
void remove_client(Broker& broker, std::size_t index, ui::Ui& ui, Env const& env);
void revoke_grant(Broker& broker, std::size_t index, ui::Ui& ui, Env const& env);
void stop_all(Broker& broker, ui::Ui& ui, Env const& env);
// Names the current network (an empty or white-space name un-names it); with no network
// nothing is saved.
void set_place(Broker& broker, std::string_view name, ui::Ui& ui, Env const& env);

// Drops the grants that are over (saving when any was), then writes the first 16 grants, the
// first 8 clients and the current network into the interface.
void refresh_agents_view(Broker& broker, ui::Ui& ui, Env const& env);

// After an unlock: the titles of the granted items, for the view.
void remember_item_names(Broker& broker, OpenVault const& vault, ui::Ui& ui, Env const& env);

// Stamps "time", appends the entry to the agent audit log, and passes it to the reporter when
// one is given. Runs on a runner thread; failures are ignored.
void audit_run_result(std::filesystem::path const& data_dir, json::Object entry,
                      std::optional<ReporterSender> reporter, platform::Clock const& clock);

}  // namespace kelvane::broker
