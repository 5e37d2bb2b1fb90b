#include "kelvane/agent/usage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

proto::ToolUse tool_use(std::string_view tool) {
  proto::ToolUse use;
  use.tool = tool;
  return use;
}

std::string line_of(json::Value const& value) {
  std::string out;
  usage::write_json_line(value, out);
  return out;
}

// The written line read back as an object, to look at single members.
json::Object read_back(json::Value const& value) {
  auto parsed = json::parse(line_of(value));
  EXPECT_TRUE(parsed);
  return parsed ? std::get<json::Object>(parsed->data) : json::Object{};
}

std::string text_member(json::Value const& event, std::string_view key) {
  json::Object object = read_back(event);
  json::Value const* value = json::find(object, key);
  return value && value->kind() == json::Kind::String ? std::get<std::string>(value->data) : "(absent)";
}

std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

TEST(UsageEvents, ToolLinesByteForByte) {
  proto::ToolUse bash = tool_use("Bash");
  bash.session = "0123456789abcdef";
  bash.cwd = "/home/u/p";
  bash.command = "rm -rf build";
  bash.description = "clean up";
  bash.bytes_in = 12;
  bash.bytes_out = 34;
  bash.is_error = true;
  bash.time = 1700000000;

  proto::ToolUse mcp = tool_use("mcp__github__create_issue");
  mcp.input = "{\"title\":\"x\"}";
  mcp.interrupted = true;
  mcp.edits = 4294967295u;
  mcp.time = -1;

  proto::ToolUse read = tool_use("Read");
  read.path = "/etc/hosts";

  struct Case {
    std::string_view why;
    proto::ToolUse use;
    std::string_view line;
  } const cases[] = {
      {"a shell command, rated critical", bash,
       R"({"bytes_in":12,"bytes_out":34,"client":"claude-code","command":"rm -rf build","cwd":"/home/u/p",)"
       R"("description":"clean up","edits":0,"event":"tool","id":"abcdefghijklmnopqrstuvwxyz",)"
       R"("interrupted":false,"is_error":true,"path":"",)"
       R"("reasons":["Deletes folders and everything in them, without asking"],"seen":1700000000,)"
       R"("session":"0123456789abcdef","severity":"critical","time":1700000005,"title":"Bash: rm -rf build",)"
       R"("tool":"Bash","who":"claude-code )" "\xC2\xB7" R"( session 01234567"})" "\n"},
      {"an MCP tool that changes something", mcp,
       R"({"bytes_in":0,"bytes_out":0,"client":"claude-code",)"
       R"("command":"mcp__github__create_issue {\"title\":\"x\"}","cwd":"","description":"",)"
       R"("edits":4294967295,"event":"tool","id":"abcdefghijklmnopqrstuvwxyz","interrupted":true,)"
       R"("is_error":false,"path":"","reasons":["An MCP tool that changes something"],"seen":-1,)"
       R"("session":"","severity":"medium","time":1700000005,)"
       R"("title":"MCP: github )" "\xC2\xB7" R"( create_issue","tool":"mcp__github__create_issue",)"
       R"("who":"claude-code"})" "\n"},
      {"a tool that is not rated", read,
       R"({"bytes_in":0,"bytes_out":0,"client":"claude-code","command":"Read ","cwd":"","description":"",)"
       R"("edits":0,"event":"tool","id":"abcdefghijklmnopqrstuvwxyz","interrupted":false,"is_error":false,)"
       R"("path":"/etc/hosts","reasons":[],"seen":0,"session":"","severity":"low","time":1700000005,)"
       R"("title":"Read","tool":"Read","who":"claude-code"})" "\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(line_of(usage::tool_event("abcdefghijklmnopqrstuvwxyz", "claude-code", c.use, 1700000005)),
              c.line);
  }
}

TEST(UsageEvents, ToolLineKeysInWrittenOrder) {
  json::Object object = read_back(usage::tool_event("id", "c", tool_use("Bash"), 1));
  std::vector<std::string> keys;
  for (json::Member const& member : object) keys.push_back(member.key);
  std::vector<std::string> const expected = {
      "bytes_in", "bytes_out", "client", "command", "cwd",    "description", "edits",
      "event",    "id",        "interrupted", "is_error", "path", "reasons", "seen",
      "session",  "severity",  "time",   "title",   "tool",   "who"};
  EXPECT_EQ(keys, expected);
}

TEST(UsageEvents, NoteLineByteForByte) {
  EXPECT_EQ(line_of(usage::note_event("abc", "concern", "", "you", 1700000000)),
            R"({"entry":"abc","event":"note","from":"you","kind":"concern","text":"","time":1700000000})"
            "\n");
  EXPECT_EQ(line_of(usage::note_event("abc", "link", "OTH-1\n\"x\"", "vetora", 2)),
            R"({"entry":"abc","event":"note","from":"vetora","kind":"link","text":"OTH-1\n\"x\"","time":2})"
            "\n");
}

