// Named states of the frame's overlays: the close question, the three agent prompts in their
// variants, several prompts held at once, the toast (alone, over the cards and over an item's
// page, in the smallest window at 100, 150 and 200 %) and the context menu. Drawn over the main
// window.
#include <array>

#include "screen_kit/regions.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using ui::Ui;

void close_question(Ui& ui, FakeItems const&) { ui.close_dialog = true; }

// On a desktop without a tray: keeping running minimises the window.
void close_question_no_tray(Ui& ui, FakeItems const&) {
  ui.close_dialog = true;
  ui.tray_icon = false;
}

void close_question_dont_ask(Ui& ui, FakeItems const&) {
  ui.close_dialog = true;
  ui.close_dont_ask = true;
  ui.pointer_x = 450;  // over the "Don't ask again" row
  ui.pointer_y = 330;
}

void pairing(Ui& ui, FakeItems const&) { ui.set_agent_notice(sample_pairing()); }

void pairing_no_machine(Ui& ui, FakeItems const&) {
  ui::AgentNotice notice = sample_pairing();
  notice.machine.clear();
  ui.set_agent_notice(notice);
}

void approval(Ui& ui, FakeItems const&) { ui.show_approval(sample_approval()); }

void approval_until_revoked(Ui& ui, FakeItems const&) {
  ui.show_approval(sample_approval());
  ui.grant_choice = 4;
}

void approval_code(Ui& ui, FakeItems const&) {
  ui::ApprovalPrompt prompt = sample_approval();
  prompt.is_code = 1;
  prompt.action.set("Show the current two-step code");
  prompt.item_title.set("Bank");
  ui.show_approval(prompt);
}

void approval_busy(Ui& ui, FakeItems const&) {
  ui.show_approval(sample_approval());
  ui.grant_choice = 2;
  ui.approval_busy = true;
}

void approval_unnamed_network(Ui& ui, FakeItems const&) {
  ui::ApprovalPrompt prompt = sample_approval();
  prompt.place.set("Unnamed network (gateway 192.0.2.1)");
  prompt.place_known = false;
  ui.show_approval(prompt);
}

void approval_capped(Ui& ui, FakeItems const&) {
  ui::ApprovalPrompt prompt = sample_approval();
  prompt.action.set(
      "Run: deploy-tool push --env production --service payments --service ledger --service notifications "
      "--tag 2026.05.28-1 --wait --timeout 600 --notify ops@example.com --reason \"hotfix for the ledger totals\"");
  prompt.why.set(
      "The owner asked for the hotfix to go out today. The ledger totals are wrong for every account opened since "
      "Monday, and support has a queue of questions about it. This pushes the fixed build to all three services "
      "and waits until they report healthy.");
  ui.show_approval(prompt);
}

// The smallest window with a reason of 300 bytes and a long command: the card is capped and its
// request scrolls between the title and the buttons.
void approval_long(Ui& ui, FakeItems const&) {
  ui::ApprovalPrompt prompt = sample_approval();
  prompt.action.set(
      "Run: deploy-tool push --env production --service payments --service ledger --service notifications "
      "--tag 2026.05.28-1 --wait --timeout 600 --notify ops@example.com --rollback-on-failure --parallel 2 "
      "--reason \"hotfix for the ledger totals\" --config /srv/deploy/production/ledger-hotfix.yaml");
  prompt.why.set(
      "The owner asked for the hotfix to go out today. The ledger totals are wrong for every account opened since "
      "Monday, and support has a queue of questions about it. This pushes the fixed build to all three services "
      "and waits until they report healthy. If one fails, it stops there and names the service.");
  ui.show_approval(prompt);
}

// The same scrolled to its end, with a grant chosen.
void approval_long_end(Ui& ui, FakeItems const& items) {
  approval_long(ui, items);
  ui.grant_choice = 2;
  ui.approval_scroll = 10000;
}

// A press on the control of `pressed` refused with `toast`, in a window of the state's logical
// size: drawn once first, as the owner saw it, to find where the control stands. The toast stands
// near it, or anywhere it is clear where no such control is drawn (an item's page at a large
// zoom shows no detail).
template <void (*setup)(Ui&, FakeItems const&), std::string_view const& toast, ui::ActionKind pressed, int32_t width,
          int32_t height>
void refused(Ui& ui, FakeItems const& items) {
  setup(ui, items);
  Window window(width, height, 4);
  window.draw(ui, items.source());
  ui.show_toast(toast);
  if (auto const region = region_for(ui, pressed)) {
    Point const at = centre(region->rect);
    ui.refused_at = ui::Point{at.x, at.y};
  }
}

// What a program's press on Approve and on Pair says.
constexpr std::string_view APPROVE_REFUSED =
    "A program tried to approve this request. Only your own mouse or keyboard can approve it.";
constexpr std::string_view PAIR_REFUSED =
    "A program tried to pair this AI client. Only your own mouse or keyboard can pair it.";

