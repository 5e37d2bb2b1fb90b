#include "kelvane/core/merge.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

namespace kelvane::support {
namespace {

using item::ExtraField;
using item::Item;
using item::ItemKind;

// The three versions are distinct types: swapped or bare arguments do not compile.
static_assert(std::is_invocable_v<decltype(&merge::merge_items), merge::Base, merge::Theirs, merge::Ours, Item&>);
static_assert(!std::is_invocable_v<decltype(&merge::merge_items), merge::Base, merge::Ours, merge::Theirs, Item&>);
static_assert(!std::is_convertible_v<Item const&, merge::Theirs>);
static_assert(!std::is_convertible_v<Item const&, merge::Ours>);
static_assert(!std::is_constructible_v<merge::Theirs, merge::Ours>);
static_assert(!std::is_constructible_v<merge::Ours, Item>);  // no temporaries to dangle

Id id(uint8_t n) {
  Id out{};
  out.fill(n);
  return out;
}

void add_field(Item& item, uint8_t field_id, std::string_view label, std::string_view value) {
  ExtraField& field = item.extra_fields[item.extra_count++];
  field.field_id = id(field_id);
  field.label.set(label);
  field.value.set(value);
}

void remove_field(Item& item, uint8_t field_id) {
  for (std::size_t i = 0; i < item.extra_count; ++i)
    if (item.extra_fields[i].field_id == id(field_id)) return item::remove_extra_field(item, i);
}

ExtraField& field(Item& item, uint8_t field_id) {
  for (std::size_t i = 0; i < item.extra_count; ++i)
    if (item.extra_fields[i].field_id == id(field_id)) return item.extra_fields[i];
  ADD_FAILURE() << "no field " << int(field_id);
  return item.extra_fields[0];
}

void set_code(Item& item, char secret_byte) {
  item.otp.emplace();
  item.otp->secret_length = 10;
  for (std::size_t i = 0; i < 10; ++i) item.otp->secret.bytes[i] = static_cast<uint8_t>(secret_byte);
  item.otp->issuer.set("Mail");
}

// A sign-in with something in every group and two extra fields (ids 20 and 21).
Item base_item() {
  Item item;
  item.item_id = id(1);
  item.vault_id = id(2);
  item.username_field_id = id(3);
  item.password_field_id = id(4);
  item.code_field_id = id(5);
  item.expires_field_id = id(6);
  item.domain_field_id = id(7);
  item.agents_field_id = id(8);
  item.revision = 3;
  item.kind = ItemKind::SignIn;
  item.created = 1000;
  item.updated = 2000;
  item.title.set("Mail");
  item.username.set("ann");
  item.password.set("pw-base");
  item.website.set("https://mail.example");
  item.note.set("note");
  item.expires.set("01/02/2030");
  item.domain.set("CORP");
  item.agent_policy.allow = true;
  item.agent_policy.hosts.set("api.mail.example");
  set_code(item, 'B');
  add_field(item, 20, "PIN", "1234");
  add_field(item, 21, "Recovery", "abcd");
  return item;
}

void expect_same_fields(std::span<ExtraField const, item::MAX_EXTRA_FIELDS> got,
                        std::span<ExtraField const, item::MAX_EXTRA_FIELDS> want) {
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].field_id, want[i].field_id);
    EXPECT_EQ(got[i].label.as_str(), want[i].label.as_str());
    EXPECT_EQ(got[i].value.as_str(), want[i].value.as_str());
    EXPECT_EQ(got[i].value_type, want[i].value_type);
    EXPECT_EQ(got[i].concealed, want[i].concealed);
  }
}

void expect_same_item(Item const& got, Item const& want) {
  EXPECT_TRUE(std::ranges::equal(got.item_key.bytes, want.item_key.bytes));
  EXPECT_EQ(got.item_id, want.item_id);
  EXPECT_EQ(got.vault_id, want.vault_id);
  EXPECT_EQ(got.username_field_id, want.username_field_id);
  EXPECT_EQ(got.password_field_id, want.password_field_id);
  EXPECT_EQ(got.code_field_id, want.code_field_id);
  EXPECT_EQ(got.expires_field_id, want.expires_field_id);
  EXPECT_EQ(got.domain_field_id, want.domain_field_id);
  EXPECT_EQ(got.agents_field_id, want.agents_field_id);
  EXPECT_EQ(got.revision, want.revision);
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.created, want.created);
  EXPECT_EQ(got.updated, want.updated);
  EXPECT_EQ(got.title.as_str(), want.title.as_str());
  EXPECT_EQ(got.record_flag, want.record_flag);
  EXPECT_EQ(got.username.as_str(), want.username.as_str());
  EXPECT_EQ(got.password.as_str(), want.password.as_str());
  EXPECT_EQ(got.website.as_str(), want.website.as_str());
  EXPECT_EQ(got.website_option, want.website_option);
  EXPECT_EQ(got.note.as_str(), want.note.as_str());
  EXPECT_EQ(got.expires.as_str(), want.expires.as_str());
  EXPECT_EQ(got.domain.as_str(), want.domain.as_str());
  EXPECT_TRUE(got.agent_policy == want.agent_policy);
  EXPECT_TRUE(otp::params_equal(got.otp, want.otp));
  EXPECT_TRUE(std::ranges::equal(got.kept_fields.view(), want.kept_fields.view()));
  EXPECT_TRUE(std::ranges::equal(got.kept_elements.view(), want.kept_elements.view()));
  EXPECT_TRUE(std::ranges::equal(got.kept_websites.view(), want.kept_websites.view()));
  EXPECT_EQ(got.extra_count, want.extra_count);
  expect_same_fields(got.extra_fields, want.extra_fields);
}

