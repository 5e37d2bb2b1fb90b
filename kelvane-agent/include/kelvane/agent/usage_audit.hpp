// The line rules of the agent audit log, AGENT-AUDIT.LOG in the data folder, binding on every
// writer (the tool and note lines here, the broker's own lines, the hook program's log):
//
// - one compact JSON object per line, then a single line feed; no carriage return, no blank
//   line, no header;
// - keys in ascending byte order of their UTF-8 text, at every level, whatever order the
//   builder inserted them in (so "event" precedes "id" and "time");
// - strings escaped as json::write_string does (quote, backslash and control characters only);
// - every line has "time", whole Unix seconds by the writer's clock (0 before 1970), and
//   "event", naming what happened.
//
// The log is only ever appended to, one write per line, with no lock: the append mode places
// each whole line at the current end, whichever thread or program writes it. The same append
// serves the broker's hook queue file (one envelope per line).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::usage {

inline constexpr std::string_view AUDIT_LOG_NAME = "AGENT-AUDIT.LOG";

// Whole seconds since 1970-01-01 UTC by the system clock; 0 when the clock is before 1970.
int64_t unix_now();

// Appends the value as compact JSON with every object's keys in ascending byte order (members
// with equal keys keep their order), then one line feed.
void write_json_line(json::Value const& value, std::string& out);

// Creates the path's folder and any missing folders above it (0700), then appends the whole
// line to the file (created 0600) in one write. The error is the first failing step's; nothing
// else is written and nothing is retried.
platform::FileResult<void> append_json_line(std::filesystem::path const& path, json::Value const& value);

// Members for building a line. The names say the JSON type, so that a literal text can never
// turn into a boolean by overload choice.
void add_text(json::Object& object, std::string_view key, std::string_view text);
void add_signed(json::Object& object, std::string_view key, int64_t value);
void add_unsigned(json::Object& object, std::string_view key, uint64_t value);
void add_bool(json::Object& object, std::string_view key, bool value);
void add_value(json::Object& object, std::string_view key, json::Value value);

}  // namespace kelvane::usage
