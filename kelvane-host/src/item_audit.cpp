#include "kelvane/host/item_audit.hpp"

#include <charconv>
#include <cstring>

#include "kelvane/core/b32.hpp"

namespace kelvane::host {

ItemAuditLine item_audit_line(ui::AuditNote const& event, std::span<uint8_t const, 16> account_id,
                              std::span<uint8_t const, 16> device_id, int64_t unix_seconds) {
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, unix_seconds < 0 ? int64_t{0} : unix_seconds);
  auto id_text = [](std::span<uint8_t const, 16> id) { return b32::encode_id(id); };

  ItemAuditLine line;
  auto put_string = [&line](std::string_view key, std::string_view value) {
    line.push_str(",\"");
    line.push_str(key);
    line.push_str("\":\"");
    line.push_str(value);
    line.push_str("\"");
  };
  line.push_str("{\"v\":1,\"time\":");
  line.push_str(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  put_string("actor", b32::id_view(id_text(account_id)));
  put_string("device", b32::id_view(id_text(device_id)));
  put_string("action", event.action == ui::AuditAction::Reveal ? "reveal" : "copy");
  put_string("item", b32::id_view(id_text(event.item_id)));
  put_string("vault", b32::id_view(id_text(event.vault_id)));
  put_string("field", ui::audit_field_name(event).as_str());
  line.push_str("}");
  return line;
}

std::expected<void, platform::FileError> append_item_audit(std::filesystem::path const& vault_folder,
                                                           ItemAuditLine const& line) {
  uint8_t bytes[ITEM_AUDIT_LINE_MAX + 1];
  std::size_t size = line.size();
  std::memcpy(bytes, line.raw().data(), size);
  bytes[size++] = '\n';
  return platform::append_file(vault_folder / ITEM_AUDIT_FILE, std::span<uint8_t const>(bytes, size));
}

}  // namespace kelvane::host