TEST(UsageEvents, TimeBefore1970IsZero) {
  EXPECT_EQ(line_of(usage::note_event("e", "k", "t", "f", -100)),
            R"({"entry":"e","event":"note","from":"f","kind":"k","text":"t","time":0})" "\n");
  EXPECT_EQ(text_member(usage::tool_event("i", "c", tool_use("X"), -1), "who"), "c");
  auto object = read_back(usage::tool_event("i", "c", tool_use("X"), -1));
  EXPECT_EQ(*json::find(object, "time"), json::Value{uint64_t{0}});
}

TEST(UsageEvents, TheClockIsReadWhenNoTimeIsGiven) {
  int64_t before = usage::unix_now();
  auto object = read_back(usage::note_event("e", "k", "t", "f"));
  auto const* time = json::find(object, "time");
  ASSERT_NE(time, nullptr);
  ASSERT_EQ(time->kind(), json::Kind::Unsigned);
  EXPECT_GE(static_cast<int64_t>(std::get<uint64_t>(time->data)), before);
}

TEST(UsageEvents, Who) {
  struct Case {
    std::string_view session, who;
  } const cases[] = {
      {"", "cc"},
      {"0c5f9d1e-2b7a-4c1e-9f0a-1234567890ab", "cc \xC2\xB7 session 0c5f9d1e"},   // 36 characters
      {"abc", "cc \xC2\xB7 session abc"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",  // 9 characters
       "cc \xC2\xB7 session \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.session);
    proto::ToolUse use = tool_use("Read");
    use.session = c.session;
    EXPECT_EQ(text_member(usage::tool_event("i", "cc", use, 1), "who"), c.who);
  }
}

TEST(UsageEvents, TitleIsCutTo400CharactersAndTheCommandIsNot) {
  for (std::string unit : {"x", "\xC3\xA9", "\xF0\x9F\x98\x80"}) {
    SCOPED_TRACE(unit);
    proto::ToolUse use = tool_use("Bash");
    for (int i = 0; i < 1000; ++i) use.command += unit;
    auto event = usage::tool_event("i", "c", use, 1);
    std::string title = text_member(event, "title");
    std::string expected = "Bash: ";
    for (int i = 0; i < 393; ++i) expected += unit;
    expected += ELLIPSIS;
    EXPECT_EQ(title, expected);
    EXPECT_EQ(chars(title), 400u);
    EXPECT_EQ(text_member(event, "command"), use.command);
  }
}

TEST(UsageEvents, TruncateChars) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string expected;
  } const cases[] = {
      {"abc", 3, "abc"},                             // exactly N: unchanged
      {"abcd", 3, "ab" + std::string(ELLIPSIS)},     // N + 1: N - 1 and the ellipsis
      {"abc", 4, "abc"},
      {"", 0, ""},
      {"a", 0, std::string(ELLIPSIS)},               // one character even for 0
      {"ab", 1, std::string(ELLIPSIS)},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},   // characters, not bytes
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9" + std::string(ELLIPSIS)},
      {"a\xFF\xFE" "b", 3, "a\xFF" + std::string(ELLIPSIS)},          // a stray byte is one character
      {"\xF0\x9F\x98\x80x", 2, "\xF0\x9F\x98\x80x"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(usage::truncate_chars(c.text, c.n), c.expected);
  }
}

TEST(UsageEvents, SummaryAndDetail) {
  struct Case {
    std::string_view tool, summary, detail;
  } const cases[] = {
      {"", "", " in"},
      {"Bash", "Bash: ls -l", "ls -l"},
      {"bash", "bash", "bash in"},                                       // names are exact
      {"Edit", "Edit: /p/f.txt", "/p/f.txt"},
      {"Write", "Write: /p/f.txt", "/p/f.txt"},
      {"MultiEdit", "MultiEdit: /p/f.txt", "/p/f.txt"},
      {"NotebookEdit", "NotebookEdit: /p/f.txt", "/p/f.txt"},
      {"mcp__github__create_issue", "MCP: github \xC2\xB7 create_issue", "mcp__github__create_issue in"},
      {"mcp__mcp__srv__a__b", "MCP: srv \xC2\xB7 a__b", "mcp__mcp__srv__a__b in"},  // split once
      {"mcp__solo", "MCP: solo \xC2\xB7 ", "mcp__solo in"},
      {"mcp__", "MCP:  \xC2\xB7 ", "mcp__ in"},
      {"Read", "Read", "Read in"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.tool);
    proto::ToolUse use = tool_use(c.tool);
    use.command = "ls -l";
    use.path = "/p/f.txt";
    use.input = "in";
    EXPECT_EQ(usage::tool_summary(use), c.summary);
    EXPECT_EQ(usage::tool_detail(use), c.detail);
  }
  EXPECT_EQ(usage::tool_detail(tool_use("Read")), "Read ");   // the space stays with no input
}

