// Audit entries to reports.
#include "kelvane/vetora/report.hpp"

#include <algorithm>

#include "kelvane/agent/usage.hpp"
#include "kelvane/core/typed_text.hpp"
#include "members.hpp"

namespace kelvane::agent {
namespace {

using reporter::detail::member;
using reporter::detail::whole_number;

constexpr std::string_view ALREADY_HAPPENED = ". It has already happened; your answer does not change it.";

// What the entry says, with the defaults every missing or mistyped member takes.
struct EntryReader {
  json::Value const& entry;

  std::string text(std::string_view key) const {
    return std::string(reporter::detail::text_member(entry, key).value_or(""));
  }
  std::optional<int64_t> number(std::string_view key) const { return whole_number(member(entry, key)); }
  int64_t count(std::string_view key) const { return number(key).value_or(0); }
  bool flag(std::string_view key) const {
    json::Value const* value = member(entry, key);
    return value != nullptr && value->kind() == json::Kind::Bool && std::get<bool>(value->data);
  }
};

json::Value text_value(std::string text) { return json::Value{std::move(text)}; }

// What differs between the kinds of notice.
struct Notice {
  std::string kind, title, summary;
  json::Object facts;
  bool done = false;
  std::string outcome_text;
  json::Object outcome_facts;
};

void describe_use(EntryReader const& in, std::string const& who, Notice& notice) {
  bool const by_grant = in.text("via") == "grant";
  std::string const item = in.text("item");
  add_fact(notice.facts, "Item", item);
  add_fact(notice.facts, "Allowed by", by_grant ? "a grant (allowed without asking)" : "your approval");
  notice.summary = who + " used " + item + ", allowed by " + (by_grant ? "a grant" : "your approval") +
                   std::string(ALREADY_HAPPENED);
}

void describe_http(EntryReader const& in, Notice& notice) {
  std::optional<int64_t> status = in.number("status");
  std::string const status_text = status ? int_text(*status) : "";
  add_fact(notice.facts, "Status", status_text);
  add_fact(notice.facts, "Response", size_text(in.count("body_bytes")));
  add_fact(notice.facts, "Error", in.text("error"));
  notice.done = status && *status >= 100 && *status <= 399;
  notice.outcome_text = status ? "Sent before it was reported. HTTP " + status_text + "."
                               : "Could not send: " + usage::truncate_chars(in.text("error"), 500);
  notice.outcome_facts.push_back({"Status", text_value(status ? status_text : "none")});
  notice.title = "HTTP " + in.text("method") + " " + in.text("host") + in.text("path");
  notice.kind = "agent.http";
}

void describe_run(EntryReader const& in, std::string const& command, Notice& notice) {
  std::optional<int64_t> exit = in.number("exit");
  bool const stopped = in.flag("timed_out");
  std::string const error = in.text("error");
  std::string const exit_text = exit ? int_text(*exit) : "none";
  std::string const seconds = int_text(in.count("seconds"));
  add_fact(notice.facts, "Run length",
           int_text(in.count("max_minutes")) + " minutes allowed, ran " + seconds + " s" +
               (stopped ? " (stopped at the limit)" : ""));
  add_fact(notice.facts, "Exit code", exit_text);
  add_fact(notice.facts, "Output",
           size_text(in.count("stdout_bytes")) + " out, " + size_text(in.count("stderr_bytes")) + " errors");
  add_fact(notice.facts, "Error", error);
  notice.done = exit && *exit == 0 && error.empty() && !stopped;
  if (!error.empty()) notice.outcome_text = "Could not run: " + usage::truncate_chars(error, 500);
  else if (exit) notice.outcome_text = "Ran before it was reported. Exit code " + exit_text + ".";
  else notice.outcome_text = "Ran before it was reported. No exit code (stopped).";
  notice.outcome_facts.push_back({"Exit code", text_value(exit_text)});
  notice.outcome_facts.push_back({"Ran for", text_value(seconds + " s")});
  notice.title = "Run: " + command;
  notice.kind = "agent.run";
}

void describe_tool(EntryReader const& in, std::string const& who, Notice& notice) {
  add_fact(notice.facts, "Tool", in.text("tool"));
  add_fact(notice.facts, "Folder", in.text("cwd"));
  add_fact(notice.facts, "Session", in.text("session"));
  add_fact(notice.facts, "Description", in.text("description"));
  if (in.count("edits") > 0) add_fact(notice.facts, "Edits", int_text(in.count("edits")));
  add_fact(notice.facts, "Sizes", size_text(in.count("bytes_in")) + " in, " + size_text(in.count("bytes_out")) + " back");
  if (in.flag("is_error")) add_fact(notice.facts, "Result", "the tool reported an error");
  notice.summary = who + " did this in its own session" + std::string(ALREADY_HAPPENED);
  notice.done = !in.flag("is_error") && !in.flag("interrupted");
  notice.outcome_text = notice.done ? "Done before it was reported." : "The tool reported an error or was interrupted.";
  notice.title = in.text("title");
  notice.kind = "agent.tool";
}

std::string detail_text(std::string_view severity, json::Array const& reasons, std::string_view trimmed_title,
                        std::string const& command) {
  std::string detail;
  if (!reasons.empty()) {
    detail = "Why it is rated " + std::string(severity) + ":\n";
    for (json::Value const& reason : reasons) detail += "- " + std::get<std::string>(reason.data) + "\n";
  }
  // The title shows only the start of a long command; the detail keeps the rest.
  if (usage::char_count(trimmed_title) > 200) detail += "\nThe whole command:\n" + usage::truncate_chars(command, 20'000) + "\n";
  return detail;
}

}  // namespace

std::string int_text(int64_t n) { return std::to_string(n); }

std::string size_text(int64_t bytes) {
  if (bytes < 1024) return int_text(bytes) + " B";
  int64_t const unit = bytes < 1'048'576 ? 1024 : 1'048'576;
  int64_t const tenths = bytes % unit * 10 / unit;
  return int_text(bytes / unit) + "." + int_text(tenths) + (unit == 1024 ? " KB" : " MB");
}

void add_fact(json::Object& facts, std::string_view label, std::string_view value) {
  if (value.empty()) return;
  reporter::detail::set_member(facts, label, text_value(usage::truncate_chars(value, FACT_CHARS)));
}

json::Value choices() {
  auto option = [](std::string_view effect, std::string_view id, std::string_view label) {
    return json::Value{json::Object{{"effect", text_value(std::string(effect))},
                                    {"id", text_value(std::string(id))},
                                    {"label", text_value(std::string(label))}}};
  };
  return json::Value{json::Array{option("approve", "ok", "OK"), option("deny", "concern", "Raise concern")}};
}

std::optional<reporter::OutboxEntry> build_report(json::Value const& entry) {
  EntryReader const in{entry};
  std::string const id = in.text("id");
  if (id.empty()) return std::nullopt;
  std::string const event = in.text("event");
  std::string severity = in.text("severity");
  if (severity != "low" && severity != "medium" && severity != "high" && severity != "critical") severity = "low";
  if (event == "tool" && severity == "low") return reporter::Activity{"agent.tool.low", in.count("time"), id};
  if (event != "run" && event != "http" && event != "tool") return std::nullopt;

  json::Array reasons;
  if (json::Value const* listed = member(entry, "reasons"))
    if (auto const* array = std::get_if<json::Array>(&listed->data))
      std::copy_if(array->begin(), array->end(), std::back_inserter(reasons),
                   [](json::Value const& v) { return v.kind() == json::Kind::String; });
  std::string const command = in.text("command");
  std::string const who = in.text("who").empty() ? in.text("client") : in.text("who");

  Notice notice;
  add_fact(notice.facts, "Agent", who);
  if (event == "tool") {
    describe_tool(in, who, notice);
  } else {
    describe_use(in, who, notice);
    if (event == "http") describe_http(in, notice);
    else describe_run(in, command, notice);
  }
  add_fact(notice.facts, "Rating", "Kelvane rules, information only");

  std::string_view const trimmed_title = text::trim_white_space(notice.title);
  std::string const detail = detail_text(severity, reasons, trimmed_title, command);
  json::Object request{
      {"choices", choices()},
      {"command", text_value(usage::truncate_chars(command, 20'000))},
      {"context", json::Value{json::Object{{"requested_by", text_value(in.text("client"))}}}},
      {"detail", text_value(usage::truncate_chars(detail, 100'000))},
      {"diff", text_value("")},
      {"expires_in", json::Value{static_cast<uint64_t>(REQUEST_EXPIRES_IN)}},
      {"facts", json::Value{std::move(notice.facts)}},
      {"impact", json::Value{json::Object{{"level", text_value(severity)}, {"risks", json::Value{std::move(reasons)}}}}},
      {"kind", text_value(notice.kind)},
      {"source_ref", text_value(id)},
      {"summary", text_value(usage::truncate_chars(notice.summary, 2000))},
      {"title", text_value(usage::truncate_chars(trimmed_title, 200))},
  };
  json::Object outcome{{"facts", json::Value{std::move(notice.outcome_facts)}},
                       {"status", text_value(notice.done ? "done" : "failed")},
                       {"text", text_value(std::move(notice.outcome_text))}};
  return reporter::Request{id, json::Value{std::move(outcome)}, json::Value{std::move(request)}};
}

}  // namespace kelvane::agent
