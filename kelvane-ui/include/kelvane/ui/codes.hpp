// The byte codes the interface and the desktop program exchange: screens, pages, the modes
// that cover the main window, the editable fields, the action kinds a click or key applies and
// the effect codes the desktop program carries out. The numbers are part of the contract with
// the screens, the broker and the desktop program, so each is written out and pinned.
//
// Index: navigation · fields · actions · effects
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

#include "kelvane/core/id.hpp"

namespace kelvane::ui {

// ---- navigation --------------------------------------------------------------------------

enum class Screen : uint8_t {
  CreateVault = 0,    // first run
  SaveSecretKey = 1,  // the new account's Secret Key, shown once
  Unlock = 2,
  Main = 3,
  AccountSignIn = 4,  // sign in to an existing account on this device
};

enum class Page : uint8_t {
  AllItems = 0,
  TwoStepCodes = 1,
  PasswordHealth = 2,
  Generator = 3,
  Settings = 4,
  Activity = 5,
};
inline constexpr uint8_t PAGE_COUNT = 6;

// What covers the main window.
enum class Mode : uint8_t {
  None = 0,
  HelloPassword = 1,    // the password prompt before turning Windows Hello unlock on
  ChooseKind = 2,       // new item: the choice of kind
  Editor = 3,
  TwoStepQuestion = 4,  // after saving a new sign-in: does the site use two-step codes?
  ConfirmDelete = 5,
  SyncPassword = 6,     // the password prompt before turning sync on
};

enum class AccountStep : uint8_t {
  Start = 0,
  WaitingForOvix = 1,  // the Ovix sign-in runs in the browser
  OvixKnown = 2,       // Ovix signed in to a known account: password and Secret Key next
  OvixNoAccount = 3,   // the Ovix identity has no account
};

enum class SetupError : uint8_t { None = 0, NotASetupKey = 1, ActivationCode = 2 };

// The unit a note selection started with (a double click picks words, a triple click lines).
enum class SelectUnit : uint8_t { Character = 0, Word = 1, Line = 2 };

static_assert(static_cast<uint8_t>(Screen::AccountSignIn) == 4);
static_assert(static_cast<uint8_t>(Page::Activity) == 5);
static_assert(static_cast<uint8_t>(Mode::SyncPassword) == 6);
static_assert(static_cast<uint8_t>(AccountStep::OvixNoAccount) == 3);

// ---- fields ------------------------------------------------------------------------------

// Every editable text. Title to AgentHeader (6..15 without SetupText) and the extra fields
// exist only while the editor holds an item; ExtraName and ExtraValue also need an index below
// the item's number of extra fields.
enum class FieldId : uint8_t {
  None = 0,
  Email = 1,
  Password = 2,         // the account password, wherever it is asked for
  PasswordConfirm = 3,
  SecretKeyInput = 4,
  Search = 5,
  Title = 6,
  Username = 7,
  ItemPassword = 8,     // the password of a sign-in or the key of an API-key item
  Website = 9,
  SetupText = 10,       // a two-step setup key or link pasted in the editor
  Note = 11,
  Expiry = 12,          // MM/DD/YYYY
  Domain = 13,
  AgentHosts = 14,
  AgentHeader = 15,
  NetworkName = 16,
  Concern = 17,
  Link = 18,
  ExtraName = 19,
  ExtraValue = 20,
};
inline constexpr uint8_t FIELD_ID_COUNT = 21;
static_assert(static_cast<uint8_t>(FieldId::SetupText) == 10);
static_assert(static_cast<uint8_t>(FieldId::ExtraValue) == FIELD_ID_COUNT - 1);

constexpr bool is_extra_field(FieldId id) { return id == FieldId::ExtraName || id == FieldId::ExtraValue; }

// ---- actions -----------------------------------------------------------------------------

// 0..100 are actions; 101 takes a click and does nothing; 102..104 are context-menu targets
// only; 105 in menu_action means that no context menu is open.
enum class ActionKind : uint8_t {
  Nothing = 0,
  ShowSignIn = 1,
  ShowCreate = 2,
  SignIn = 3,
  SignInWithOvix = 4,
  CancelOvix = 5,
  AskSyncPassword = 6,
  TurnOnSyncOvix = 7,
  TurnOnSync = 8,
  SyncNow = 9,
  Focus = 10,               // field id and index
  OpenPage = 11,            // page
  SelectItem = 12,          // item id
  CopyUsername = 13,
  CopyPassword = 14,
  CopyWebsite = 15,
  CopyCode = 16,            // item id
  ToggleReveal = 17,
  ToggleEditorReveal = 18,
  NewItem = 19,
  EditItem = 20,
  AskDelete = 21,
  DeleteItem = 22,
  CloseMode = 23,
  SaveItem = 24,
  CreateItem = 25,          // item kind (16 bits)
  Back = 26,
  AddField = 27,
  AddPresetField = 28,      // preset index
  RemoveField = 29,         // extra-field index
  CycleFieldType = 30,      // extra-field index
  UseSetupAsKey = 31,
  ShowSetup = 32,
  SaveWithoutSetup = 33,
  CopyField = 34,           // extra-field index
  ToggleFieldReveal = 35,   // extra-field index
  CopyDomain = 36,
  CopySignInName = 37,
  CopyTitle = 38,
  CopyDate = 39,
  CopyNote = 40,
  CopySelection = 41,
  CopyCodeBlock = 42,       // code-block index
  SelectNote = 43,
  Cut = 44,
  Copy = 45,
  Paste = 46,
  SelectAll = 47,
  OpenDatePicker = 48,      // field id and index
  StepMonth = 49,           // signed months
  PickDay = 50,             // day of the month
  PickQuickDate = 51,       // days from today (16 bits)
  ClearDate = 52,
  CloseDatePicker = 53,
  KeepRunning = 54,
  QuitApp = 55,
  CancelClose = 56,
  ToggleDontAsk = 57,
  SetOnClose = 58,          // 0 ask, 1 keep running, 2 quit
  SetGrantChoice = 59,      // grant choice
  Approve = 60,
  Deny = 61,
  ApprovePairing = 62,
  DenyPairing = 63,
  RemoveClient = 64,        // index into agent_clients
  RevokeGrant = 65,         // index into agent_grants
  StopAllAgents = 66,
  ToggleAgentAccess = 67,
  SetAgentAuth = 68,        // credential form
  NameNetwork = 69,
  OpenActivity = 70,
  OpenSettings = 71,
  SetSeverityFilter = 72,   // severity
  SetAgentFilter = 73,      // agent index
  ToggleActivityEntry = 74, // row index
  AddConcern = 75,
  AddLink = 76,
  ToggleVetora = 77,
  UseVetoraItem = 78,       // index into vetora_items
  QuickUnlock = 79,
  ToggleHelloUnlock = 80,
  TurnOnHello = 81,
  ConfirmWithHello = 82,
  ConfirmWithPassword = 83,
  DismissRequest = 84,
  CopyEditorPassword = 85,
  GenerateIntoEditor = 86,
  RemoveCode = 87,
  StepLength = 88,          // signed step
  ToggleGenOption = 89,     // option
  Regenerate = 90,
  CopyGenerated = 91,
  TogglePref = 92,          // preference
  SetAppearance = 93,       // appearance
  CopySecretKey = 94,
  Lock = 95,
  CreateVault = 96,
  Unlock = 97,
  SecretKeySaved = 98,
  CopyNewSecretKey = 99,
  ShowItem = 100,           // item id
  NoAction = 101,           // takes the click, does nothing; the item detail's selectable text
  MenuCodeBlock = 102,      // context-menu target: a code block of the note (index)
  MenuTextField = 103,      // context-menu target: a text field (field id and index)
  MenuItemDetail = 104,     // context-menu target: the item detail as a whole (item id)
  NoMenu = 105,             // menu_action: no context menu is open
};
inline constexpr uint8_t LAST_ACTION = 100;
static_assert(static_cast<uint8_t>(ActionKind::Focus) == 10);
static_assert(static_cast<uint8_t>(ActionKind::CopyCodeBlock) == 42);
static_assert(static_cast<uint8_t>(ActionKind::ToggleGenOption) == 89);
static_assert(static_cast<uint8_t>(ActionKind::ShowItem) == LAST_ACTION);
static_assert(static_cast<uint8_t>(ActionKind::NoMenu) == 105);

// How the bytes after the kind are read.
enum class PayloadShape : uint8_t { None, Byte, SignedByte, FieldAndIndex, U16, ItemId };
PayloadShape payload_shape(ActionKind kind);

// A kind byte and 16 payload bytes (bytes 1 to 16 of the action). A byte payload sits in
// byte 1, a field id and index in bytes 1 and 2, a 16-bit value in bytes 2 and 3 (little-
// endian), an item id in bytes 1 to 16.
struct Action {
  ActionKind kind = ActionKind::Nothing;
  std::array<uint8_t, 16> payload{};

