#include "kelvane/desktop/activity.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kelvane/agent/usage.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::activity {
namespace {

std::unique_ptr<ui::Ui> page() {
  auto made = ui::Ui::make(ui::Screen::Main, ui::Prefs{}, 1'700'000'000'000);
  made->page = ui::Page::Activity;
  return made;
}

std::string run_line(std::string_view id, std::string_view client, std::string_view extra = "") {
  return R"({"event":"run","id":")" + std::string(id) + R"(","client":")" + std::string(client) +
         R"(","item":"Deploy key","command":"make deploy","severity":"low","time":1700000000)" +
         std::string(extra) + "}\n";
}

std::string note_line(std::string_view entry, std::string_view kind, std::string_view text,
                      std::string_view from = "you") {
  return R"({"event":"note","entry":")" + std::string(entry) + R"(","kind":")" + std::string(kind) +
         R"(","text":")" + std::string(text) + R"(","from":")" + std::string(from) + "\"}\n";
}

std::string_view str(auto const& fixed) { return fixed.as_str(); }

TEST(Activity, ByteSizes) {
  struct Case {
    int64_t n;
    std::string_view text;
  } const cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1023.9 KB"},     // the tenth rounds down, never up to the next unit
      {1048576, "1.0 MB"},
      {5'000'000'000, "4768.3 MB"},  // there is no larger unit
      {-5, "-5 B"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(format_byte_size(c.n), c.text);
  }
}

TEST(Activity, ReadsEntriesAndTheirNotes) {
  std::string log;
  log += note_line("a1", "concern", "too early");  // before its entry: dropped
  log += run_line("a1", "cli");
  log += "not json at all\n";
  log += R"({"event":"run","client":"cli"})" "\n";     // no id: skipped
  log += R"({"event":"http","id":"","client":"cli"})" "\n";  // empty id: skipped
  log += R"({"event":"pair","id":"zz"})" "\n";         // another event
  log += note_line("a1", "link", "OTH-12");
  log += note_line("zz", "link", "OTH-13");            // no such entry
  log += "[1,2]\r\n";                                   // not an object; CR dropped
  log += R"({"event":"tool","id":"t1","client":"hook","who":"Claude Code"})" "\r\n";
  log += note_line("a1", "concern", "again");
  log += R"({"event":"run","id":"t1","client":"other"})" "\n";  // a repeated id takes the notes over
  log += note_line("t1", "link", "https://example.com/x");
  log += R"({"event":"tool","id":"cut")";               // a partly written last line

  std::vector<ActivityEntry> const entries = parse_entries(log);
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_EQ(entries[0].notes.size(), 2u);
  EXPECT_EQ(link_texts(entries[0].notes), std::vector<std::string>{"OTH-12"});
  EXPECT_TRUE(entries[1].notes.empty());
  EXPECT_EQ(link_texts(entries[2].notes), std::vector<std::string>{"https://example.com/x"});

  support::TempDir dir;
  std::ofstream(dir.path / "AGENT-AUDIT.LOG") << log;
  EXPECT_EQ(read_entries(dir.path / "AGENT-AUDIT.LOG").size(), 3u);
  EXPECT_TRUE(read_entries(dir.path / "missing.log").empty());
}

TEST(Activity, RowsOfEachEvent) {
  std::string log;
  log += R"({"event":"tool","id":"t","client":"hook","who":"Claude Code","title":"Bash: ls","command":"ls -la",)"
         R"("severity":"medium","reasons":["lists files",3,"reads home"],"cwd":"/src","edits":1,)"
         R"("bytes_in":1536,"bytes_out":12,"is_error":true,"interrupted":false,"time":1700000100})" "\n";
  log += R"({"event":"http","id":"h","client":"cli","item":"GitHub","method":"GET","host":"api.github.com",)"
         R"("path":"/user","severity":"high","via":"grant","body_bytes":2048,"time":1700000200})" "\n";
  log += R"({"event":"run","id":"r","client":"cli","item":"Deploy","command":"make deploy","severity":"critical",)"
         R"("max_minutes":5,"timed_out":true,"exit":2,"stdout_bytes":1048576,"stderr_bytes":0,)"
         R"("error":"killed","status":200.5,"time":1700000300})" "\n";
  log += note_line("t", "vetora", "first");
  log += note_line("t", "vetora", "reviewed and fine");
  log += note_line("t", "concern", "  ");
  log += note_line("t", "concern", "why home?", "vetora");
  log += note_line("t", "link", "OTH-1");
  log += note_line("t", "link", "OTH-2");

  auto ui = page();
  std::vector<std::string> const ids = format_audit_entry(*ui, parse_entries(log));
  EXPECT_EQ(ids, (std::vector<std::string>{"r", "h", "t"}));
  ASSERT_EQ(ui->activity_row_count, 3u);
  EXPECT_EQ(ui->activity_total, 3u);

  ui::ActivityRow const& run = ui->activity_rows[0];
  EXPECT_EQ(str(run.summary), "cli \u00B7 Deploy");
  EXPECT_EQ(str(run.title), "Run: make deploy");
  EXPECT_EQ(str(run.command), "make deploy");
  // No seconds: a run time of 0 s. A fractional number is no number at all.
  EXPECT_EQ(str(run.context),
            "Allowed by your approval \u00B7 Allowed 5 minutes, ran 0 s \u00B7 Stopped at the limit \u00B7 Exit code 2 "
            "\u00B7 Output 1.0 MB, 0 B \u00B7 Error: killed");
  EXPECT_EQ(run.severity, 3);
  EXPECT_EQ(run.time, 1700000300);

  ui::ActivityRow const& http = ui->activity_rows[1];
  EXPECT_EQ(str(http.title), "HTTP GET api.github.com/user");
  EXPECT_EQ(str(http.command), "GET https://api.github.com/user");
  // No status: no "HTTP" fact, but always a "Response" fact.
  EXPECT_EQ(str(http.context), "Allowed by a grant \u00B7 Response 2.0 KB");

  ui::ActivityRow const& tool = ui->activity_rows[2];
  EXPECT_EQ(str(tool.summary), "Claude Code");
  EXPECT_EQ(str(tool.title), "Bash: ls");
  EXPECT_EQ(str(tool.reasons), "lists files\nreads home");
  EXPECT_EQ(str(tool.context),
            "In its own session, /src \u00B7 1 edit \u00B7 1.5 KB in, 12 B back \u00B7 The tool reported an error");
  EXPECT_EQ(str(tool.result), "Vetora: reviewed and fine");
  EXPECT_EQ(str(tool.notes), "Concern (you): (no note)\nConcern (Vetora): why home?");
  EXPECT_EQ(tool.has_concern, 1);
  EXPECT_EQ(str(tool.links), "OTH-1 \u00B7 OTH-2");
  EXPECT_EQ(tool.link_count, 2);
  EXPECT_EQ(tool.severity, 1);
}

TEST(Activity, TheTimeLimitReadsInTheNumberItHas) {
  struct Case {
    int minutes;
    std::string_view fact;
  } const cases[] = {
      {1, "Allowed 1 minute, ran 61 s"}, {2, "Allowed 2 minutes, ran 61 s"}, {0, "Allowed 0 minutes, ran 61 s"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.minutes);
    std::string const log = R"({"event":"run","id":"r","client":"cli","item":"Deploy","command":"make",)"
                            R"("max_minutes":)" +
                            std::to_string(c.minutes) + R"(,"seconds":61,"time":1700000300})" "\n";
    auto ui = page();
    (void)format_audit_entry(*ui, parse_entries(log));
    ASSERT_EQ(ui->activity_row_count, 1u);
    EXPECT_NE(str(ui->activity_rows[0].context).find(c.fact), std::string::npos) << str(ui->activity_rows[0].context);
  }
}

// A run Kelvane ended before the program did says why, after its time; an unknown reason says
// nothing.
TEST(Activity, ARunEndedEarlySaysWhy) {
  struct Case {
    std::string_view ended;
    std::string_view facts;
  } const cases[] = {
      {"keeper_killed", "Allowed 5 minutes, ran 2 s \u00B7 Its keeper was killed, so Kelvane ended it \u00B7 Output"},
      {"keeper_stopped", "Allowed 5 minutes, ran 2 s \u00B7 Its keeper was stopped, so Kelvane ended it \u00B7 Output"},
      {"quit", "Allowed 5 minutes, ran 2 s \u00B7 Ended when Kelvane quit \u00B7 Exit code 137 \u00B7 Output"},
      {"meteor", "Allowed 5 minutes, ran 2 s \u00B7 Output"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.ended);
    std::string const exit = c.ended == "quit" ? "137" : "null";
    std::string const log = R"({"event":"run","id":"r","client":"cli","item":"Deploy","command":"make",)"
                            R"("max_minutes":5,"seconds":2,"timed_out":false,"exit":)" +
                            exit + R"(,"ended":")" + std::string(c.ended) + R"(","time":1700000300})" "\n";
    auto ui = page();
    (void)format_audit_entry(*ui, parse_entries(log));
    ASSERT_EQ(ui->activity_row_count, 1u);
    EXPECT_NE(str(ui->activity_rows[0].context).find(c.facts), std::string::npos) << str(ui->activity_rows[0].context);
  }
}

// So does a request Kelvane aborted as it quit.
TEST(Activity, ARequestEndedByQuittingSaysSo) {
  std::string const log = R"({"event":"http","id":"h","client":"cli","item":"API","method":"POST",)"
                          R"("host":"api.example.com","path":"/deploy","via":"grant",)"
                          R"x("error":"receiving failed (Windows error 12017)","ended":"quit","time":1700000300})x" "\n";
  auto ui = page();
  (void)format_audit_entry(*ui, parse_entries(log));
  ASSERT_EQ(ui->activity_row_count, 1u);
  EXPECT_NE(str(ui->activity_rows[0].context).find("Ended when Kelvane quit \u00B7 Response 0 B"), std::string::npos)
      << str(ui->activity_rows[0].context);
}

TEST(Activity, ToolFactsByEdits) {
  struct Case {
    std::string_view members;
    std::string_view facts;
  } const cases[] = {
      {R"("edits":0)", "In its own session \u00B7 0 B in, 0 B back"},
      {R"("edits":3,"interrupted":true)", "In its own session \u00B7 3 edits \u00B7 0 B in, 0 B back \u00B7 Interrupted"},
      {R"("edits":-2)", "In its own session \u00B7 -2 edits \u00B7 0 B in, 0 B back"},
      {R"("edits":2.0,"is_error":"yes")", "In its own session \u00B7 0 B in, 0 B back"},  // 2.0 and "yes" count as absent
      {R"("edits":18446744073709551615)", "In its own session \u00B7 0 B in, 0 B back"},  // beyond signed 64 bits
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.members);
    auto entries = parse_entries(R"({"event":"tool","id":"x",)" + std::string(c.members) + "}");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entry_facts(entries[0]), c.facts);
  }
}

