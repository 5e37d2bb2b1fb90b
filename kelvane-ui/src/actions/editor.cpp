// The item editor: opening and closing it, the two-step setup field, the password, extra
// fields with their presets and value types, and agent access.
#include "kelvane/core/date.hpp"
#include "kelvane/core/gen.hpp"
#include "kelvane/core/typed_text.hpp"
#include "areas.hpp"

namespace kelvane::ui::actions {

namespace {

using item::FieldValueType;
using item::ItemKind;

struct Preset {
  std::string_view label;
  FieldValueType type;
  bool concealed;
};

constexpr Preset SIGN_IN_PRESETS[] = {{"PIN", FieldValueType::SecretText, true},
                                      {"Security question", FieldValueType::Text, false},
                                      {"Account number", FieldValueType::Text, false}};
constexpr Preset API_KEY_PRESETS[] = {{"Scopes", FieldValueType::Text, false},
                                      {"Organization", FieldValueType::Text, false},
                                      {"Used by", FieldValueType::Text, false}};
constexpr Preset TWO_STEP_PRESETS[] = {{"Backup codes", FieldValueType::MultiLineText, true}};

std::span<Preset const> presets_of(ItemKind kind) {
  switch (kind) {
    case ItemKind::SignIn: return SIGN_IN_PRESETS;
    case ItemKind::ApiKey: return API_KEY_PRESETS;
    case ItemKind::TwoStepCode: return TWO_STEP_PRESETS;
    default: return {};
  }
}

// The value-type cycle: text, hidden text, date, several lines, hidden lines, and around.
constexpr std::array<std::pair<FieldValueType, bool>, 5> TYPE_CYCLE = {{{FieldValueType::Text, false},
                                                                        {FieldValueType::SecretText, true},
                                                                        {FieldValueType::Date, false},
                                                                        {FieldValueType::MultiLineText, false},
                                                                        {FieldValueType::MultiLineText, true}}};

std::size_t cycle_position(item::ExtraField const& field) {
  for (std::size_t i = 0; i < TYPE_CYCLE.size(); ++i)
    if (TYPE_CYCLE[i].first == field.value_type && TYPE_CYCLE[i].second == field.concealed) return i;
  switch (field.value_type) {
    case FieldValueType::SecretText: return 1;
    case FieldValueType::Date: return 2;
    case FieldValueType::MultiLineText: return 3;
    default: return 0;
  }
}

void cycle_field_type(item::Item& item, uint8_t index) {
  if (index >= std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS)) return;
  item::ExtraField& field = item.extra_fields[index];
  auto [type, concealed] = TYPE_CYCLE[(cycle_position(field) + 1) % TYPE_CYCLE.size()];
  field.value_type = type;
  field.concealed = concealed;
  if (type == FieldValueType::Date) {
    auto day = date::parse(text::trim_white_space(field.value.as_str()));
    if (day)
      field.value.set(date::format_short(*day).as_str());
    else
      field.value.clear();
  }
  if (type != FieldValueType::MultiLineText)
    for (std::size_t i = 0; i < field.value.size(); ++i)
      if (field.value.bytes[i] == '\n') field.value.bytes[i] = ' ';
}

void open_editor(Ui& ui) {
  ui.editor_reveal = false;
  ui.clear_editor_inputs();
  ui.mode = Mode::Editor;
  ui.focus_field = FieldId::Title;
}

void new_item(Ui& ui) {
  drop_item(ui.editor_item);
  ui.clear_editor_inputs();
  ui.mode = Mode::ChooseKind;
  ui.focus_field = FieldId::None;
}

void create_item(Context& c, uint16_t kind) {
  // The interface makes only the four kinds it knows.
  if (kind != 1 && kind != 2 && kind != 4 && kind != 5) return;
  auto made = item::new_item(c.random, c.ui.account_id, static_cast<ItemKind>(kind),
                             static_cast<int64_t>(c.ui.now_ms / 1000));
  if (!made) return;
  wipe_item(c.ui.editor_item);
  c.ui.editor_item = *made;
  c.ui.editor_is_new = true;
  open_editor(c.ui);
}

void edit_item(Ui& ui, item::Item const* selected) {
  if (!selected) return;
  wipe_item(ui.editor_item);
  ui.editor_item = *selected;
  ui.editor_is_new = false;
  open_editor(ui);
}

void close_mode(Ui& ui) {
  ui.mode = Mode::None;
  drop_item(ui.editor_item);
  ui.clear_editor_inputs();
  ui.focus_field = FieldId::None;
  ui.password.clear();
}

void back(Ui& ui) {
  if (ui.mode != Mode::TwoStepQuestion) return new_item(ui);
  ui.mode = Mode::Editor;
  ui.setup_open = false;
  ui.setup_text.clear();
  ui.message.clear();
  ui.setup_error = SetupError::None;
  ui.focus_field = FieldId::None;
}

void use_setup_as_key(Ui& ui, item::Item& item) {
  item.kind = ItemKind::ApiKey;
  clear_otp(item);
  item.password.set(text::trim_white_space(ui.setup_text.as_str()));
  ui.setup_text.clear();
  ui.message.clear();
  ui.setup_error = SetupError::None;
  ui.mode = Mode::Editor;
  ui.editor_scroll = 0;
  ui.focus_field = FieldId::Title;
}

Effect toggle_editor_reveal(Ui& ui, item::Item const& item) {
  ui.editor_reveal = !ui.editor_reveal;
  if (!ui.editor_reveal || ui.editor_is_new || item.password.empty()) return NO_EFFECT;
  ui.pending_audit = audit_note(AuditAction::Reveal, secret_kind(item), item);
  return effect(EffectCode::WriteRevealAudit);
}

Effect copy_editor_password(Ui& ui, item::Item const& item) {
  if (item.password.empty()) return NO_EFFECT;
  ui.clipboard_text.set(item.password.as_str());
  // A new item is not in the vault yet: there is nothing its audit line could name.
  if (!ui.editor_is_new) ui.pending_audit = audit_note(AuditAction::Copy, secret_kind(item), item);
  return ui.copied(item.kind == ItemKind::ApiKey ? "Key copied." : "Password copied.", true);
}

void generate_into(Context& c, item::Item& item) {
  auto password = gen::generate_password(generator_options(c.ui), c.random);
  if (!password) return;
  item.password.set(password->as_str());
  c.ui.editor_reveal = true;
}

void add_field(Context& c, item::Item& item, Preset preset, FieldId focus) {
  if (item.extra_count >= item::MAX_EXTRA_FIELDS) {
    c.ui.message.set("An item holds up to 8 extra fields.");
    return;
  }
  auto index = item::add_extra_field(item, c.random, preset.label, preset.type, preset.concealed);
  if (!index) return;
  c.ui.focus_field = focus;
  c.ui.focus_index = static_cast<uint8_t>(*index);
  c.ui.scroll_to_focus = true;
  c.ui.message.clear();
}

void add_preset_field(Context& c, item::Item& item, uint8_t which) {
  auto presets = presets_of(item.kind);
  if (which >= presets.size()) return;
  add_field(c, item, presets[which], FieldId::ExtraValue);
}

void remove_field(Ui& ui, item::Item& item, uint8_t index) {
  if (index >= std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS)) return;
  item::remove_extra_field(item, index);
  ui.focus_field = FieldId::None;
  ui.message.clear();
}

