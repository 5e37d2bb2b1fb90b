// What the interface reports when the owner copies or reveals a secret field, and the field's
// name as the item audit log writes it.
#pragma once
#include <array>
#include <cstdint>

#include "kelvane/core/id.hpp"
#include "kelvane/core/text.hpp"

namespace kelvane::ui {

enum class AuditAction : uint8_t { Copy = 0, Reveal = 1 };

enum class AuditFieldKind : uint8_t { Password = 0, Key = 1, Code = 2, Note = 3, ExtraField = 4 };

struct AuditNote {
  AuditAction action = AuditAction::Copy;
  AuditFieldKind field_kind = AuditFieldKind::Password;
  Id field_id{};  // only for an extra field
  Id item_id{};
  Id vault_id{};
};

// "password", "key", "code", "note", or "field:" and the extra field's 26-character id text.
// A kind byte outside the list (from a newer or damaged record) names the password.
FixedText<40> audit_field_name(AuditNote const& note);

}  // namespace kelvane::ui