  static constexpr Action of(ActionKind kind) { return Action{kind, {}}; }
  static constexpr Action with_byte(ActionKind kind, uint8_t value) { return Action{kind, {value}}; }
  static constexpr Action with_signed(ActionKind kind, int8_t value) {
    return Action{kind, {static_cast<uint8_t>(value)}};
  }
  static constexpr Action with_field(ActionKind kind, FieldId field, uint8_t index = 0) {
    return Action{kind, {static_cast<uint8_t>(field), index}};
  }
  static constexpr Action with_u16(ActionKind kind, uint16_t value) {
    return Action{kind, {0, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}};
  }
  static constexpr Action with_id(ActionKind kind, IdView id) {
    Action action{kind, {}};
    std::copy(id.begin(), id.end(), action.payload.begin());
    return action;
  }

  constexpr uint8_t byte() const { return payload[0]; }
  constexpr int8_t signed_byte() const { return static_cast<int8_t>(payload[0]); }
  constexpr FieldId field() const { return static_cast<FieldId>(payload[0]); }
  constexpr uint8_t index() const { return payload[1]; }
  constexpr uint16_t u16() const { return static_cast<uint16_t>(payload[1] | (payload[2] << 8)); }
  constexpr IdView id() const { return IdView(payload.data(), ID_BYTES); }

