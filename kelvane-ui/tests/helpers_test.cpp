// The helpers the screens and the input handling share: the list's search test and counts,
// subtitles, number texts, the copy toast, and the editable fields by id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using item::ItemKind;

TEST(Search, Matches) {
  item::Item xaby = make_item(ItemKind::SignIn, "xaby");
  item::Item umlaut = make_item(ItemKind::SignIn, "\xC3\x84rger");  // Ärger
  item::Item by_user = make_item(ItemKind::SignIn, "Other");
  by_user.username.set("ana.ab@example.com");
  item::Item by_site = make_item(ItemKind::SignIn, "Site");
  by_site.website.set("https://AB.example");
  // Texts written byte by byte, past what set() allows: they read as empty and match nothing,
  // although their bytes hold the search.
  item::Item not_utf8 = make_item(ItemKind::SignIn, "Plain");
  std::memcpy(not_utf8.username.bytes, "ab\xFF", 3);
  not_utf8.username.length = 3;
  item::Item too_long = make_item(ItemKind::SignIn, "ab");
  too_long.title.length = too_long.title.capacity() + 1;
  struct Case {
    std::string_view search;
    item::Item const* item;
    bool matches;
  } const cases[] = {
      {"AB", &xaby, true},                 // ASCII letters fold
      {"  ab\t", &xaby, true},             // the search is trimmed
      {"   ", &xaby, true},                // an empty search lists everything
      {"aby x", &xaby, false},
      {"\xC3\x84", &umlaut, true},         // the same bytes
      {"\xC3\xA4", &umlaut, false},        // its lower-case form does not fold
      {"ab@", &by_user, true},             // the user name
      {"ab.ex", &by_site, true},           // the website
      {"zz", &by_site, false},
      {"ab", &not_utf8, false},
      {"ab", &too_long, false},
      {"", &too_long, true},
  };
  auto ui = main_window();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.search);
    ui->search.set(c.search);
    EXPECT_EQ(ui->item_matches_search(*c.item), c.matches);
  }
}

TEST(Search, TwoStepPageListsOnlyItemsWithCodes) {
  Items items;
  items.list = {make_item(ItemKind::SignIn, "Mail", 1), make_item(ItemKind::TwoStepCode, "Bank", 2),
                make_item(ItemKind::SignIn, "Shop", 3)};
  give_otp(items.list[1]);
  give_otp(items.list[2]);
  auto ui = main_window();
  auto source = items.source();
  EXPECT_EQ(count_matches(*ui, source, 0, 3), 3u);
  ui->page = Page::TwoStepCodes;
  EXPECT_FALSE(ui->item_matches_search(items.list[0]));  // even with an empty search
  EXPECT_EQ(count_matches(*ui, source, 0, 3), 2u);
  ui->search.set("sh");
  EXPECT_EQ(count_matches(*ui, source, 0, 3), 1u);
  EXPECT_EQ(count_matches(*ui, source, 0, 100), 1u);  // an end past the items is cut
  EXPECT_EQ(count_matches(*ui, source, 3, 1), 0u);
  EXPECT_EQ(find_item(source, items.list[2].item_id), &items.list[2]);
  EXPECT_EQ(find_item(source, Id{}), nullptr);
}

