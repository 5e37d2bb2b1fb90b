// What the action tables share: the vault the item actions see, the row of a table and how a
// table runs: each row starts from the main window of an unlocked vault.
#pragma once
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "ui_fixtures.hpp"

namespace kelvane::ui::testing {

using item::ItemKind;

constexpr std::string_view SECRET = "pa55-w0rd-S3CRET";

// The vault the item actions see: a sign-in, an API key, a two-step item and one with fields.
struct Vault {
  Items items;
  Vault() {
    item::Item sign_in = make_item(ItemKind::SignIn, "Mail", 1);
    sign_in.username.set("ana");
    sign_in.password.set(SECRET);
    sign_in.website.set("https://mail.example.com/login");
    sign_in.domain.set("CORP");
    item::Item api = make_item(ItemKind::ApiKey, "Gateway", 2);
    api.password.set(SECRET);
    item::Item code = make_item(ItemKind::TwoStepCode, "Bank", 3);
    give_otp(code);
    item::Item fields = make_item(ItemKind::SignIn, "Fields", 4);
    support::DeterministicRandom random(4);
    EXPECT_TRUE(item::add_extra_field(fields, random.source(), "PIN", item::FieldValueType::SecretText, true));
    EXPECT_TRUE(item::add_extra_field(fields, random.source(), "Plan", item::FieldValueType::Text, false));
    fields.extra_fields[0].value.set("4321");
    fields.extra_fields[1].value.set("gold");
    items.list = {sign_in, api, code, fields};
  }
  item::Item const& operator[](std::size_t i) const { return items.list[i]; }
};

inline Vault const& vault() {
  static Vault const v;
  return v;
}

enum { SIGN_IN, API_KEY, CODE, FIELDS };

inline void select(Ui& ui, std::size_t which) {
  ui.selected_present = true;
  ui.selected_id = vault()[which].item_id;
}

inline void edit(Ui& ui, std::size_t which) {
  ui.editor_item = vault()[which];
  ui.editor_is_new = false;
  ui.mode = Mode::Editor;
}

struct Row {
  char const* why;
  void (*before)(Ui&);
  Action action;
  Effect effect;
  void (*after)(Ui const&);
};

inline void none(Ui&) {}
inline void same(Ui const&) {}

inline void run(std::span<Row const> rows) {
  for (auto const& row : rows) {
    SCOPED_TRACE(row.why);
    auto ui = main_window();
    row.before(*ui);
    support::DeterministicRandom random;
    Effect got = ui->apply_action(vault().items.source(), row.action, random.source());
    EXPECT_EQ(got.code, row.effect.code);
    EXPECT_EQ(got.param, row.effect.param);
    row.after(*ui);
  }
}

inline Effect fx(EffectCode code, uint8_t param = 0) { return effect(code, param); }
inline Action act(ActionKind kind) { return Action::of(kind); }
inline Action act(ActionKind kind, uint8_t byte) { return Action::with_byte(kind, byte); }


}  // namespace kelvane::ui::testing
