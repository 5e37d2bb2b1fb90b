// The interface never allocates after its record is made: every setter, every action kind in
// the states that reach its work, every way through the item save, the tick and field access.
// Counted with the program's own operator new and, under AddressSanitizer, every malloc.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kelvane/support/alloc_counter.hpp"
#include "ui_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using support::allocations_during;
using item::ItemKind;

struct World {
  Items items;
  support::DeterministicRandom random;
  World() {
    item::Item sign_in = make_item(ItemKind::SignIn, "Mail", 1);
    sign_in.username.set("ana");
    sign_in.password.set("pw");
    sign_in.website.set("https://mail.example.com");
    sign_in.domain.set("CORP");
    give_otp(sign_in);
    support::DeterministicRandom fields(2);
    (void)item::add_extra_field(sign_in, fields.source(), "PIN", item::FieldValueType::SecretText, true);
    (void)item::add_extra_field(sign_in, fields.source(), "Renew", item::FieldValueType::Date, false);
    sign_in.extra_fields[0].value.set("1234");
    sign_in.extra_fields[1].value.set("01/02/2030");
    items.list = {sign_in, make_item(ItemKind::ApiKey, "Key", 2)};
  }
  item::Item const& first() const { return items.list[0]; }
};

// The main window with an item selected, every prompt up and the activity page filled.
void browsing(Ui& ui, World const& world) {
  ui.reset(Screen::Main, Prefs{}, NOW_MS);
  ui.unlocked(VAULT);
  ui.selected_present = true;
  ui.selected_id = world.first().item_id;
  ui.password.set("account password");
  ui.show_approval(ApprovalPrompt{});
  ui.set_agent_notice(AgentNotice{});
  ui.agent_request_open = 1;
  ui.hello_available = true;
  ui.ovix_available = true;
  ui.sync_on = true;
  ui.activity_row_count = 3;
  ui.activity_agent_count = 2;
  ui.activity_open = 1;
  ui.link_text.set("OTH-2151");
  ui.agent_client_count = 1;
  ui.agent_grant_count = 1;
  ui.vetora_item_count = 1;
  ui.email.set("ana@example.com");
  ui.password_confirm.set("account password");
  ui.secret_key_text.set("C1-KEY");
  ui.close_dialog = true;
}

// The editor on the selected item, with the date picker open on its date field.
void editing(Ui& ui, World const& world) {
  browsing(ui, world);
  ui.editor_item = world.first();
  ui.mode = Mode::Editor;
  ui.setup_text.set("JBSWY3DPEHPK3PXP");
  ui.date_picker_field = FieldId::ExtraValue;
  ui.date_picker_index = 1;
  ui.editor_item->agent_policy.allow = true;
  ui.editor_item->agent_policy.hosts.set("https://API.example.com/x");
}

// An action of the kind with a payload that reaches its work.
Action action_for(ActionKind kind, World const& world) {
  switch (payload_shape(kind)) {
    case PayloadShape::FieldAndIndex: return Action::with_field(kind, FieldId::ExtraValue, 1);
    case PayloadShape::U16: return Action::with_u16(kind, kind == ActionKind::CreateItem ? 1 : 365);
    case PayloadShape::ItemId: return Action::with_id(kind, world.first().item_id);
    case PayloadShape::SignedByte: return Action::with_signed(kind, -1);
    case PayloadShape::Byte: return Action::with_byte(kind, 1);
    case PayloadShape::None: return Action::of(kind);
  }
  return Action::of(kind);
}

TEST(NoAllocation, CountingWorks) { EXPECT_GE(allocations_during([] { delete new int(1); }), 1); }

TEST(NoAllocation, EveryActionKind) {
  World world;
  auto ui = Ui::make(Screen::Main, Prefs{}, NOW_MS);
  auto source = world.items.source();
  auto random = world.random.source();
  // The first pass lets the libraries underneath set themselves up (ICU's property data).
  for (auto prepare : {browsing, editing})
    for (int kind = 0; kind <= static_cast<int>(ActionKind::NoMenu); ++kind) {
      prepare(*ui, world);
      (void)ui->apply_action(source, action_for(static_cast<ActionKind>(kind), world), random);
    }
  std::array<long, 106> browsing_counts{};
  std::array<long, 106> editing_counts{};
  for (int kind = 0; kind <= static_cast<int>(ActionKind::NoMenu); ++kind) {
    Action action = action_for(static_cast<ActionKind>(kind), world);
    browsing(*ui, world);
    browsing_counts[kind] = allocations_during([&] { (void)ui->apply_action(source, action, random); });
    editing(*ui, world);
    editing_counts[kind] = allocations_during([&] { (void)ui->apply_action(source, action, random); });
  }
  for (int kind = 0; kind <= static_cast<int>(ActionKind::NoMenu); ++kind) {
    EXPECT_EQ(browsing_counts[kind], 0) << "kind " << kind << " on the main window";
    EXPECT_EQ(editing_counts[kind], 0) << "kind " << kind << " in the editor";
  }
}

