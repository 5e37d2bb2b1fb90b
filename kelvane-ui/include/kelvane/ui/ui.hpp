// The interface state: everything the main window knows lives in one fixed-size record, Ui.
// The window is drawn from it every frame, input and actions change it, and the desktop
// program and the broker change it through the setters below. Every text is a FixedText,
// every list an inline array with a count; nothing here allocates after Ui::make. Texts that can
// hold a secret are wiped in place whenever they are replaced, cleared, or the vault locks.
//
// Ui is large (text runs, hit regions, activity entries and the editor's item are inline): the
// desktop program keeps exactly one, on the heap, for the whole run. It cannot be copied.
//
// Index: the record · making it · setters · actions and save · drawing · fields by id · input ·
// helpers
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kelvane/core/id.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/random.hpp"
#include "kelvane/records/audit_field.hpp"
#include "kelvane/records/item_source.hpp"
#include "kelvane/records/prefs.hpp"
#include "kelvane/raster/font_table.hpp"
#include "kelvane/ui/codes.hpp"
#include "kelvane/ui/input_event.hpp"
#include "kelvane/ui/records.hpp"
#include "kelvane/ui/walk_memo.hpp"

namespace kelvane::ui {

inline constexpr std::size_t MAX_TEXT_RUNS = 400;
inline constexpr std::size_t MAX_NOTE_LINES = 64;
inline constexpr std::size_t MAX_HITS = 320;
inline constexpr std::size_t MAX_MENU_TARGETS = 64;
inline constexpr std::size_t MAX_ARMED_CONTROLS = 64;
inline constexpr std::size_t MAX_UNSEEN = 8;
inline constexpr std::size_t MAX_AGENT_CLIENTS = 8;
inline constexpr std::size_t MAX_AGENT_GRANTS = 16;
inline constexpr std::size_t MAX_ACTIVITY_ROWS = 20;
inline constexpr std::size_t MAX_ACTIVITY_AGENTS = 6;
inline constexpr std::size_t MAX_VETORA_ITEMS = 6;
inline constexpr uint8_t NO_ENTRY = 255;  // activity_open and vetora_item_index: none
inline constexpr uint64_t TOAST_MS = 3000;
// The end of a toast the owner must not miss: it stays until their own next key or press in the
// window, and from then as long as any toast (toast_until_ms holds it; as a signed time too, it
// lies after every other).
inline constexpr uint64_t TOAST_UNTIL_SEEN = static_cast<uint64_t>(INT64_MAX);
inline constexpr uint64_t IDLE_LOCK_MS = 900000;
inline constexpr uint64_t GEN_MIN_LENGTH = 8;
inline constexpr uint64_t GEN_MAX_LENGTH = 64;

// The list's search test, prepared once for a walk over the items: the trimmed search text (a
// view into the Ui's) and whether only items with two-step data are listed.
struct ItemSearch {
  std::string_view wanted;
  bool codes_only = false;
  // The wanted text folded as the search compares it, for a source's search column.
  std::array<char, 128> folded{};
  bool matches(item::Item const& item) const;
  // The same answer for the item at the index, read from the source's search column when it has
  // one (host::search_column_of), which spares reading the item itself.
  bool matches_at(host::ItemSource const& items, host::SearchColumn const* column, std::size_t index) const;
};

// Whether this copy of the program can have itself started at sign-in. A copy run from its
// build folder never registers itself, so testing a build cannot change what starts.
enum class SignInStart : uint8_t { Available = 0, BuildFolder = 1, Unavailable = 2 };

// Grant choices of the approval prompt.
inline constexpr uint8_t GRANT_ASK_EVERY_TIME = 0;
inline constexpr uint8_t GRANT_UNTIL_REVOKED = 4;

struct Ui {
  // ---- navigation and window ----
  Screen screen = Screen::CreateVault;
  Page page = Page::AllItems;
  Mode mode = Mode::None;
  FieldId focus_field = FieldId::Email;
  uint8_t focus_index = 0;  // extra-field index for ExtraName and ExtraValue
  FieldId select_all_field = FieldId::None;  // single-line field whose whole text is selected
  uint8_t select_all_index = 0;
  AccountStep account_step = AccountStep::Start;
  bool busy = false;          // a long operation runs; input is refused
  uint8_t scale = 4;          // canvas scale in quarter steps, stored by each drawing pass
  // The font the selectable lines were drawn with: positions under the pointer are measured
  // with it between frames. Set by every pass that records lines.
  raster::FontTable text_font = raster::builtin_font_table();
  bool layout_changed = false;  // the first pass changed the layout: draw once more
  // The last walk over the vault and where the list's rows started; only the frame sets it.
  WalkMemo walk_memo;
  bool overlay = false;       // an overlay card is drawn in this pass
  Rect overlay_card;          // where it is drawn
  bool system_dark = false;
  // Whether the window can be kept out of screen captures here. The desktop program sets it
  // from the shell's answer; until it does, the settings claim no such protection.
  bool capture_exclusion_available = false;
  // The same for starting at sign-in; until the desktop program says, nothing is claimed.
  SignInStart sign_in_start = SignInStart::Unavailable;
  // Whether keeping running after the window is closed leaves Kelvane's icon in the notification
  // area. Without a tray the window is minimised instead, and the close texts say so. The desktop
  // program sets it from its tray icon at start.
  bool tray_icon = true;
  bool close_dialog = false;
  bool close_dont_ask = false;
  Prefs prefs;

