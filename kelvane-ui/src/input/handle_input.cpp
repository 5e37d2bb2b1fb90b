// Ui::handle_input: the prompt and close-question gates, then each event by kind. Keys go to
// the note editor, then to the copy keys, then to the window's own keys (keys.cpp).
#include "../actions/areas.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/edit.hpp"
#include "parts.hpp"

namespace kelvane::ui {

namespace {

constexpr int32_t DETAIL_PANE_X = 540;

// Ticks, clicks, presses, moves, leaves, pointer positions and close requests reach the
// window even while a prompt or the close question is shown.
bool passes_gates(InputKind kind) {
  switch (kind) {
    case InputKind::Tick:
    case InputKind::Click:
    case InputKind::Press:
    case InputKind::Move:
    case InputKind::Leave:
    case InputKind::PointerPosition:
    case InputKind::CloseRequest: return true;
    default: return false;
  }
}

bool is_key(InputEvent const& event, KeyCode key) { return event.kind == InputKind::Key && event.key == key; }

bool menu_open(Ui const& ui) { return ui.menu_action.kind != ActionKind::NoMenu; }
void close_menu(Ui& ui) { ui.menu_action = Action::of(ActionKind::NoMenu); }

// While busy only the way out of the turn-on-sync wait gets through: its Cancel, wherever it
// is drawn, and Escape in its dialog.
bool passes_busy(Ui const& ui, InputEvent const& event) {
  if (!ui.busy) return true;
  if (event.kind == InputKind::Click || event.kind == InputKind::Press)
    return hit_test(ui, event.x, event.y).kind == ActionKind::CancelOvix;
  return is_key(event, KeyCode::Escape) && ui.mode == Mode::SyncPassword;
}

// A delete confirmation whose item is gone is not drawn; it must not stay open unseen and
// later confirm the deletion of whatever item is selected next.
void close_stale_delete(Ui& ui, host::ItemSource const& items) {
  if (ui.mode != Mode::ConfirmDelete) return;
  if (!ui.selected_present || !find_item(items, ui.selected_id)) ui.mode = Mode::None;
}

// A capped approval card scrolls its request under the wheel and the arrow and page keys; its
// drawing pulls the offset back within the request.
void scroll_approval(Ui& ui, InputEvent const& event) {
  int64_t step = 0;
  if (event.kind == InputKind::Wheel) step = event.delta;
  else if (is_key(event, KeyCode::Up) || is_key(event, KeyCode::Down)) step = 40;
  else if (is_key(event, KeyCode::PageUp) || is_key(event, KeyCode::PageDown)) step = 200;
  if (is_key(event, KeyCode::Up) || is_key(event, KeyCode::PageUp)) step = -step;
  ui.approval_scroll = static_cast<int32_t>(std::clamp<int64_t>(int64_t{ui.approval_scroll} + step, 0, INT32_MAX));
}

// Before the window's own handling: the prompt gate, then the close-question gate. None when
// the event goes on.
std::optional<Effect> gate(Ui& ui, host::ItemSource const& items, InputEvent const& event,
                           platform::RandomSource const& random) {
  bool const prompt = ui.approval.has_value() || ui.agent_notice_open != 0;
  if (!prompt && !ui.close_dialog) return std::nullopt;
  close_menu(ui);
  if (passes_gates(event.kind)) return std::nullopt;
  auto apply = [&](ActionKind kind) { return ui.apply_action(items, Action::of(kind), random); };
  if (prompt) {
    if (ui.agent_notice_open == 0) scroll_approval(ui, event);
    if (!is_key(event, KeyCode::Escape)) return NO_EFFECT;
    if (ui.agent_notice_open != 0) return apply(ActionKind::DenyPairing);
    return ui.approval_busy ? NO_EFFECT : apply(ActionKind::Deny);
  }
  if (is_key(event, KeyCode::Enter)) return apply(ActionKind::KeepRunning);
  if (is_key(event, KeyCode::Escape)) return apply(ActionKind::CancelClose);
  return NO_EFFECT;
}

Effect character(Ui& ui, char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return NO_EFFECT;
  close_menu(ui);
  if (ui.focus_field != FieldId::None) {
    copy::clear_selected_field(ui);
    ui.type_char(c);
  } else if (ui.screen == Screen::Main && ui.mode == Mode::None && c == U'/') {
    ui.focus_field = FieldId::Search;
    ui.focus_index = 0;
  }
  return NO_EFFECT;
}

Effect key(Ui& ui, host::ItemSource const& items, InputEvent const& event, platform::RandomSource const& random) {
  bool const menu_was_open = menu_open(ui);
  close_menu(ui);
  if (menu_was_open && event.key == KeyCode::Escape) return NO_EFFECT;
  uint32_t const modifiers = event.key_modifiers();
  if (auto done = edit::handle_key(ui, event.key, event.character, modifiers)) return *done;
  if (auto done = copy::handle_key(ui, items, event.key, event.character, modifiers)) return *done;
  return input::own_key(ui, items, event, random);
}

Effect click(Ui& ui, host::ItemSource const& items, InputEvent const& event, platform::RandomSource const& random) {
  int32_t const x = event.x;
  int32_t const y = event.y;
  bool const menu_was_open = menu_open(ui);
  if (!menu_was_open && !contains(ui.sel_area, x, y)) {
    ui.text_selected = false;
    ui.sel_start = ui.sel_end;
  }
  if (menu_was_open) {
    close_menu(ui);
    if (!contains(ui.menu_rect, x, y)) return NO_EFFECT;
  }
  Action const action = hit_test(ui, x, y);
  if (auto const refusal = press_refusal(ui, items, action, event)) {
    ui.show_toast(*refusal);
    ui.refused_at = Point{x, y};  // the toast stands near the press it answers
    return NO_EFFECT;
  }
  auto const kind = static_cast<uint8_t>(action.kind);
  if (action.kind == ActionKind::NoAction) {
    ui.focus_field = FieldId::None;
    ui.select_all_field = FieldId::None;
    return NO_EFFECT;
  }
  if (action.kind == ActionKind::Nothing || action.kind == ActionKind::Focus) {
    ui.select_all_field = FieldId::None;
  } else if (kind < static_cast<uint8_t>(ActionKind::Cut) || kind > static_cast<uint8_t>(ActionKind::SelectAll)) {
    // Cut, Copy, Paste and Select all work on the focused field, so they keep it.
    ui.focus_field = FieldId::None;
    ui.select_all_field = FieldId::None;
  }
  return ui.apply_action(items, action, random);
}

Effect press(Ui& ui, host::ItemSource const& items, InputEvent const& event, platform::RandomSource const& random) {
  ui.pointer_x = event.x;
  ui.pointer_y = event.y;
  if (edit::press(ui, event.x, event.y, event.clicks)) {
    close_menu(ui);
    return NO_EFFECT;
  }
  if (copy::press_text(ui, items, event.x, event.y, event.clicks)) {
    ui.select_all_field = FieldId::None;
    return NO_EFFECT;
  }
  return click(ui, items, event, random);
}

int32_t scrolled(int32_t offset, int32_t delta) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{offset} + delta, 0, INT32_MAX));
}

