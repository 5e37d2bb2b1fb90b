#include "kelvane/vetora/report.hpp"

#include <gtest/gtest.h>

#include "kelvane/agent/usage_audit.hpp"

namespace kelvane::support {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

std::string line(json::Value const& value) {
  std::string out;
  usage::write_json_line(value, out);
  out.pop_back();
  return out;
}

// The report of an entry as its outbox line, or "nothing".
std::string report_line(std::string_view entry) {
  auto report = agent::build_report(parsed(entry));
  return report ? reporter::write_line(*report) : "nothing";
}

json::Value member_of(json::Value const& value, std::string_view key) {
  auto const* object = std::get_if<json::Object>(&value.data);
  json::Value const* found = object != nullptr ? json::find(*object, key) : nullptr;
  return found != nullptr ? *found : json::Value{std::string("(absent)")};
}

reporter::Request request_of(std::string_view entry) {
  auto report = agent::build_report(parsed(entry));
  EXPECT_TRUE(report && std::holds_alternative<reporter::Request>(*report)) << entry;
  return report && std::holds_alternative<reporter::Request>(*report) ? std::get<reporter::Request>(*report)
                                                                        : reporter::Request{};
}

TEST(SizeText, BytesKilobytesMegabytes) {
  struct Case {
    int64_t n;
    std::string_view text;
  } const cases[] = {
      {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},          {1536, "1.5 KB"},
      {1126, "1.0 KB"},    {1048575, "1023.9 KB"},    {1048576, "1.0 MB"},       {5000000, "4.7 MB"},
      {-5, "-5 B"},        {5'000'000'000'000, "4768371.5 MB"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(agent::size_text(c.n), c.text);
  }
}

TEST(Facts, EmptyValuesAreLeftOutAndLongOnesCut) {
  json::Object facts;
  agent::add_fact(facts, "Empty", "");
  agent::add_fact(facts, "Short", "x");
  agent::add_fact(facts, "Long", std::string(5000, 'y'));
  agent::add_fact(facts, "Exact", std::string(4000, 'z'));
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(std::get<std::string>(facts[1].value.data), std::string(3999, 'y') + std::string(ELLIPSIS));
  EXPECT_EQ(std::get<std::string>(facts[2].value.data), std::string(4000, 'z'));
}

TEST(BuildReport, WhatBecomesAnActivityAndWhatNothing) {
  struct Case {
    std::string_view name, entry, line;
  } const cases[] = {
      {"a low tool use", R"({"id":"e1","event":"tool","severity":"low","time":1700000000})",
       R"({"activity":"agent.tool.low","at":1700000000,"entry":"e1"})"},
      {"LOW is not a severity, so low", R"({"id":"e1","event":"tool","severity":"LOW","time":5})",
       R"({"activity":"agent.tool.low","at":5,"entry":"e1"})"},
      {"no severity", R"({"id":"e1","event":"tool","time":-5})", R"({"activity":"agent.tool.low","at":-5,"entry":"e1"})"},
      {"a time that is no whole number", R"({"id":"e1","event":"tool","time":1.5})",
       R"({"activity":"agent.tool.low","at":0,"entry":"e1"})"},
      {"no id", R"({"event":"tool"})", "nothing"},
      {"an empty id", R"({"id":"","event":"run"})", "nothing"},
      {"an id that is no text", R"({"id":5,"event":"run"})", "nothing"},
      {"a note", R"({"id":"e1","event":"note","severity":"high"})", "nothing"},
      {"no event", R"({"id":"e1","severity":"high"})", "nothing"},
      {"not an object", R"("e1")", "nothing"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(report_line(c.entry), c.line);
  }
}

TEST(BuildReport, ARunByteForByte) {
  EXPECT_EQ(
      report_line(R"j({"id":"e1","event":"run","severity":"high","time":1,"reasons":["deletes files",3,"as root"],)j"
                  R"j("command":"rm -rf /tmp/x","who":"Claude","client":"claude-code","item":"Deploy key","via":"grant",)j"
                  R"j("exit":0,"seconds":12,"max_minutes":5,"timed_out":false,"stdout_bytes":1536,"stderr_bytes":0})j"),
      R"j({"entry":"e1","outcome":{"facts":{"Exit code":"0","Ran for":"12 s"},"status":"done",)j"
      R"j("text":"Ran before it was reported. Exit code 0."},"request":{"choices":[{"effect":"approve","id":"ok",)j"
      R"j("label":"OK"},{"effect":"deny","id":"concern","label":"Raise concern"}],"command":"rm -rf /tmp/x",)j"
      R"j("context":{"requested_by":"claude-code"},"detail":"Why it is rated high:\n- deletes files\n- as root\n",)j"
      R"j("diff":"","expires_in":604800,"facts":{"Agent":"Claude","Allowed by":"a grant (allowed without asking)",)j"
      R"j("Exit code":"0","Item":"Deploy key","Output":"1.5 KB out, 0 B errors","Rating":"Kelvane rules, information only",)j"
      R"j("Run length":"5 minutes allowed, ran 12 s"},"impact":{"level":"high","risks":["deletes files","as root"]},)j"
      R"j("kind":"agent.run","source_ref":"e1","summary":"Claude used Deploy key, allowed by a grant. It has already )j"
      R"j(happened; your answer does not change it.","title":"Run: rm -rf /tmp/x"}})j");
}

