#include "screen_kit/regions.hpp"

#include <array>
#include <cstdio>

#include "kelvane/core/b32.hpp"

namespace kelvane::view::testing {

namespace {

constexpr std::array<std::string_view, 106> ACTION_NAMES = {
    "Nothing", "ShowSignIn", "ShowCreate", "SignIn", "SignInWithOvix", "CancelOvix", "AskSyncPassword",
    "TurnOnSyncOvix", "TurnOnSync", "SyncNow", "Focus", "OpenPage", "SelectItem", "CopyUsername",
    "CopyPassword", "CopyWebsite", "CopyCode", "ToggleReveal", "ToggleEditorReveal", "NewItem", "EditItem",
    "AskDelete", "DeleteItem", "CloseMode", "SaveItem", "CreateItem", "Back", "AddField", "AddPresetField",
    "RemoveField", "CycleFieldType", "UseSetupAsKey", "ShowSetup", "SaveWithoutSetup", "CopyField",
    "ToggleFieldReveal", "CopyDomain", "CopySignInName", "CopyTitle", "CopyDate", "CopyNote", "CopySelection",
    "CopyCodeBlock", "SelectNote", "Cut", "Copy", "Paste", "SelectAll", "OpenDatePicker", "StepMonth",
    "PickDay", "PickQuickDate", "ClearDate", "CloseDatePicker", "KeepRunning", "QuitApp", "CancelClose",
    "ToggleDontAsk", "SetOnClose", "SetGrantChoice", "Approve", "Deny", "ApprovePairing", "DenyPairing",
    "RemoveClient", "RevokeGrant", "StopAllAgents", "ToggleAgentAccess", "SetAgentAuth", "NameNetwork",
    "OpenActivity", "OpenSettings", "SetSeverityFilter", "SetAgentFilter", "ToggleActivityEntry", "AddConcern",
    "AddLink", "ToggleVetora", "UseVetoraItem", "QuickUnlock", "ToggleHelloUnlock", "TurnOnHello",
    "ConfirmWithHello", "ConfirmWithPassword", "DismissRequest", "CopyEditorPassword", "GenerateIntoEditor",
    "RemoveCode", "StepLength", "ToggleGenOption", "Regenerate", "CopyGenerated", "TogglePref",
    "SetAppearance", "CopySecretKey", "Lock", "CreateVault", "Unlock", "SecretKeySaved", "CopyNewSecretKey",
    "ShowItem", "NoAction", "MenuCodeBlock", "MenuTextField", "MenuItemDetail", "NoMenu"};
constexpr std::array<std::string_view, ui::FIELD_ID_COUNT> FIELD_NAMES = {
    "None", "Email", "Password", "PasswordConfirm", "SecretKeyInput", "Search", "Title", "Username",
    "ItemPassword", "Website", "SetupText", "Note", "Expiry", "Domain", "AgentHosts", "AgentHeader",
    "NetworkName", "Concern", "Link", "ExtraName", "ExtraValue"};

std::string rect_text(raster::Rect r) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "(%d,%d %dx%d)", r.x, r.y, r.w, r.h);
  return buffer;
}

}  // namespace

std::string_view action_name(ui::ActionKind kind) {
  auto const k = static_cast<std::size_t>(kind);
  return k < ACTION_NAMES.size() ? ACTION_NAMES[k] : std::string_view("?");
}

std::string_view field_name(ui::FieldId id) {
  auto const f = static_cast<std::size_t>(id);
  return f < FIELD_NAMES.size() ? FIELD_NAMES[f] : std::string_view("?");
}

std::string describe(ui::Action const& action) {
  std::string out(action_name(action.kind));
  char buffer[64];
  switch (ui::payload_shape(action.kind)) {
    case ui::PayloadShape::None: return out;
    case ui::PayloadShape::Byte: std::snprintf(buffer, sizeof buffer, " %u", unsigned{action.byte()}); break;
    case ui::PayloadShape::SignedByte: std::snprintf(buffer, sizeof buffer, " %d", int{action.signed_byte()}); break;
    case ui::PayloadShape::FieldAndIndex:
      std::snprintf(buffer, sizeof buffer, " %s %u", std::string(field_name(action.field())).c_str(),
                    unsigned{action.index()});
      break;
    case ui::PayloadShape::U16: std::snprintf(buffer, sizeof buffer, " %u", unsigned{action.u16()}); break;
    case ui::PayloadShape::ItemId: {
      auto const id = b32::encode_id(action.id());
      std::snprintf(buffer, sizeof buffer, " %.8s", id.data());
      break;
    }
  }
  return out + buffer;
}

std::string dump_regions(ui::Ui const& ui) {
  std::string out;
  for (std::size_t i = 0; i < ui.hit_count && i < ui::MAX_HITS; ++i)
    out += describe(ui.hits[i].action) + " " + rect_text(ui.hits[i].rect) + "\n";
  return out;
}

std::string dump_menu_targets(ui::Ui const& ui) {
  std::string out;
  for (std::size_t i = 0; i < ui.menu_target_count && i < ui::MAX_MENU_TARGETS; ++i)
    out += describe(ui.menu_targets[i].action) + " " + rect_text(ui.menu_targets[i].rect) + "\n";
  return out;
}

std::vector<ui::HitRegion> regions_of(ui::Ui const& ui, ui::ActionKind kind) {
  std::vector<ui::HitRegion> out;
  for (std::size_t i = 0; i < ui.hit_count && i < ui::MAX_HITS; ++i)
    if (ui.hits[i].action.kind == kind) out.push_back(ui.hits[i]);
  return out;
}

std::optional<ui::HitRegion> region_for(ui::Ui const& ui, ui::Action const& action) {
  for (std::size_t i = std::min<std::size_t>(ui.hit_count, ui::MAX_HITS); i-- > 0;)
    if (ui::Action::same(ui.hits[i].action, action)) return ui.hits[i];
  return std::nullopt;
}

std::optional<ui::HitRegion> region_for(ui::Ui const& ui, ui::ActionKind kind) {
  for (std::size_t i = std::min<std::size_t>(ui.hit_count, ui::MAX_HITS); i-- > 0;)
    if (ui.hits[i].action.kind == kind) return ui.hits[i];
  return std::nullopt;
}

std::size_t veil_index(ui::Ui const& ui, int32_t width, int32_t height) {
  std::size_t const count = std::min<std::size_t>(ui.hit_count, ui::MAX_HITS);
  for (std::size_t i = 0; i < count; ++i)
    if (ui.hits[i].action.kind == ui::ActionKind::Nothing && ui.hits[i].rect == raster::Rect{0, 0, width, height})
      return i;
  return count;
}

}  // namespace kelvane::view::testing
