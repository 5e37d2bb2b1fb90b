// Read-only answers from the open vault and the broker's grants: which items an agent may use
// and how (a find call's data), which grants a client holds (a grants call's data), and which
// extra fields of an item carry given labels (offer matching).
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvane/broker/state.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/json/json.hpp"

namespace kelvane::broker {

// The find entries of the allowed sign-in and API-key items that match, in the vault's order:
// {"hosts", "item", "title", "use"}. The query arrives trimmed and lower-cased. An empty
// query matches every item; otherwise the item's lower-cased title, its hosts text as stored or
// its lower-cased website must hold the query. The index is made anew when the vault's edition differs
// from the one it was made from (or is unknown).
json::Array find_entries(FindIndex& index, OpenVault const& vault, std::string_view query);

// Empties the index, its texts wiped.
void forget_find_index(FindIndex& index);

// {"covers", "item", "until"} for each grant of the client in force now, in stored order.
json::Array grant_entries(std::span<Grant const> grants, std::string_view client_key, int64_t now);

// The field's label, trimmed and lower-cased, is one of the names.
bool label_in(item::ExtraField const& field, std::span<std::string const> names);

// (trimmed lower-case label, value as stored) of each extra field whose label is one of the
// names, in the item's order.
std::vector<std::pair<std::string, std::string>> fields_by_label(std::span<item::ExtraField const> fields,
                                                                 std::span<std::string const> names);

}  // namespace kelvane::broker