using Edit = void (*)(Item&);
void unchanged(Item&) {}

TEST(Merge, Scenarios) {
  // theirs, ours and expected each start as the base and get their edit; expected is what the
  // merge must write.
  struct Case {
    char const* name;
    bool with_base;
    Edit theirs;
    Edit ours;
    Edit expected;
    bool conflict;
  } const cases[] = {
      {"identical sides", true, unchanged, unchanged, unchanged, false},
      {"identical sides, no base", false, unchanged, unchanged, unchanged, false},
      {"one change on each side; ours' password keeps ours' field id", true,
       [](Item& i) { i.title.set("Mail (work)"); i.password_field_id = id(94); },
       [](Item& i) { i.password.set("pw-ours"); },
       [](Item& i) { i.title.set("Mail (work)"); i.password.set("pw-ours"); },
       false},
      {"user name changed differently on both sides", true,
       [](Item& i) { i.username.set("bob"); },
       [](Item& i) { i.username.set("carol"); },
       [](Item& i) { i.username.set("carol"); },
       true},
      {"user name changed alike on both sides", true,
       [](Item& i) { i.username.set("bob"); i.username_field_id = id(93); },
       [](Item& i) { i.username.set("bob"); },
       [](Item& i) { i.username.set("bob"); },
       false},
      {"user name taken from theirs brings its field id", true,
       [](Item& i) { i.username.set("bob"); i.username_field_id = id(93); },
       unchanged,
       [](Item& i) { i.username.set("bob"); i.username_field_id = id(93); },
       false},
      {"only theirs' website option changed", true,
       [](Item& i) { i.website_option = 1; },
       unchanged,
       [](Item& i) { i.website_option = 1; },
       false},
      {"website text in ours and its option in theirs: one group changed on both sides", true,
       [](Item& i) { i.website_option = 1; },
       [](Item& i) { i.website.set("https://mail.example/new"); },
       [](Item& i) { i.website.set("https://mail.example/new"); },
       true},
      {"kind changed in theirs: ours' kind stays", true,
       [](Item& i) { i.kind = ItemKind::ApiKey; },
       unchanged, unchanged, true},
      {"kind changed in ours alone", true,
       unchanged,
       [](Item& i) { i.kind = ItemKind::ApiKey; },
       [](Item& i) { i.kind = ItemKind::ApiKey; },
       false},
      {"kind changed alike on both sides", true,
       [](Item& i) { i.kind = ItemKind::ApiKey; },
       [](Item& i) { i.kind = ItemKind::ApiKey; },
       [](Item& i) { i.kind = ItemKind::ApiKey; },
       false},
      {"no base: an extra field only theirs has is added", false,
       [](Item& i) { add_field(i, 30, "Backup", "zz"); },
       unchanged,
       [](Item& i) { add_field(i, 30, "Backup", "zz"); },
       false},
      {"no base: a different title conflicts and ours stays", false,
       [](Item& i) { i.title.set("Other"); },
       unchanged, unchanged, true},
      {"no base: times and field ids are not compared", false,
       [](Item& i) { i.created = 5; i.domain_field_id = id(90); },
       unchanged, unchanged, false},
      {"ours deleted an extra field theirs left alone: it stays deleted", true,
       unchanged,
       [](Item& i) { remove_field(i, 20); },
       [](Item& i) { remove_field(i, 20); },
       false},
      {"ours deleted an extra field theirs changed: theirs' version comes back", true,
       [](Item& i) { field(i, 20).value.set("9999"); },
       [](Item& i) { remove_field(i, 20); },
       // ours' remaining field first, then theirs' revived one
       [](Item& i) { remove_field(i, 20); add_field(i, 20, "PIN", "9999"); },
       false},
      {"theirs deleted an extra field ours left alone", true,
       [](Item& i) { remove_field(i, 21); },
       unchanged,
       [](Item& i) { remove_field(i, 21); },
       false},
      {"theirs deleted an extra field ours changed: ours' version stays", true,
       [](Item& i) { remove_field(i, 21); },
       [](Item& i) { field(i, 21).concealed = true; },
       [](Item& i) { field(i, 21).concealed = true; },
       false},
      {"an extra field changed in theirs only is taken", true,
       [](Item& i) { field(i, 21).label.set("Recovery code"); },
       unchanged,
       [](Item& i) { field(i, 21).label.set("Recovery code"); },
       false},
      {"an extra field changed differently on both sides", true,
       [](Item& i) { field(i, 21).value.set("theirs"); },
       [](Item& i) { field(i, 21).value.set("ours"); },
       [](Item& i) { field(i, 21).value.set("ours"); },
       true},
      {"no base: an extra field that differs conflicts and ours stays", false,
       [](Item& i) { field(i, 21).value_type = item::FieldValueType::SecretText; },
       unchanged, unchanged, true},
      {"eight fields in ours and a new one in theirs: the ninth is left out", true,
       [](Item& i) { add_field(i, 40, "New", "n"); },
       [](Item& i) { for (uint8_t f = 22; f < 28; ++f) add_field(i, f, "Mine", "m"); },
       [](Item& i) { for (uint8_t f = 22; f < 28; ++f) add_field(i, f, "Mine", "m"); },
       true},
      {"updated is the later time, also when ours is older", true,
       [](Item& i) { i.updated = 9000; },
       [](Item& i) { i.updated = 3000; },
       [](Item& i) { i.updated = 9000; },
       false},
      {"agent policy taken from theirs with its field id", true,
       [](Item& i) { i.agent_policy.auth = item::AgentAuth::Basic; i.agents_field_id = id(92); },
       unchanged,
       [](Item& i) { i.agent_policy.auth = item::AgentAuth::Basic; i.agents_field_id = id(92); },
       false},
      {"expiry and domain taken from theirs with their field ids", true,
       [](Item& i) {
         i.expires.set("03/04/2031"); i.expires_field_id = id(91);
         i.domain.set("HOME"); i.domain_field_id = id(90);
       },
       [](Item& i) { i.note.set("ours"); },
       [](Item& i) {
         i.expires.set("03/04/2031"); i.expires_field_id = id(91);
         i.domain.set("HOME"); i.domain_field_id = id(90);
         i.note.set("ours");
       },
       false},
      {"two-step parameters changed in theirs come with their field id", true,
       [](Item& i) { set_code(i, 'T'); i.code_field_id = id(89); },
       [](Item& i) { i.title.set("ours"); },
       [](Item& i) { set_code(i, 'T'); i.code_field_id = id(89); i.title.set("ours"); },
       false},
      {"two-step parameters removed in theirs", true,
       [](Item& i) { i.otp.reset(); },
       unchanged,
       [](Item& i) { i.otp.reset(); },
       false},
      {"two-step secrets changed differently on both sides", true,
       [](Item& i) { set_code(i, 'T'); },
       [](Item& i) { set_code(i, 'O'); },
       [](Item& i) { set_code(i, 'O'); },
       true},
      {"no base: only theirs has two-step parameters", false,
       [](Item& i) { i.otp.reset(); },
       unchanged, unchanged, true},
      {"record flag and kept bytes taken from theirs", true,
       [](Item& i) {
         i.record_flag = true;
         i.kept_elements.bytes[0] = 0x01; i.kept_elements.bytes[1] = 0x80; i.kept_elements.length = 6;
       },
       unchanged,
       [](Item& i) {
         i.record_flag = true;
         i.kept_elements.bytes[0] = 0x01; i.kept_elements.bytes[1] = 0x80; i.kept_elements.length = 6;
       },
       false},
      {"kept top-level bytes changed differently on both sides", true,
       [](Item& i) { i.kept_fields.bytes[0] = 6; i.kept_fields.length = 6; },
       [](Item& i) { i.kept_fields.bytes[0] = 10; i.kept_fields.length = 6; },
       [](Item& i) { i.kept_fields.bytes[0] = 10; i.kept_fields.length = 6; },
       true},
  };

  Item const base = base_item();
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Item theirs = base, ours = base, expected = base;
    c.theirs(theirs);
    c.ours(ours);
    c.expected(expected);
    Item out;
    out.title.set("left over from before");
    add_field(out, 99, "stale", "stale");
    bool conflict = merge::merge_items(c.with_base ? merge::Base(base) : merge::Base::none(), merge::Theirs(theirs),
                                       merge::Ours(ours), out);
    EXPECT_EQ(conflict, c.conflict);
    expect_same_item(out, expected);
  }
}

// The caller may merge into one of its inputs.
TEST(Merge, OutMayBeAnInput) {
  Item const base = base_item();
  Item theirs = base, ours = base, expected = base;
  theirs.title.set("theirs' title");
  ours.note.set("ours' note");
  add_field(theirs, 30, "T", "t");
  expected.title.set("theirs' title");
  expected.note.set("ours' note");
  add_field(expected, 30, "T", "t");

  Item into_theirs = theirs, other_ours = ours;
  EXPECT_FALSE(merge::merge_items(merge::Base(base), merge::Theirs(into_theirs), merge::Ours(other_ours), into_theirs));
  expect_same_item(into_theirs, expected);

  Item other_theirs = theirs, into_ours = ours;
  EXPECT_FALSE(merge::merge_items(merge::Base(base), merge::Theirs(other_theirs), merge::Ours(into_ours), into_ours));
  expect_same_item(into_ours, expected);
}

}  // namespace
}  // namespace kelvane::support
