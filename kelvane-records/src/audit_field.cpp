#include "kelvane/records/audit_field.hpp"

#include "kelvane/core/b32.hpp"

namespace kelvane::ui {

FixedText<40> audit_field_name(AuditNote const& note) {
  FixedText<40> name;
  switch (note.field_kind) {
    case AuditFieldKind::Key: name.set("key"); break;
    case AuditFieldKind::Code: name.set("code"); break;
    case AuditFieldKind::Note: name.set("note"); break;
    case AuditFieldKind::ExtraField: {
      auto id = b32::encode_id(note.field_id);
      name.set("field:");
      name.push_str(b32::id_view(id));
      break;
    }
    default: name.set("password"); break;
  }
  return name;
}

}  // namespace kelvane::ui
