// Agent audit entries become what the reporter queues: an activity line for a low-severity
// tool use, a notice with its outcome for a command run, an HTTPS request or any other tool
// use, or nothing. Everything reported has already happened, and every notice says so. The
// functions read nothing but the entry and cannot fail.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvane/json/json.hpp"
#include "kelvane/vetora/reporter.hpp"

namespace kelvane::agent {

inline constexpr int64_t REQUEST_EXPIRES_IN = 604'800;  // seven days
inline constexpr std::size_t FACT_CHARS = 4000;

// The report of one AGENT-AUDIT.LOG entry, or none for an entry without an id or of an event
// that is not reported ("run", "http" and "tool" are).
std::optional<reporter::OutboxEntry> build_report(json::Value const& entry);

// "1023 B", "1.5 KB", "4.7 MB": the first decimal is cut, not rounded; no unit above MB.
std::string size_text(int64_t bytes);
std::string int_text(int64_t n);
// Adds label = value unless the value is empty; a value is cut to FACT_CHARS characters.
void add_fact(json::Object& facts, std::string_view label, std::string_view value);
// OK (approve) and Raise concern (deny): what the owner can answer to a notice.
json::Value choices();

}  // namespace kelvane::agent