  // ---- time and short messages ----
  uint64_t now_ms = 0;            // as of the last tick
  uint64_t last_activity_ms = 0;  // the idle lock counts from here
  FixedText<96> toast;
  uint64_t toast_until_ms = 0;
  FixedText<320> message;         // error or information line; empty = none
  FixedText<96> waiting_notice;   // "<agent> is waiting for you." on the unlock screen

  // ---- account and unlock ----
  FixedText<256> email;              // field 1
  FixedText<256> password;           // field 2
  FixedText<256> password_confirm;   // field 3
  FixedText<64> secret_key_input;    // field 4
  FixedText<40> secret_key_text;     // the new account's Secret Key, shown once
  Id account_id{};
  FixedText<256> identity;           // the identity Ovix signed in
  FixedText<64> server_label;        // the sync server's address; empty when none is set up

  // ---- items list and selection ----
  FixedText<128> search;  // field 5
  bool selected_present = false;
  Id selected_id{};
  bool reveal = false;           // the selected item's password is shown
  uint16_t reveal_extra = 0;     // bit i: extra field i is shown
  bool scroll_to_selected = false;
  int32_t page_scroll = 0;
  int32_t detail_scroll = 0;
  std::optional<AuditNote> pending_audit;  // written by the next copy or reveal effect

  // ---- item editor ----
  std::optional<item::Item> editor_item;  // the working copy; absent = no editor
  bool editor_is_new = false;
  bool editor_reveal = false;
  int32_t editor_scroll = 0;
  int32_t editor_content_height = 0;
  bool scroll_to_focus = false;
  FixedText<256> setup_text;  // field 10
  bool setup_open = false;
  SetupError setup_error = SetupError::None;
  FieldId date_picker_field = FieldId::None;  // None: the picker is closed
  uint8_t date_picker_index = 0;
  uint64_t cal_year = 2026;
  uint64_t cal_month = 1;
  Rect cal_rect;

  // ---- generator ----
  uint64_t gen_length = 24;
  bool gen_lower = true;
  bool gen_upper = true;
  bool gen_digits = true;
  bool gen_symbols = true;
  bool gen_avoid_lookalikes = false;
  FixedText<128> generated;

  // ---- text selection and editing ----
  std::array<TextRun, MAX_TEXT_RUNS> text_runs{};
  uint64_t text_run_count = 0;
  uint64_t sel_start = 0;  // anchor
  uint64_t sel_end = 0;    // moving end
  Id sel_item_id{};
  Rect sel_area;
  bool text_selected = false;
  bool text_dragging = false;
  std::array<TextRun, MAX_NOTE_LINES> note_lines{};
  uint64_t note_line_count = 0;
  Rect note_area;
  uint64_t note_sel_anchor = 0;
  uint64_t note_caret = 0;
  uint64_t note_anchor_start = 0;
  uint64_t note_anchor_end = 0;
  bool note_dragging = false;
  SelectUnit note_sel_unit = SelectUnit::Character;
  uint64_t note_scroll = 0;
  Id note_scroll_owner{};
  FixedText<4096> clipboard_text;  // the next copy effect hands it to the desktop, which wipes it