TEST(BuildReport, RunOutcomes) {
  struct Case {
    std::string_view name, members;
    std::string_view status, text, exit_fact;
    std::string_view run_length = "0 minutes allowed, ran 0 s";
  } const cases[] = {
      {"exit 0", R"("exit":0)", "done", "Ran before it was reported. Exit code 0.", "0"},
      {"exit 2", R"("exit":2)", "failed", "Ran before it was reported. Exit code 2.", "2"},
      {"stopped at the limit", R"("exit":0,"timed_out":true,"max_minutes":1,"seconds":60)", "failed",
       "Ran before it was reported. Exit code 0.", "0", "1 minutes allowed, ran 60 s (stopped at the limit)"},
      {"no exit code", R"("timed_out":"yes")", "failed", "Ran before it was reported. No exit code (stopped).", "none"},
      {"an error", R"("exit":0,"error":"no such program")", "failed", "Could not run: no such program", "0"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto request = request_of(R"({"id":"e","event":"run","severity":"low",)" + std::string(c.members) + "}");
    EXPECT_EQ(member_of(request.outcome, "status"), json::Value{std::string(c.status)});
    EXPECT_EQ(member_of(request.outcome, "text"), json::Value{std::string(c.text)});
    EXPECT_EQ(member_of(member_of(request.outcome, "facts"), "Exit code"), json::Value{std::string(c.exit_fact)});
    json::Value const facts = member_of(request.request, "facts");
    EXPECT_EQ(member_of(facts, "Exit code"), json::Value{std::string(c.exit_fact)});
    EXPECT_EQ(member_of(facts, "Run length"), json::Value{std::string(c.run_length)});
    EXPECT_EQ(member_of(request.request, "kind"), json::Value{std::string("agent.run")});  // low runs are requests too
  }
  auto long_error = request_of(R"({"id":"e","event":"run","error":")" + std::string(600, 'x') + "\"}");
  EXPECT_EQ(member_of(long_error.outcome, "text"),
            json::Value{"Could not run: " + std::string(499, 'x') + std::string(ELLIPSIS)});
}

TEST(BuildReport, HttpOutcomesAndFacts) {
  struct Case {
    std::string_view name, members;
    std::string_view status, text, status_fact, outcome_status;
  } const cases[] = {
      {"399", R"("status":399)", "done", "Sent before it was reported. HTTP 399.", "399", "399"},
      {"100", R"("status":100)", "done", "Sent before it was reported. HTTP 100.", "100", "100"},
      {"99", R"("status":99)", "failed", "Sent before it was reported. HTTP 99.", "99", "99"},
      {"400", R"("status":400)", "failed", "Sent before it was reported. HTTP 400.", "400", "400"},
      {"no status", R"("error":"timed out")", "failed", "Could not send: timed out", "(absent)", "none"},
      {"a status that is no number", R"("status":"200")", "failed", "Could not send: ", "(absent)", "none"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto request = request_of(R"({"id":"e","event":"http","method":"GET","host":"api.example","path":"/v1?q=1",)" +
                              std::string(c.members) + "}");
    EXPECT_EQ(member_of(request.outcome, "status"), json::Value{std::string(c.status)});
    EXPECT_EQ(member_of(request.outcome, "text"), json::Value{std::string(c.text)});
    EXPECT_EQ(line(member_of(request.outcome, "facts")), R"({"Status":")" + std::string(c.outcome_status) + "\"}");
    EXPECT_EQ(member_of(member_of(request.request, "facts"), "Status"), c.status_fact == "(absent)"
                                                                            ? json::Value{std::string("(absent)")}
                                                                            : json::Value{std::string(c.status_fact)});
    EXPECT_EQ(member_of(request.request, "title"), json::Value{std::string("HTTP GET api.example/v1?q=1")});
    EXPECT_EQ(member_of(request.request, "kind"), json::Value{std::string("agent.http")});
  }
  auto sized = request_of(R"({"id":"e","event":"http","status":200,"body_bytes":2048,"error":"e"})");
  EXPECT_EQ(member_of(member_of(sized.request, "facts"), "Response"), json::Value{std::string("2.0 KB")});
  EXPECT_EQ(member_of(member_of(sized.request, "facts"), "Error"), json::Value{std::string("e")});
}

