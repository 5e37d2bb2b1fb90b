#include <gtest/gtest.h>

#include <string>

#include "kelvane/records/audit_field.hpp"

namespace kelvane::support {
namespace {

using ui::AuditFieldKind;

TEST(AuditFieldName, EveryKind) {
  std::array<uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0x10 * i + 1);

  struct Case {
    uint8_t kind;
    std::string expected;
  } const cases[] = {
      {0, "password"},
      {1, "key"},
      {2, "code"},
      {3, "note"},
      {4, "field:048j2ca1a5gq30chm6rw3mf1y4"},
      {5, "password"},    // an unknown kind names the password
      {255, "password"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(int(c.kind));
    ui::AuditNote note;
    note.field_kind = static_cast<AuditFieldKind>(c.kind);
    note.field_id = id;
    note.item_id.fill(0xFF);  // only the field id may reach the name
    EXPECT_EQ(std::string(ui::audit_field_name(note).as_str()), c.expected);
  }
}

TEST(AuditFieldName, ExtraFieldFillsTheWholeText) {
  ui::AuditNote note;
  note.field_kind = AuditFieldKind::ExtraField;
  note.field_id.fill(0xFF);
  auto name = ui::audit_field_name(note);
  EXPECT_EQ(name.size(), 32u);
  EXPECT_EQ(std::string(name.as_str()), "field:zzzzzzzzzzzzzzzzzzzzzzzzzw");
}

}  // namespace
}  // namespace kelvane::support