  // ---- pointer, hit regions and context menu ----
  int32_t pointer_x = -1;
  int32_t pointer_y = -1;
  std::array<HitRegion, MAX_HITS> hits{};
  uint64_t hit_count = 0;
  int32_t hit_clip_on = 0;  // while 1, new hit regions are cut to hit_clip
  Rect hit_clip;
  std::array<MenuTarget, MAX_MENU_TARGETS> menu_targets{};
  uint64_t menu_target_count = 0;
  Action menu_action = Action::of(ActionKind::NoMenu);
  int32_t menu_x = 0;
  int32_t menu_y = 0;
  Rect menu_rect;

  // ---- agents ----
  uint64_t agent_request_open = 0;  // 0 or 1
  AgentRequestCard agent_request;
  uint64_t agent_notice_open = 0;   // 0 or 1
  AgentNotice agent_notice;
  std::optional<ApprovalPrompt> approval;
  bool approval_busy = false;
  // How far the approval card's content is scrolled when the window is too short for all of
  // it; the card's drawing pulls it back within the content.
  int32_t approval_scroll = 0;
  uint8_t grant_choice = GRANT_ASK_EVERY_TIME;
  std::array<FixedText<160>, MAX_AGENT_CLIENTS> agent_clients;
  uint64_t agent_client_count = 0;
  std::array<FixedText<200>, MAX_AGENT_GRANTS> agent_grants;
  std::array<uint64_t, MAX_AGENT_GRANTS> agent_grant_until{};
  uint64_t agent_grant_count = 0;
  FixedText<64> network_gateway;
  FixedText<64> network_name_input;  // field 16
  bool hello_available = false;
  bool quick_unlock_on = false;

  // ---- agent activity ----
  std::array<ActivityRow, MAX_ACTIVITY_ROWS> activity_rows;
  uint64_t activity_row_count = 0;
  uint32_t activity_total = 0;  // matches before the cut to 20
  uint8_t activity_open = NO_ENTRY;
  uint8_t activity_severity = 0;  // 0 all, 1 medium and up, 2 high and up, 3 critical
  uint8_t activity_agent = 0;     // 0 all, i: the i-th of activity_agents
  std::array<FixedText<64>, MAX_ACTIVITY_AGENTS> activity_agents;
  uint64_t activity_agent_count = 0;
  FixedText<200> concern_text;  // field 17
  FixedText<300> link_text;     // field 18
  FixedText<160> concern_error;

  // ---- Vetora reporting and sync ----
  bool vetora_on = false;
  std::array<FixedText<160>, MAX_VETORA_ITEMS> vetora_items;
  uint64_t vetora_item_count = 0;
  uint8_t vetora_item_index = NO_ENTRY;
  FixedText<240> reporter_status;
  bool reporter_warning = false;
  bool sync_on = false;
  bool sync_via_ovix = false;
  bool sync_running = false;
  uint64_t sync_last = 0;  // 0: never
  FixedText<200> sync_status;
  bool ovix_available = false;

  // ---- who pressed ----
  // Who made the input handle_input is handling; outside it the program itself acts, as the
  // person's agent. Only the controls actions::person_only names look at it.
  InputOrigin input_origin = InputOrigin::Person;
  // Whether the keys of the input handle_input is handling were pressed where they count (the
  // window's own keyboard focus, held a while, with the modifiers pressed there); true for
  // everything that is not a key.
  bool input_keys_armed = true;
  // The desktop cannot tell a person's press from a program's on this display (no XInput 2, or
  // the recording of programs' input is missing or stopped): those controls take no press, and
  // the agent cards say so.
  bool presses_unverified = false;
  // When the frame being drawn reaches the screen (Unix ms), set by the desktop before it draws;
  // 0 reads as now_ms. The controls those checks guard arm from it.
  uint64_t frame_ms = 0;
  std::array<ArmedControl, MAX_ARMED_CONTROLS> armed{};
  uint64_t armed_count = 0;
  // Why the table was last emptied, for the controls the next frame arms.
  Rearmed rearmed = Rearmed::Appeared;
  // What the screen showed of the card under the keys handle_input is handling (as the event
  // says; as drawn, for ever, for everything that is not a key).
  CardSeen input_card_seen = CardSeen::AsDrawn;
  uint32_t input_card_shown_ms = UINT32_MAX;
  CardSeen input_card_seen_before = CardSeen::AsDrawn;
  // Where the item shown lies as the owner reads its Copy and Show by (its title, and the rows
  // that hold them), when the All items page shows one; empty elsewhere.
  ItemParts item_parts;
  // The parts of the main window the owner cannot see now (off the screen, or under another
  // window), in logical units, as the desktop last said through set_unseen: a toast stands
  // elsewhere. More than the array holds: the last holds the rest.
  std::array<Rect, MAX_UNSEEN> unseen{};
  uint8_t unseen_count = 0;
  // Where the press was that the toast shown refuses, so that it stands near it; none for any
  // other toast.
  std::optional<Point> refused_at;
  // The card on top keeps room above its buttons for the toast shown, which no place beside what
  // the card says could hold (the frame sets it; a new toast looks again).
  bool toast_in_card = false;