  // Equal kinds, and for the kinds with a payload the same payload as its shape reads it; for
  // a field id and index the index counts only for the extra fields.
  static bool same(Action const& a, Action const& b);
};
static_assert(sizeof(Action) == 17);

// ---- effects -----------------------------------------------------------------------------

// What the desktop program does after an input or an action. 15 and 37..42 are never returned
// by the interface (37..42 belong to the sign-in bar).
enum class EffectCode : uint8_t {
  DenyApproval = 0,
  ApproveApproval = 1,      // parameter: grant choice 0..4
  NoEffect = 2,
  StartCreateVault = 3,
  StartUnlock = 4,
  SaveEditorItem = 5,
  DeleteSelected = 6,
  LockNow = 7,
  CopyToClipboard = 8,      // parameter: 1 secret, 0 plain
  CopyAccountSecretKey = 9,
  WriteRevealAudit = 10,
  PasteFromClipboard = 11,
  SavePrefs = 12,
  HideToTray = 13,
  QuitNow = 14,
  AnswerPairing = 16,       // parameter: 1 approve, 0 deny
  RemovePairedClient = 17,  // parameter: index into agent_clients
  RevokeGrantAt = 18,       // parameter: index into agent_grants
  StopAgentAccess = 19,
  SaveNetworkName = 20,
  StartQuickUnlock = 21,
  StartHelloSetup = 22,
  LoadActivity = 23,
  AddConcernNote = 24,      // parameter: activity_open
  AddLinkNote = 25,         // parameter: activity_open
  ApplyVetoraSwitch = 26,
  SetVetoraItem = 27,       // parameter: index into vetora_items
  TurnOffHelloUnlock = 28,
  StartHelloConfirm = 29,
  StartPasswordConfirm = 30,
  CancelAgentRequest = 31,
  StartAccountSignIn = 32,
  StartOvixSignIn = 33,
  StopOvixSignIn = 34,
  StartTurnOnSync = 35,     // parameter: 1 with Ovix, 0 without
  StartSyncNow = 36,
};
static_assert(static_cast<uint8_t>(EffectCode::NoEffect) == 2);
static_assert(static_cast<uint8_t>(EffectCode::AnswerPairing) == 16);
static_assert(static_cast<uint8_t>(EffectCode::StartSyncNow) == 36);

// On the wire an effect is one 16-bit value: the code in the low byte, its parameter in the
// high byte.
struct Effect {
  EffectCode code = EffectCode::NoEffect;
  uint8_t param = 0;

  constexpr uint16_t value() const { return static_cast<uint16_t>(static_cast<uint8_t>(code) | (param << 8)); }
  static constexpr Effect from_value(uint16_t value) {
    return Effect{static_cast<EffectCode>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  }
  friend constexpr bool operator==(Effect, Effect) = default;
};

inline constexpr Effect NO_EFFECT{};
constexpr Effect effect(EffectCode code, uint8_t param = 0) { return Effect{code, param}; }

}  // namespace kelvane::ui
