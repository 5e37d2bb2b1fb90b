// The item audit log: ITEM-AUDIT.LOG in the vault folder, one JSON line for every reveal and
// every copy of a secret field, appended and never rewritten. A line holds ids, digits and fixed
// words only, never a secret or a title:
//   {"v":1,"time":T,"actor":"<account id>","device":"<device id>","action":"copy"|"reveal",
//    "item":"<item id>","vault":"<vault id>","field":"password"|"key"|"code"|"note"|"field:<id>"}
// (one line, no white space), each id as its 26-character text.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/records/audit_field.hpp"

namespace kelvane::host {

inline constexpr char const* ITEM_AUDIT_FILE = "ITEM-AUDIT.LOG";

// Long enough for the longest line: a 20-digit time, four ids and an extra field's name.
inline constexpr std::size_t ITEM_AUDIT_LINE_MAX = 256;
using ItemAuditLine = FixedText<ITEM_AUDIT_LINE_MAX>;

// The line without its line feed. A time before 1970 is written as 0.
ItemAuditLine item_audit_line(ui::AuditNote const& event, std::span<uint8_t const, 16> account_id,
                              std::span<uint8_t const, 16> device_id, int64_t unix_seconds);

// Appends the line and its line feed to ITEM-AUDIT.LOG (created 0600) in one write, so that a
// line is never left without its line feed and lines of two writers never interleave.
[[nodiscard]] std::expected<void, platform::FileError> append_item_audit(std::filesystem::path const& vault_folder,
                                                           ItemAuditLine const& line);

}  // namespace kelvane::host
