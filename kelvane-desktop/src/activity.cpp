#include "kelvane/desktop/activity.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "kelvane/agent/usage.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::activity {

namespace {

constexpr std::string_view FACT_SEPARATOR = " \u00B7 ";
// The whole log is read at each refresh; a log beyond this size is read as no entries rather
// than exhausting memory.
constexpr std::size_t MAX_LOG_BYTES = std::size_t{256} << 20;

std::string_view text_of(json::Object const& object, std::string_view key) {
  json::Value const* value = json::find(object, key);
  if (value == nullptr || value->kind() != json::Kind::String) return {};
  return std::get<std::string>(value->data);
}

// A JSON integer that a signed 64-bit value holds; none for anything else (fractions too).
std::optional<int64_t> integer_of(json::Object const& object, std::string_view key) {
  json::Value const* value = json::find(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Kind::Signed) return std::get<int64_t>(value->data);
  if (value->kind() == json::Kind::Unsigned) {
    uint64_t const n = std::get<uint64_t>(value->data);
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
  }
  return std::nullopt;
}

int64_t number_of(json::Object const& object, std::string_view key) { return integer_of(object, key).value_or(0); }

bool flag_of(json::Object const& object, std::string_view key) {
  json::Value const* value = json::find(object, key);
  return value != nullptr && value->kind() == json::Kind::Bool && std::get<bool>(value->data);
}

std::string join(std::span<std::string const> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool is_entry_event(std::string_view event) { return event == "tool" || event == "http" || event == "run"; }

std::string allowed_by(json::Object const& line) {
  return text_of(line, "via") == "grant" ? "Allowed by a grant" : "Allowed by your approval";
}

void tool_facts(json::Object const& line, std::vector<std::string>& facts) {
  std::string_view const cwd = text_of(line, "cwd");
  facts.push_back(cwd.empty() ? std::string("In its own session") : "In its own session, " + std::string(cwd));
  int64_t const edits = number_of(line, "edits");
  if (edits == 1)
    facts.emplace_back("1 edit");
  else if (edits != 0)
    facts.push_back(std::to_string(edits) + " edits");
  facts.push_back(format_byte_size(number_of(line, "bytes_in")) + " in, " +
                  format_byte_size(number_of(line, "bytes_out")) + " back");
  if (flag_of(line, "is_error")) facts.emplace_back("The tool reported an error");
  if (flag_of(line, "interrupted")) facts.emplace_back("Interrupted");
}

// Why Kelvane ended a run or a request before it came to its own end, other than at its limit;
// empty for any other value, written by a later version, say.
std::string_view early_end_fact(std::string_view ended) {
  if (ended == "keeper_killed") return "Its keeper was killed, so Kelvane ended it";
  if (ended == "keeper_stopped") return "Its keeper was stopped, so Kelvane ended it";
  if (ended == "quit") return "Ended when Kelvane quit";
  return {};
}

void http_facts(json::Object const& line, std::vector<std::string>& facts) {
  facts.push_back(allowed_by(line));
  if (auto status = integer_of(line, "status")) facts.push_back("HTTP " + std::to_string(*status));
  if (std::string_view const ended = early_end_fact(text_of(line, "ended")); !ended.empty()) facts.emplace_back(ended);
  facts.push_back("Response " + format_byte_size(number_of(line, "body_bytes")));
}

void run_facts(json::Object const& line, std::vector<std::string>& facts) {
  facts.push_back(allowed_by(line));
  int64_t const minutes = number_of(line, "max_minutes");
  facts.push_back("Allowed " + std::to_string(minutes) + (minutes == 1 ? " minute, ran " : " minutes, ran ") +
                  std::to_string(number_of(line, "seconds")) + " s");
  if (flag_of(line, "timed_out")) facts.emplace_back("Stopped at the limit");
  if (std::string_view const ended = early_end_fact(text_of(line, "ended")); !ended.empty()) facts.emplace_back(ended);
  if (auto exit = integer_of(line, "exit")) facts.push_back("Exit code " + std::to_string(*exit));
  facts.push_back("Output " + format_byte_size(number_of(line, "stdout_bytes")) + ", " +
                  format_byte_size(number_of(line, "stderr_bytes")));
}

void fill_row(ui::ActivityRow& row, ActivityEntry const& entry) {
  json::Object const& line = entry.line;
  std::string_view const event = text_of(line, "event");
  std::string_view const method = text_of(line, "method");
  std::string_view const host = text_of(line, "host");
  std::string_view const path = text_of(line, "path");

  if (event == "tool")
    row.summary.set(text_of(line, "who"));
  else
    row.summary.set(std::string(text_of(line, "client")) + std::string(FACT_SEPARATOR) +
                    std::string(text_of(line, "item")));
  row.time = number_of(line, "time");

  std::string title;
  std::string command;
  if (event == "http") {
    title = "HTTP " + std::string(method) + " " + std::string(host) + std::string(path);
    command = std::string(method) + " https://" + std::string(host) + std::string(path);
  } else if (event == "run") {
    title = "Run: " + std::string(text_of(line, "command"));
    command = text_of(line, "command");
  } else {
    title = text_of(line, "title");
    command = text_of(line, "command");
  }
  row.title.set(title);
  row.command.set(usage::truncate_chars(command, COMMAND_CHARS));
  row.reasons.set(join(string_items(json::find(line, "reasons")), "\n"));
  row.context.set(usage::truncate_chars(entry_facts(entry), FACTS_CHARS));
  row.severity = severity_rank(text_of(line, "severity"));

  for (auto note = entry.notes.rbegin(); note != entry.notes.rend(); ++note)
    if (text_of(*note, "kind") == "vetora") {
      row.result.set(usage::truncate_chars("Vetora: " + std::string(text_of(*note, "text")), SERVICE_NOTE_CHARS));
      break;
    }

  std::vector<std::string> concerns;
  std::span<json::Object const> rest(entry.notes);
  while (auto concern = concern_text(rest)) concerns.push_back(std::move(*concern));
  row.notes.set(usage::truncate_chars(join(concerns, "\n"), CONCERNS_CHARS));
  row.has_concern = concerns.empty() ? 0 : 1;

  std::vector<std::string> const links = link_texts(entry.notes);
  row.links.set(usage::truncate_chars(join(links, FACT_SEPARATOR), LINKS_CHARS));
  row.link_count = static_cast<uint8_t>(std::min<std::size_t>(links.size(), 255));
}

}  // namespace

std::vector<ActivityEntry> parse_entries(std::string_view log) {
  std::vector<ActivityEntry> entries;
  std::unordered_map<std::string, std::size_t> by_id;
  while (!log.empty()) {
    std::size_t const end = log.find('\n');
    std::string_view line = log.substr(0, end);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    auto parsed = json::parse(line);
    if (!parsed || parsed->kind() != json::Kind::Object) continue;
    json::Object& object = std::get<json::Object>(parsed->data);
    std::string_view const event = text_of(object, "event");
    if (is_entry_event(event)) {
      std::string id(text_of(object, "id"));
      if (id.empty()) continue;
      by_id[std::move(id)] = entries.size();
      entries.push_back(ActivityEntry{std::move(object), {}});
    } else if (event == "note") {
      auto owner = by_id.find(std::string(text_of(object, "entry")));
      if (owner != by_id.end()) entries[owner->second].notes.push_back(std::move(object));
    }
  }
  return entries;
}

std::vector<ActivityEntry> read_entries(std::filesystem::path const& path) {
  auto bytes = platform::read_file(path, MAX_LOG_BYTES);
  if (!bytes) return {};
  return parse_entries(std::string_view(reinterpret_cast<char const*>(bytes->data()), bytes->size()));
}

uint8_t severity_rank(std::string_view severity) {
  if (severity == "medium") return 1;
  if (severity == "high") return 2;
  if (severity == "critical") return 3;
  return 0;
}

bool entry_passes_filter(uint8_t minimum_rank, std::optional<std::string_view> agent, ActivityEntry const& entry) {
  if (severity_rank(text_of(entry.line, "severity")) < minimum_rank) return false;
  return !agent || text_of(entry.line, "client") == *agent;
}

std::optional<std::string> concern_text(std::span<json::Object const>& notes) {
  while (!notes.empty()) {
    json::Object const& note = notes.front();
    notes = notes.subspan(1);
    if (text_of(note, "kind") != "concern") continue;
    std::string_view const who = text_of(note, "from") == "vetora" ? "Vetora" : "you";
    std::string_view text = text_of(note, "text");
    if (text::trim_white_space(text).empty()) text = "(no note)";
    return "Concern (" + std::string(who) + "): " + std::string(text);
  }
  return std::nullopt;
}

std::vector<std::string> link_texts(std::span<json::Object const> notes) {
  std::vector<std::string> out;
  for (json::Object const& note : notes)
    if (text_of(note, "kind") == "link") out.emplace_back(text_of(note, "text"));
  return out;
}

std::vector<std::string> string_items(json::Value const* array) {
  std::vector<std::string> out;
  if (array == nullptr || array->kind() != json::Kind::Array) return out;
  for (json::Value const& item : std::get<json::Array>(array->data))
    if (item.kind() == json::Kind::String) out.push_back(std::get<std::string>(item.data));
  return out;
}

std::string format_byte_size(int64_t n) {
  constexpr int64_t KB = 1024;
  constexpr int64_t MB = 1048576;
  if (n < KB) return std::to_string(n) + " B";
  int64_t const unit = n < MB ? KB : MB;
  int64_t const whole = n / unit;
  int64_t const tenth = ((n % unit) * 10) / unit;
  return std::to_string(whole) + "." + std::to_string(tenth) + (unit == KB ? " KB" : " MB");
}

std::string entry_facts(ActivityEntry const& entry) {
  std::vector<std::string> facts;
  std::string_view const event = text_of(entry.line, "event");
  if (event == "tool")
    tool_facts(entry.line, facts);
  else if (event == "http")
    http_facts(entry.line, facts);
  else if (event == "run")
    run_facts(entry.line, facts);
  std::string_view const error = text_of(entry.line, "error");
  if (!error.empty()) facts.push_back("Error: " + std::string(error));
  return join(facts, FACT_SEPARATOR);
}

std::vector<std::string> format_audit_entry(ui::Ui& ui, std::span<ActivityEntry const> entries) {
  std::vector<std::string_view> agents;
  for (auto entry = entries.rbegin(); entry != entries.rend() && agents.size() < ui::MAX_ACTIVITY_AGENTS; ++entry) {
    std::string_view const client = text_of(entry->line, "client");
    if (!client.empty() && std::find(agents.begin(), agents.end(), client) == agents.end()) agents.push_back(client);
  }
  for (std::size_t i = 0; i < ui::MAX_ACTIVITY_AGENTS; ++i)
    ui.activity_agents[i].set(i < agents.size() ? agents[i] : std::string_view{});
  ui.activity_agent_count = agents.size();
  if (ui.activity_agent > agents.size()) ui.activity_agent = 0;
  std::optional<std::string_view> agent;
  if (ui.activity_agent != 0) agent = agents[ui.activity_agent - 1u];

  std::vector<ActivityEntry const*> rows;
  uint32_t total = 0;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (!entry_passes_filter(ui.activity_severity, agent, *entry)) continue;
    if (total < std::numeric_limits<uint32_t>::max()) ++total;
    if (rows.size() < ui::MAX_ACTIVITY_ROWS) rows.push_back(&*entry);
  }
  ui.activity_total = total;
  ui.activity_row_count = rows.size();

  std::vector<std::string> ids;
  for (std::size_t i = 0; i < ui::MAX_ACTIVITY_ROWS; ++i) {
    ui.activity_rows[i] = ui::ActivityRow{};
    if (i >= rows.size()) continue;
    fill_row(ui.activity_rows[i], *rows[i]);
    ids.emplace_back(text_of(rows[i]->line, "id"));
  }
  return ids;
}

std::vector<std::string> refresh_page(ui::Ui& ui, std::span<std::string const> shown_ids,
                                      std::span<ActivityEntry const> entries) {
  std::optional<std::string> selected;
  if (ui.activity_open < shown_ids.size()) selected = shown_ids[ui.activity_open];
  std::vector<std::string> ids = format_audit_entry(ui, entries);
  ui.activity_open = ui::NO_ENTRY;
  if (selected)
    for (std::size_t row = 0; row < ids.size(); ++row)
      if (ids[row] == *selected) {
        ui.activity_open = static_cast<uint8_t>(row);
        break;
      }
  return ids;
}

}  // namespace kelvane::activity
