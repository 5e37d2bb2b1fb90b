// Every editable field by its FieldId: which FixedText it edits, and whether it takes several
// lines or a date.
#include <algorithm>

#include "kelvane/ui/ui.hpp"

namespace kelvane::ui {

namespace {

// Calls visit with the field's text and answers true; false (and no call) for None, an editor
// field without an editor item and an extra field at or beyond the item's count. UiRecord is Ui
// or Ui const, so one table serves reading and editing.
template <class UiRecord, class Visit>
bool with_field(UiRecord& ui, FieldId id, uint8_t index, Visit&& visit) {
  switch (id) {
    case FieldId::Email: visit(ui.email); return true;
    case FieldId::Password: visit(ui.password); return true;
    case FieldId::PasswordConfirm: visit(ui.password_confirm); return true;
    case FieldId::SecretKeyInput: visit(ui.secret_key_input); return true;
    case FieldId::Search: visit(ui.search); return true;
    case FieldId::SetupText: visit(ui.setup_text); return true;
    case FieldId::NetworkName: visit(ui.network_name_input); return true;
    case FieldId::Concern: visit(ui.concern_text); return true;
    case FieldId::Link: visit(ui.link_text); return true;
    default: break;
  }
  if (!ui.editor_item) return false;
  auto& item = *ui.editor_item;
  switch (id) {
    case FieldId::Title: visit(item.title); return true;
    case FieldId::Username: visit(item.username); return true;
    case FieldId::ItemPassword: visit(item.password); return true;
    case FieldId::Website: visit(item.website); return true;
    case FieldId::Note: visit(item.note); return true;
    case FieldId::Expiry: visit(item.expires); return true;
    case FieldId::Domain: visit(item.domain); return true;
    case FieldId::AgentHosts: visit(item.agent_policy.hosts); return true;
    case FieldId::AgentHeader: visit(item.agent_policy.header); return true;
    case FieldId::ExtraName:
    case FieldId::ExtraValue: {
      if (index >= std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS)) return false;
      auto& field = item.extra_fields[index];
      if (id == FieldId::ExtraName)
        visit(field.label);
      else
        visit(field.value);
      return true;
    }
    default: return false;
  }
}

item::ExtraField const* extra_field(Ui const& ui, uint8_t index) {
  if (!ui.editor_item || index >= std::min<uint64_t>(ui.editor_item->extra_count, item::MAX_EXTRA_FIELDS))
    return nullptr;
  return &ui.editor_item->extra_fields[index];
}

}  // namespace

std::string_view Ui::field_text(FieldId id, uint8_t index) const {
  std::string_view text;
  with_field(*this, id, index, [&](auto const& field) { text = field.as_str(); });
  return text;
}

std::optional<text::EditableText> Ui::field_edit(FieldId id, uint8_t index) {
  std::optional<text::EditableText> edit;
  with_field(*this, id, index, [&](auto& field) { edit = field.editable(); });
  return edit;
}

void Ui::set_field_text(FieldId id, uint8_t index, std::string_view text) {
  auto edit = field_edit(id, index);
  if (!edit) return;
  edit->clear(edit->text);
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = text::decode_utf8(text, at);
    if (!decoded || !edit->push_char(edit->text, decoded->first)) return;
    at += decoded->second;
  }
}

bool Ui::is_multiline_field(FieldId id, uint8_t index) const {
  if (id == FieldId::Note) return true;
  auto const* field = id == FieldId::ExtraValue ? extra_field(*this, index) : nullptr;
  return field && field->value_type == item::FieldValueType::MultiLineText;
}

bool Ui::is_date_field(FieldId id, uint8_t index) const {
  if (id == FieldId::Expiry) return editor_item.has_value();
  auto const* field = id == FieldId::ExtraValue ? extra_field(*this, index) : nullptr;
  return field && field->value_type == item::FieldValueType::Date;
}

}  // namespace kelvane::ui
