// How the broker finds the item an agent names and judges what the item's agent policy allows:
// the item reference (the id as 26 small Crockford base32 characters), the host patterns of an
// https request and the checks on a command's arguments.
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kelvane/broker/state.hpp"
#include "kelvane/core/item.hpp"

namespace kelvane::broker {

inline constexpr std::string_view NOT_ALLOWED = "The owner has not allowed AI agents to use this item.";

// The item's id as its 26-character text, in small letters: what agents give back, a grant's
// item, the key of item_names.
std::string item_id_text(item::Item const& item);

// The first item, in the vault's order, whose id text equals the reference with white space
// trimmed and A-Z made small. Only whole references match.
item::Item const* item_by_ref(OpenVault const& vault, std::string_view reference);
item::Item const* item_by_id(OpenVault const& vault, IdView id);

// Whether a host (lower case, as the URL check gives it) is one of the item's comma-separated
// patterns: a piece, trimmed and with A-Z made small, equals the host, or is "*." and a name
// S that the host ends in after a dot and at least one character more. Empty patterns allow
// nothing.
bool host_allowed(std::string_view patterns, std::string_view host);

// The argument list's own checks first, then the item's allow flag.
[[nodiscard]] std::expected<void, std::string> check_agent_use(bool allow, std::span<std::string const> argv);

}  // namespace kelvane::broker