  // ---- making it ----------------------------------------------------------------------

  Ui() = default;
  Ui(Ui const&) = delete;
  Ui& operator=(Ui const&) = delete;

  // The one record of the program, with the defaults: screen Unlock when a vault exists,
  // else CreateVault. Empty only when the memory for the record cannot be had.
  [[nodiscard]] static std::unique_ptr<Ui> make(Screen screen, Prefs const& prefs, uint64_t now_ms);
  // The same defaults in a record that already exists (tests keep one and reset it).
  void reset(Screen screen, Prefs const& prefs, uint64_t now_ms);

  // ---- setters (the desktop program and the broker, UI thread only) -------------------

  // Shown until now_ms + 3000, as the answer to no press in particular (refused_at is cleared;
  // a refused press sets it after).
  void show_toast(std::string_view text);
  // Shown until the owner's next key or press in the window (TOAST_UNTIL_SEEN), for news that
  // comes while they are most likely away.
  void show_toast_until_seen(std::string_view text);
  void set_message(std::string_view text);
  void show_error(std::string_view text);  // wipes the password, focuses it
  // The desktop took the item out for saving and could not save it: it goes back.
  void save_failed(item::Item const& item);
  void item_saved(IdView id);
  void item_deleted();
  // A sign-in seen on another window's screen becomes a new item in the editor (main screen
  // only; nothing happens when the item cannot be made).
  void new_sign_in_from(std::string_view website, std::string_view username, platform::RandomSource const& random);
  void unlocked(IdView account_id);
  void ask_secret_key(std::string_view secret_key_text, IdView account_id);
  void signed_in_unlocked(IdView account_id);
  void set_identity(bool known, std::string_view identity);
  void account_error(std::string_view text);
  void set_sync_status(bool on, uint64_t last, bool via_ovix, bool running, std::string_view text);
  void sync_enabled(std::optional<std::string_view> error);
  void quick_unlock_enabled(std::optional<std::string_view> error);
  void quick_unlock_off();
  [[nodiscard]] Effect request_quick_unlock();
  [[nodiscard]] Effect request_hello_for_approval();
  // The broker's calls. The interface keeps its own copy of what it shows; the caller's record
  // stays the caller's to wipe.
  void agent_waiting(AgentRequestCard const& card);
  void end_agent_request();
  void set_agent_notice(AgentNotice const& notice);
  void end_agent_notice();
  void show_approval(ApprovalPrompt const& prompt);
  void clear_approval();
  // The window moved, was shown again or lost what it showed, or what lies over it changed: every
  // guarded control waits its arming time again from the next frame on, and a refused press
  // says why.
  void rearm_controls(Rearmed why = Rearmed::Appeared);
  // Wipes every secret the interface holds. From the screens where a vault is open (the Secret
  // Key screen and the main window) it moves to the unlock screen; the others stay as they are.
  void lock();

  // Effect SaveEditorItem: the desktop takes the working copy out; the editor holds none after.
  [[nodiscard]] std::optional<item::Item> take_editor_item();

  // The tick: stores the time; LockNow when the main window has been idle for 900000 ms with
  // the idle lock on. A clock that went back counts as no idle time.
  [[nodiscard]] Effect tick(uint64_t now_ms);
  bool idle_lock_due() const;

