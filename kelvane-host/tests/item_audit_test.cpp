#include "kelvane/host/item_audit.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "kelvane/platform/files.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

using ui::AuditAction;
using ui::AuditFieldKind;

std::array<uint8_t, 16> id_of(uint8_t fill) {
  std::array<uint8_t, 16> id;
  id.fill(fill);
  return id;
}

// Ids whose texts are easy to tell apart in the expected lines.
auto const ACCOUNT = id_of(0x00);  // 00000000000000000000000000
auto const DEVICE = id_of(0xFF);   // zzzzzzzzzzzzzzzzzzzzzzzzzw
auto const ITEM = id_of(0x11);     // 248h248h248h248h248h248h24
auto const VAULT = id_of(0x22);    // 48h248h248h248h248h248h248
auto const FIELD = id_of(0x33);    // 6csk6csk6csk6csk6csk6csk6c

ui::AuditNote note(AuditAction action, AuditFieldKind kind) {
  ui::AuditNote event;
  event.action = action;
  event.field_kind = kind;
  event.field_id = FIELD;
  event.item_id = ITEM;
  event.vault_id = VAULT;
  return event;
}

TEST(ItemAudit, LineIsTheTemplateByteForByte) {
  struct Case {
    AuditAction action;
    AuditFieldKind kind;
    int64_t time;
    std::string_view line;
  } const cases[] = {
      {AuditAction::Copy, AuditFieldKind::Password, 1700000000,
       R"({"v":1,"time":1700000000,"actor":"00000000000000000000000000","device":"zzzzzzzzzzzzzzzzzzzzzzzzzw",)"
       R"("action":"copy","item":"248h248h248h248h248h248h24","vault":"48h248h248h248h248h248h248","field":"password"})"},
      {AuditAction::Reveal, AuditFieldKind::Key, 1,
       R"({"v":1,"time":1,"actor":"00000000000000000000000000","device":"zzzzzzzzzzzzzzzzzzzzzzzzzw",)"
       R"("action":"reveal","item":"248h248h248h248h248h248h24","vault":"48h248h248h248h248h248h248","field":"key"})"},
      {AuditAction::Copy, AuditFieldKind::Code, 0,
       R"({"v":1,"time":0,"actor":"00000000000000000000000000","device":"zzzzzzzzzzzzzzzzzzzzzzzzzw",)"
       R"("action":"copy","item":"248h248h248h248h248h248h24","vault":"48h248h248h248h248h248h248","field":"code"})"},
      // A clock before 1970 is written as 0.
      {AuditAction::Reveal, AuditFieldKind::Note, -5,
       R"({"v":1,"time":0,"actor":"00000000000000000000000000","device":"zzzzzzzzzzzzzzzzzzzzzzzzzw",)"
       R"("action":"reveal","item":"248h248h248h248h248h248h24","vault":"48h248h248h248h248h248h248","field":"note"})"},
      // The longest line there is: the largest time and an extra field.
      {AuditAction::Reveal, AuditFieldKind::ExtraField, INT64_MAX,
       R"({"v":1,"time":9223372036854775807,"actor":"00000000000000000000000000","device":"zzzzzzzzzzzzzzzzzzzzzzzzzw",)"
       R"("action":"reveal","item":"248h248h248h248h248h248h24","vault":"48h248h248h248h248h248h248",)"
       R"("field":"field:6csk6csk6csk6csk6csk6csk6c"})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = host::item_audit_line(note(c.action, c.kind), ACCOUNT, DEVICE, c.time);
    EXPECT_EQ(line.as_str(), c.line);
  }
}

TEST(ItemAudit, AppendsWholeLines) {
  TempDir dir;
  auto copy = host::item_audit_line(note(AuditAction::Copy, AuditFieldKind::Password), ACCOUNT, DEVICE, 10);
  auto reveal = host::item_audit_line(note(AuditAction::Reveal, AuditFieldKind::ExtraField), ACCOUNT, DEVICE, 11);
  ASSERT_TRUE(host::append_item_audit(dir.path, copy).has_value());
  ASSERT_TRUE(host::append_item_audit(dir.path, reveal).has_value());

  auto path = dir / host::ITEM_AUDIT_FILE;
  auto bytes = platform::read_file(path);
  ASSERT_TRUE(bytes.has_value());
  std::string expected = std::string(copy.as_str()) + "\n" + std::string(reveal.as_str()) + "\n";
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(ItemAudit, AppendReportsTheSystemError) {
  TempDir dir;
  auto line = host::item_audit_line(note(AuditAction::Copy, AuditFieldKind::Code), ACCOUNT, DEVICE, 10);
  auto appended = host::append_item_audit(dir / "no such vault", line);
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().code, ENOENT);
}

TEST(ItemAudit, ALinkAtTheLogIsNotAppendedThrough) {
  TempDir dir;
  auto victim = dir / "victim";
  ASSERT_TRUE(platform::append_file(victim, std::span<uint8_t const>(reinterpret_cast<uint8_t const*>("own"), 3))
                  .has_value());
  std::filesystem::create_symlink(victim, dir / host::ITEM_AUDIT_FILE);
  auto line = host::item_audit_line(note(AuditAction::Copy, AuditFieldKind::Code), ACCOUNT, DEVICE, 10);
  auto appended = host::append_item_audit(dir.path, line);
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error().code, ELOOP);
  auto bytes = platform::read_file(victim);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "own");
}

}  // namespace
}  // namespace kelvane::support