void toggle_agent_access(Ui& ui, item::Item& item) {
  item::AgentPolicy& policy = item.agent_policy;
  policy.allow = !policy.allow;
  if (policy.allow && policy.hosts.empty() && !item.website.empty()) {
    policy.hosts.set(item::website_host(item));
    for (std::size_t i = 0; i < policy.hosts.size(); ++i)
      policy.hosts.bytes[i] = static_cast<uint8_t>(text::ascii_lower(static_cast<char>(policy.hosts.bytes[i])));
  }
  if (policy.allow && item.kind == ItemKind::SignIn && policy.auth == item::AgentAuth::Bearer)
    policy.auth = item::AgentAuth::Basic;
  ui.scroll_to_focus = true;
  ui.focus_field = policy.allow ? FieldId::AgentHosts : FieldId::None;
}

void set_agent_auth(Ui& ui, item::Item& item, uint8_t form) {
  if (form < 2) {
    item.agent_policy.auth = static_cast<item::AgentAuth>(form);
    return;
  }
  item.agent_policy.auth = item::AgentAuth::Header;
  ui.focus_field = FieldId::AgentHeader;
  ui.scroll_to_focus = true;
}

// The kinds that need the editor's item.
std::optional<Effect> with_item(Context& c, Action a, item::Item& item) {
  Ui& ui = c.ui;
  switch (a.kind) {
    case ActionKind::ShowSetup:
      ui.setup_open = true;
      ui.focus_field = FieldId::SetupText;
      return NO_EFFECT;
    case ActionKind::SaveWithoutSetup:
      ui.setup_text.clear();
      ui.setup_open = false;
      return ui.save_item(true);
    case ActionKind::UseSetupAsKey: use_setup_as_key(ui, item); return NO_EFFECT;
    case ActionKind::ToggleEditorReveal: return toggle_editor_reveal(ui, item);
    case ActionKind::CopyEditorPassword: return copy_editor_password(ui, item);
    case ActionKind::GenerateIntoEditor: generate_into(c, item); return NO_EFFECT;
    case ActionKind::RemoveCode: clear_otp(item); return NO_EFFECT;
    case ActionKind::AddField: add_field(c, item, Preset{"", FieldValueType::Text, false}, FieldId::ExtraName); return NO_EFFECT;
    case ActionKind::AddPresetField: add_preset_field(c, item, a.byte()); return NO_EFFECT;
    case ActionKind::RemoveField: remove_field(ui, item, a.byte()); return NO_EFFECT;
    case ActionKind::CycleFieldType: cycle_field_type(item, a.byte()); return NO_EFFECT;
    case ActionKind::ToggleAgentAccess: toggle_agent_access(ui, item); return NO_EFFECT;
    case ActionKind::SetAgentAuth: set_agent_auth(ui, item, a.byte()); return NO_EFFECT;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<Effect> editor(Context& c, Action a) {
  Ui& ui = c.ui;
  switch (a.kind) {
    case ActionKind::NewItem: new_item(ui); return NO_EFFECT;
    case ActionKind::CreateItem: create_item(c, a.u16()); return NO_EFFECT;
    case ActionKind::EditItem: edit_item(ui, c.selected); return NO_EFFECT;
    case ActionKind::CloseMode: close_mode(ui); return NO_EFFECT;
    case ActionKind::SaveItem: return ui.save_item(ui.mode == Mode::TwoStepQuestion);
    case ActionKind::Back: back(ui); return NO_EFFECT;
    default: break;
  }
  // Without the editor's item its kinds find no area and do nothing.
  if (!ui.editor_item) return std::nullopt;
  return with_item(c, a, *ui.editor_item);
}

}  // namespace kelvane::ui::actions
