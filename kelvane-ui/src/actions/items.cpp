// The item list and the item detail: focus, pages, selection, copying and revealing.
#include "kelvane/core/otp.hpp"
#include "kelvane/ui/hooks.hpp"
#include "areas.hpp"

namespace kelvane::ui::actions {

namespace {

void focus(Ui& ui, Action a) {
  if (static_cast<uint8_t>(a.field()) >= FIELD_ID_COUNT) return;
  FieldId previous = ui.focus_field;
  ui.focus_field = a.field();
  ui.focus_index = a.index();
  focus_note(ui, previous);
}

void open_page(Context& c, uint8_t page) {
  if (page >= PAGE_COUNT) return;
  c.ui.page = static_cast<Page>(page);
  c.ui.page_scroll = 0;
  c.ui.scroll_to_selected = true;
  if (c.ui.page == Page::Generator && c.ui.generated.empty()) c.ui.regenerate(c.random);
}

void show_item(Ui& ui, IdView id) {
  ui.page = Page::AllItems;
  ui.search.clear();
  ui.selected_present = true;
  std::copy(id.begin(), id.end(), ui.selected_id.begin());
  ui.reveal = false;
  ui.scroll_to_selected = true;
}

Effect copy_plain(Ui& ui, std::string_view value, std::string_view toast) {
  ui.clipboard_text.set(value);
  return ui.copied(toast, false);
}

Effect copy_password(Ui& ui, item::Item const& item) {
  if (item.password.empty()) return NO_EFFECT;
  ui.clipboard_text.set(item.password.as_str());
  ui.pending_audit = audit_note(AuditAction::Copy, secret_kind(item), item);
  return ui.copied(item.kind == item::ItemKind::ApiKey ? "Key copied." : "Password copied.", true);
}

Effect copy_code(Context& c, IdView id) {
  item::Item const* item = find_item(c.items, id);
  if (!item || !item->otp) return NO_EFFECT;
  int64_t now = static_cast<int64_t>(std::min<uint64_t>(c.ui.now_ms, INT64_MAX));
  auto code = otp::current_code(*item->otp, now);
  if (!code) return NO_EFFECT;
  otp::CodeText text = otp::format_code(*code, item->otp->digits);
  c.ui.clipboard_text.set(text.text.as_str());
  text.text.clear();
  c.ui.pending_audit = audit_note(AuditAction::Copy, AuditFieldKind::Code, *item);
  return c.ui.copied("Code copied.", true);
}

Effect copy_sign_in_name(Ui& ui, item::Item const& item) {
  ui.clipboard_text.set(item.domain.as_str());
  ui.clipboard_text.push_str("\\");
  ui.clipboard_text.push_str(item.username.as_str());
  return ui.copied("Sign-in name copied.", false);
}

item::ExtraField const* extra(item::Item const* item, uint8_t index) {
  if (!item || index >= std::min<uint64_t>(item->extra_count, item::MAX_EXTRA_FIELDS)) return nullptr;
  return &item->extra_fields[index];
}

Effect copy_field(Ui& ui, item::Item const* item, uint8_t index) {
  item::ExtraField const* field = extra(item, index);
  if (!field || field->value.empty()) return NO_EFFECT;
  ui.clipboard_text.set(field->value.as_str());
  if (field->concealed) ui.pending_audit = audit_note(AuditAction::Copy, AuditFieldKind::ExtraField, *item, field->field_id);
  return ui.copied("Copied.", field->concealed);
}

Effect toggle_reveal(Ui& ui, item::Item const* item) {
  ui.reveal = !ui.reveal;
  if (!item || !ui.reveal || item->password.empty()) return NO_EFFECT;
  ui.pending_audit = audit_note(AuditAction::Reveal, secret_kind(*item), *item);
  return effect(EffectCode::WriteRevealAudit);
}

Effect toggle_field_reveal(Ui& ui, item::Item const* item, uint8_t index) {
  uint16_t bit = static_cast<uint16_t>(1u << (index % 16));
  bool was_shown = (ui.reveal_extra & bit) != 0;
  ui.reveal_extra ^= bit;
  item::ExtraField const* field = extra(item, index);
  if (!field || !field->concealed || was_shown) return NO_EFFECT;
  ui.pending_audit = audit_note(AuditAction::Reveal, AuditFieldKind::ExtraField, *item, field->field_id);
  return effect(EffectCode::WriteRevealAudit);
}

}  // namespace

void select_item(Ui& ui, IdView id) {
  if (ui.selected_present && std::equal(id.begin(), id.end(), ui.selected_id.begin())) return;
  ui.reveal = false;
  ui.reveal_extra = 0;
  ui.detail_scroll = 0;
  ui.text_selected = false;
  ui.text_dragging = false;
  ui.text_run_count = 0;
  ui.sel_start = 0;
  ui.sel_end = 0;
  ui.selected_present = true;
  std::copy(id.begin(), id.end(), ui.selected_id.begin());
}

std::optional<Effect> items(Context& c, Action a) {
  Ui& ui = c.ui;
  item::Item const* sel = c.selected;
  switch (a.kind) {
    case ActionKind::Nothing: return NO_EFFECT;
    case ActionKind::Focus: focus(ui, a); return NO_EFFECT;
    case ActionKind::OpenPage: open_page(c, a.byte()); return NO_EFFECT;
    case ActionKind::SelectItem: select_item(ui, a.id()); return NO_EFFECT;
    case ActionKind::ShowItem: show_item(ui, a.id()); return NO_EFFECT;
    case ActionKind::CopyUsername:
      if (!sel || sel->username.empty()) return NO_EFFECT;
      return copy_plain(ui, sel->username.as_str(), "Username copied.");
    case ActionKind::CopyPassword: return sel ? copy_password(ui, *sel) : NO_EFFECT;
    case ActionKind::CopyWebsite: return sel ? copy_plain(ui, sel->website.as_str(), "Website copied.") : NO_EFFECT;
    case ActionKind::CopyCode: return copy_code(c, a.id());
    case ActionKind::ToggleReveal: return toggle_reveal(ui, sel);
    case ActionKind::CopyField: return copy_field(ui, sel, a.byte());
    case ActionKind::ToggleFieldReveal: return toggle_field_reveal(ui, sel, a.byte());
    case ActionKind::CopyDomain: return sel ? copy_plain(ui, sel->domain.as_str(), "Domain copied.") : NO_EFFECT;
    case ActionKind::CopySignInName: return sel ? copy_sign_in_name(ui, *sel) : NO_EFFECT;
    case ActionKind::AskDelete:
      if (sel) ui.mode = Mode::ConfirmDelete;
      return NO_EFFECT;
    case ActionKind::DeleteItem:
      if (sel) return effect(EffectCode::DeleteSelected);
      ui.mode = Mode::None;
      return NO_EFFECT;
    default: return std::nullopt;
  }
}

}  // namespace kelvane::ui::actions
