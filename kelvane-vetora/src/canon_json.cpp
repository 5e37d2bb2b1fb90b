// Canonical JSON, the content hash and the hashed form of a request.
#include "kelvane/core/sync.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/json/json_write.hpp"
#include "kelvane/vetora/canon.hpp"
#include "kelvane/agent/sign.hpp"

namespace kelvane::canon {
namespace {

using json::Kind;

json::Value text_value(std::string_view text) { return json::Value{std::string(text)}; }

// The last member named key, as the canonical form keeps it; nullptr when there is none.
json::Value const* last_member(json::Object const& object, std::string_view key) {
  for (auto m = object.rbegin(); m != object.rend(); ++m)
    if (m->key == key) return &m->value;
  return nullptr;
}

// The member's text, or none when it is missing or not a text.
std::optional<std::string_view> text_of(json::Object const* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  json::Value const* value = last_member(*object, key);
  if (value == nullptr || value->kind() != Kind::String) return std::nullopt;
  return std::get<std::string>(value->data);
}

json::Value object_or_empty(json::Object const* object, std::string_view key) {
  json::Value const* value = object != nullptr ? last_member(*object, key) : nullptr;
  if (value == nullptr || value->kind() != Kind::Object) return json::Value{json::Object{}};
  return *value;
}

}  // namespace

std::expected<void, std::string> write_json(json::Value const& value, std::string& out) {
  // A key given twice counts once, with its last value: how the service reads such an object.
  if (!json::write_canonical(value, out)) return std::unexpected(std::string(FLOAT_ERROR));
  return {};
}

std::expected<std::string, std::string> content_hash(json::Object const& request) {
  json::Object hashed;
  hashed.reserve(std::size(REQUEST_MEMBERS) + 1);
  for (std::string_view name : REQUEST_MEMBERS) {
    json::Value const* value = last_member(request, name);
    if (value == nullptr) return std::unexpected("the request has no " + std::string(name));
    hashed.push_back({std::string(name), *value});
  }
  hashed.push_back({"v", text_value(PROTOCOL_LABEL)});
  std::string bytes;
  if (auto written = write_json(json::Value{std::move(hashed)}, bytes); !written)
    return std::unexpected(written.error());
  auto digest = sync::sha256(std::span(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()));
  return sign::hex_lower(digest);
}

std::expected<std::string, std::string> request_hash(json::Value const& request, std::string_view source,
                                                     std::string_view expires_at, json::Value const& choices) {
  json::Object const* object = std::get_if<json::Object>(&request.data);
  auto trimmed = [&](std::string_view key) {
    return text_value(text::trim_white_space(text_of(object, key).value_or("")));
  };
  auto unchanged = [&](std::string_view key) { return text_value(text_of(object, key).value_or("")); };
  json::Value const* impact_value = object != nullptr ? last_member(*object, "impact") : nullptr;

  json::Object hashed;
  hashed.push_back({"source", text_value(source)});
  hashed.push_back({"source_ref", trimmed("source_ref")});
  hashed.push_back({"kind", trimmed("kind")});
  hashed.push_back({"title", trimmed("title")});
  hashed.push_back({"summary", unchanged("summary")});
  hashed.push_back({"detail", unchanged("detail")});
  hashed.push_back({"facts", object_or_empty(object, "facts")});
  hashed.push_back({"command", unchanged("command")});
  hashed.push_back({"diff", unchanged("diff")});
  hashed.push_back({"impact", impact(impact_value != nullptr ? *impact_value : json::Value{})});
  hashed.push_back({"context", object_or_empty(object, "context")});
  hashed.push_back({"choices", choices});
  hashed.push_back({"expires_at", text_value(expires_at)});
  return content_hash(hashed);
}

json::Value impact(json::Value const& value) {
  json::Object out;
  json::Object const* object = std::get_if<json::Object>(&value.data);
  json::Value const* level = object != nullptr ? last_member(*object, "level") : nullptr;
  out.push_back({"level", level != nullptr ? *level : text_value("medium")});
  if (object == nullptr) return json::Value{std::move(out)};
  for (std::string_view key : {"reversible", "targets", "risks", "blast_radius"})
    if (json::Value const* member = last_member(*object, key)) out.push_back({std::string(key), *member});
  return json::Value{std::move(out)};
}

json::Value choices(json::Value const& value) {
  json::Array out;
  auto const* array = std::get_if<json::Array>(&value.data);
  if (array == nullptr || array->empty()) {
    for (auto [id, label] : {std::pair{"approve", "Approve"}, std::pair{"deny", "Deny"}})
      out.push_back(json::Value{json::Object{{"id", text_value(id)}, {"label", text_value(label)},
                                             {"effect", text_value(id)}}});
    return json::Value{std::move(out)};
  }
  for (json::Value const& element : *array) {
    json::Object const* object = std::get_if<json::Object>(&element.data);
    auto member = [&](std::string_view key) {
      json::Value const* found = object != nullptr ? last_member(*object, key) : nullptr;
      return found != nullptr ? *found : json::Value{};
    };
    json::Value id = member("id");
    json::Value label = member("label");
    bool label_is_text = label.kind() == Kind::String && !std::get<std::string>(label.data).empty();
    out.push_back(json::Value{json::Object{
        {"id", id}, {"label", label_is_text ? std::move(label) : id}, {"effect", member("effect")}}});
  }
  return json::Value{std::move(out)};
}

}  // namespace kelvane::canon