// A program pressed Approve on the tallest card at the smallest window: its toast keeps clear of
// the buttons and of what the card says.
template <int32_t width, int32_t height>
void approval_long_refused(Ui& ui, FakeItems const& items) {
  refused<approval_long, APPROVE_REFUSED, ui::ActionKind::Approve, width, height>(ui, items);
}

void pairing_refused(Ui& ui, FakeItems const& items) {
  refused<pairing, PAIR_REFUSED, ui::ActionKind::ApprovePairing, 900, 600>(ui, items);
}

// Where presses cannot be told apart, the cards say so.
void approval_unverified(Ui& ui, FakeItems const& items) {
  approval(ui, items);
  ui.presses_unverified = true;
}

// A program path one line longer: the card at the smallest window is just too tall for it, and
// its request scrolls by less than the height of the last line.
void approval_unverified_long_path(Ui& ui, FakeItems const&) {
  ui::ApprovalPrompt prompt = sample_approval();
  prompt.origin.set("desk-assistant · process 4242 · /home/ana/.local/share/desk-assistant/bin/desk-assistant");
  ui.show_approval(prompt);
  ui.presses_unverified = true;
}

void pairing_unverified(Ui& ui, FakeItems const& items) {
  pairing(ui, items);
  ui.presses_unverified = true;
}

// The owner pressed the greyed Approve or Pair where presses cannot be told apart: the toast
// keeps clear of the reason above the buttons as of the buttons and the title.
constexpr std::string_view PRESSES_UNVERIFIED_TOAST =
    "Kelvane can't tell your presses from a program's on this display, so this does nothing.";

// The widest of the sentences a refused press on a guarded control shows: two lines or more at
// the largest zoom, over a card or an item's page.
constexpr std::string_view LONGEST_REFUSAL =
    "This card is shown faded or dimmed, not as Kelvane drew it. Press again once it shows plainly.";

// Mail on the All items page, its Copy and Show buttons in view.
void mail_selected(Ui& ui, FakeItems const& items) {
  ui.selected_present = true;
  ui.selected_id = items[MAIL].item_id;
}

// The longest refusal of a press on Approve, Pair or the item's Copy, and the toast of a press on
// the greyed Approve or Pair, at each size.
template <int32_t width, int32_t height>
void approval_longest(Ui& ui, FakeItems const& items) {
  refused<approval, LONGEST_REFUSAL, ui::ActionKind::Approve, width, height>(ui, items);
}
template <int32_t width, int32_t height>
void pairing_longest(Ui& ui, FakeItems const& items) {
  refused<pairing, LONGEST_REFUSAL, ui::ActionKind::ApprovePairing, width, height>(ui, items);
}
template <int32_t width, int32_t height>
void item_longest(Ui& ui, FakeItems const& items) {
  refused<mail_selected, LONGEST_REFUSAL, ui::ActionKind::CopyPassword, width, height>(ui, items);
}
template <int32_t width, int32_t height>
void approval_unverified_refused(Ui& ui, FakeItems const& items) {
  refused<approval_unverified, PRESSES_UNVERIFIED_TOAST, ui::ActionKind::Approve, width, height>(ui, items);
}
template <int32_t width, int32_t height>
void pairing_unverified_refused(Ui& ui, FakeItems const& items) {
  refused<pairing_unverified, PRESSES_UNVERIFIED_TOAST, ui::ActionKind::ApprovePairing, width, height>(ui, items);
}

// Parts of the window the owner cannot see: another window kept above Kelvane's right 120 units,
// clear of the card; the item's lowest rows past the screen's foot. The refusal stands in what
// the owner sees.
void approval_right_covered(Ui& ui, FakeItems const& items) {
  std::array<ui::Rect, 1> const covered{ui::Rect{780, 0, 120, 600}};
  (void)ui::set_unseen(ui, covered);
  approval_longest<900, 600>(ui, items);
}
void item_foot_off_screen(Ui& ui, FakeItems const& items) {
  std::array<ui::Rect, 1> const off_screen{ui::Rect{0, 330, 900, 270}};
  (void)ui::set_unseen(ui, off_screen);
  item_longest<900, 600>(ui, items);
}

void all_prompts_held(Ui& ui, FakeItems const& items) {
  approval(ui, items);
  pairing(ui, items);
  ui.agent_waiting(sample_verification());
}

void presence(Ui& ui, FakeItems const&) { ui.agent_waiting(sample_verification()); }

void presence_hello(Ui& ui, FakeItems const&) {
  ui.hello_available = true;
  ui.agent_waiting(sample_verification());
}

void presence_hello_busy(Ui& ui, FakeItems const&) {
  ui.hello_available = true;
  ui.agent_waiting(sample_verification());
  ui.busy = true;
}

void presence_wrong_password(Ui& ui, FakeItems const&) {
  ui.agent_waiting(sample_verification());
  ui.password.set("not-the-password");
  ui.set_message("That password isn't right. Check it and try again, or cancel the request.");
}

void toast(Ui& ui, FakeItems const&) { ui.show_toast("Password copied. Clears in 30 seconds."); }