TEST(Activity, TextsAreShortenedByCharactersThenCut) {
  std::string command(791, 'x');
  command.replace(0, 1, "\u00E9");  // a two-byte character first: characters and bytes differ
  std::string log = R"({"event":"run","id":"r","client":"c","command":")" + command + "\"}\n";
  std::string long_note(500, 'n');
  log += note_line("r", "concern", long_note);
  auto ui = page();
  format_audit_entry(*ui, parse_entries(log));
  std::string_view const shown = str(ui->activity_rows[0].command);
  EXPECT_TRUE(shown.ends_with("\u2026"));
  EXPECT_EQ(usage::char_count(shown), COMMAND_CHARS);
  EXPECT_EQ(shown.size(), 2 + 788 + 3u);
  // The concern text is cut to 390 characters, then to its 400-byte field.
  std::string_view const notes = str(ui->activity_rows[0].notes);
  EXPECT_TRUE(notes.ends_with("\u2026"));
  EXPECT_EQ(usage::char_count(notes), CONCERNS_CHARS);
  // The title "Run: " and the 791-character command: more than its 240 bytes, cut at a
  // character boundary without an ellipsis.
  EXPECT_EQ(str(ui->activity_rows[0].title).size(), 240u);
}

TEST(Activity, SevenAgentsGiveSixNames) {
  std::string log;
  for (char c = 'a'; c <= 'g'; ++c) log += run_line(std::string("id") + c, std::string("agent-") + c);
  log += run_line("again", "agent-c");  // newest: first in the list, once
  auto ui = page();
  ui->activity_agent = 6;
  format_audit_entry(*ui, parse_entries(log));
  ASSERT_EQ(ui->activity_agent_count, 6u);
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < 6; ++i) names.push_back(str(ui->activity_agents[i]));
  EXPECT_EQ(names, (std::vector<std::string_view>{"agent-c", "agent-g", "agent-f", "agent-e", "agent-d", "agent-b"}));
  // The sixth name filters to its one entry.
  EXPECT_EQ(ui->activity_agent, 6);
  EXPECT_EQ(ui->activity_total, 1u);
  EXPECT_EQ(str(ui->activity_rows[0].summary), "agent-b \u00B7 Deploy key");

  // A filter beyond the agents found falls back to all agents.
  ui->activity_agent = 5;
  format_audit_entry(*ui, parse_entries(run_line("x", "only")));
  EXPECT_EQ(ui->activity_agent, 0);
  EXPECT_EQ(ui->activity_total, 1u);
}