void wheel(Ui& ui, int32_t delta) {
  if (ui.mode == Mode::Editor) {
    ui.editor_scroll = scrolled(ui.editor_scroll, delta);
  } else if (ui.mode == Mode::None) {
    int32_t& offset = ui.page == Page::AllItems && ui.pointer_x >= DETAIL_PANE_X ? ui.detail_scroll : ui.page_scroll;
    offset = scrolled(offset, delta);
  }
}

Effect close_request(Ui& ui) {
  switch (ui.prefs.on_close) {
    case OnClose::KeepRunning: return effect(EffectCode::HideToTray);
    case OnClose::Quit: return effect(EffectCode::QuitNow);
    default:
      ui.close_dialog = true;
      ui.close_dont_ask = false;
      return NO_EFFECT;
  }
}

// The events that count as the owner's input restart the idle timer, even when busy. A
// program's input never does: an agent that pressed a key now and then would keep the vault
// open for good.
bool restarts_idle_timer(InputKind kind) {
  switch (kind) {
    case InputKind::Character:
    case InputKind::Key:
    case InputKind::Paste:
    case InputKind::Click:
    case InputKind::Press:
    case InputKind::ContextClick:
    case InputKind::Wheel: return true;
    default: return false;
  }
}

// The owner's own key or press in the window: a toast kept until they have seen it goes from
// here as any toast. A program's input says nothing about whether the owner is there.
bool shows_the_owner_is_here(InputEvent const& event) {
  if (!event.by_person()) return false;
  switch (event.kind) {
    case InputKind::Character:
    case InputKind::Key:
    case InputKind::Click:
    case InputKind::Press:
    case InputKind::ContextClick: return true;
    default: return false;
  }
}