// The password field's menu, opened over the presence check where the pointer is.
void password_menu(Ui& ui, FakeItems const& items) {
  presence_wrong_password(ui, items);
  ui.menu_action = ui::Action::with_field(ui::ActionKind::MenuTextField, ui::FieldId::Password);
  ui.menu_x = 320;
  ui.menu_y = 330;
  ui.pointer_x = 340;
  ui.pointer_y = 375;  // over the second entry
}

// Opened in the window's bottom-right corner: it moves left and opens upward.
void password_menu_in_corner(Ui& ui, FakeItems const& items) {
  password_menu(ui, items);
  ui.menu_x = 895;
  ui.menu_y = 590;
  ui.pointer_x = -1;
}

constexpr std::array<NamedState, 53> STATES = {{
    {"close-question", 900, 600, close_question},
    {"close-question-dont-ask", 900, 600, close_question_dont_ask},
    {"close-question-no-tray", 900, 600, close_question_no_tray},
    {"pairing", 900, 600, pairing},
    {"pairing-no-machine", 900, 600, pairing_no_machine},
    {"approval", 1120, 740, approval},
    {"approval-until-revoked", 1120, 740, approval_until_revoked},
    {"approval-code", 1120, 740, approval_code},
    {"approval-busy", 1120, 740, approval_busy},
    {"approval-narrow", 520, 800, approval},
    {"approval-unnamed-network", 1120, 740, approval_unnamed_network},
    {"approval-capped", 900, 480, approval_capped},
    {"approval-900x600-long", 900, 600, approval_long},
    {"approval-900x600-long-end", 900, 600, approval_long_end},
    {"approval-900x600-long-refused", 900, 600, approval_long_refused<900, 600>},
    // The same window of 900 x 600 pixels at zoom 150 % and 200 %.
    {"approval-600x400-long-refused", 600, 400, approval_long_refused<600, 400>},
    {"approval-450x300-long-refused", 450, 300, approval_long_refused<450, 300>},
    {"approval-unverified", 1120, 740, approval_unverified},
    // A window of 900 x 600 pixels at zoom 100 %, 150 % and 200 %: the reason stays in view.
    {"approval-unverified-900x600", 900, 600, approval_unverified},
    {"approval-unverified-600x400", 600, 400, approval_unverified},
    {"approval-unverified-450x300", 450, 300, approval_unverified},
    {"approval-unverified-900x600-long-path", 900, 600, approval_unverified_long_path},
    {"pairing-refused", 900, 600, pairing_refused},
    {"pairing-unverified", 900, 600, pairing_unverified},
    {"pairing-unverified-600x400", 600, 400, pairing_unverified},
    {"pairing-unverified-450x300", 450, 300, pairing_unverified},
    // The same cards with the toast a press on the greyed button brings.
    {"approval-unverified-900x600-refused", 900, 600, approval_unverified_refused<900, 600>},
    {"approval-unverified-600x400-refused", 600, 400, approval_unverified_refused<600, 400>},
    {"approval-unverified-450x300-refused", 450, 300, approval_unverified_refused<450, 300>},
    {"pairing-unverified-900x600-refused", 900, 600, pairing_unverified_refused<900, 600>},
    {"pairing-unverified-600x400-refused", 600, 400, pairing_unverified_refused<600, 400>},
    {"pairing-unverified-450x300-refused", 450, 300, pairing_unverified_refused<450, 300>},
    // The longest refusal over each guarded place, in a window of 900 x 600 pixels at zoom 100 %,
    // 150 % and 200 %.
    {"approval-900x600-longest-refusal", 900, 600, approval_longest<900, 600>},
    {"approval-600x400-longest-refusal", 600, 400, approval_longest<600, 400>},
    {"approval-450x300-longest-refusal", 450, 300, approval_longest<450, 300>},
    {"pairing-900x600-longest-refusal", 900, 600, pairing_longest<900, 600>},
    {"pairing-600x400-longest-refusal", 600, 400, pairing_longest<600, 400>},
    {"pairing-450x300-longest-refusal", 450, 300, pairing_longest<450, 300>},
    {"toast-item-900x600-longest-refusal", 900, 600, item_longest<900, 600>},
    {"toast-item-600x400-longest-refusal", 600, 400, item_longest<600, 400>},
    {"toast-item-450x300-longest-refusal", 450, 300, item_longest<450, 300>},
    {"approval-900x600-refused-right-covered", 900, 600, approval_right_covered},
    {"toast-item-900x600-refused-foot-off-screen", 900, 600, item_foot_off_screen},
    {"prompts-all-held", 900, 600, all_prompts_held},
    {"presence", 900, 600, presence},
    {"presence-hello", 900, 600, presence_hello},
    {"presence-hello-busy", 900, 600, presence_hello_busy},
    {"presence-wrong-password", 900, 600, presence_wrong_password},
    {"toast", 900, 600, toast},
    {"toast-600x400", 600, 400, toast},
    {"toast-450x300", 450, 300, toast},
    {"context-menu", 900, 600, password_menu},
    {"context-menu-corner", 900, 600, password_menu_in_corner},
}};

}  // namespace

std::span<NamedState const> overlay_states() { return STATES; }

}  // namespace kelvane::view::testing
