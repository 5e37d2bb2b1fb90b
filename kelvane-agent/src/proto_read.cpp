// Reading a call body in two stages. Stage 1 reads the JSON text into generic values and finds
// the kind by its tag, which may stand anywhere in the object, so nothing kind-specific can be
// built while reading; its errors carry a position. Stage 2 builds the kind's record from the
// collected values by the field tables; its errors carry none. Only after stage 2 is the rest
// of the body checked, so a record error wins over trailing characters.
#include <algorithm>
#include <limits>
#include <utility>

#include "kelvane/json/json_reader.hpp"
#include "kelvane/json/json.hpp"
#include "kelvane/agent/proto.hpp"
#include "proto_fields.hpp"

namespace kelvane::proto {
namespace {

namespace reader = json::detail;
using Failure = std::unexpected<std::string>;
using Converted = std::expected<void, std::string>;

// ---- stage 2: values to fields

std::string invalid_type(json::Value const& value, std::string_view expected) {
  return "invalid type: " + json::describe(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string in_sequence(std::size_t used) {
  return used == 1 ? "1 element in sequence" : std::to_string(used) + " elements in sequence";
}

// Lists are sized up front from the elements already read, so a long one is allocated once;
// but never for more than 16 MiB, since a record far larger than its JSON may still fail to
// convert at its first element.
template <class T>
void reserve_for(std::vector<T>& list, std::size_t count) {
  list.reserve(std::min(count, (std::size_t{16} << 20) / sizeof(T)));
}

template <class R>
std::expected<R, std::string> read_record(json::Value&& value);

Converted convert(json::Value&& value, std::string& out) {
  auto* text = std::get_if<std::string>(&value.data);
  if (!text) return Failure(invalid_type(value, "a string"));
  out = std::move(*text);
  return {};
}

Converted convert(json::Value&& value, std::optional<std::string>& out) {
  if (value.kind() == json::Kind::Null) return {};
  return convert(std::move(value), out.emplace());
}

Converted convert(json::Value&& value, bool& out) {
  auto* flag = std::get_if<bool>(&value.data);
  if (!flag) return Failure(invalid_type(value, "a boolean"));
  out = *flag;
  return {};
}

template <class T>
Converted convert_integer(json::Value const& value, T& out, std::string_view type) {
  using limits = std::numeric_limits<T>;
  if (auto* u = std::get_if<uint64_t>(&value.data)) {
    if (*u <= static_cast<uint64_t>(limits::max())) {
      out = static_cast<T>(*u);
      return {};
    }
  } else if (auto* i = std::get_if<int64_t>(&value.data)) {
    if (limits::is_signed) {
      out = static_cast<T>(*i);
      return {};
    }
  } else if (value.kind() != json::Kind::BigInteger) {  // a BigInteger is outside every range
    return Failure(invalid_type(value, type));
  }
  return Failure("invalid value: " + json::describe(value) + ", expected " + std::string(type));
}

Converted convert(json::Value&& value, uint32_t& out) { return convert_integer(value, out, "u32"); }
Converted convert(json::Value&& value, uint64_t& out) { return convert_integer(value, out, "u64"); }
Converted convert(json::Value&& value, int64_t& out) { return convert_integer(value, out, "i64"); }

Converted convert(json::Value&& value, std::optional<uint32_t>& out) {
  if (value.kind() == json::Kind::Null) return {};
  return convert(std::move(value), out.emplace());
}

// A JSON array converted element by element; the first failure ends it.
template <class T, class ConvertItem>
Converted convert_list(json::Value&& value, std::vector<T>& out, ConvertItem convert_item) {
  auto* items = std::get_if<json::Array>(&value.data);
  if (!items) return Failure(invalid_type(value, "a sequence"));
  reserve_for(out, items->size());
  for (json::Value& item : *items) {
    if (auto r = convert_item(std::move(item), out.emplace_back()); !r) return r;
  }
  return {};
}

Converted convert(json::Value&& value, std::vector<std::string>& out) {
  return convert_list(std::move(value), out,
                      [](json::Value&& item, std::string& text) { return convert(std::move(item), text); });
}

// A header is a JSON array of exactly two strings, never an object.
Converted convert_header(json::Value&& pair, Header& header) {
  auto* items = std::get_if<json::Array>(&pair.data);
  if (!items) return Failure(invalid_type(pair, "a tuple of size 2"));
  std::string* parts[] = {&header.name, &header.value};
  for (std::size_t k = 0; k < 2; ++k) {
    if (k >= items->size()) return Failure(invalid_length(k, "a tuple of size 2"));
    if (auto r = convert(std::move((*items)[k]), *parts[k]); !r) return r;
  }
  if (items->size() > 2) return Failure(invalid_length(items->size(), in_sequence(2)));
  return {};
}

Converted convert(json::Value&& value, std::vector<Header>& out) {
  return convert_list(std::move(value), out, convert_header);
}

// Context, ToolUse and OfferField: an object by keys or an array by position.
template <class R>
Converted convert_record(json::Value&& value, R& out) {
  if (value.kind() != json::Kind::Object && value.kind() != json::Kind::Array)
    return Failure(invalid_type(value, fields::record<R>.name));
  auto record = read_record<R>(std::move(value));
  if (!record) return Failure(std::move(record.error()));
  out = std::move(*record);
  return {};
}

Converted convert(json::Value&& value, Context& out) { return convert_record(std::move(value), out); }
Converted convert(json::Value&& value, ToolUse& out) { return convert_record(std::move(value), out); }

Converted convert(json::Value&& value, std::vector<OfferField>& out) {
  return convert_list(std::move(value), out, convert_record<OfferField>);
}

// ---- stage 2: records

// `value` is an object or an array.
template <class R>
std::expected<R, std::string> read_record(json::Value&& value) {
  auto const& table = fields::record<R>.fields;
  R out{};
  auto fill = [&out](fields::Field<R> const& field, json::Value&& item) {
    return std::visit([&](auto member) { return convert(std::move(item), out.*member); }, field.slot);
  };

  if (auto* members = std::get_if<json::Object>(&value.data)) {
    std::array<bool, fields::most_fields> filled{};
    for (json::Member& member : *members) {
      auto field = std::find_if(table.begin(), table.end(),
                                [&](auto const& f) { return f.key == member.key; });
      if (field == table.end()) continue;  // unknown members are ignored, whatever they hold
      auto index = static_cast<std::size_t>(field - table.begin());
      if (filled[index]) return Failure("duplicate field `" + member.key + "`");
      filled[index] = true;
      if (auto r = fill(*field, std::move(member.value)); !r) return Failure(std::move(r.error()));
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (!filled[i] && table[i].required)
        return Failure("missing field `" + std::string(table[i].key) + "`");
    }
    return out;
  }

  auto& items = std::get<json::Array>(value.data);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i < items.size()) {
      if (auto r = fill(table[i], std::move(items[i])); !r) return Failure(std::move(r.error()));
    } else if (table[i].required) {
      std::string expected = std::string(fields::record<R>.name) + " with " +
                             std::to_string(table.size()) +
                             (table.size() == 1 ? " element" : " elements");
      return Failure(invalid_length(i, expected));
    }
  }
  if (items.size() > table.size()) return Failure(invalid_length(items.size(), in_sequence(table.size())));
  return out;
}

template <std::size_t Index>
std::expected<Call, std::string> read_kind(json::Value&& collected) {
  using Kind = std::variant_alternative_t<Index, decltype(Call::kind)>;
  auto record = read_record<Kind>(std::move(collected));
  if (!record) return Failure(std::move(record.error()));
  return Call{std::move(*record)};
}

constexpr auto kind_readers = []<std::size_t... Index>(std::index_sequence<Index...>) {
  return std::array{&read_kind<Index>...};
}(std::make_index_sequence<fields::wire_names.size()>{});

// ---- stage 1: the tag and the collected values

std::string unknown_variant(std::string_view name) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < fields::wire_names.size(); ++i) {
    if (i > 0) message += ", ";
    message += '`';
    message += fields::wire_names[i];
    message += '`';
  }
  return message;
}