  void clear_account_inputs();  // password, password_confirm, secret_key_input
  void clear_editor_inputs();   // setup text, message, the date picker, the editor's scroll

  // ---- actions and save ---------------------------------------------------------------

  [[nodiscard]] Effect apply_action(host::ItemSource const& items, Action action, platform::RandomSource const& random);
  // A new generated password with the generator settings; on failure generated stays.
  void regenerate(platform::RandomSource const& random);
  // Every copy ends here once its text is in clipboard_text: the toast (with " Clears in 30
  // seconds." for a secret when the clipboard is cleared), and effect CopyToClipboard.
  [[nodiscard]] Effect copied(std::string_view toast_text, bool secret);
  // Checks, tidies and (when all is well) hands the editor's item to the desktop for saving.
  [[nodiscard]] Effect save_item(bool confirmed);

  // ---- drawing (src/view) -------------------------------------------------------------

  // A frame of the main window onto the canvas: one pass, and a second in the same frame when
  // the first found its layout out of date. Records this frame's hit regions and menu targets.
  void draw(host::ItemSource const& items, raster::Canvas& canvas);
  // One pass of it.
  void draw_frame(host::ItemSource const& items, raster::Canvas& canvas);

  // ---- fields by id -------------------------------------------------------------------

  // The text of a field; empty for None, for an editor field without an editor item and for an
  // extra field at or beyond the item's count.
  std::string_view field_text(FieldId id, uint8_t index) const;
  // The field's editable text, or none in the same cases.
  std::optional<text::EditableText> field_edit(FieldId id, uint8_t index);
  // Empties the field, then adds the text's characters one by one until one does not fit.
  void set_field_text(FieldId id, uint8_t index, std::string_view text);
  bool is_multiline_field(FieldId id, uint8_t index) const;  // the note; a value of type 8
  bool is_date_field(FieldId id, uint8_t index) const;       // the expiry; a value of type 6

  // ---- input (src/input) ----------------------------------------------------------------

  // One window event: the gates of the prompts and the close question, then the event by kind.
  // The item source is the open vault's (the empty source while locked).
  [[nodiscard]] Effect handle_input(host::ItemSource const& items, InputEvent const& event,
                                    platform::RandomSource const& random);
  // One typed character into the focused field (the note through its editor).
  void type_char(char32_t code_point);
  // The Tab order of the current screen, mode and item kind.
  FocusOrder focus_order() const;
  // Where the selected item stands among the items the list shows; none when it is not there.
  std::optional<std::size_t> selected_match_index(host::ItemSource const& items) const;

  // ---- helpers ------------------------------------------------------------------------

  // Whether an item belongs in the current list: the search text (trimmed) in its title, user
  // name or website, A-Z folded; on the two-step codes page only items with two-step data.
  bool item_matches_search(item::Item const& item) const;
  // The same test prepared once for a walk over many items (valid while the search text and the
  // page stay as they are).
  ItemSearch item_search() const;
  // Whether a sync server is set up for this program: without one, nothing that needs it is
  // offered.
  bool sync_server_set_up() const { return !server_label.empty(); }
};

// The desktop says which parts of the main window the owner cannot see now (logical units; none
// when all of it is in view). Whether that changed what the interface knew: the window is drawn
// again, since a toast may have to move.
bool set_unseen(Ui& ui, std::span<Rect const> parts);

// The first item of the source, in source order, with this id; null when there is none.
item::Item const* find_item(host::ItemSource const& items, IdView id);

// How many items with an index in [from, to) match the search.
std::size_t count_matches(Ui const& ui, host::ItemSource const& items, std::size_t from, std::size_t to);

// The second line of an item in the list, by kind; a view into the item or a fixed text.
std::string_view item_subtitle(item::Item const& item);

FixedText<32> u64_text32(uint64_t n);
FixedText<8> u64_text8(uint64_t n);

// A work-item key or an http(s) link, as the activity page's link note takes it.
using text::is_ticket_or_link;

// Wipes every text of a held item in place; nothing for an absent one. drop_item also makes it
// absent.
void wipe_item(std::optional<item::Item>& item);
void drop_item(std::optional<item::Item>& item);
// Wipes the item's two-step data and removes it.
void clear_otp(item::Item& item);

}  // namespace kelvane::ui