TEST(NoAllocation, Setters) {
  World world;
  auto ui = Ui::make(Screen::Unlock, Prefs{}, NOW_MS);
  item::Item const taken = world.first();
  AgentRequestCard card;
  card.name.set("Claude");
  AgentNotice notice;
  ApprovalPrompt prompt;
  auto random = world.random.source();
  ui->set_identity(true, "ana@example.com");  // warm-up
  long n = allocations_during([&] {
    ui->show_toast("Hi");
    ui->set_message("m");
    ui->show_error("e");
    ui->agent_waiting(card);  // locked: the notice only
    (void)ui->request_quick_unlock();
    ui->ask_secret_key("C1-X", VAULT);
    ui->unlocked(VAULT);
    ui->signed_in_unlocked(VAULT);
    ui->set_identity(false, "who");
    ui->account_error("no");
    ui->set_sync_status(true, 1, false, false, "ok");
    ui->sync_enabled(std::nullopt);
    ui->sync_enabled("bad");
    ui->quick_unlock_enabled(std::nullopt);
    ui->quick_unlock_enabled("bad");
    ui->quick_unlock_off();
    ui->new_sign_in_from("https://a.example", "ana", random);
    ui->save_failed(taken);
    auto out = ui->take_editor_item();
    ui->item_saved(VAULT);
    ui->item_deleted();
    ui->agent_waiting(card);
    (void)ui->request_hello_for_approval();
    ui->end_agent_request();
    ui->set_agent_notice(notice);
    ui->show_approval(prompt);
    ui->show_approval(prompt);
    ui->clear_approval();
    (void)ui->tick(NOW_MS + 1);
    ui->lock();
    ui->reset(Screen::Unlock, Prefs{}, NOW_MS);
  });
  EXPECT_EQ(n, 0);
}

TEST(NoAllocation, SaveEveryPath) {
  World world;
  auto ui = Ui::make(Screen::Main, Prefs{}, NOW_MS);
  struct Path {
    std::string_view setup;
    std::string_view expiry;
    bool is_new;
    bool confirmed;
  } const paths[] = {
      {"123 456 789", "", false, false},         // activation code
      {"not a key!", "", false, false},          // unreadable setup text
      {"", "someday", false, false},             // a check fails
      {"", "", true, false},                     // the two-step question
      {"JBSWY3DPEHPK3PXP", "2030-01-02", true, true},  // saved with a key
  };
  for (auto const& path : paths) {
    editing(*ui, world);
    ui->setup_text.set(path.setup);
    ui->editor_item->expires.set(path.expiry);
    ui->editor_is_new = path.is_new;
    ui->setup_open = path.confirmed;
    EXPECT_EQ(allocations_during([&] { (void)ui->save_item(path.confirmed); }), 0) << path.setup << path.expiry;
  }
}

TEST(NoAllocation, FieldsAndHelpers) {
  World world;
  auto ui = Ui::make(Screen::Main, Prefs{}, NOW_MS);
  editing(*ui, world);
  auto source = world.items.source();
  long n = allocations_during([&] {
    for (int id = 0; id < FIELD_ID_COUNT; ++id) {
      auto field = static_cast<FieldId>(id);
      (void)ui->field_text(field, 1);
      ui->set_field_text(field, 0, "typed text");
      (void)ui->is_date_field(field, 1);
      (void)ui->is_multiline_field(field, 1);
    }
    ui->search.set(" mai ");
    (void)count_matches(*ui, source, 0, 10);
    (void)item_subtitle(world.first());
    (void)u64_text32(1234567);
    (void)u64_text8(99);
    (void)ui->copied("Copied.", true);
    ui->regenerate(world.random.source());
  });
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace kelvane::ui