Failure fail(json::Error const& error) { return Failure(json::error_text(error)); }
Failure fail_here(reader::Reader const& r, std::string_view message) {
  return fail(reader::error_here(r, message));
}

// The value of "op", or the first element of the array form: the kind's index.
std::expected<std::size_t, std::string> read_tag(reader::Reader& r) {
  if (reader::peek_past_whitespace(r) != '"') {
    auto value = reader::read_value(r);
    if (!value) return fail(value.error());
    return fail_here(r, "invalid type: " + json::describe(*value) + ", expected variant identifier");
  }
  auto name = reader::read_string(r);
  if (!name) return fail(name.error());
  auto known = std::find(fields::wire_names.begin(), fields::wire_names.end(), *name);
  if (known == fields::wire_names.end()) return fail_here(r, unknown_variant(*name));
  return static_cast<std::size_t>(known - fields::wire_names.begin());
}

struct Collected {
  std::size_t kind;
  json::Value rest;  // the other members (object form) or the other elements (array form)
};

std::expected<Collected, std::string> read_object_form(reader::Reader& r) {
  if (auto entered = reader::enter(r); !entered) return fail(entered.error());
  std::optional<std::size_t> kind;
  json::Object members;
  for (bool first = true;; first = false) {
    auto more = reader::next_member(r, first);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto key = reader::read_string(r);
    if (!key) return fail(key.error());
    bool is_tag = *key == "op";
    if (is_tag && kind) return fail_here(r, "duplicate field `op`");
    if (auto colon = reader::member_colon(r); !colon) return fail(colon.error());
    if (is_tag) {
      auto tag = read_tag(r);
      if (!tag) return Failure(std::move(tag.error()));
      kind = *tag;
      continue;
    }
    auto value = reader::read_value(r);
    if (!value) return fail(value.error());
    members.push_back(json::Member{std::move(*key), std::move(*value)});
  }
  reader::leave(r);
  if (!kind) return fail_here(r, "missing field `op`");
  return Collected{*kind, json::Value{std::move(members)}};
}

