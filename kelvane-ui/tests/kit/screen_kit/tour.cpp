#include "screen_kit/tour.hpp"

#include <algorithm>
#include <array>

#include "kelvane/ui/input_event.hpp"
#include "screen_kit/pages.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

TourState::TourState(int32_t scale, bool dark_palette)
    : h(TOUR_WIDTH, TOUR_HEIGHT, scale, FakeItems::none()), dark(dark_palette) {}

ui::Effect TourState::send(ui::InputEvent const& event) {
  return h.ui->handle_input(h.items.source(), event, h.random.source());
}

void TourState::type(std::string_view text) {
  for (char c : text) (void)send(ui::InputEvent::typed(static_cast<unsigned char>(c)));
}

void TourState::draw() {
  if (bar_window) {
    bar.dark = dark ? 1 : 0;
    h.record.clear();
    bar_window->draw_bar(bar, &h.log);
    return;
  }
  h.ui->prefs.appearance = dark ? ui::Appearance::Dark : ui::Appearance::Light;
  h.draw();
}

namespace {

using ui::Action;
using ui::ActionKind;
using ui::EffectCode;
using ui::FieldId;
using ui::InputEvent;

constexpr std::string_view NEW_SECRET_KEY = "C1-7QKD2-M4XRT-9BWPA-3HNZE-F6JV8C-2K";  // made up
constexpr std::string_view ACCOUNT_PASSWORD = "correct horse battery staple";
constexpr int32_t FAR = 1'000'000;  // a wheel turn past any page's end

// Draws what the owner sees, then presses at the centre of the action's region; the effect the
// interface answers with, none when the region was not drawn.
std::optional<ui::Effect> press(TourState& t, Action action) {
  t.draw();
  return click_action(*t.h.ui, t.h.items.source(), action, t.h.random.source());
}

bool clicked(TourState& t, Action action) { return press(t, action).has_value(); }
bool clicked(TourState& t, ActionKind kind) { return clicked(t, Action::of(kind)); }

bool answered(TourState& t, Action action, EffectCode expected) {
  auto const effect = press(t, action);
  return effect && effect->code == expected;
}

bool typed_into(TourState& t, FieldId field, std::string_view text) {
  if (!clicked(t, Action::with_field(ActionKind::Focus, field))) return false;
  t.type(text);
  return true;
}

bool open_page(TourState& t, ui::Page page) {
  return clicked(t, Action::with_byte(ActionKind::OpenPage, static_cast<uint8_t>(page))) && t.h.ui->page == page;
}

// The wheel over the page's content, as far as the page lets it go.
void wheel(TourState& t, int32_t delta) {
  (void)t.send(InputEvent::pointer_at(TOUR_WIDTH / 2, TOUR_HEIGHT / 2));
  (void)t.send(InputEvent::wheel_by(delta));
}

// Scrolls from the top, a wheel turn at a time, until the action's region lies wholly between
// top and bottom (inside the scrolled area, clear of what is fixed above and below it), as the
// owner scrolls to a button before pressing it.
bool scroll_to(TourState& t, Action action, int32_t top = 64, int32_t bottom = TOUR_HEIGHT) {
  wheel(t, -FAR);
  for (int turn = 0; turn < 40; ++turn) {
    t.draw();
    auto const found = region_for(*t.h.ui, action);
    if (found && found->rect.h > 0 && found->rect.y > top && found->rect.y + found->rect.h < bottom) return true;
    wheel(t, 120);
  }
  return false;
}

bool scroll_and_click(TourState& t, Action action, int32_t top = 64, int32_t bottom = TOUR_HEIGHT) {
  return scroll_to(t, action, top, bottom) && clicked(t, action);
}

// ---- what the desktop program does with an effect ---------------------------------------------

bool vault_created(TourState& t) {
  t.h.ui->ask_secret_key(NEW_SECRET_KEY, VAULT_ID);
  return true;
}

// Between locking and unlocking the vault has been in use for a while: the sample vault.
bool vault_unlocked(TourState& t) {
  t.h.items = FakeItems::sample();
  t.h.ui->unlocked(VAULT_ID);
  return true;
}

bool item_saved(TourState& t) {
  auto item = t.h.ui->take_editor_item();
  if (!item) return false;
  t.h.items.list.push_back(*item);
  t.h.ui->item_saved(item->item_id);
  return true;
}

bool item_deleted(TourState& t) {
  auto& list = t.h.items.list;
  auto const gone = std::ranges::find_if(list, [&](item::Item const& i) { return i.item_id == t.h.ui->selected_id; });
  if (gone == list.end()) return false;
  list.erase(gone);
  t.h.ui->item_deleted();
  return true;
}

// ---- the sign-in bar ------------------------------------------------------------------------

bool show_bar(TourState& t, std::string_view state_name) {
  NamedBarState const* state = find_bar_state(state_name);
  if (state == nullptr) return false;
  t.bar = bar::BarState{};
  state->setup(t.bar);
  t.bar_window = std::make_unique<Window>(bar::BAR_WIDTH, state->height, t.h.window.scale);
  return true;
}

bool bar_pressed(TourState& t, bar::BarCode code) {
  t.draw();
  for (std::size_t i = 0; i < t.bar.button_count; ++i) {
    bar::BarButton const b = t.bar.buttons[i];
    if (b.code == code) return bar::hit_at(t.bar, b.x + b.w / 2, b.y + b.h / 2) == code;
  }
  return false;
}

// ---- the steps ------------------------------------------------------------------------------

constexpr auto STEPS = std::to_array<TourStep>({
    // First run: nothing on this device yet.
    {"first-run",
     [](TourState& t) {
       t.h.ui->reset(ui::Screen::CreateVault, ui::Prefs{}, t.now_ms);
       t.h.ui->server_label.set("sync.example.net");  // set by the desktop program at start-up
       return t.h.ui->screen == ui::Screen::CreateVault;
     }},
    {"account-sign-in", [](TourState& t) { return clicked(t, ActionKind::ShowSignIn); }},
    {"account-sign-in-refused",
     [](TourState& t) { return answered(t, Action::of(ActionKind::SignIn), EffectCode::NoEffect) && !t.h.ui->message.empty(); }},
    {"create-vault", [](TourState& t) { return clicked(t, ActionKind::ShowCreate) && t.h.ui->message.empty(); }},
    {"create-vault-short-password",
     [](TourState& t) {
       return typed_into(t, FieldId::Email, "ana@example.com") && typed_into(t, FieldId::Password, "short") &&
              answered(t, Action::of(ActionKind::CreateVault), EffectCode::NoEffect) && !t.h.ui->message.empty();
     }},
    {"create-vault-typed",
     [](TourState& t) {
       if (!clicked(t, Action::with_field(ActionKind::Focus, FieldId::Password))) return false;
       for (int i = 0; i < 5; ++i) (void)t.send(InputEvent::key_down(ui::KeyCode::Backspace));
       t.type(ACCOUNT_PASSWORD);
       return typed_into(t, FieldId::PasswordConfirm, ACCOUNT_PASSWORD);
     }},
    {"create-vault-busy",
     [](TourState& t) { return answered(t, Action::of(ActionKind::CreateVault), EffectCode::StartCreateVault); }},
    {"save-secret-key", vault_created},
    {"secret-key-copied",
     [](TourState& t) { return answered(t, Action::of(ActionKind::CopyNewSecretKey), EffectCode::CopyToClipboard); }},
    {"empty-vault", [](TourState& t) { return clicked(t, ActionKind::SecretKeySaved) && t.h.ui->screen == ui::Screen::Main; }},
    {"locked",
     [](TourState& t) {
       if (!answered(t, Action::of(ActionKind::Lock), EffectCode::LockNow)) return false;
       t.h.ui->lock();
       return t.h.ui->screen == ui::Screen::Unlock;
     }},
    {"unlock-refused",
     [](TourState& t) { return answered(t, Action::of(ActionKind::Unlock), EffectCode::NoEffect) && !t.h.ui->message.empty(); }},
    {"unlocking",
     [](TourState& t) {
       return typed_into(t, FieldId::Password, ACCOUNT_PASSWORD) &&
              answered(t, Action::of(ActionKind::Unlock), EffectCode::StartUnlock);
     }},
    {"all-items", vault_unlocked},

    // The items and their detail.
    {"item-detail", [](TourState& t) { return clicked(t, Action::with_id(ActionKind::SelectItem, t.h.items[MAIL].item_id)); }},
    {"password-shown", [](TourState& t) { return clicked(t, ActionKind::ToggleReveal) && t.h.ui->reveal; }},
    {"username-copied",
     [](TourState& t) { return answered(t, Action::of(ActionKind::CopyUsername), EffectCode::CopyToClipboard); }},
    {"note-item", [](TourState& t) { return clicked(t, Action::with_id(ActionKind::SelectItem, t.h.items[ROUTER].item_id)); }},
    {"code-block-copied",
     [](TourState& t) {
       return clicked(t, Action::with_id(ActionKind::SelectItem, t.h.items[MAIL].item_id)) &&
              scroll_and_click(t, Action::with_byte(ActionKind::CopyCodeBlock, 0));
     }},
    {"long-item", [](TourState& t) { return clicked(t, Action::with_id(ActionKind::SelectItem, t.h.items[PORTAL].item_id)); }},
    {"api-key-item", [](TourState& t) { return clicked(t, Action::with_id(ActionKind::SelectItem, t.h.items[GATEWAY].item_id)); }},
    {"edit-item", [](TourState& t) { return clicked(t, ActionKind::EditItem) && t.h.ui->mode == ui::Mode::Editor; }},
    {"date-picker",
     [](TourState& t) {
       return scroll_and_click(t, Action::with_field(ActionKind::OpenDatePicker, FieldId::Expiry), 120, 640) &&
              t.h.ui->date_picker_field == FieldId::Expiry;
     }},
    {"date-picker-next-month", [](TourState& t) { return clicked(t, Action::with_signed(ActionKind::StepMonth, 1)); }},
    {"date-picked",
     [](TourState& t) {
       return clicked(t, Action::with_u16(ActionKind::PickQuickDate, 90)) && t.h.ui->date_picker_field == FieldId::None;
     }},
    {"edit-cancelled", [](TourState& t) { return clicked(t, ActionKind::CloseMode) && t.h.ui->mode == ui::Mode::None; }},
    {"search", [](TourState& t) { return typed_into(t, FieldId::Search, "mail"); }},
    {"search-menu",
     [](TourState& t) {
       t.draw();
       auto const field = region_for(*t.h.ui, Action::with_field(ActionKind::Focus, FieldId::Search));
       if (!field) return false;
       Point const at = centre(field->rect);
       (void)t.send(InputEvent::context_at(at.x, at.y));
       return t.h.ui->menu_action.kind != ActionKind::NoMenu;
     }},
    {"search-cleared",
     [](TourState& t) {
       (void)t.send(InputEvent::key_down(ui::KeyCode::Escape));
       if (!clicked(t, Action::with_field(ActionKind::Focus, FieldId::Search))) return false;
       for (int i = 0; i < 4; ++i) (void)t.send(InputEvent::key_down(ui::KeyCode::Backspace));
       return t.h.ui->search.empty();
     }},

    // The other pages.
    {"codes", [](TourState& t) { return open_page(t, ui::Page::TwoStepCodes); }},
    {"health", [](TourState& t) { return open_page(t, ui::Page::PasswordHealth); }},
    {"generator", [](TourState& t) { return open_page(t, ui::Page::Generator); }},
    {"generator-longer", [](TourState& t) { return clicked(t, Action::with_signed(ActionKind::StepLength, 1)); }},
    {"generator-option", [](TourState& t) { return clicked(t, Action::with_byte(ActionKind::ToggleGenOption, 2)); }},
    {"generator-copied",
     [](TourState& t) { return answered(t, Action::of(ActionKind::CopyGenerated), EffectCode::CopyToClipboard); }},
    {"settings-top",
     [](TourState& t) {
       fill_agent_lists(*t.h.ui);  // what the broker tells the interface
       return open_page(t, ui::Page::Settings);
     }},
    {"settings-middle",
     [](TourState& t) {
       wheel(t, FAR);
       t.draw();  // the page keeps the offset inside its content
       int32_t const most = t.h.ui->page_scroll;
       wheel(t, -most / 2);
       return most > 0;
     }},
    {"settings-bottom", [](TourState& t) { return wheel(t, FAR), true; }},
    {"activity",
     [](TourState& t) {
       if (!scroll_to(t, Action::of(ActionKind::OpenActivity)) ||
           !answered(t, Action::of(ActionKind::OpenActivity), EffectCode::LoadActivity))
         return false;
       add_activity(*t.h.ui, 25);  // the rows the desktop program loads
       return t.h.ui->page == ui::Page::Activity;
     }},
    {"activity-entry", [](TourState& t) { return clicked(t, Action::with_byte(ActionKind::ToggleActivityEntry, 1)); }},
    {"activity-concern",
     [](TourState& t) {
       return typed_into(t, FieldId::Concern, "It read the wrong key.") &&
              answered(t, Action::of(ActionKind::AddConcern), EffectCode::AddConcernNote);
     }},
    {"activity-bad-link",
     [](TourState& t) {
       return typed_into(t, FieldId::Link, "not a link") && clicked(t, ActionKind::AddLink) &&
              !t.h.ui->concern_error.empty();
     }},
    {"activity-filtered",
     [](TourState& t) {
       if (!answered(t, Action::with_byte(ActionKind::SetSeverityFilter, 2), EffectCode::LoadActivity)) return false;
       add_activity(*t.h.ui, 6);
       return true;
     }},
    {"activity-bottom", [](TourState& t) { return wheel(t, FAR), true; }},
    {"back-to-settings",
     [](TourState& t) { return clicked(t, ActionKind::OpenSettings) && t.h.ui->page == ui::Page::Settings; }},
    {"sync-dialog",
     [](TourState& t) { return clicked(t, ActionKind::AskSyncPassword) && t.h.ui->mode == ui::Mode::SyncPassword; }},
    {"sync-dialog-closed", [](TourState& t) { return clicked(t, ActionKind::CloseMode) && t.h.ui->mode == ui::Mode::None; }},

    // What agents bring up over the main window.
    {"pairing",
     [](TourState& t) {
       t.h.ui->set_agent_notice(sample_pairing());
       return true;
     }},
    {"pairing-denied",
     [](TourState& t) { return answered(t, Action::of(ActionKind::DenyPairing), EffectCode::AnswerPairing); }},
    {"approval",
     [](TourState& t) {
       t.h.ui->show_approval(sample_approval());
       return true;
     }},
    {"approval-choice", [](TourState& t) { return clicked(t, Action::with_byte(ActionKind::SetGrantChoice, 2)); }},
    {"approval-denied", [](TourState& t) { return answered(t, Action::of(ActionKind::Deny), EffectCode::DenyApproval); }},
    {"presence",
     [](TourState& t) {
       t.h.ui->agent_waiting(sample_verification());
       return true;
     }},
    {"presence-dismissed",
     [](TourState& t) { return answered(t, Action::of(ActionKind::DismissRequest), EffectCode::CancelAgentRequest); }},

    // A new item through the editor and its dialogs, then deleted.
    {"all-items-again", [](TourState& t) { return open_page(t, ui::Page::AllItems); }},
    {"kind-chooser", [](TourState& t) { return clicked(t, ActionKind::NewItem) && t.h.ui->mode == ui::Mode::ChooseKind; }},
    {"editor",
     [](TourState& t) {
       return clicked(t, Action::with_u16(ActionKind::CreateItem, static_cast<uint16_t>(item::ItemKind::SignIn))) &&
              t.h.ui->mode == ui::Mode::Editor;
     }},
    {"editor-typed",
     [](TourState& t) {
       return typed_into(t, FieldId::Title, "Forum") && typed_into(t, FieldId::Username, "ana") &&
              typed_into(t, FieldId::Website, "forum.example.net") && clicked(t, ActionKind::GenerateIntoEditor);
     }},
    {"editor-scrolled", [](TourState& t) { return wheel(t, FAR), true; }},
    {"two-step-question",
     [](TourState& t) { return clicked(t, ActionKind::SaveItem) && t.h.ui->mode == ui::Mode::TwoStepQuestion; }},
    {"saved",
     [](TourState& t) {
       return answered(t, Action::of(ActionKind::SaveWithoutSetup), EffectCode::SaveEditorItem) && item_saved(t);
     }},
    {"delete-question",
     [](TourState& t) { return clicked(t, ActionKind::AskDelete) && t.h.ui->mode == ui::Mode::ConfirmDelete; }},
    {"deleted",
     [](TourState& t) { return answered(t, Action::of(ActionKind::DeleteItem), EffectCode::DeleteSelected) && item_deleted(t); }},

    // Closing the window, then the sign-in bar beside another program.
    {"close-question",
     [](TourState& t) {
       (void)t.send(InputEvent::close_request());
       return t.h.ui->close_dialog;
     }},
    {"kept-running", [](TourState& t) { return answered(t, Action::of(ActionKind::KeepRunning), EffectCode::HideToTray); }},
    {"bar-fill", [](TourState& t) { return show_bar(t, "bar-fill-three"); }},
    {"bar-next-candidate", [](TourState& t) { return bar_pressed(t, bar::BarCode::NextCandidate) && t.bar.chosen == 2; }},
    {"bar-save", [](TourState& t) { return show_bar(t, "bar-save-new"); }},
    {"bar-offer", [](TourState& t) { return bar_pressed(t, bar::BarCode::Save) && show_bar(t, "bar-offer-update-agents-vetora"); }},
});

}  // namespace

std::span<TourStep const> tour() { return STEPS; }

bool take(TourState& t, TourStep const& step) {
  t.now_ms += 4000;
  (void)t.send(InputEvent::tick_at(t.now_ms));
  return step.act(t);
}

}  // namespace kelvane::view::testing
