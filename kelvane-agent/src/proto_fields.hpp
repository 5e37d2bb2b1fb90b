// The field tables of the call records, shared by the reader and the writer so that the two
// cannot disagree: a record's fields in declared order (the order of the array form and of
// writing), each with its key, where it lives in the record, and whether it is required.
// A field that is not required defaults to its value-initialised value.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvane/agent/proto.hpp"
#include "kelvane/agent/table_text.hpp"

namespace kelvane::proto::fields {

// Every field type a call record uses; the alternative that a field holds is its type.
template <class R>
using Slot = std::variant<std::string R::*, std::optional<std::string> R::*,
                          std::vector<std::string> R::*, std::vector<Header> R::*,
                          std::optional<uint32_t> R::*, bool R::*, uint32_t R::*, uint64_t R::*,
                          int64_t R::*, Context R::*, ToolUse R::*, std::vector<OfferField> R::*>;

// The key is held in the row, so that the tables hold no address to patch when a program starts.
template <class R>
struct Field {
  TableText<15> key;
  Slot<R> slot;
  bool required;
};

template <class R>
struct Record {
  // How the messages name the record: "struct Context", "struct variant Call::Run".
  std::string_view name;
  std::span<Field<R> const> fields;
};

inline constexpr bool required = true;
inline constexpr bool defaulted = false;
inline constexpr std::size_t most_fields = 13;  // ToolUse

inline constexpr Field<Context> context_fields[] = {
    {"why", &Context::why, defaulted},       {"model", &Context::model, defaulted},
    {"app", &Context::app, defaulted},       {"folder", &Context::folder, defaulted},
    {"nonce", &Context::nonce, required},    {"time", &Context::time, required},
};

inline constexpr Field<ToolUse> tool_use_fields[] = {
    {"tool", &ToolUse::tool, required},
    {"session", &ToolUse::session, defaulted},
    {"cwd", &ToolUse::cwd, defaulted},
    {"command", &ToolUse::command, defaulted},
    {"description", &ToolUse::description, defaulted},
    {"path", &ToolUse::path, defaulted},
    {"input", &ToolUse::input, defaulted},
    {"edits", &ToolUse::edits, defaulted},
    {"bytes_in", &ToolUse::bytes_in, defaulted},
    {"bytes_out", &ToolUse::bytes_out, defaulted},
    {"interrupted", &ToolUse::interrupted, defaulted},
    {"is_error", &ToolUse::is_error, defaulted},
    {"time", &ToolUse::time, defaulted},
};

inline constexpr Field<OfferField> offer_field_fields[] = {
    {"label", &OfferField::label, required},
    {"value", &OfferField::value, required},
    {"concealed", &OfferField::concealed, defaulted},
};

inline constexpr Field<Call::Pair> pair_fields[] = {
    {"name", &Call::Pair::name, required},
    {"machine", &Call::Pair::machine, required},
    {"code", &Call::Pair::code, required},
    {"ctx", &Call::Pair::ctx, required},
};

inline constexpr Field<Call::Find> find_fields[] = {
    {"query", &Call::Find::query, required},
    {"ctx", &Call::Find::ctx, required},
};

inline constexpr Field<Call::Http> http_fields[] = {
    {"item", &Call::Http::item, required},
    {"method", &Call::Http::method, required},
    {"url", &Call::Http::url, required},
    {"headers", &Call::Http::headers, defaulted},
    {"body", &Call::Http::body, defaulted},
    {"scope", &Call::Http::scope, defaulted},
    {"ctx", &Call::Http::ctx, required},
};

inline constexpr Field<Call::Run> run_fields[] = {
    {"item", &Call::Run::item, required},
    {"argv", &Call::Run::argv, required},
    {"scope", &Call::Run::scope, defaulted},
    {"max_minutes", &Call::Run::max_minutes, defaulted},
    {"ctx", &Call::Run::ctx, required},
};

inline constexpr Field<Call::Code> code_fields[] = {
    {"item", &Call::Code::item, required},
    {"ctx", &Call::Code::ctx, required},
};

inline constexpr Field<Call::Grants> grants_fields[] = {
    {"ctx", &Call::Grants::ctx, required},
};

inline constexpr Field<Call::Verify> verify_fields[] = {
    {"purpose", &Call::Verify::purpose, required},
    {"ctx", &Call::Verify::ctx, required},
};

inline constexpr Field<Call::SaveOffer> save_offer_fields[] = {
    {"site", &Call::SaveOffer::site, required},
    {"username", &Call::SaveOffer::username, required},
    {"password", &Call::SaveOffer::password, defaulted},
    {"title", &Call::SaveOffer::title, defaulted},
    {"ctx", &Call::SaveOffer::ctx, required},
};

inline constexpr Field<Call::Report> report_fields[] = {
    {"tool_use", &Call::Report::tool_use, required},
    {"ctx", &Call::Report::ctx, required},
};

inline constexpr Field<Call::OfferItem> offer_item_fields[] = {
    {"title", &Call::OfferItem::title, required},
    {"item_type", &Call::OfferItem::item_type, defaulted},
    {"website", &Call::OfferItem::website, required},
    {"key", &Call::OfferItem::key, required},
    {"fields", &Call::OfferItem::fields, defaulted},
    {"allow_agents", &Call::OfferItem::allow_agents, defaulted},
    {"use_for", &Call::OfferItem::use_for, defaulted},
    {"ctx", &Call::OfferItem::ctx, required},
};

template <class R>
inline constexpr Record<R> record = {};
template <> inline constexpr Record<Context> record<Context> = {"struct Context", context_fields};
template <> inline constexpr Record<ToolUse> record<ToolUse> = {"struct ToolUse", tool_use_fields};
template <> inline constexpr Record<OfferField> record<OfferField> = {"struct OfferField", offer_field_fields};
template <> inline constexpr Record<Call::Pair> record<Call::Pair> = {"struct variant Call::Pair", pair_fields};
template <> inline constexpr Record<Call::Find> record<Call::Find> = {"struct variant Call::Find", find_fields};
template <> inline constexpr Record<Call::Http> record<Call::Http> = {"struct variant Call::Http", http_fields};
template <> inline constexpr Record<Call::Run> record<Call::Run> = {"struct variant Call::Run", run_fields};
template <> inline constexpr Record<Call::Code> record<Call::Code> = {"struct variant Call::Code", code_fields};
template <> inline constexpr Record<Call::Grants> record<Call::Grants> = {"struct variant Call::Grants", grants_fields};
template <> inline constexpr Record<Call::Verify> record<Call::Verify> = {"struct variant Call::Verify", verify_fields};
template <> inline constexpr Record<Call::SaveOffer> record<Call::SaveOffer> = {"struct variant Call::SaveOffer", save_offer_fields};
template <> inline constexpr Record<Call::Report> record<Call::Report> = {"struct variant Call::Report", report_fields};
template <> inline constexpr Record<Call::OfferItem> record<Call::OfferItem> = {"struct variant Call::OfferItem", offer_item_fields};

// The values of "op", in the order of Call::kind's alternatives (the kinds' indexes).
inline constexpr std::array<TableText<10>, 10> wire_names = {
    "pair", "find", "http", "run", "code", "grants", "verify", "save_offer", "report", "offer_item",
};
static_assert(std::variant_size_v<decltype(Call::kind)> == wire_names.size());

}  // namespace kelvane::proto::fields
