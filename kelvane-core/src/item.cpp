// The item record: encoding, decoding with kept unknown fields, the size buckets, new items,
// extra fields and wiping.
//
// Index: kept areas · encoding · decoding · sealing · edits · wiping
#include "kelvane/core/item.hpp"

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/date.hpp"
#include "kelvane/core/labels.hpp"

namespace kelvane::item {

namespace {

using Bytes = std::span<uint8_t const>;

Bytes as_bytes(std::string_view s) { return {reinterpret_cast<uint8_t const*>(s.data()), s.size()}; }

// Record tags of this version.
enum : uint16_t {
  TAG_KIND = 1,
  TAG_TITLE = 2,
  TAG_CREATED = 3,
  TAG_UPDATED = 4,
  TAG_RECORD_FLAG = 5,
  TAG_FIELDS = 7,
  TAG_WEBSITES = 8,
  TAG_NOTE = 9,
  FIRST_UNKNOWN_TAG = 0x8000,
};

// Field element and website element tags.
enum : uint16_t {
  ELEMENT_ID = 1,
  ELEMENT_VALUE_TYPE = 2,
  ELEMENT_LABEL = 3,
  ELEMENT_VALUE = 4,
  ELEMENT_CONCEALED = 5,
  ELEMENT_ROLE = 6,
  WEBSITE_TEXT = 1,
  WEBSITE_OPTION = 2,
  WEBSITE_RESERVED = 3,
};

// ---- kept areas --------------------------------------------------------------------------

[[nodiscard]] CoreStatus keep(KeptArea& area, Bytes raw) {
  if (area.length > KEPT_AREA_SIZE || raw.size() > KEPT_AREA_SIZE - area.length) return std::unexpected(CoreError::NoSpace);
  std::copy(raw.begin(), raw.end(), area.bytes.begin() + static_cast<std::ptrdiff_t>(area.length));
  area.length += raw.size();
  return {};
}

// Walks the raw fields of a kept area. The area is normally filled by decoding, but an item
// can be built by hand, so a header that runs past the area is damaged rather than trusted.
struct KeptWalk {
  Bytes area;
  std::size_t position = 0;

