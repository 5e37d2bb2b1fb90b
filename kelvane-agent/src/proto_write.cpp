// Writing call records as the console programs send them: compact, every member present in
// the order of the field tables, an absent option as null.
#include "kelvane/json/json_write.hpp"
#include "kelvane/agent/proto.hpp"
#include "proto_fields.hpp"

namespace kelvane::proto {
namespace {

template <class R>
void write_record(R const& record, std::string& out);

void write_field(std::string const& text, std::string& out) { json::write_string(text, out); }
void write_field(bool flag, std::string& out) { out += flag ? "true" : "false"; }
void write_field(uint32_t value, std::string& out) { json::write_unsigned(value, out); }
void write_field(uint64_t value, std::string& out) { json::write_unsigned(value, out); }
void write_field(int64_t value, std::string& out) { json::write_signed(value, out); }
void write_field(Context const& context, std::string& out) { write_record(context, out); }
void write_field(ToolUse const& tool_use, std::string& out) { write_record(tool_use, out); }
void write_field(OfferField const& field, std::string& out) { write_record(field, out); }
void write_field(Header const& header, std::string& out) {
  out += '[';
  json::write_string(header.name, out);
  out += ',';
  json::write_string(header.value, out);
  out += ']';
}

template <class T>
void write_field(std::optional<T> const& value, std::string& out) {
  if (value) write_field(*value, out);
  else out += "null";
}

template <class T>
void write_field(std::vector<T> const& list, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write_field(list[i], out);
  }
  out += ']';
}

// The members of a record, each preceded by a comma unless it is the very first of the object.
template <class R>
void write_members(R const& record, bool first, std::string& out) {
  for (auto const& field : fields::record<R>.fields) {
    if (!first) out += ',';
    first = false;
    json::write_string(field.key, out);
    out += ':';
    std::visit([&](auto member) { write_field(record.*member, out); }, field.slot);
  }
}

template <class R>
void write_record(R const& record, std::string& out) {
  out += '{';
  write_members(record, true, out);
  out += '}';
}

}  // namespace

void write_call(Call const& call, std::string& out) {
  out += "{\"op\":";
  json::write_string(wire_name(call), out);
  std::visit([&](auto const& kind) { write_members(kind, false, out); }, call.kind);
  out += '}';
}

void write_context(Context const& context, std::string& out) { write_record(context, out); }
void write_offer_field(OfferField const& field, std::string& out) { write_record(field, out); }

}  // namespace kelvane::proto
