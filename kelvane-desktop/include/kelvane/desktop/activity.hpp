// The agent activity page: what AI agents did, read from AGENT-AUDIT.LOG at every refresh.
// Each reported tool use, HTTPS request and command run is one entry, with the notes that name
// it (the owner's concerns and links, the reporter's notes). The page shows the newest 20
// entries that pass its two filters (minimum severity, one agent), each as one row of the
// interface; the rest of the log is only counted. Nothing is cached between refreshes.
//
// Value rules of the log's lines: a text that is missing or not a JSON string is empty; a
// number counts only when it is a JSON integer that fits a signed 64-bit value; a flag only
// when it is JSON true.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/json/json.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::activity {

inline constexpr std::size_t COMMAND_CHARS = 790;
inline constexpr std::size_t FACTS_CHARS = 230;
inline constexpr std::size_t SERVICE_NOTE_CHARS = 150;
inline constexpr std::size_t CONCERNS_CHARS = 390;
inline constexpr std::size_t LINKS_CHARS = 290;

// One "tool", "http" or "run" line with a non-empty "id", and the "note" lines that name it,
// in file order.
struct ActivityEntry {
  json::Object line;
  std::vector<json::Object> notes;
};

// The entries of the log, in file order. A missing or unreadable file gives none; lines that
// do not parse, other events, entries without an id and notes whose entry came later (or never)
// are dropped. A later entry with the same id takes the notes that follow it.
std::vector<ActivityEntry> read_entries(std::filesystem::path const& path);
std::vector<ActivityEntry> parse_entries(std::string_view log);

// "medium" 1, "high" 2, "critical" 3, anything else 0.
uint8_t severity_rank(std::string_view severity);

// The entry's severity is at least the minimum, and, with an agent chosen, its "client" is
// that name byte for byte (a missing client being the empty text).
bool entry_passes_filter(uint8_t minimum_rank, std::optional<std::string_view> agent, ActivityEntry const& entry);

// The next "concern" note among the notes, formatted "Concern ({who}): {text}" (who "Vetora"
// for a note from "vetora", else "you"; a blank text reads "(no note)"); the notes before it
// and it are consumed, so repeated calls give every concern in order. None when none is left.
std::optional<std::string> concern_text(std::span<json::Object const>& notes);
// The texts of the "link" notes, in order.
std::vector<std::string> link_texts(std::span<json::Object const> notes);
// The string items of a JSON array (other items skipped); none for anything but an array.
std::vector<std::string> string_items(json::Value const* array);

// "{n} B" below 1024 (negative too), "{whole}.{tenth} KB" below 1048576, else
// "{whole}.{tenth} MB", the tenths rounded down.
std::string format_byte_size(int64_t n);

// The line's facts joined with " · ", not yet shortened.
std::string entry_facts(ActivityEntry const& entry);

// Fills the page of the interface from the entries and its current filters (an agent filter
// beyond the agents found falls back to all agents); answers the entry ids of the rows, in row
// order. Every row is zeroed before it is filled.
std::vector<std::string> format_audit_entry(ui::Ui& ui, std::span<ActivityEntry const> entries);

// A refresh of the page over entries already read: the rows are filled anew and the selected
// row follows the entry it showed (none when that entry is no longer among the rows). Takes
// the ids of the rows shown so far and answers those shown now.
std::vector<std::string> refresh_page(ui::Ui& ui, std::span<std::string const> shown_ids,
                                      std::span<ActivityEntry const> entries);

}  // namespace kelvane::activity