TEST(UsageEvents, ToolRisk) {
  struct Case {
    std::string_view tool, command, path, cwd;
    std::string_view severity;
    std::vector<std::string_view> ids;
  } const cases[] = {
      {"Bash", "rm -rf build", "", "", "critical", {"delete-recursive-force"}},
      {"Bash", "ls", "", "", "low", {}},
      {"Edit", "", "C:\\Repo\\.git\\config", "C:\\Repo", "high", {"file-git"}},
      {"Write", "rm -rf build", "/p/a.txt", "/p", "low", {}},       // the command is not read
      {"mcp__github__create_issue", "", "", "", "medium", {"mcp-change"}},
      {"mcp__", "", "", "", "low", {}},
      {"Read", "rm -rf build", "", "", "low", {}},
      {"bash", "rm -rf build", "", "", "low", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.tool);
    proto::ToolUse use = tool_use(c.tool);
    use.command = c.command;
    use.path = c.path;
    use.cwd = c.cwd;
    auto verdict = usage::tool_risk(use);
    EXPECT_EQ(risk::severity_word(verdict.severity), c.severity);
    EXPECT_EQ(verdict.ids, c.ids);
  }
}

TEST(UsageEvents, RedactFieldsHidesTheTextFieldsOnly) {
  proto::ToolUse use = tool_use("Bash --token=abc");
  use.session = "--password hunter22";
  use.cwd = "/home/hunter22";
  use.command = "curl -H 'Authorization: Bearer abcdefgh'";
  use.description = "log in with hunter22";
  use.path = "https://u:pw@h/x";
  use.input = "{\"password\": \"x y\"}";
  use.edits = 3;
  use.time = 9;
  proto::ToolUse const before = use;
  std::vector<std::string> const secrets = {"hunter22"};
  usage::redact_fields(use, redact::SecretIndex(secrets));
  EXPECT_EQ(use.cwd, "/home/[Kelvane: hidden]");
  EXPECT_EQ(use.command, "curl -H 'Authorization: Bearer [Kelvane: hidden]'");
  EXPECT_EQ(use.description, "log in with [Kelvane: hidden]");
  EXPECT_EQ(use.path, "https://u:[Kelvane: hidden]@h/x");
  EXPECT_EQ(use.input, "{\"password\": \"[Kelvane: hidden]\"}");
  EXPECT_EQ(use.tool, before.tool);
  EXPECT_EQ(use.session, before.session);
  EXPECT_EQ(use.edits, 3u);
  EXPECT_EQ(use.time, 9);

  proto::ToolUse patterns_only = before;
  usage::redact_fields(patterns_only, {});
  EXPECT_EQ(patterns_only.cwd, "/home/hunter22");
  EXPECT_EQ(patterns_only.command, use.command);
}

TEST(UsageEvents, IsTicketOrLink) {
  struct Case {
    std::string_view text;
    bool expected;
  } const cases[] = {
      {"OTH-2151", true},
      {"A-1", true},
      {"ABCDEFGHIJ-1234567", true},
      {"A1B2-9", true},
      {"  OTH-2151\t\n", true},                        // white space around is trimmed
      {"\xC2\xA0OTH-2151\xE3\x80\x80", true},          // Unicode white space too
      {"https://abc", true},                           // 11 bytes
      {"http://abcd", true},
      {"http://abc", false},                           // 10 bytes
      {"https://", false},
      {"oth-2151", false},
      {"OTH-", false},
      {"OTH-12345678", false},                         // 8 digits
      {"1AB-12", false},                               // begins with a digit
      {"ABCDEFGHIJK-1", false},                        // 11 characters before the hyphen
      {"-12", false},
      {"OTH-12a", false},
      {"OTH-21-5", false},
      {"OT H-2151", false},                            // white space inside
      {"https://a b.com", false},
      {"OTH\xC2\xA0-2151", false},
      {"", false},
      {"   ", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(usage::is_ticket_or_link(c.text), c.expected);
  }
  std::string long_link = "https://" + std::string(292, 'a');   // 300 bytes
  EXPECT_TRUE(usage::is_ticket_or_link(long_link));
  EXPECT_FALSE(usage::is_ticket_or_link(long_link + "a"));
  EXPECT_TRUE(usage::is_ticket_or_link("  " + long_link + "  "));
}

struct FixedBytes {
  uint8_t bytes[16];
  static bool fill(void* context, std::span<uint8_t> out) {
    std::memcpy(out.data(), static_cast<FixedBytes*>(context)->bytes, out.size());
    return true;
  }
};

TEST(UsageEvents, EventIdsAreLowerCaseBase32) {
  struct Case {
    uint8_t first, step;
    std::string_view id;
  } const cases[] = {
      {0x00, 0, "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {0xFF, 0, "77777777777777777777777774"},   // the last character: 3 bits and two zero bits
      {0x00, 1, "aaaqeayeaudaocajbifqydiob4"},   // bytes 0 to 15
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.id);
    FixedBytes fixed{};
    for (int i = 0; i < 16; ++i) fixed.bytes[i] = static_cast<uint8_t>(c.first + c.step * i);
    auto id = usage::new_event_id(platform::RandomSource{&FixedBytes::fill, &fixed});
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, c.id);
  }
  FailingRandom failing;
  EXPECT_FALSE(usage::new_event_id(failing.source()));
}

TEST(UsageEvents, FreshEventIdsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = usage::new_event_id();
    ASSERT_EQ(id.size(), usage::EVENT_ID_CHARS);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace kelvane::support