TEST(BuildReport, WhoAllowedIt) {
  struct Case {
    std::string_view members, allowed_by, summary;
  } const cases[] = {
      {R"("via":"grant","who":"Claude","item":"K")", "a grant (allowed without asking)",
       "Claude used K, allowed by a grant. It has already happened; your answer does not change it."},
      {R"("via":"Grant","who":"","client":"cli","item":"K")", "your approval",
       "cli used K, allowed by your approval. It has already happened; your answer does not change it."},
      {R"("client":"cli")", "your approval",
       "cli used , allowed by your approval. It has already happened; your answer does not change it."},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.members));
    auto request = request_of(R"({"id":"e","event":"run",)" + std::string(c.members) + "}");
    EXPECT_EQ(member_of(member_of(request.request, "facts"), "Allowed by"), json::Value{std::string(c.allowed_by)});
    EXPECT_EQ(member_of(request.request, "summary"), json::Value{std::string(c.summary)});
  }
}

TEST(BuildReport, ALongCommandIsCutInTheTitleAndWholeInTheDetail) {
  std::string const command(300, 'c');
  auto request = request_of(R"({"id":"e","event":"run","severity":"medium","reasons":["r"],"command":")" + command + "\"}");
  EXPECT_EQ(member_of(request.request, "title"),
            json::Value{"Run: " + std::string(194, 'c') + std::string(ELLIPSIS)});
  EXPECT_EQ(member_of(request.request, "detail"),
            json::Value{"Why it is rated medium:\n- r\n\nThe whole command:\n" + command + "\n"});
  EXPECT_EQ(member_of(request.request, "command"), json::Value{command});
  // A title of exactly 200 characters is not cut and adds nothing to the detail.
  auto exact = request_of(R"({"id":"e","event":"run","command":")" + std::string(195, 'c') + "\"}");
  EXPECT_EQ(member_of(exact.request, "detail"), json::Value{std::string()});
}

TEST(BuildReport, OtherToolUses) {
  auto request = request_of(
      R"({"id":"t1","event":"tool","severity":"critical","title":"  Bash: git push --force  ","who":"Claude",)"
      R"("tool":"Bash","cwd":"/src","session":"s1","description":"push","edits":0,"bytes_in":10,"bytes_out":2048,)"
      R"("is_error":true,"client":"claude-code"})");
  EXPECT_EQ(line(request.request),
            R"({"choices":[{"effect":"approve","id":"ok","label":"OK"},{"effect":"deny","id":"concern",)"
            R"("label":"Raise concern"}],"command":"","context":{"requested_by":"claude-code"},"detail":"","diff":"",)"
            R"("expires_in":604800,"facts":{"Agent":"Claude","Description":"push","Folder":"/src",)"
            R"("Rating":"Kelvane rules, information only","Result":"the tool reported an error","Session":"s1",)"
            R"("Sizes":"10 B in, 2.0 KB back","Tool":"Bash"},"impact":{"level":"critical","risks":[]},)"
            R"("kind":"agent.tool","source_ref":"t1","summary":"Claude did this in its own session. It has already )"
            R"(happened; your answer does not change it.","title":"Bash: git push --force"})");
  EXPECT_EQ(line(request.outcome),
            R"({"facts":{},"status":"failed","text":"The tool reported an error or was interrupted."})");

  auto edited = request_of(R"({"id":"t2","event":"tool","severity":"medium","edits":3,"interrupted":false})");
  EXPECT_EQ(member_of(member_of(edited.request, "facts"), "Edits"), json::Value{std::string("3")});
  EXPECT_EQ(line(edited.outcome), R"({"facts":{},"status":"done","text":"Done before it was reported."})");
  auto interrupted = request_of(R"({"id":"t3","event":"tool","severity":"high","interrupted":true})");
  EXPECT_EQ(member_of(interrupted.outcome, "status"), json::Value{std::string("failed")});
}

TEST(BuildReport, ReportsHashWithoutFloats) {
  // Every report the reporter can build must be hashable: no member may come out as a float.
  for (std::string_view entry :
       {R"({"id":"e","event":"run","exit":1.5,"seconds":2.5,"stdout_bytes":1e3})",
        R"({"id":"e","event":"http","status":200.0,"body_bytes":-1})",
        R"({"id":"e","event":"tool","severity":"high","edits":2.0,"bytes_in":18446744073709551615})"}) {
    SCOPED_TRACE(std::string(entry));
    auto request = request_of(entry);
    EXPECT_TRUE(canon::request_hash(request.request, "kelvane", "2026-01-01T00:00:00Z", json::Value{json::Array{}}));
  }
}

}  // namespace
}  // namespace kelvane::support