  std::expected<std::optional<Bytes>, CoreError> next() {
    if (position == area.size()) return std::optional<Bytes>{};
    if (area.size() - position < tlv::HEADER) return std::unexpected(CoreError::Damaged);
    uint32_t length = tlv::load_u32(area.data() + position + 2);
    if (length > area.size() - position - tlv::HEADER) return std::unexpected(CoreError::Damaged);
    Bytes raw = area.subspan(position, tlv::HEADER + length);
    position += raw.size();
    return std::optional<Bytes>{raw};
  }
};

uint16_t raw_tag(Bytes raw) { return tlv::load_u16(raw.data()); }

// Writes the kept fields whose tag passes the filter, in their stored order.
template <class Filter>
[[nodiscard]] CoreStatus put_kept(tlv::TlvWriter& w, KeptArea const& area, Filter wanted) {
  KeptWalk walk{area.view()};
  for (;;) {
    auto raw = walk.next();
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return {};
    if (!wanted(raw_tag(**raw))) continue;
    if (auto e = tlv::tlv_put_raw(w, **raw); !e) return e;
  }
}

// ---- encoding ----------------------------------------------------------------------------

template <std::size_t N>
[[nodiscard]] CoreStatus put_text_element(tlv::TlvWriter& w, Id const& id, FieldValueType type, std::string_view label,
                           FixedText<N> const& value, bool concealed, FieldRole role) {
  return write_field_element(w, id, type, label, as_bytes(value.as_str()), concealed, role);
}

[[nodiscard]] CoreStatus put_date_element(tlv::TlvWriter& w, Id const& id, std::string_view label, std::string_view typed,
                           bool concealed, FieldRole role) {
  auto date = date::parse(typed);
  if (!date) return std::unexpected(CoreError::BadInput);
  return write_date_field(w, id, label, *date, concealed, role);
}

// The parameters' own record is the element's value; its buffer holds the secret and is wiped.
[[nodiscard]] CoreStatus put_code_element(tlv::TlvWriter& w, Id const& id, otp::OtpParams const& params) {
  platform::SecretBuffer<OTP_VALUE_MAX> value;
  auto length = otp::encode_params(params, value.span());
  if (!length) return std::unexpected(length.error());
  return write_field_element(w, id, FieldValueType::OtpParams, "Code", value.span().first(*length), true,
                             FieldRole::Code);
}

// The policy text has no escapes: a ";" inside the header or the hosts would be read back as
// the start of another setting (hosts "a.example;hosts=b.example" would come back as
// b.example, and a stray ";" would make the whole text unreadable), so such a policy is
// refused rather than stored as something other than what the owner saw.
[[nodiscard]] CoreStatus put_policy_element(tlv::TlvWriter& w, Id const& id, AgentPolicy const& policy) {
  if (policy.header.as_str().contains(';') || policy.hosts.as_str().contains(';')) return std::unexpected(CoreError::BadInput);
  return put_text_element(w, id, FieldValueType::Text, "Agents", format_agent_policy(policy), false,
                          FieldRole::AgentPolicy);
}

bool has_field_list(Item const& item) {
  return !item.username.empty() || !item.password.empty() || item.otp.has_value() || !item.domain.empty() ||
         !is_default(item.agent_policy) || !item.expires.empty() || item.extra_count > 0 ||
         !item.kept_elements.empty();
}

std::size_t used_extra_count(Item const& item) {
  return static_cast<std::size_t>(std::min<uint64_t>(item.extra_count, MAX_EXTRA_FIELDS));
}

[[nodiscard]] CoreStatus put_field_list(tlv::TlvWriter& w, Item const& item) {
  if (!has_field_list(item)) return {};
  if (auto e = tlv::tlv_begin(w, TAG_FIELDS, true); !e) return e;
  CoreStatus e;
  if (!item.username.empty())
    e = put_text_element(w, item.username_field_id, FieldValueType::Text, "Username", item.username, false,
                         FieldRole::Username);
  if (e && !item.password.empty()) {
    bool key = item.kind == ItemKind::ApiKey;
    e = put_text_element(w, item.password_field_id, FieldValueType::SecretText, key ? "Key" : "Password",
                         item.password, true, key ? FieldRole::Extra : FieldRole::Password);
  }
  if (e && item.otp) e = put_code_element(w, item.code_field_id, *item.otp);
  if (e && !item.domain.empty())
    e = put_text_element(w, item.domain_field_id, FieldValueType::Text, "Domain", item.domain, false,
                         FieldRole::Domain);
  if (e && !is_default(item.agent_policy))
    e = put_policy_element(w, item.agents_field_id, item.agent_policy);
  if (e && !item.expires.empty())
    e = put_date_element(w, item.expires_field_id, "Expires", item.expires.as_str(), false, FieldRole::Expiry);
  for (ExtraField const& field : extra_fields(item)) {
    if (!e) break;
    e = field.value_type == FieldValueType::Date
            ? put_date_element(w, field.field_id, field.label.as_str(), field.value.as_str(), field.concealed,
                               FieldRole::Extra)
            : put_text_element(w, field.field_id, field.value_type, field.label.as_str(), field.value,
                               field.concealed, FieldRole::Extra);
  }
  if (e) e = put_kept(w, item.kept_elements, [](uint16_t) { return true; });
  if (!e) return e;
  return tlv::tlv_end(w);
}

// The website element is written whenever it carries something: its text or a non-zero
// option byte, so that the option is never lost.
[[nodiscard]] CoreStatus put_website_list(tlv::TlvWriter& w, Item const& item) {
  bool element = !item.website.empty() || item.website_option != 0;
  if (!element && item.kept_websites.empty()) return {};
  if (auto e = tlv::tlv_begin(w, TAG_WEBSITES, true); !e) return e;
  if (element) {
    if (auto e = tlv::tlv_begin(w, 1, false); !e) return e;
    if (auto e = tlv::tlv_put_text(w, WEBSITE_TEXT, item.website.as_str()); !e) return e;
    if (auto e = tlv::tlv_put_u8(w, WEBSITE_OPTION, item.website_option); !e) return e;
    if (auto e = tlv::tlv_end(w); !e) return e;
  }
  if (auto e = put_kept(w, item.kept_websites, [](uint16_t) { return true; }); !e) return e;
  return tlv::tlv_end(w);
}

std::expected<std::size_t, CoreError> encode_unpadded(Item const& item, std::span<uint8_t> buffer) {
  tlv::TlvWriter w(buffer);
  auto fail = [](CoreStatus const& e) { return std::unexpected(e.error()); };
  if (auto e = tlv::tlv_put_u16(w, TAG_KIND, static_cast<uint16_t>(item.kind)); !e) return fail(e);
  if (auto e = tlv::tlv_put_text(w, TAG_TITLE, item.title.as_str()); !e) return fail(e);
  if (auto e = tlv::tlv_put_u64(w, TAG_CREATED, static_cast<uint64_t>(item.created)); !e)
    return fail(e);
  if (auto e = tlv::tlv_put_u64(w, TAG_UPDATED, static_cast<uint64_t>(item.updated)); !e)
    return fail(e);
  if (auto e = tlv::tlv_put_u8(w, TAG_RECORD_FLAG, item.record_flag ? 1 : 0); !e) return fail(e);
  if (auto e = put_kept(w, item.kept_fields, [](uint16_t tag) { return tag < TAG_FIELDS; }); !e)
    return fail(e);
  if (auto e = put_field_list(w, item); !e) return fail(e);
  if (auto e = put_website_list(w, item); !e) return fail(e);
  if (!item.note.empty())
    if (auto e = tlv::tlv_put_text(w, TAG_NOTE, item.note.as_str()); !e) return fail(e);
  if (auto e = put_kept(w, item.kept_fields, [](uint16_t tag) { return tag >= TAG_FIELDS; }); !e)
    return fail(e);
  return tlv::tlv_finish(w);
}

// ---- decoding ----------------------------------------------------------------------------

// A field element read whole before any rule looks at it.
struct Element {
  Bytes raw;
  bool unknown = false;  // holds a tag of 0x8000 or more
  std::optional<Bytes> id;
  std::optional<Bytes> value_type;
  std::optional<Bytes> role;
  std::optional<Bytes> concealed;
  Bytes label;
  Bytes value;
};

std::expected<Element, CoreError> read_element(tlv::Field const& entry) {
  Element element;
  element.raw = entry.raw;
  tlv::TlvReader r(entry.value);
  CoreStatus status = tlv::for_each_field(r, [&](tlv::Field const& f) -> CoreStatus {
    switch (f.tag) {
      case ELEMENT_ID: element.id = f.value; break;
      case ELEMENT_VALUE_TYPE: element.value_type = f.value; break;
      case ELEMENT_LABEL: element.label = f.value; break;
      case ELEMENT_VALUE: element.value = f.value; break;
      case ELEMENT_CONCEALED: element.concealed = f.value; break;
      case ELEMENT_ROLE: element.role = f.value; break;
      default:
        if (f.tag < FIRST_UNKNOWN_TAG) return std::unexpected(CoreError::Damaged);
        element.unknown = true;
    }
    return {};
  });
  if (!status) return std::unexpected(status.error());
  return element;
}

// The values of a known element, checked.
struct ElementValues {
  Id id{};
  uint16_t value_type = 0;
  uint16_t role = 0;
  bool concealed = false;
};

std::expected<ElementValues, CoreError> check_element(Element const& element) {
  ElementValues v;
  if (!element.id || element.id->size() != v.id.size()) return std::unexpected(CoreError::Damaged);
  std::copy(element.id->begin(), element.id->end(), v.id.begin());
  if (element.value_type) {
    auto t = tlv::as_u16(*element.value_type);
    if (!t) return std::unexpected(t.error());
    v.value_type = *t;
  }
  if (element.role) {
    auto r = tlv::as_u16(*element.role);
    if (!r) return std::unexpected(r.error());
    v.role = *r;
  }
  if (element.concealed) {
    auto c = tlv::as_bool(*element.concealed);
    if (!c) return std::unexpected(c.error());
    v.concealed = *c;
  }
  return v;
}

std::expected<int64_t, CoreError> date_value(Bytes value) {
  auto d = tlv::as_u64(value);
  if (!d) return std::unexpected(CoreError::Damaged);
  return static_cast<int64_t>(*d);
}

// A text that must be valid and fit, or the record is refused.
template <std::size_t N>
[[nodiscard]] CoreStatus strict_text(FixedText<N>& out, Bytes value) {
  return out.set_from_utf8(value);
}

// A text that must be valid and fit, or the element is kept instead; true when it was taken.
template <std::size_t N>
bool lenient_text(FixedText<N>& out, Bytes value) {
  return out.set_from_utf8(value).has_value();
}

constexpr uint16_t type_of(FieldValueType t) { return static_cast<uint16_t>(t); }
constexpr uint16_t role_of(FieldRole r) { return static_cast<uint16_t>(r); }

bool extra_type(uint16_t t) {
  return t == type_of(FieldValueType::Text) || t == type_of(FieldValueType::SecretText) ||
         t == type_of(FieldValueType::Date) || t == type_of(FieldValueType::MultiLineText);
}

// Places one field element by the first rule that fits; the labels of the fixed elements are
// not looked at. Returns whether the element was placed (otherwise the caller keeps it).
std::expected<bool, CoreError> place_element(Item& item, Element const& element) {
  auto checked = check_element(element);
  if (!checked) return std::unexpected(checked.error());
  ElementValues const& v = *checked;
  uint16_t const otp_type = type_of(FieldValueType::OtpParams);

  if (v.role == role_of(FieldRole::Username) && v.value_type != otp_type && item.username.empty()) {
    if (auto e = strict_text(item.username, element.value); !e) return std::unexpected(e.error());
    item.username_field_id = v.id;
    return true;
  }
  if (v.role == role_of(FieldRole::Password) && v.value_type != otp_type && item.password.empty()) {
    if (auto e = strict_text(item.password, element.value); !e) return std::unexpected(e.error());
    item.password_field_id = v.id;
    return true;
  }
  if (v.role == role_of(FieldRole::Extra) && v.value_type == type_of(FieldValueType::SecretText) &&
      item.kind == ItemKind::ApiKey && item.password.empty()) {
    if (!lenient_text(item.password, element.value)) return false;
    item.password_field_id = v.id;
    return true;
  }
  if (v.role == role_of(FieldRole::AgentPolicy) && v.value_type == type_of(FieldValueType::Text) &&
      is_default(item.agent_policy)) {
    std::string_view text(reinterpret_cast<char const*>(element.value.data()), element.value.size());
    if (!text::is_utf8(text)) return std::unexpected(CoreError::Damaged);
    auto policy = parse_agent_policy(text);
    if (!policy) return false;
    item.agent_policy = *policy;
    item.agents_field_id = v.id;
    return true;
  }
  if (v.role == role_of(FieldRole::Domain) && v.value_type == type_of(FieldValueType::Text) &&
      item.domain.empty()) {
    if (!lenient_text(item.domain, element.value)) return false;
    item.domain_field_id = v.id;
    return true;
  }
  if (v.role == role_of(FieldRole::Expiry) && v.value_type == type_of(FieldValueType::Date) &&
      item.expires.empty()) {
    auto date = date_value(element.value);
    if (!date) return std::unexpected(date.error());
    item.expires = date::format_short(*date);
    item.expires_field_id = v.id;
    return true;
  }
  if (v.role == role_of(FieldRole::Extra) && extra_type(v.value_type) && item.extra_count < MAX_EXTRA_FIELDS) {
    ExtraField& field = item.extra_fields[static_cast<std::size_t>(item.extra_count)];
    if (!lenient_text(field.label, element.label)) {
      field.label.clear();
      return false;
    }
    if (v.value_type == type_of(FieldValueType::Date)) {
      auto date = date_value(element.value);
      if (!date) return std::unexpected(date.error());
      field.value.set(date::format_short(*date).as_str());
    } else if (!lenient_text(field.value, element.value)) {
      field.label.clear();
      return false;
    }
    field.field_id = v.id;
    field.value_type = static_cast<FieldValueType>(v.value_type);
    field.concealed = v.concealed;
    ++item.extra_count;
    return true;
  }
  if (v.value_type == otp_type && !item.otp) {
    auto params = otp::decode_params(element.value);
    if (!params) return false;
    item.otp = *params;
    item.code_field_id = v.id;
    return true;
  }
  return false;
}

[[nodiscard]] CoreStatus read_field_list(Item& item, Bytes list) {
  tlv::TlvReader r(list, true);
  return tlv::for_each_field(r, [&](tlv::Field const& entry) -> CoreStatus {
    auto element = read_element(entry);
    if (!element) return std::unexpected(element.error());
    bool placed = false;
    if (!element->unknown) {
      auto p = place_element(item, *element);
      if (!p) return std::unexpected(p.error());
      placed = *p;
    }
    if (placed) return CoreStatus{};
    return keep(item.kept_elements, element->raw);
  });
}

// While the item has no website text, a plain website element (text and option only) gives
// it one; elements that hold more, and every element after the website, are kept in their
// order. An element with an empty text therefore does not end the search.
[[nodiscard]] CoreStatus read_website_list(Item& item, Bytes list) {
  tlv::TlvReader r(list, true);
  return tlv::for_each_field(r, [&](tlv::Field const& entry) -> CoreStatus {
    std::optional<Bytes> text;
    std::optional<Bytes> option;
    bool unknown = false;
    tlv::TlvReader er(entry.value);
    CoreStatus status = tlv::for_each_field(er, [&](tlv::Field const& f) -> CoreStatus {
      if (f.tag == WEBSITE_TEXT) text = f.value;
      else if (f.tag == WEBSITE_OPTION) option = f.value;
      else if (f.tag == WEBSITE_RESERVED || f.tag >= FIRST_UNKNOWN_TAG) unknown = true;
      else return std::unexpected(CoreError::Damaged);
      return {};
    });
    if (!status) return status;
    if (!item.website.empty() || unknown) return keep(item.kept_websites, entry.raw);
    if (!text) return std::unexpected(CoreError::Damaged);
    if (auto e = strict_text(item.website, *text); !e) return e;
    item.website_option = 0;
    if (option) {
      auto o = tlv::as_u8(*option);
      if (!o) return std::unexpected(CoreError::Damaged);
      item.website_option = *o;
    }
    return {};
  });
}

bool kept_top_level_tag(uint16_t tag) { return tag == 6 || (tag >= 10 && tag <= 12) || tag >= FIRST_UNKNOWN_TAG; }

// Fills item from the record; on an error the caller drops (and so wipes) the item.
[[nodiscard]] CoreStatus read_record(Item& item, Bytes bytes) {
  tlv::TlvReader r(bytes, false, true);
  bool have_kind = false;
  CoreStatus status = tlv::for_each_field(r, [&](tlv::Field const& f) -> CoreStatus {
    CoreStatus e;
    switch (f.tag) {
      case TAG_KIND: {
        auto kind = tlv::as_u16(f.value);
        if (!kind) return std::unexpected(kind.error());
        item.kind = static_cast<ItemKind>(*kind);
        have_kind = true;
        break;
      }
      case TAG_TITLE: e = strict_text(item.title, f.value); break;
      case TAG_CREATED:
      case TAG_UPDATED: {
        auto t = tlv::as_u64(f.value);
        if (!t) return std::unexpected(t.error());
        (f.tag == TAG_CREATED ? item.created : item.updated) = static_cast<int64_t>(*t);
        break;
      }
      case TAG_RECORD_FLAG: {
        auto flag = tlv::as_bool(f.value);
        if (!flag) return std::unexpected(flag.error());
        item.record_flag = *flag;
        break;
      }
      case TAG_FIELDS: e = read_field_list(item, f.value); break;
      case TAG_WEBSITES: e = read_website_list(item, f.value); break;
      case TAG_NOTE: e = strict_text(item.note, f.value); break;
      default: e = kept_top_level_tag(f.tag) ? keep(item.kept_fields, f.raw) : std::unexpected(CoreError::Damaged);
    }
    return e;
  });
  if (!status) return status;
  return status_if(have_kind, CoreError::Damaged);
}

}  // namespace

// ---- record ------------------------------------------------------------------------------

[[nodiscard]] CoreStatus write_field_element(tlv::TlvWriter& w, Id const& field_id, FieldValueType value_type,
                              std::string_view label, std::span<uint8_t const> value, bool concealed,
                              FieldRole role) {
  if (auto e = tlv::tlv_begin(w, 1, false); !e) return e;
  if (auto e = tlv::tlv_put_bytes(w, ELEMENT_ID, field_id); !e) return e;
  if (auto e = tlv::tlv_put_u16(w, ELEMENT_VALUE_TYPE, type_of(value_type)); !e) return e;
  if (auto e = tlv::tlv_put_text(w, ELEMENT_LABEL, label); !e) return e;
  if (auto e = tlv::tlv_put_bytes(w, ELEMENT_VALUE, value); !e) return e;
  if (auto e = tlv::tlv_put_u8(w, ELEMENT_CONCEALED, concealed ? 1 : 0); !e) return e;
  if (auto e = tlv::tlv_put_u16(w, ELEMENT_ROLE, role_of(role)); !e) return e;
  return tlv::tlv_end(w);
}

[[nodiscard]] CoreStatus write_date_field(tlv::TlvWriter& w, Id const& field_id, std::string_view label, int64_t date,
                           bool concealed, FieldRole role) {
  uint8_t value[8];
  tlv::store_u64(value, static_cast<uint64_t>(date));
  return write_field_element(w, field_id, FieldValueType::Date, label, value, concealed, role);
}

std::expected<std::size_t, CoreError> size_bucket(std::size_t encoded_length) {
  for (std::size_t bucket : SIZE_BUCKETS)
    if (bucket >= encoded_length) return bucket;
  return std::unexpected(CoreError::NoSpace);
}

std::expected<std::size_t, CoreError> encode_item(Item const& item, std::span<uint8_t> buffer) {
  auto length = encode_unpadded(item, buffer);
  auto bucket = length ? size_bucket(*length) : length;
  if (bucket && *bucket > buffer.size()) bucket = std::unexpected(CoreError::NoSpace);
  if (!bucket) {
    // A failed encoding leaves parts of the plain record behind; none of it may stay.
    platform::secure_zero(buffer);
    return bucket;
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(*length),
            buffer.begin() + static_cast<std::ptrdiff_t>(*bucket), uint8_t{0});
  return bucket;
}

std::expected<Item, CoreError> decode_item(std::span<uint8_t const> bytes, Id const& item_id, Id const& vault_id,
                                           uint64_t revision) {
  Item item;
  if (auto e = decode_item_into(item, bytes, item_id, vault_id, revision); !e)
    return std::unexpected(e.error());
  return item;
}

[[nodiscard]] CoreStatus decode_item_into(Item& into, std::span<uint8_t const> bytes, Id const& item_id, Id const& vault_id,
                           uint64_t revision) {
  into.item_id = item_id;
  into.vault_id = vault_id;
  into.revision = revision;
  CoreStatus const e = read_record(into, bytes);
  if (!e) wipe_item(into);
  return e;
}

// ---- sealing -----------------------------------------------------------------------------

static_assert(labels::ITEM.size() + 16 + 16 + 8 + 2 == ASSOCIATED_DATA_SIZE);

std::array<uint8_t, ASSOCIATED_DATA_SIZE> associated_data(Id const& vault_id, Id const& item_id, uint64_t revision,
                                                          ItemKind kind) {
  std::array<uint8_t, ASSOCIATED_DATA_SIZE> ad{};
  uint8_t* p = std::copy(labels::ITEM.begin(), labels::ITEM.end(), ad.data());
  p = std::copy(vault_id.begin(), vault_id.end(), p);
  p = std::copy(item_id.begin(), item_id.end(), p);
  tlv::store_u64(p, revision);
  tlv::store_u16(p + 8, static_cast<uint16_t>(kind));
  return ad;
}

std::expected<std::size_t, CoreError> seal_item(Item const& item, platform::RandomSource const& random,
                                                std::span<uint8_t> work, std::span<uint8_t> out, Work work_holds) {
  auto length = encode_item(item, work);  // wipes the whole buffer itself when it fails
  if (!length) return length;
  auto ad = associated_data(item.vault_id, item.item_id, item.revision, item.kind);
  std::span<uint8_t const> const parts[] = {ad};
  auto sealed = out.empty() ? std::unexpected(CoreError::NoSpace)
                            : crypto::aead_seal(random, item.item_key.span(), parts, work.first(*length),
                                                out.subspan(1));
  platform::secure_zero(work_holds == Work::Zero ? work.first(*length) : work);
  if (!sealed) return sealed;
  out[0] = SEALED_VERSION;
  return 1 + *sealed;
}

std::expected<Item, CoreError> open_item(std::span<uint8_t const, 32> item_key, Id const& vault_id,
                                         Id const& item_id, uint64_t revision, ItemKind kind,
                                         std::span<uint8_t const> sealed, std::span<uint8_t> work) {
  Item item;
  if (auto e = open_item_into(item, item_key, vault_id, item_id, revision, kind, sealed, work); !e)
    return std::unexpected(e.error());
  return item;
}

[[nodiscard]] CoreStatus open_item_into(Item& into, std::span<uint8_t const, 32> item_key, Id const& vault_id, Id const& item_id,
                         uint64_t revision, ItemKind kind, std::span<uint8_t const> sealed,
                         std::span<uint8_t> work, Work work_holds) {
  // The work buffer is zero on every return, so callers never need to ask which path ran.
  if (sealed.empty() || sealed[0] != SEALED_VERSION) {
    if (work_holds == Work::Any) platform::secure_zero(work);
    return std::unexpected(CoreError::DoesNotOpen);
  }
  auto ad = associated_data(vault_id, item_id, revision, kind);
  std::span<uint8_t const> const parts[] = {ad};
  auto length = crypto::aead_open(item_key, parts, sealed.subspan(1), work);
  if (!length) {
    // A seal that does not verify leaves zeros where its plaintext would have gone.
    if (work_holds == Work::Any) platform::secure_zero(work);
    return std::unexpected(length.error());
  }
  CoreStatus status = decode_item_into(into, work.first(*length), item_id, vault_id, revision);
  platform::secure_zero(work_holds == Work::Zero ? work.first(*length) : work);
  if (!status) return status;
  // The kind is bound into the sealing too; a record that names another kind inside is not
  // the one that was asked for.
  if (into.kind != kind) {
    wipe_item(into);
    return std::unexpected(CoreError::DoesNotOpen);
  }
  std::copy(item_key.begin(), item_key.end(), into.item_key.bytes);
  return {};
}

// ---- edits -------------------------------------------------------------------------------

std::expected<Item, CoreError> new_item(platform::RandomSource const& random, Id const& vault_id, ItemKind kind,
                                        int64_t now) {
  Item item;
  item.vault_id = vault_id;
  item.kind = kind;
  item.created = now;
  item.updated = now;
  std::span<uint8_t> const draws[] = {
      item.item_id,         item.username_field_id, item.password_field_id, item.code_field_id,
      item.expires_field_id, item.domain_field_id,  item.agents_field_id,   item.item_key.span(),
  };
  for (std::span<uint8_t> draw : draws)
    if (!platform::random_fill(random, draw)) return std::unexpected(CoreError::NoRandomness);
  return item;
}

std::expected<std::size_t, CoreError> add_extra_field(Item& item, platform::RandomSource const& random,
                                                      std::string_view label, FieldValueType value_type,
                                                      bool concealed) {
  if (item.extra_count >= MAX_EXTRA_FIELDS) return std::unexpected(CoreError::NoSpace);
  if (!extra_type(type_of(value_type))) return std::unexpected(CoreError::BadInput);
  std::size_t index = static_cast<std::size_t>(item.extra_count);
  ExtraField& field = item.extra_fields[index];
  field = ExtraField{};
  if (!platform::random_fill(random, field.field_id)) return std::unexpected(CoreError::NoRandomness);
  field.label.set(label);
  field.value_type = value_type;
  field.concealed = concealed;
  ++item.extra_count;
  return index;
}

void remove_extra_field(Item& item, std::size_t index) {
  std::size_t count = used_extra_count(item);
  if (index >= count) return;
  for (std::size_t i = index; i + 1 < count; ++i) item.extra_fields[i] = item.extra_fields[i + 1];
  ExtraField& last = item.extra_fields[count - 1];
  last.field_id = Id{};
  last.label.clear();
  last.value.clear();
  last.value_type = FieldValueType::Text;
  last.concealed = false;
  item.extra_count = count - 1;
}

std::span<ExtraField const> extra_fields(Item const& item) { return {item.extra_fields.data(), used_extra_count(item)}; }
std::span<ExtraField> extra_fields(Item& item) { return {item.extra_fields.data(), used_extra_count(item)}; }

std::optional<int64_t> expires_date(Item const& item) {
  if (item.expires.empty()) return std::nullopt;
  return date::parse(item.expires.as_str());
}

// ---- wiping ------------------------------------------------------------------------------

void wipe_extra_fields(Item& item) {
  for (ExtraField& field : item.extra_fields) {
    field.label.clear();
    field.value.clear();
  }
}

void wipe_item(Item& item) {
  item.item_key.wipe();
  item.title.clear();
  item.username.clear();
  item.password.clear();
  item.website.clear();
  item.note.clear();
  item.expires.clear();
  item.domain.clear();
  item.agent_policy.header.clear();
  item.agent_policy.hosts.clear();
  otp::wipe_params(item.otp);
  wipe_extra_fields(item);
  for (KeptArea* area : {&item.kept_fields, &item.kept_elements, &item.kept_websites}) {
    text::wipe_1024(area->bytes);
    area->length = 0;
  }
}

// The key, the texts and the two-step parameters wipe themselves as they go; the kept areas are
// plain arrays, so the item wipes them.
Item::~Item() {
  for (KeptArea* area : {&kept_fields, &kept_elements, &kept_websites}) text::wipe_1024(area->bytes);
}

bool extra_field_equal(ExtraField const& a, ExtraField const& b) {
  return a.value_type == b.value_type && a.concealed == b.concealed && a.label == b.label && a.value == b.value;
}

}  // namespace kelvane::item