TEST(Subtitle, ByKind) {
  struct Case {
    char const* why;
    ItemKind kind;
    void (*fill)(item::Item&);
    std::string_view subtitle;
  } const cases[] = {
      {"sign-in: its user name", ItemKind::SignIn, [](item::Item& i) { i.username.set("ana"); i.website.set("https://a.example"); }, "ana"},
      {"sign-in without: the website's host", ItemKind::SignIn, [](item::Item& i) { i.website.set("https://a.example/x"); }, "a.example"},
      {"two-step: its account", ItemKind::TwoStepCode, [](item::Item& i) { give_otp(i, "me@bank"); }, "me@bank"},
      {"two-step without data", ItemKind::TwoStepCode, [](item::Item&) {}, ""},
      {"note", ItemKind::PrivateNote, [](item::Item& i) { i.username.set("ana"); }, "Private note"},
      {"API key without a website", ItemKind::ApiKey, [](item::Item&) {}, "API key or token"},
      {"API key with one", ItemKind::ApiKey, [](item::Item& i) { i.website.set("api.vendor.example:8443"); }, "api.vendor.example"},
      {"another kind: the host", static_cast<ItemKind>(3), [](item::Item& i) { i.website.set("http://x.example"); }, "x.example"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    item::Item item = make_item(c.kind, "Title");
    c.fill(item);
    EXPECT_EQ(item_subtitle(item), c.subtitle);
  }
}

TEST(NumberText, Decimal) {
  EXPECT_EQ(u64_text32(0).as_str(), "0");
  EXPECT_EQ(u64_text32(18446744073709551615u).as_str(), "18446744073709551615");
  EXPECT_EQ(u64_text8(64).as_str(), "64");
  EXPECT_EQ(u64_text8(123456789).as_str(), "12345678");  // cut to its eight bytes
}

TEST(Copied, ToastAndEffect) {
  auto ui = main_window();
  EXPECT_EQ(ui->copied("Password copied.", true), effect(EffectCode::CopyToClipboard, 1));
  EXPECT_EQ(ui->toast.as_str(), "Password copied. Clears in 30 seconds.");
  EXPECT_EQ(ui->toast_until_ms, NOW_MS + 3000);
  EXPECT_EQ(ui->copied("Username copied.", false), effect(EffectCode::CopyToClipboard, 0));
  EXPECT_EQ(ui->toast.as_str(), "Username copied.");
  ui->prefs.clear_clipboard = false;
  (void)ui->copied("Key copied.", true);
  EXPECT_EQ(ui->toast.as_str(), "Key copied.");
  ui->prefs.clear_clipboard = true;
  std::string const long_note(ui->toast.capacity() - 16, 'c');
  (void)ui->copied(long_note, true);
  EXPECT_EQ(ui->toast.as_str(), long_note + " Clears in 30 se");  // as far as the toast holds
}

TEST(Fields, EveryIdReachesItsText) {
  auto ui = main_window();
  ui->editor_item = make_item(ItemKind::SignIn, "");
  support::DeterministicRandom random;
  ASSERT_TRUE(item::add_extra_field(*ui->editor_item, random.source(), "", item::FieldValueType::Text, false));
  struct Case {
    FieldId id;
    std::size_t capacity;
  } const cases[] = {
      {FieldId::Email, 256},        {FieldId::Password, 256}, {FieldId::PasswordConfirm, 256},
      {FieldId::SecretKeyInput, 64}, {FieldId::Search, 128},  {FieldId::Title, 256},
      {FieldId::Username, 256},     {FieldId::ItemPassword, 1024}, {FieldId::Website, 512},
      {FieldId::SetupText, 256},    {FieldId::Note, 4096},    {FieldId::Expiry, 16},
      {FieldId::Domain, 256},       {FieldId::AgentHosts, 256}, {FieldId::AgentHeader, 64},
      {FieldId::NetworkName, 64},   {FieldId::Concern, 200},  {FieldId::Link, 300},
      {FieldId::ExtraName, 64},     {FieldId::ExtraValue, 512},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    ui->set_field_text(c.id, 0, "old text that is longer");
    ui->set_field_text(c.id, 0, "v");
    EXPECT_EQ(ui->field_text(c.id, 0), "v");
    std::string full(c.capacity + 10, 'x');
    ui->set_field_text(c.id, 0, full);
    EXPECT_EQ(ui->field_text(c.id, 0).size(), c.capacity);
    auto edit = ui->field_edit(c.id, 0);
    ASSERT_TRUE(edit.has_value());
    EXPECT_FALSE(edit->push_char(edit->text, U'y'));  // full
    edit->pop(edit->text);
    EXPECT_TRUE(edit->push_char(edit->text, U'y'));
    edit->clear(edit->text);
    EXPECT_EQ(ui->field_text(c.id, 0), "");
  }
  ui->set_field_text(FieldId::ItemPassword, 0, "p\xC3\xA9");
  EXPECT_EQ(ui->editor_item->password.as_str(), "p\xC3\xA9");
  EXPECT_EQ(ui->field_text(FieldId::ExtraName, 1), "");  // beyond the item's fields
  EXPECT_FALSE(ui->field_edit(FieldId::ExtraValue, 1).has_value());
  EXPECT_FALSE(ui->field_edit(FieldId::None, 0).has_value());
  drop_item(ui->editor_item);
  EXPECT_FALSE(ui->field_edit(FieldId::Title, 0).has_value());
  EXPECT_EQ(ui->field_text(FieldId::Note, 0), "");
  EXPECT_TRUE(ui->field_edit(FieldId::Search, 0).has_value());
}

TEST(Fields, SetFieldTextStopsAtTheFirstCharacterThatDoesNotFit) {
  auto ui = main_window();
  // 63 bytes, then a two-byte letter that would need 65: it and everything after it stay out.
  ui->set_field_text(FieldId::SecretKeyInput, 0, std::string(63, 'k') + "\xC3\xA9" + "z");
  EXPECT_EQ(ui->secret_key_input.size(), 63u);
}

TEST(Fields, LinesAndDates) {
  auto ui = main_window();
  EXPECT_TRUE(ui->is_multiline_field(FieldId::Note, 0));
  EXPECT_FALSE(ui->is_date_field(FieldId::Expiry, 0));  // no editor
  ui->editor_item = make_item(ItemKind::SignIn, "");
  support::DeterministicRandom random;
  (void)item::add_extra_field(*ui->editor_item, random.source(), "a", item::FieldValueType::MultiLineText, true);
  (void)item::add_extra_field(*ui->editor_item, random.source(), "b", item::FieldValueType::Date, false);
  EXPECT_TRUE(ui->is_date_field(FieldId::Expiry, 0));
  EXPECT_TRUE(ui->is_multiline_field(FieldId::ExtraValue, 0));
  EXPECT_FALSE(ui->is_multiline_field(FieldId::ExtraName, 0));
  EXPECT_TRUE(ui->is_date_field(FieldId::ExtraValue, 1));
  EXPECT_FALSE(ui->is_date_field(FieldId::ExtraValue, 0));
  EXPECT_FALSE(ui->is_date_field(FieldId::ExtraValue, 2));
  EXPECT_FALSE(ui->is_multiline_field(FieldId::Title, 0));
}

}  // namespace
}  // namespace kelvane::ui
