#include "kelvane/ui/codes.hpp"

namespace kelvane::ui {

PayloadShape payload_shape(ActionKind kind) {
  switch (kind) {
    case ActionKind::OpenPage:
    case ActionKind::AddPresetField:
    case ActionKind::RemoveField:
    case ActionKind::CycleFieldType:
    case ActionKind::CopyField:
    case ActionKind::ToggleFieldReveal:
    case ActionKind::CopyCodeBlock:
    case ActionKind::PickDay:
    case ActionKind::SetOnClose:
    case ActionKind::SetGrantChoice:
    case ActionKind::RemoveClient:
    case ActionKind::RevokeGrant:
    case ActionKind::SetAgentAuth:
    case ActionKind::SetSeverityFilter:
    case ActionKind::SetAgentFilter:
    case ActionKind::ToggleActivityEntry:
    case ActionKind::UseVetoraItem:
    case ActionKind::ToggleGenOption:
    case ActionKind::TogglePref:
    case ActionKind::SetAppearance:
    case ActionKind::MenuCodeBlock:
      return PayloadShape::Byte;
    case ActionKind::StepMonth:
    case ActionKind::StepLength:
      return PayloadShape::SignedByte;
    case ActionKind::Focus:
    case ActionKind::OpenDatePicker:
    case ActionKind::MenuTextField:
      return PayloadShape::FieldAndIndex;
    case ActionKind::CreateItem:
    case ActionKind::PickQuickDate:
      return PayloadShape::U16;
    case ActionKind::SelectItem:
    case ActionKind::CopyCode:
    case ActionKind::ShowItem:
    case ActionKind::MenuItemDetail:
      return PayloadShape::ItemId;
    default:
      return PayloadShape::None;
  }
}

bool Action::same(Action const& a, Action const& b) {
  if (a.kind != b.kind) return false;
  switch (payload_shape(a.kind)) {
    case PayloadShape::None: return true;
    case PayloadShape::Byte:
    case PayloadShape::SignedByte: return a.byte() == b.byte();
    case PayloadShape::FieldAndIndex:
      return a.field() == b.field() && (!is_extra_field(a.field()) || a.index() == b.index());
    case PayloadShape::U16: return a.u16() == b.u16();
    case PayloadShape::ItemId: return a.payload == b.payload;
  }
  return false;
}

}  // namespace kelvane::ui
