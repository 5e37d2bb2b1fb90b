#include "kelvane/broker/items.hpp"

#include "kelvane/agent/run.hpp"
#include "kelvane/core/b32.hpp"
#include "text_rules.hpp"

namespace kelvane::broker {

std::string item_id_text(item::Item const& item) {
  auto text = b32::encode_id(item.item_id);
  return std::string(b32::id_view(text));
}

item::Item const* item_by_ref(OpenVault const& vault, std::string_view reference) {
  std::string const wanted = rules::ascii_lower(rules::trim(reference));
  if (wanted.size() != b32::ID_TEXT) return nullptr;
  for (item::Item const& item : vault.items) {
    auto text = b32::encode_id(item.item_id);
    if (b32::id_view(text) == wanted) return &item;
  }
  return nullptr;
}

item::Item const* item_by_id(OpenVault const& vault, IdView id) {
  for (item::Item const& item : vault.items)
    if (std::equal(id.begin(), id.end(), item.item_id.begin())) return &item;
  return nullptr;
}

bool host_allowed(std::string_view patterns, std::string_view host) {
  while (true) {
    std::size_t comma = patterns.find(',');
    std::string const piece = rules::ascii_lower(rules::trim(patterns.substr(0, comma)));
    if (!piece.empty()) {
      if (piece.starts_with("*.")) {
        std::string_view const ending = std::string_view(piece).substr(1);  // ".S"
        if (host.size() > ending.size() && host.ends_with(ending)) return true;
      } else if (piece == host) {
        return true;
      }
    }
    if (comma == std::string_view::npos) return false;
    patterns.remove_prefix(comma + 1);
  }
}

std::expected<void, std::string> check_agent_use(bool allow, std::span<std::string const> argv) {
  if (auto checked = run::check_argv(argv); !checked) return checked;
  if (!allow) return std::unexpected(std::string(NOT_ALLOWED));
  return {};
}

}  // namespace kelvane::broker