// Who made the input, for the actions it leads to; outside input handling the program acts. And a
// toast the input brought lasts its time from the input, not from the last tick: on a desktop
// that runs late the next tick could come seconds after that one, and take a refusal away before
// any frame showed it.
class InputBy {
 public:
  InputBy(Ui& ui, InputEvent const& event)
      : ui_(ui), made_ms_(event.kind == InputKind::Tick ? 0 : event.now_ms), toast_until_(ui.toast_until_ms) {
    ui_.input_origin = event.origin;
    bool const key = event.kind == InputKind::Key;
    ui_.input_keys_armed = !key || event.keys_armed;
    ui_.input_card_seen = key ? event.card_seen : CardSeen::AsDrawn;
    ui_.input_card_shown_ms = key ? event.card_shown_ms : UINT32_MAX;
    ui_.input_card_seen_before = key ? event.card_seen_before : CardSeen::AsDrawn;
  }
  ~InputBy() {
    if (ui_.toast_until_ms != toast_until_ && ui_.toast_until_ms != TOAST_UNTIL_SEEN && made_ms_ > ui_.now_ms)
      ui_.toast_until_ms += made_ms_ - ui_.now_ms;
    ui_.input_origin = InputOrigin::Person;
    ui_.input_keys_armed = true;
    ui_.input_card_seen = CardSeen::AsDrawn;
    ui_.input_card_shown_ms = UINT32_MAX;
    ui_.input_card_seen_before = CardSeen::AsDrawn;
  }
  InputBy(InputBy const&) = delete;
  InputBy& operator=(InputBy const&) = delete;

 private:
  Ui& ui_;
  uint64_t made_ms_;
  uint64_t toast_until_;
};

}  // namespace

Effect Ui::handle_input(host::ItemSource const& items, InputEvent const& event, platform::RandomSource const& random) {
  InputBy const by(*this, event);
  if (toast_until_ms == TOAST_UNTIL_SEEN && shows_the_owner_is_here(event)) toast_until_ms = now_ms + TOAST_MS;
  close_stale_delete(*this, items);
  if (auto gated = gate(*this, items, event, random)) return *gated;
  if (restarts_idle_timer(event.kind) && event.by_person()) last_activity_ms = now_ms;
  if (event.kind == InputKind::Wheel) {
    wheel(*this, event.delta);
    return NO_EFFECT;
  }
  if (event.kind == InputKind::ContextClick) {
    pointer_x = event.x;
    pointer_y = event.y;
  }
  if (restarts_idle_timer(event.kind) && !passes_busy(*this, event)) return NO_EFFECT;

  switch (event.kind) {
    case InputKind::Tick: return tick(event.now_ms);
    case InputKind::Character: return character(*this, event.code_point);
    case InputKind::Key: return key(*this, items, event, random);
    case InputKind::Paste:
      close_menu(*this);
      input::paste(*this, event.text);
      return NO_EFFECT;
    case InputKind::Click: return click(*this, items, event, random);
    case InputKind::Press: return press(*this, items, event, random);
    case InputKind::Move:
      pointer_x = event.x;
      pointer_y = event.y;
      copy::drag_text(*this, items, event.x, event.y);
      edit::drag(*this, event.x, event.y);
      return NO_EFFECT;
    case InputKind::Leave:
      text_dragging = false;
      note_dragging = false;
      return NO_EFFECT;
    case InputKind::ContextClick: return copy::open_context_menu(*this, items, event.x, event.y);
    case InputKind::PointerPosition:
      pointer_x = event.x;
      pointer_y = event.y;
      return NO_EFFECT;
    case InputKind::CloseRequest: return close_request(*this);
    default: return NO_EFFECT;
  }
}

}  // namespace kelvane::ui