std::expected<Collected, std::string> read_array_form(reader::Reader& r) {
  if (auto entered = reader::enter(r); !entered) return fail(entered.error());
  auto any = reader::next_element(r, true);
  if (!any) return fail(any.error());
  if (!*any) return fail_here(r, "missing field `op`");
  auto kind = read_tag(r);
  if (!kind) return Failure(std::move(kind.error()));
  json::Array elements;
  while (true) {
    auto more = reader::next_element(r, false);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto value = reader::read_value(r);
    if (!value) return fail(value.error());
    elements.push_back(std::move(*value));
  }
  reader::leave(r);
  return Collected{*kind, json::Value{std::move(elements)}};
}

}  // namespace

std::expected<Call, std::string> parse_call(std::string_view body) {
  reader::Reader r{body};
  std::expected<Collected, std::string> collected;
  switch (reader::peek_past_whitespace(r)) {
    case '{': collected = read_object_form(r); break;
    case '[': collected = read_array_form(r); break;
    default: {
      auto value = reader::read_value(r);
      if (!value) return fail(value.error());
      return fail_here(r, "invalid type: " + json::describe(*value) +
                              ", expected internally tagged enum Call");
    }
  }
  if (!collected) return Failure(std::move(collected.error()));
  auto call = kind_readers[collected->kind](std::move(collected->rest));
  if (!call) return call;
  if (auto finished = reader::finish(r); !finished) return fail(finished.error());
  return call;
}

std::string_view wire_name(Call const& call) { return fields::wire_names[call.kind.index()]; }

Context const& context_of(Call const& call) {
  return std::visit([](auto const& kind) -> Context const& { return kind.ctx; }, call.kind);
}

}  // namespace kelvane::proto
