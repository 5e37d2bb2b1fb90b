// The keys of the window after the note editor and the copy handlers declined them: Enter,
// Tab, Escape, Backspace, the list and page keys and the Ctrl shortcuts.
#include "../actions/areas.hpp"
#include "parts.hpp"

namespace kelvane::ui::input {

namespace {

struct Keys {
  Ui& ui;
  host::ItemSource const& items;
  InputEvent const& event;
  platform::RandomSource const& random;

  Effect apply(ActionKind kind) { return ui.apply_action(items, Action::of(kind), random); }
  Effect apply(Action action) { return ui.apply_action(items, action, random); }
};

// The item at that source index becomes the selection and the list scrolls to it.
void select_at(Keys& k, std::size_t source_index) {
  IdView id = k.items.item(k.items.context, source_index).item_id;
  actions::select_item(k.ui, id);
  k.ui.reveal = false;
  k.ui.scroll_to_selected = true;
}

Effect enter_main(Keys& k) {
  Ui& ui = k.ui;
  if (ui.agent_request_open != 0) return k.apply(ActionKind::ConfirmWithPassword);
  switch (ui.mode) {
    case Mode::None:
      if (ui.focus_field == FieldId::Search) {
        if (auto first = next_match(ui, k.items, 0)) select_at(k, *first);
        ui.focus_field = FieldId::None;
        return NO_EFFECT;
      }
      if (ui.focus_field == FieldId::Concern) return k.apply(ActionKind::AddConcern);
      if (ui.focus_field == FieldId::Link) return k.apply(ActionKind::AddLink);
      return NO_EFFECT;
    case Mode::HelloPassword: return k.apply(ActionKind::TurnOnHello);
    case Mode::Editor:
      if (ui.is_multiline_field(ui.focus_field, ui.focus_index) && !k.event.ctrl()) {
        ui.type_char(U'\n');
        return NO_EFFECT;
      }
      return k.apply(ActionKind::SaveItem);
    case Mode::TwoStepQuestion: return ui.setup_open ? k.apply(ActionKind::SaveItem) : NO_EFFECT;
    case Mode::ConfirmDelete: return k.apply(ActionKind::DeleteItem);
    case Mode::SyncPassword: return k.apply(ui.ovix_available ? ActionKind::TurnOnSyncOvix : ActionKind::TurnOnSync);
    default: return NO_EFFECT;
  }
}

Effect enter(Keys& k) {
  switch (k.ui.screen) {
    case Screen::CreateVault: return k.apply(ActionKind::CreateVault);
    case Screen::Unlock: return k.apply(ActionKind::Unlock);
    case Screen::AccountSignIn: return k.apply(ActionKind::SignIn);
    case Screen::Main: return enter_main(k);
    default: return NO_EFFECT;
  }
}

Effect escape(Keys& k) {
  Ui& ui = k.ui;
  if (ui.agent_request_open != 0) return k.apply(ActionKind::DismissRequest);
  if (ui.date_picker_field != FieldId::None) return k.apply(ActionKind::CloseDatePicker);
  if (ui.mode == Mode::None) {
    if (ui.focus_field == FieldId::Search && !ui.search.empty())
      ui.search.clear();
    else
      ui.focus_field = FieldId::None;
    return NO_EFFECT;
  }
  // While sync is being turned on the dialog's own Cancel stops the browser sign-in; closing
  // the dialog under a running operation would leave the window busy with no way back.
  if (ui.mode == Mode::SyncPassword && ui.busy) return k.apply(ActionKind::CancelOvix);
  return k.apply(ActionKind::CloseMode);
}

void backspace(Ui& ui, bool ctrl) {
  if (auto edit = ui.field_edit(ui.focus_field, ui.focus_index)) {
    bool const whole = ui.select_all_field == ui.focus_field &&
                       (!is_extra_field(ui.focus_field) || ui.select_all_index == ui.focus_index);
    if (ctrl || whole)
      edit->clear(edit->text);
    else
      edit->pop(edit->text);
  }
  ui.select_all_field = FieldId::None;
}

// Up, Down, PageUp and PageDown: the list selection among the items shown (pages 0 and 1), or
// the page's scroll offset.
void list_key(Keys& k) {
  Ui& ui = k.ui;
  if (ui.screen != Screen::Main || ui.mode != Mode::None) return;
  KeyCode const key = k.event.key;
  bool const page_step = key == KeyCode::PageUp || key == KeyCode::PageDown;
  bool const down = key == KeyCode::Down || key == KeyCode::PageDown;
  if (ui.page >= Page::PasswordHealth) {
    int64_t const step = page_step ? 400 : 40;
    int64_t const moved = int64_t{ui.page_scroll} + (down ? step : -step);
    ui.page_scroll = static_cast<int32_t>(std::clamp<int64_t>(moved, 0, INT32_MAX));
    return;
  }
  std::size_t const matches = count_matches(ui, k.items, 0, k.items.len(k.items.context));
  if (matches == 0) return;
  std::size_t position = 0;
  if (auto at = ui.selected_match_index(k.items)) {
    std::size_t const step = page_step ? 10 : 1;
    position = down ? std::min(*at + step, matches - 1) : (*at > step ? *at - step : 0);
  }
  if (auto source_index = nth_match(ui, k.items, position)) select_at(k, *source_index);
}

Effect ctrl_letter(Keys& k) {
  Ui& ui = k.ui;
  if (ui.screen != Screen::Main) return NO_EFFECT;
  switch (k.event.character) {
    case 'c':
      if (ui.mode != Mode::None || !ui.selected_present) return NO_EFFECT;
      if ((k.event.alt & ALT_DOWN) != 0) return k.apply(Action::with_id(ActionKind::CopyCode, ui.selected_id));
      return k.apply(k.event.shift() ? ActionKind::CopyUsername : ActionKind::CopyPassword);
    case 'k':
      if (ui.mode == Mode::None) {
        ui.focus_field = FieldId::Search;
        ui.focus_index = 0;
      }
      return NO_EFFECT;
    case 'l': return effect(EffectCode::LockNow);
    case 'n': return ui.mode == Mode::None ? k.apply(ActionKind::NewItem) : NO_EFFECT;
    default: return NO_EFFECT;
  }
}

}  // namespace

Effect own_key(Ui& ui, host::ItemSource const& items, InputEvent const& event, platform::RandomSource const& random) {
  Keys k{ui, items, event, random};
  switch (event.key) {
    case KeyCode::Enter: return enter(k);
    case KeyCode::Tab: move_focus(ui, event.shift()); return NO_EFFECT;
    case KeyCode::Escape: return escape(k);
    case KeyCode::Backspace: backspace(ui, event.ctrl()); return NO_EFFECT;
    case KeyCode::Up:
    case KeyCode::Down:
    case KeyCode::PageUp:
    case KeyCode::PageDown: list_key(k); return NO_EFFECT;
    case KeyCode::CtrlLetter: return ctrl_letter(k);
    default: return NO_EFFECT;  // Left, Right, Home, End and Delete do nothing outside the note
  }
}

}  // namespace kelvane::ui::input
