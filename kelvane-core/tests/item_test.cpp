// The item record: byte layout, the decode rules, kept unknown fields, size buckets, edits.
// Records are built here byte by byte, independently of the encoder, so a change of the
// format shows up as a difference.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/core/item.hpp"
#include "kelvane/support/hex.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/bytes.hpp"

namespace kelvane::support {
namespace {

using item::ExtraField;
using item::FieldRole;
using item::FieldValueType;
using item::Item;
using item::ItemKind;
using Bytes = std::vector<uint8_t>;

// ---- record building ---------------------------------------------------------------------

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (Bytes const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes field(uint16_t tag, Bytes const& value) {
  uint32_t n = static_cast<uint32_t>(value.size());
  Bytes out = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes u16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes u64(uint64_t v) {
  Bytes out(8);
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes id_bytes(Id const& id) { return Bytes(id.begin(), id.end()); }

using support::id_of;

// The six fields of a field element as this version writes them, in a list entry (tag 1).
Bytes element(Id const& id, uint16_t value_type, std::string_view label, Bytes const& value, bool concealed,
              uint16_t role) {
  return field(1, cat({field(1, id_bytes(id)), field(2, u16(value_type)), field(3, text(label)), field(4, value),
                       field(5, {uint8_t(concealed)}), field(6, u16(role))}));
}

Bytes website_entry(std::string_view url, uint8_t option) {
  return field(1, cat({field(1, text(url)), field(2, {option})}));
}

Bytes head(uint16_t kind = 1, std::string_view title = "T") {
  return cat({field(1, u16(kind)), field(2, text(title)), field(3, u64(1700000000)), field(4, u64(1700000100)),
              field(5, {0})});
}

constexpr int64_t DEC_31_2026 = 1798675200;

Bytes padded(Bytes record) {
  auto bucket = item::size_bucket(record.size());
  record.resize(bucket ? *bucket : record.size(), 0);
  return record;
}

otp::OtpParams code_params(std::size_t secret_length, std::string_view issuer = "", std::string_view account = "") {
  otp::OtpParams params;
  for (std::size_t i = 0; i < secret_length; ++i) params.secret.bytes[i] = uint8_t(0x40 + i);
  params.secret_length = uint8_t(secret_length);
  params.issuer.set(issuer);
  params.account.set(account);
  return params;
}

Bytes code_value(otp::OtpParams const& params) {
  Bytes out(otp::MAX_ENCODED);
  out.resize(otp::encode_params(params, out).value());
  return out;
}

Id const ITEM_ID = id_of(0x11);
Id const VAULT_ID = id_of(0x22);

std::expected<Item, CoreError> decode(Bytes const& bytes) { return item::decode_item(bytes, ITEM_ID, VAULT_ID, 9); }

std::expected<Bytes, CoreError> encode(Item const& item) {
  Bytes buffer(item::MAX_RECORD);
  auto n = item::encode_item(item, buffer);
  if (!n) return std::unexpected(n.error());
  buffer.resize(*n);
  return buffer;
}

// ---- layout ------------------------------------------------------------------------------

TEST(ItemRecord, NewItemWithTitleIsTheFiveHeaderFieldsPadded) {
  DeterministicRandom random;
  auto item = item::new_item(random.source(), VAULT_ID, ItemKind::SignIn, 1700000000);
  ASSERT_TRUE(item.has_value());
  item->title.set("T");
  item->updated = 1700000100;
  auto bytes = encode(*item);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(to_hex(*bytes), to_hex(padded(head())));
  EXPECT_EQ(bytes->size(), 256u);
}

TEST(ItemRecord, SignInLayout) {
  Item item;
  item.kind = ItemKind::SignIn;
  item.title.set("Bank");
  item.created = 1700000000;
  item.updated = 1700000100;
  item.username_field_id = id_of(1);
  item.password_field_id = id_of(2);
  item.domain_field_id = id_of(6);
  item.agents_field_id = id_of(7);
  item.expires_field_id = id_of(5);
  item.username.set("ann");
  item.password.set("pw");
  item.code_field_id = id_of(3);
  item.otp = code_params(10, "Bank", "ann");
  item.domain.set("CORP");
  item.agent_policy.allow = true;
  item.agent_policy.hosts.set("bank.example");
  item.expires.set("12/31/2026");
  item.extra_fields[0].field_id = id_of(0xE0);
  item.extra_fields[0].label.set("PIN");
  item.extra_fields[0].value.set("1234");
  item.extra_fields[0].value_type = FieldValueType::SecretText;
  item.extra_fields[0].concealed = true;
  item.extra_fields[1].field_id = id_of(0xE1);
  item.extra_fields[1].label.set("Since");
  item.extra_fields[1].value.set("Dec 31, 2026");
  item.extra_fields[1].value_type = FieldValueType::Date;
  item.extra_count = 2;
  item.website.set("https://bank.example");
  item.note.set("n");

  Bytes expected = cat({
      field(1, u16(1)), field(2, text("Bank")), field(3, u64(1700000000)), field(4, u64(1700000100)),
      field(5, {0}),
      field(7, cat({
                   element(id_of(1), 1, "Username", text("ann"), false, 1),
                   element(id_of(2), 2, "Password", text("pw"), true, 2),
                   element(id_of(3), 7, "Code", code_value(code_params(10, "Bank", "ann")), true, 3),
                   element(id_of(6), 1, "Domain", text("CORP"), false, 6),
                   element(id_of(7), 1, "Agents", text("allow=1;auth=bearer;header=;hosts=bank.example"), false, 7),
                   element(id_of(5), 6, "Expires", u64(DEC_31_2026), false, 5),
                   element(id_of(0xE0), 2, "PIN", text("1234"), true, 0),
                   element(id_of(0xE1), 6, "Since", u64(DEC_31_2026), false, 0),
               })),
      field(8, website_entry("https://bank.example", 0)),
      field(9, text("n")),
  });
  auto bytes = encode(item);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(to_hex(*bytes), to_hex(padded(expected)));

  auto back = decode(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->expires.as_str(), "12/31/2026");
  EXPECT_EQ(back->extra_fields[1].value.as_str(), "12/31/2026");  // a date reads back in the short form
  EXPECT_EQ(back->agent_policy, item.agent_policy);
  EXPECT_TRUE(otp::params_equal(back->otp, item.otp));
  EXPECT_EQ(back->code_field_id, id_of(3));
  EXPECT_EQ(back->item_id, ITEM_ID);
  EXPECT_EQ(back->vault_id, VAULT_ID);
  EXPECT_EQ(back->revision, 9u);
  EXPECT_EQ(item::expires_date(*back), DEC_31_2026);
}

TEST(ItemRecord, DefaultPolicyAndExpiryWriteTheExpiryElementAlone) {
  Item item;
  item.expires_field_id = id_of(5);
  item.expires.set("2026-12-31");
  item.created = 1700000000;
  item.updated = 1700000100;
  item.title.set("T");
  auto bytes = encode(item);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(to_hex(*bytes),
            to_hex(padded(cat({head(), field(7, element(id_of(5), 6, "Expires", u64(DEC_31_2026), false, 5))}))));
}

TEST(ItemRecord, ApiKeyIsWrittenAsKeyWithRoleZero) {
  Item item;
  item.kind = ItemKind::ApiKey;
  item.created = 1700000000;
  item.updated = 1700000100;
  item.title.set("T");
  item.password_field_id = id_of(2);
  item.password.set("sk-123");
  Bytes key_element = element(id_of(2), 2, "Key", text("sk-123"), true, 0);
  auto bytes = encode(item);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(to_hex(*bytes), to_hex(padded(cat({head(5), field(7, key_element)}))));

  auto api = decode(*bytes);
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->password.as_str(), "sk-123");
  EXPECT_EQ(api->extra_count, 0u);

  // In a sign-in the same element is an extra field of secret text.
  auto sign_in = decode(padded(cat({head(1), field(7, key_element)})));
  ASSERT_TRUE(sign_in.has_value());
  EXPECT_TRUE(sign_in->password.empty());
  ASSERT_EQ(sign_in->extra_count, 1u);
  EXPECT_EQ(sign_in->extra_fields[0].label.as_str(), "Key");
  EXPECT_EQ(sign_in->extra_fields[0].value.as_str(), "sk-123");
  EXPECT_EQ(sign_in->extra_fields[0].value_type, FieldValueType::SecretText);
  EXPECT_TRUE(sign_in->extra_fields[0].concealed);
}

TEST(ItemRecord, OtherKindsAreCarried) {
  for (uint16_t kind : {0, 3, 6, 0xFFFF}) {
    SCOPED_TRACE(kind);
    auto item = decode(padded(head(kind)));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(static_cast<uint16_t>(item->kind), kind);
    EXPECT_EQ(to_hex(*encode(*item)), to_hex(padded(head(kind))));
  }
}

// ---- kept fields -------------------------------------------------------------------------

// Records in the order this version writes (known content first, kept content behind it in
// each container) must come back byte for byte.
TEST(ItemRecord, KeptFieldsAreWrittenBackInTheirPlaces) {
  Bytes element_with_unknown_tag =
      field(1, cat({field(1, id_bytes(id_of(0xA1))), field(2, u16(1)), field(3, text("L")), field(4, text("v")),
                    field(5, {0}), field(6, u16(0)), field(0x8001, text("future"))}));
  Bytes seven_extras;
  for (uint8_t i = 0; i < 7; ++i)
    seven_extras = cat({seven_extras, element(id_of(0xC0 + i), 8, "E", text("line\nline"), false, 0)});

  struct Case {
    char const* name;
    Bytes record;
  } const cases[] = {
      {"every kept place",
       cat({head(), field(6, text("six")),
            field(7, cat({element(id_of(1), 1, "Username", text("ann"), false, 1),
                          element(id_of(0xA0), 1, "Old", text("x"), false, 4),  // role 4 is not read
                          element_with_unknown_tag,
                          element(id_of(0xA2), 1, "Username", text("bob"), false, 1)})),  // a second user name
            field(8, cat({website_entry("https://a.example", 0),
                          field(1, cat({field(1, text("https://b.example")), field(3, text("reserved"))})),
                          website_entry("https://c.example", 1)})),  // after the website: kept
            field(9, text("note")), field(10, {}), field(11, {1}), field(12, text("twelve")),
            field(0x9000, text("future")), field(0xFFFF, {})})},
      {"only kept content in the lists",
       cat({head(), field(7, element_with_unknown_tag),
            field(8, field(1, cat({field(3, {}), field(0x8000, text("z"))})))})},
      {"tag 6 alone before the note", cat({head(), field(6, {}), field(9, text("n"))})},
      {"an option byte without a website", cat({head(), field(8, website_entry("", 7))})},
      {"elements this version cannot place",
       cat({head(5),
            field(7, cat({seven_extras,
                          element(id_of(0xB0), 2, "Key", Bytes{0xFF}, true, 0),           // key not UTF-8
                          element(id_of(0xB1), 1, "Agents", text("allow=1;"), false, 7),  // policy unreadable
                          element(id_of(0xB2), 1, "Domain", Bytes{0xFF}, false, 6),      // domain not UTF-8
                          element(id_of(0xB3), 1, std::string(65, 'l'), text("v"), false, 0),  // label too long
                          element(id_of(0xB5), 8, "Bad", Bytes{0xC3}, false, 0),          // value not UTF-8
                          element(id_of(0xB6), 3, "Odd", text("v"), false, 0),            // type 3
                          element(id_of(0xB7), 7, "Code", text("not a code"), true, 3)}))})},  // unreadable code
      {"extra value over 512 bytes", cat({head(), field(7, element(id_of(0xB4), 1, "Long", Bytes(513, 'v'), false, 0))})},
      {"a ninth extra field", cat({head(), field(7, cat({seven_extras, element(id_of(0xC7), 1, "8th", {}, false, 0),
                                                          element(id_of(0xC8), 1, "9th", {}, false, 0)}))})},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record = padded(c.record);
    auto item = decode(record);
    ASSERT_TRUE(item.has_value()) << int(item.error());
    auto again = encode(*item);
    ASSERT_TRUE(again.has_value()) << int(again.error());
    EXPECT_EQ(to_hex(*again), to_hex(record));
  }
}

TEST(ItemRecord, KeptFieldsGoToTheirAreas) {
  Bytes unknown_top = field(0x9000, text("future"));
  Bytes role_four = element(id_of(0xA0), 1, "Old", text("x"), false, 4);
  Bytes reserved_website = field(1, cat({field(1, text("https://b.example")), field(3, {})}));
  auto item = decode(padded(cat({head(), field(7, role_four), field(8, reserved_website), unknown_top})));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(to_hex(item->kept_fields.view()), to_hex(unknown_top));
  EXPECT_EQ(to_hex(item->kept_elements.view()), to_hex(role_four));
  EXPECT_EQ(to_hex(item->kept_websites.view()), to_hex(reserved_website));
  EXPECT_TRUE(item->website.empty());
}

TEST(ItemRecord, SecondUserNameIsKeptAfterTheKnownElements) {
  auto item = decode(padded(cat({head(), field(7, cat({element(id_of(0xA2), 1, "Username", text("bob"), false, 1),
                                                        element(id_of(1), 1, "Username", text("ann"), false, 1),
                                                        element(id_of(2), 2, "Password", text("pw"), true, 2)}))})));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->username.as_str(), "bob");
  EXPECT_EQ(item->username_field_id, id_of(0xA2));
  EXPECT_EQ(item->password.as_str(), "pw");
  auto again = encode(*item);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(to_hex(*again), to_hex(padded(cat({head(), field(7, cat({
                                                                element(id_of(0xA2), 1, "Username", text("bob"), false, 1),
                                                                element(id_of(2), 2, "Password", text("pw"), true, 2),
                                                                element(id_of(1), 1, "Username", text("ann"), false, 1),
                                                            }))}))));
}

TEST(ItemRecord, KeptFieldsOutOfOrderCannotBeWritten) {
  Item item;
  Bytes low = field(3, {});  // a kept field may not repeat a tag this version writes
  std::copy(low.begin(), low.end(), item.kept_fields.bytes.begin());
  item.kept_fields.length = low.size();
  EXPECT_EQ(encode(item).error(), CoreError::Damaged);

  Item broken;  // a kept area whose header runs past its end
  Bytes cut = field(0x8000, text("abc"));
  std::copy(cut.begin(), cut.end() - 1, broken.kept_fields.bytes.begin());
  broken.kept_fields.length = cut.size() - 1;
  EXPECT_EQ(encode(broken).error(), CoreError::Damaged);

  Item overlong;  // a length past the area is never followed beyond it
  Bytes kept = field(0x8000, Bytes(1018, 'k'));
  std::copy(kept.begin(), kept.end(), overlong.kept_elements.bytes.begin());
  overlong.kept_elements.length = 5000;
  EXPECT_EQ(overlong.kept_elements.view().size(), item::KEPT_AREA_SIZE);
  EXPECT_EQ(encode(overlong).error(), CoreError::Damaged);  // the kept field's tag breaks the list
}

// ---- decode rules ------------------------------------------------------------------------

TEST(ItemRecord, DecodeRules) {
  Bytes list = cat({
      element(id_of(1), 1, "x", text("ann"), false, 1),               // labels of fixed elements are not read
      element(id_of(2), 1, "y", text("pw"), false, 2),                // role 2 with any type but 7
      element(id_of(5), 6, "Expires", u64(DEC_31_2026), false, 5),
      element(id_of(6), 1, "Domain", text("CORP"), false, 6),
      element(id_of(7), 1, "Agents", text("allow=1;auth=basic;hosts=h"), false, 7),
      element(id_of(0xE0), 1, "Text", text("t"), false, 0),
      element(id_of(0xE1), 2, "Secret", text("s"), true, 0),
      element(id_of(0xE2), 6, "Date", u64(0), false, 0),
      element(id_of(0xE3), 8, "Lines", text("a\nb"), false, 0),
      element(id_of(0xE4), 1, "", {}, false, 0),                       // label and value may be empty
      field(1, cat({field(1, id_bytes(id_of(0xE5)))})),               // no type, role or value: role 0 type 0
  });
  auto item = decode(padded(cat({head(), field(7, list)})));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->username.as_str(), "ann");
  EXPECT_EQ(item->username_field_id, id_of(1));
  EXPECT_EQ(item->password.as_str(), "pw");
  EXPECT_EQ(item->password_field_id, id_of(2));
  EXPECT_EQ(item->expires.as_str(), "12/31/2026");
  EXPECT_EQ(item->expires_field_id, id_of(5));
  EXPECT_EQ(item->domain.as_str(), "CORP");
  EXPECT_EQ(item->domain_field_id, id_of(6));
  EXPECT_TRUE(item->agent_policy.allow);
  EXPECT_EQ(item->agent_policy.auth, item::AgentAuth::Basic);
  EXPECT_EQ(item->agent_policy.hosts.as_str(), "h");
  EXPECT_EQ(item->agents_field_id, id_of(7));

  struct Extra {
    uint8_t id;
    std::string_view label, value;
    FieldValueType type;
    bool concealed;
  } const extras[] = {
      {0xE0, "Text", "t", FieldValueType::Text, false},
      {0xE1, "Secret", "s", FieldValueType::SecretText, true},
      {0xE2, "Date", "01/01/1970", FieldValueType::Date, false},
      {0xE3, "Lines", "a\nb", FieldValueType::MultiLineText, false},
      {0xE4, "", "", FieldValueType::Text, false},
  };
  ASSERT_EQ(item->extra_count, std::size(extras));
  for (std::size_t i = 0; i < std::size(extras); ++i) {
    SCOPED_TRACE(i);
    ExtraField const& f = item->extra_fields[i];
    EXPECT_EQ(f.field_id, id_of(extras[i].id));
    EXPECT_EQ(f.label.as_str(), extras[i].label);
    EXPECT_EQ(f.value.as_str(), extras[i].value);
    EXPECT_EQ(f.value_type, extras[i].type);
    EXPECT_EQ(f.concealed, extras[i].concealed);
  }
  // The element without a type has role 0 and type 0, which no rule places.
  EXPECT_EQ(to_hex(item->kept_elements.view()), to_hex(field(1, cat({field(1, id_bytes(id_of(0xE5)))}))));
}

// A two-step element is recognised by its value type whatever its role; one that does not
// read, and any after the first, is kept.
TEST(ItemRecord, TwoStepElements) {
  Bytes first = code_value(code_params(10, "A"));
  Bytes second = code_value(code_params(20, "B"));
  struct Case {
    char const* name;
    Bytes list;
    std::optional<std::string_view> issuer;  // none: no parameters
    uint8_t code_id;
    std::size_t kept;                        // elements kept
  } const cases[] = {
      {"role 3", element(id_of(3), 7, "Code", first, true, 3), "A", 3, 0},
      {"role 0", element(id_of(4), 7, "x", first, false, 0), "A", 4, 0},
      {"role 1 is not a user name", element(id_of(5), 7, "x", first, false, 1), "A", 5, 0},
      {"two codes", cat({element(id_of(3), 7, "Code", first, true, 3), element(id_of(6), 7, "Code", second, true, 3)}),
       "A", 3, 1},
      {"unreadable, then readable",
       cat({element(id_of(7), 7, "Code", text("junk"), true, 3), element(id_of(3), 7, "Code", second, true, 3)}), "B",
       3, 1},
      {"unreadable", element(id_of(7), 7, "Code", {}, true, 3), std::nullopt, 0, 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = decode(padded(cat({head(), field(7, c.list)})));
    ASSERT_TRUE(item.has_value());
    EXPECT_TRUE(item->username.empty());
    ASSERT_EQ(item->otp.has_value(), c.issuer.has_value());
    if (c.issuer) {
      EXPECT_EQ(item->otp->issuer.as_str(), *c.issuer);
      EXPECT_EQ(item->code_field_id, id_of(c.code_id));
    }
    std::size_t kept = 0;
    tlv::TlvReader r(item->kept_elements.view(), true);
    while (auto f = tlv::tlv_next(r)) {
      if (!*f) break;
      ++kept;
    }
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(ItemRecord, DamagedRecords) {
  Bytes id = id_bytes(id_of(1));
  auto in_list = [](Bytes const& element_value) { return field(7, field(1, element_value)); };
  auto with_website = [](Bytes const& entry_value) { return field(8, field(1, entry_value)); };
  struct Case {
    char const* name;
    Bytes record;
    CoreError error;
  } const cases[] = {
      {"tags not rising", cat({field(1, u16(1)), field(3, u64(0)), field(2, text("T"))}), CoreError::Damaged},
      {"tag repeated", cat({head(), field(5, {0})}), CoreError::Damaged},
      {"tag 13", cat({head(), field(13, {})}), CoreError::Damaged},
      {"tag 0x7fff", cat({head(), field(0x7FFF, {})}), CoreError::Damaged},
      {"no kind", cat({field(2, text("T"))}), CoreError::Damaged},
      {"empty record", {}, CoreError::Damaged},
      {"kind of one byte", cat({field(1, {1})}), CoreError::Damaged},
      {"created of seven bytes", cat({field(1, u16(1)), field(3, Bytes(7))}), CoreError::Damaged},
      {"record flag 2", cat({field(1, u16(1)), field(5, {2})}), CoreError::Damaged},
      {"title not UTF-8", cat({field(1, u16(1)), field(2, {0xC3})}), CoreError::Damaged},
      {"title of 257 bytes", cat({field(1, u16(1)), field(2, Bytes(257, 'a'))}), CoreError::NoSpace},
      {"note of 4097 bytes", cat({head(), field(9, Bytes(4097, 'a'))}), CoreError::NoSpace},
      {"note not UTF-8", cat({head(), field(9, {0xFF})}), CoreError::Damaged},
      {"non-zero byte in the padding", cat({head(), Bytes{0, 0, 0, 1}}), CoreError::Damaged},
      {"value running past the end", cat({head(), Bytes{9, 0, 0xFF, 0, 0, 0}}), CoreError::Damaged},
      {"list entry with tag 2", cat({head(), field(7, field(2, {}))}), CoreError::Damaged},
      {"element tag 7", cat({head(), in_list(cat({field(1, id), field(7, {})}))}), CoreError::Damaged},
      {"element without id", cat({head(), in_list(field(2, u16(1)))}), CoreError::Damaged},
      {"element id of 15 bytes", cat({head(), in_list(field(1, Bytes(15)))}), CoreError::Damaged},
      {"element type of one byte", cat({head(), in_list(cat({field(1, id), field(2, {1})}))}), CoreError::Damaged},
      {"element concealed 2", cat({head(), in_list(cat({field(1, id), field(5, {2})}))}), CoreError::Damaged},
      {"element role of 3 bytes", cat({head(), in_list(cat({field(1, id), field(6, Bytes(3))}))}),
       CoreError::Damaged},
      {"user name not UTF-8", cat({head(), field(7, element(id_of(1), 1, "", {0xFF}, false, 1))}),
       CoreError::Damaged},
      {"user name of 257 bytes", cat({head(), field(7, element(id_of(1), 1, "", Bytes(257, 'u'), false, 1))}),
       CoreError::NoSpace},
      {"password of 1025 bytes", cat({head(), field(7, element(id_of(2), 2, "", Bytes(1025, 'p'), true, 2))}),
       CoreError::NoSpace},
      {"expiry of 7 bytes", cat({head(), field(7, element(id_of(5), 6, "", Bytes(7), false, 5))}),
       CoreError::Damaged},
      {"date extra field of 9 bytes", cat({head(), field(7, element(id_of(5), 6, "", Bytes(9), false, 0))}),
       CoreError::Damaged},
      {"policy not UTF-8", cat({head(), field(7, element(id_of(7), 1, "", {0xFF}, false, 7))}), CoreError::Damaged},
      {"website entry with tag 4", cat({head(), with_website(cat({field(1, text("a")), field(4, {})}))}),
       CoreError::Damaged},
      {"website entry without text", cat({head(), with_website(field(2, {0}))}), CoreError::Damaged},
      {"website option of 2 bytes", cat({head(), with_website(cat({field(1, text("a")), field(2, {0, 0})}))}),
       CoreError::Damaged},
      {"website of 513 bytes", cat({head(), with_website(field(1, Bytes(513, 'w')))}), CoreError::NoSpace},
      {"website not UTF-8", cat({head(), with_website(field(1, {0x80}))}), CoreError::Damaged},
      {"website list entry with tag 2", cat({head(), field(8, field(2, {}))}), CoreError::Damaged},
      {"kept fields over 1024 bytes", cat({head(), field(0x8000, Bytes(1000)), field(0x8001, Bytes(13))}),
       CoreError::NoSpace},
      {"kept elements over 1024 bytes", cat({head(), field(7, element(id_of(0), 1, "", Bytes(1000), false, 4))}),
       CoreError::NoSpace},
      {"kept websites over 1024 bytes",
       cat({head(), field(8, cat({website_entry("a", 0), website_entry(std::string(1019, 'b'), 0)}))}),
       CoreError::NoSpace},
      {"declared length over 16 MiB", cat({head(), Bytes{9, 0, 1, 0, 0, 1}}), CoreError::NoSpace},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = decode(padded(c.record));
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), c.error);
  }
}

TEST(ItemRecord, KeptAreaTakesExactly1024Bytes) {
  Bytes kept = field(0x8000, Bytes(1018, 'k'));
  auto item = decode(padded(cat({head(), kept})));
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->kept_fields.length, 1024u);
}

TEST(ItemRecord, WebsiteList) {
  Bytes reserved = field(1, cat({field(1, text("https://r.example")), field(3, {})}));
  struct Case {
    char const* name;
    Bytes list;
    std::string_view website;
    uint8_t option;
    Bytes kept;
  } const cases[] = {
      {"one website", website_entry("a.example", 3), "a.example", 3, {}},
      {"no option byte", field(1, field(1, text("a.example"))), "a.example", 0, {}},
      {"an option without a text is carried", website_entry("", 7), "", 7, {}},
      {"a later website is kept", cat({website_entry("a", 0), website_entry("b", 1)}), "a", 0, website_entry("b", 1)},
      {"an empty text does not end the search", cat({website_entry("", 0), website_entry("b", 1)}), "b", 1, {}},
      {"an element with tag 3 is kept", cat({reserved, website_entry("b", 1)}), "b", 1, reserved},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = decode(padded(cat({head(), field(8, c.list)})));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->website.as_str(), c.website);
    EXPECT_EQ(item->website_option, c.option);
    EXPECT_EQ(to_hex(item->kept_websites.view()), to_hex(c.kept));
  }
}

// ---- encoding limits ---------------------------------------------------------------------

// Texts the record cannot hold faithfully are refused, and nothing of the record is left in
// the buffer.
TEST(ItemRecord, TextsThatCannotBeWrittenAreBadInput) {
  struct Case {
    char const* name;
    std::string_view expires;
    std::optional<std::string_view> date_field;
    std::string_view header;
    std::string_view hosts;
  } const cases[] = {
      {"expiry in month 13", "13/13/2026", {}, "", ""},
      {"expiry that is no date", "soon", {}, "", ""},
      {"date field that names no day", "", "02/30/2026", "", ""},
      {"date field left empty", "", "", "", ""},
      // A ";" would read back as the start of another setting of the policy.
      {"hosts with a ;", "", {}, "", "a.example;hosts=evil.example"},
      {"header with a ;", "", {}, "X;auth=basic", "a.example"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Item item;
    item.username.set("ann");
    item.expires.set(c.expires);
    if (c.date_field) {
      item.extra_fields[0].value_type = FieldValueType::Date;
      item.extra_fields[0].value.set(*c.date_field);
      item.extra_count = 1;
    }
    item.agent_policy.header.set(c.header);
    item.agent_policy.hosts.set(c.hosts);
    Bytes buffer(item::MAX_RECORD, 0xEE);
    auto n = item::encode_item(item, buffer);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error(), CoreError::BadInput);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(ItemRecord, SizeBuckets) {
  struct Case {
    std::size_t length;
    std::size_t bucket;  // 0: cannot be written
  } const cases[] = {
      {0, 256},     {1, 256},      {256, 256},     {257, 512},     {512, 512},     {513, 1024},
      {1025, 2048}, {4096, 4096},  {4097, 8192},   {8193, 16384},  {16384, 16384}, {16385, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.length);
    auto bucket = item::size_bucket(c.length);
    if (c.bucket == 0) {
      ASSERT_FALSE(bucket.has_value());
      EXPECT_EQ(bucket.error(), CoreError::NoSpace);
    } else {
      EXPECT_EQ(bucket, c.bucket);
    }
  }
}

// head() with the one-letter title is 50 bytes; a note of n bytes adds 6 + n.
TEST(ItemRecord, RecordsArePaddedToTheirBucket) {
  struct Case {
    std::size_t note;
    std::size_t buffer;
    std::size_t padded;  // 0: NoSpace
  } const cases[] = {
      {200, 16384, 256},  // exactly 256 bytes: no padding
      {201, 16384, 512},  // 257 bytes
      {200, 256, 256},    // the buffer need not be larger than the bucket
      {201, 300, 0},      // 257 bytes fit the buffer, their bucket does not
      {200, 255, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.note);
    SCOPED_TRACE(c.buffer);
    Item item;
    item.title.set("T");
    item.created = 1700000000;
    item.updated = 1700000100;
    item.note.set(std::string(c.note, 'n'));
    Bytes buffer(c.buffer, 0xEE);
    auto n = item::encode_item(item, buffer);
    if (c.padded == 0) {
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error(), CoreError::NoSpace);
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
      continue;
    }
    ASSERT_EQ(n, c.padded);
    buffer.resize(*n);
    EXPECT_EQ(to_hex(buffer), to_hex(padded(cat({head(), field(9, text(std::string(c.note, 'n')))}))));
  }
}

// Every text at its capacity, all eight extra fields, a full policy and all three kept areas
// full still fit the largest bucket, and come back unchanged.
Item largest_item() {
  Item item;
  item.kind = ItemKind::SignIn;
  item.title.set(std::string(256, 't'));
  item.username.set(std::string(256, 'u'));
  item.password.set(std::string(1024, 'p'));
  item.website.set(std::string(512, 'w'));
  item.website_option = 0xFF;
  item.note.set(std::string(4096, 'n'));
  item.expires.set("12/31/9999");
  item.domain.set(std::string(256, 'd'));
  item.otp = code_params(otp::MAX_SECRET, std::string(64, 'i'), std::string(128, 'a'));
  item.agent_policy.allow = true;
  item.agent_policy.auth = item::AgentAuth::Header;
  item.agent_policy.header.set(std::string(64, 'h'));
  item.agent_policy.hosts.set(std::string(256, 'a'));
  item.record_flag = true;
  item.created = INT64_MIN;
  item.updated = INT64_MAX;
  for (std::size_t i = 0; i < item::MAX_EXTRA_FIELDS; ++i) {
    item.extra_fields[i].field_id = id_of(uint8_t(0xE0 + i));
    item.extra_fields[i].label.set(std::string(64, 'l'));
    item.extra_fields[i].value.set(std::string(512, 'v'));
    item.extra_fields[i].value_type = FieldValueType::MultiLineText;
    item.extra_fields[i].concealed = i % 2 == 1;
  }
  item.extra_count = item::MAX_EXTRA_FIELDS;
  auto fill = [](item::KeptArea& area, Bytes const& raw) {
    std::copy(raw.begin(), raw.end(), area.bytes.begin());
    area.length = raw.size();
  };
  fill(item.kept_fields, cat({field(6, Bytes(500, 6)), field(0xFFFF, Bytes(512, 0xFF))}));
  fill(item.kept_elements, field(1, field(0x8000, Bytes(1012, 0xEE))));
  fill(item.kept_websites, field(1, field(0x8000, Bytes(1012, 0xDD))));
  return item;
}

TEST(ItemRecord, LargestItemFitsTheLargestBucket) {
  Item item = largest_item();
  EXPECT_EQ(item.kept_fields.length, 1024u);
  auto bytes = encode(item);
  ASSERT_TRUE(bytes.has_value()) << int(bytes.error());
  EXPECT_EQ(bytes->size(), item::MAX_RECORD);

  auto back = decode(*bytes);
  ASSERT_TRUE(back.has_value()) << int(back.error());
  EXPECT_EQ(back->title, item.title);
  EXPECT_EQ(back->password, item.password);
  EXPECT_EQ(back->note, item.note);
  EXPECT_EQ(back->agent_policy, item.agent_policy);
  EXPECT_TRUE(otp::params_equal(back->otp, item.otp));
  EXPECT_EQ(back->website_option, 0xFF);
  EXPECT_EQ(back->created, INT64_MIN);
  EXPECT_EQ(back->updated, INT64_MAX);
  EXPECT_TRUE(back->record_flag);
  EXPECT_EQ(back->extra_count, item::MAX_EXTRA_FIELDS);
  EXPECT_TRUE(back->extra_fields[7].concealed);
  EXPECT_EQ(to_hex(back->kept_fields.view()), to_hex(item.kept_fields.view()));
  EXPECT_EQ(to_hex(back->kept_elements.view()), to_hex(item.kept_elements.view()));
  EXPECT_EQ(to_hex(back->kept_websites.view()), to_hex(item.kept_websites.view()));
  EXPECT_EQ(to_hex(*encode(*back)), to_hex(*bytes));
}

// ---- edits -------------------------------------------------------------------------------

TEST(Item, NewItemDrawsIdsThenKey) {
  DeterministicRandom random(3);
  auto item = item::new_item(random.source(), VAULT_ID, ItemKind::ApiKey, 1234);
  ASSERT_TRUE(item.has_value());

  DeterministicRandom same(3);
  auto draw = [&](std::size_t n) {
    Bytes out(n);
    DeterministicRandom::fill(&same, out);
    return out;
  };
  EXPECT_EQ(id_bytes(item->item_id), draw(16));
  EXPECT_EQ(id_bytes(item->username_field_id), draw(16));
  EXPECT_EQ(id_bytes(item->password_field_id), draw(16));
  EXPECT_EQ(id_bytes(item->code_field_id), draw(16));
  EXPECT_EQ(id_bytes(item->expires_field_id), draw(16));
  EXPECT_EQ(id_bytes(item->domain_field_id), draw(16));
  EXPECT_EQ(id_bytes(item->agents_field_id), draw(16));
  EXPECT_EQ(Bytes(item->item_key.data(), item->item_key.data() + 32), draw(32));
  EXPECT_EQ(random.calls, 8);

  EXPECT_EQ(item->vault_id, VAULT_ID);
  EXPECT_EQ(item->kind, ItemKind::ApiKey);
  EXPECT_EQ(item->created, 1234);
  EXPECT_EQ(item->updated, 1234);
  EXPECT_EQ(item->revision, 0u);
  EXPECT_TRUE(item::is_default(item->agent_policy));
  EXPECT_EQ(item->extra_count, 0u);
}

TEST(Item, NewItemFailsOnAnyFailedDraw) {
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    FailingRandom random{k};
    auto item = item::new_item(random.source(), VAULT_ID, ItemKind::SignIn, 0);
    ASSERT_FALSE(item.has_value());
    EXPECT_EQ(item.error(), CoreError::NoRandomness);
  }
}

TEST(Item, AddExtraField) {
  Item item;
  DeterministicRandom random;
  std::string long_label = std::string(63, 'x') + "\xC3\xA9";  // é would straddle byte 64
  auto index = item::add_extra_field(item, random.source(), long_label, FieldValueType::SecretText, true);
  ASSERT_EQ(index, 0u);
  EXPECT_EQ(item.extra_fields[0].label.as_str(), std::string(63, 'x'));
  EXPECT_TRUE(item.extra_fields[0].value.empty());
  EXPECT_EQ(item.extra_fields[0].value_type, FieldValueType::SecretText);
  EXPECT_TRUE(item.extra_fields[0].concealed);
  EXPECT_NE(item.extra_fields[0].field_id, Id{});

  FailingRandom failing{1};
  item.extra_fields[1].label.set("stale");
  EXPECT_EQ(item::add_extra_field(item, failing.source(), "L", FieldValueType::Text, false).error(),
            CoreError::NoRandomness);
  EXPECT_EQ(item.extra_count, 1u);
  EXPECT_TRUE(item.extra_fields[1].label.empty());  // the slot was cleared before the draw

  for (FieldValueType bad : {FieldValueType::OtpParams, FieldValueType{0}, FieldValueType{3}})
    EXPECT_EQ(item::add_extra_field(item, random.source(), "L", bad, false).error(), CoreError::BadInput);

  for (std::size_t i = 1; i < item::MAX_EXTRA_FIELDS; ++i)
    EXPECT_EQ(item::add_extra_field(item, random.source(), "L", FieldValueType::Text, false), i);
  EXPECT_EQ(item::add_extra_field(item, random.source(), "L", FieldValueType::Text, false).error(),
            CoreError::NoSpace);
  EXPECT_EQ(item.extra_count, item::MAX_EXTRA_FIELDS);
}

TEST(Item, RemoveExtraField) {
  struct Case {
    std::size_t count;
    std::size_t remove;
    std::vector<std::string_view> left;
  } const cases[] = {
      {3, 0, {"b", "c"}},
      {3, 1, {"a", "c"}},
      {3, 2, {"a", "b"}},
      {3, 3, {"a", "b", "c"}},  // at the count: nothing happens
      {3, 9, {"a", "b", "c"}},
      {1, 0, {}},
      {8, 0, {"b", "c", "d", "e", "f", "g", "h"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.count * 100 + c.remove);
    Item item;
    for (std::size_t i = 0; i < c.count; ++i) {
      item.extra_fields[i].field_id = id_of(uint8_t(i + 1));
      item.extra_fields[i].label.set(std::string(1, char('a' + i)));
      item.extra_fields[i].value.set("value");
      item.extra_fields[i].value_type = FieldValueType::Date;
      item.extra_fields[i].concealed = true;
    }
    item.extra_count = c.count;
    item::remove_extra_field(item, c.remove);
    auto used = item::extra_fields(item);
    ASSERT_EQ(used.size(), c.left.size());
    for (std::size_t i = 0; i < used.size(); ++i) {
      EXPECT_EQ(used[i].label.as_str(), c.left[i]);
      EXPECT_EQ(used[i].field_id, id_of(uint8_t(c.left[i][0] - 'a' + 1)));
    }
    for (std::size_t i = used.size(); i < item::MAX_EXTRA_FIELDS; ++i) {
      ExtraField const& empty = item.extra_fields[i];
      EXPECT_EQ(empty.field_id, Id{});
      EXPECT_TRUE(empty.label.empty());
      EXPECT_TRUE(empty.value.empty());
      EXPECT_EQ(empty.value_type, FieldValueType::Text);
      EXPECT_FALSE(empty.concealed);
    }
  }
}

TEST(Item, ExpiresDate) {
  struct Case {
    std::string_view expires;
    std::optional<int64_t> date;
  } const cases[] = {
      {"", std::nullopt},
      {"12/31/2026", DEC_31_2026},
      {"Dec 31 2026", DEC_31_2026},
      {"13/13/2026", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.expires);
    Item item;
    item.expires.set(c.expires);
    EXPECT_EQ(item::expires_date(item), c.date);
  }
}

TEST(Item, WebsiteHost) {
  Item item;
  item.website.set("https://user:pw@www.bank.example:8443/login");
  EXPECT_EQ(item::website_host(item), "bank.example");
}

TEST(Item, WipeClearsSecretsAndKeepsIds) {
  Item item = largest_item();
  item.item_key.bytes[0] = 1;
  item.item_id = ITEM_ID;
  item::wipe_item(item);
  EXPECT_EQ(item.item_key.bytes[0], 0);
  for (auto const* t : {&item.title, &item.username, &item.domain}) EXPECT_TRUE(t->empty());
  EXPECT_TRUE(item.password.empty());
  EXPECT_TRUE(item.note.empty());
  EXPECT_TRUE(item.website.empty());
  EXPECT_TRUE(item.expires.empty());
  EXPECT_TRUE(item.agent_policy.header.empty());
  EXPECT_TRUE(item.agent_policy.hosts.empty());
  ASSERT_TRUE(item.otp.has_value());
  EXPECT_TRUE(std::all_of(item.otp->secret.bytes, item.otp->secret.bytes + otp::MAX_SECRET, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(item.otp->issuer.empty());
  EXPECT_TRUE(item.otp->account.empty());
  for (ExtraField const& f : item.extra_fields) {
    EXPECT_TRUE(f.label.empty());
    EXPECT_TRUE(f.value.empty());
  }
  for (auto const* area : {&item.kept_fields, &item.kept_elements, &item.kept_websites}) {
    EXPECT_EQ(area->length, 0u);
    EXPECT_TRUE(std::all_of(area->bytes.begin(), area->bytes.end(), [](uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(item.item_id, ITEM_ID);
  EXPECT_EQ(item.extra_count, item::MAX_EXTRA_FIELDS);  // counts, ids and times are not secret
  EXPECT_EQ(item.created, INT64_MIN);
}

}  // namespace
}  // namespace kelvane::support