TEST(Activity, SeverityFilterAndTheCutToTwentyRows) {
  std::string log;
  for (int i = 0; i < 30; ++i) log += run_line("e" + std::to_string(i), "cli");
  auto ui = page();
  format_audit_entry(*ui, parse_entries(log));
  EXPECT_EQ(ui->activity_total, 30u);
  EXPECT_EQ(ui->activity_row_count, 20u);
  EXPECT_EQ(str(ui->activity_rows[19].summary), "cli \u00B7 Deploy key");

  std::string graded;
  for (auto severity : {"low", "medium", "high", "critical", "HIGH", ""})
    graded += R"({"event":"tool","id":")" + std::string(severity) + R"(x","severity":")" + severity + "\"}\n";
  struct Case {
    uint8_t minimum;
    uint32_t passing;
  } const cases[] = {{0, 6}, {1, 3}, {2, 2}, {3, 1}};
  auto entries = parse_entries(graded);
  for (auto const& c : cases) {
    SCOPED_TRACE(int(c.minimum));
    ui->activity_severity = c.minimum;
    format_audit_entry(*ui, entries);
    EXPECT_EQ(ui->activity_total, c.passing);
  }
}

TEST(Activity, SelectionFollowsItsEntry) {
  auto ui = page();
  std::string log;
  for (int i = 0; i < 5; ++i) log += run_line("e" + std::to_string(i), "cli");
  std::vector<std::string> ids = refresh_page(*ui, {}, parse_entries(log));
  ASSERT_EQ(ids.front(), "e4");
  ui->activity_open = 1;  // e3

  // Two newer entries push it down two rows.
  log += run_line("e5", "cli") + run_line("e6", "cli");
  ids = refresh_page(*ui, ids, parse_entries(log));
  EXPECT_EQ(ui->activity_open, 3);
  EXPECT_EQ(ids[3], "e3");

  // A filter that hides it clears the selection.
  ui->activity_severity = 2;
  ids = refresh_page(*ui, ids, parse_entries(log));
  EXPECT_EQ(ui->activity_open, ui::NO_ENTRY);

  // So does its leaving the first 20 rows.
  ui->activity_severity = 0;
  ids = refresh_page(*ui, ids, parse_entries(log));
  ui->activity_open = 6;  // e0, the oldest
  for (int i = 7; i < 27; ++i) log += run_line("e" + std::to_string(i), "cli");
  ids = refresh_page(*ui, ids, parse_entries(log));
  EXPECT_EQ(ui->activity_open, ui::NO_ENTRY);

  // No log: an empty page.
  ids = refresh_page(*ui, ids, {});
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(ui->activity_row_count, 0u);
  EXPECT_EQ(ui->activity_agent_count, 0u);
}

}  // namespace
}  // namespace kelvane::activity
