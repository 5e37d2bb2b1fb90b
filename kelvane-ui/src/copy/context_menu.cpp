// The context menu: what a right click acts on, and the entries each target offers.
#include "../actions/areas.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/input.hpp"
#include "kelvane/ui/select.hpp"

namespace kelvane::copy {

namespace {

using ui::ActionKind;
using ui::FieldId;

item::Item const* selected_item(Ui const& ui, host::ItemSource const& items) {
  return ui.selected_present ? ui::find_item(items, ui.selected_id) : nullptr;
}

bool is_api_key(item::Item const* item) { return item && item->kind == item::ItemKind::ApiKey; }

std::string_view single_value_label(ActionKind kind, item::Item const* selected) {
  switch (kind) {
    case ActionKind::CopyUsername: return "Copy username";
    case ActionKind::CopyPassword: return is_api_key(selected) ? "Copy key" : "Copy password";
    case ActionKind::CopyWebsite: return "Copy website";
    case ActionKind::CopyCode: return "Copy code";
    case ActionKind::CopyDomain: return "Copy domain";
    case ActionKind::CopySignInName: return "Copy sign-in name";
    case ActionKind::CopyTitle: return "Copy title";
    case ActionKind::CopyDate: return "Copy date";
    default: return "Copy field";
  }
}

void add_note_text_entries(Ui const& ui, ContextMenu& menu) {
  if (ui.sel_start != ui.sel_end && ui.text_selected) menu.add("Copy", Action::of(ActionKind::CopySelection));
  menu.add("Copy note", Action::of(ActionKind::CopyNote));
  menu.add("Select all", Action::of(ActionKind::SelectNote));
}

bool field_selection_for_menu(Ui const& ui, FieldId field, uint8_t index) {
  if (field == FieldId::None || field == FieldId::Password || field == FieldId::PasswordConfirm ||
      field == FieldId::SecretKeyInput)
    return false;
  if (field == FieldId::Note && edit::note_box_active(ui))
    return !select::selected_text(ui.editor_item->note.as_str(), ui.note_sel_anchor, ui.note_caret).empty();
  return ui.select_all_field == field && (!ui::is_extra_field(field) || ui.select_all_index == index) &&
         !ui.field_text(field, index).empty();
}

void add_field_entries(Ui const& ui, Action target, ContextMenu& menu) {
  FieldId const field = target.field();
  uint8_t const index = target.index();
  if (field_selection_for_menu(ui, field, index)) {
    menu.add("Cut", Action::of(ActionKind::Cut));
    menu.add("Copy", Action::of(ActionKind::Copy));
  }
  menu.add("Paste", Action::of(ActionKind::Paste));
  if (!ui.field_text(field, index).empty()) menu.add("Select all", Action::of(ActionKind::SelectAll));
}

void add_item_entries(item::Item const* item, ContextMenu& menu) {
  if (!item) return;
  if (!item->username.empty()) menu.add("Copy username", Action::of(ActionKind::CopyUsername));
  if (!item->password.empty()) menu.add(is_api_key(item) ? "Copy key" : "Copy password", Action::of(ActionKind::CopyPassword));
  if (item->otp) menu.add("Copy code", Action::with_id(ActionKind::CopyCode, item->item_id));
  if (!item->note.empty()) menu.add("Copy note", Action::of(ActionKind::CopyNote));
}

// The last recorded target under the point that answers a context click.
std::optional<Action> target_at(Ui const& ui, int32_t x, int32_t y) {
  std::size_t const count = std::min<uint64_t>(ui.menu_target_count, ui::MAX_MENU_TARGETS);
  for (std::size_t i = count; i > 0; --i) {
    ui::MenuTarget const& target = ui.menu_targets[i - 1];
    if (target.action.kind != ActionKind::NoMenu && ui::contains(target.rect, x, y)) return target.action;
  }
  return std::nullopt;
}

void act_on_target(Ui& ui, Action target) {
  auto const kind = static_cast<uint8_t>(target.kind);
  switch (target.kind) {
    case ActionKind::MenuTextField: {
      bool const focused = ui.focus_field == target.field() &&
                           (!ui::is_extra_field(target.field()) || ui.focus_index == target.index());
      if (focused) return;
      FieldId const previous = ui.focus_field;
      ui.focus_field = target.field();
      ui.focus_index = target.index();
      ui.select_all_field = FieldId::None;
      edit::focus_note(ui, previous);
      return;
    }
    case ActionKind::MenuItemDetail: ui::actions::select_item(ui, target.id()); return;
    default:
      if (kind >= static_cast<uint8_t>(ActionKind::NoAction)) ui.focus_field = FieldId::None;
      return;
  }
}

}  // namespace

ContextMenu context_menu(Ui const& ui, host::ItemSource const& items, Action target) {
  ContextMenu menu;
  auto const kind = static_cast<uint8_t>(target.kind);
  if (kind < static_cast<uint8_t>(ActionKind::NoAction)) {
    menu.add(single_value_label(target.kind, selected_item(ui, items)), target);
    return menu;
  }
  switch (target.kind) {
    case ActionKind::NoAction: add_note_text_entries(ui, menu); break;
    case ActionKind::MenuCodeBlock:
      menu.add("Copy code block", Action::with_byte(ActionKind::CopyCodeBlock, target.byte()));
      add_note_text_entries(ui, menu);
      break;
    case ActionKind::MenuTextField: add_field_entries(ui, target, menu); break;
    case ActionKind::MenuItemDetail: add_item_entries(selected_item(ui, items), menu); break;
    default: break;
  }
  return menu;
}

Effect open_context_menu(Ui& ui, host::ItemSource const& items, int32_t x, int32_t y) {
  ui.menu_action = Action::of(ActionKind::NoMenu);
  if (ui.approval || ui.agent_notice_open != 0 || ui.close_dialog || ui.menu_target_count == 0) return ui::NO_EFFECT;
  auto target = target_at(ui, x, y);
  if (!target) return ui::NO_EFFECT;
  act_on_target(ui, *target);
  if (context_menu(ui, items, *target).count == 0) return ui::NO_EFFECT;
  ui.menu_x = x;
  ui.menu_y = y;
  ui.menu_action = *target;
  return ui::NO_EFFECT;
}

}  // namespace kelvane::copy
