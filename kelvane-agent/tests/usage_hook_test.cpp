#include "kelvane/agent/usage_hook.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

proto::ToolUse use_of(std::string_view hook) {
  auto value = json::parse(hook);
  EXPECT_TRUE(value) << hook;
  auto use = usage::tool_use_from_hook(*value, 1700000000);
  EXPECT_TRUE(use) << hook;
  return use ? *use : proto::ToolUse{};
}

proto::ToolUse expected(std::string tool) {
  proto::ToolUse use;
  use.tool = std::move(tool);
  use.session = "s1";
  use.cwd = "/work";
  use.time = 1700000000;
  return use;
}

// One row per tool of the hook's table; every event also carries members the hook never reads.
TEST(ToolUseFromHook, EachToolReadsItsOwnMembers) {
  constexpr std::string_view common = R"("session_id":"s1","cwd":"/work","hook_event_name":"PostToolUse","transcript_path":"/t.jsonl",)";
  auto event = [&](std::string_view rest) { return "{" + std::string(common) + std::string(rest) + "}"; };

  proto::ToolUse bash = expected("Bash");
  bash.command = "ls";
  bash.description = "list";
  bash.bytes_out = 3;
  bash.interrupted = true;
  EXPECT_EQ(use_of(event(R"("tool_name":"Bash","tool_input":{"command":"ls","description":"list","timeout":5},"tool_response":{"stdout":"ab","stderr":"c","interrupted":true,"isImage":false})")),
            bash);

  proto::ToolUse edit = expected("Edit");
  edit.path = "/work/a.cpp";
  edit.edits = 1;
  edit.bytes_in = 5;
  EXPECT_EQ(use_of(event(R"("tool_name":"Edit","tool_input":{"file_path":"/work/a.cpp","old_string":"x","new_string":"héllo"},"tool_response":{"filePath":"/work/a.cpp"})")).bytes_in, 6u);  // bytes, not characters
  EXPECT_EQ(use_of(event(R"("tool_name":"Edit","tool_input":{"file_path":"/work/a.cpp","old_string":"x","new_string":"hello"})")), edit);

  proto::ToolUse write = expected("Write");
  write.path = "/work/b.txt";
  write.bytes_in = 4;
  EXPECT_EQ(use_of(event(R"("tool_name":"Write","tool_input":{"file_path":"/work/b.txt","content":"data"})")), write);

  proto::ToolUse multi = expected("MultiEdit");
  multi.path = "/work/c.cpp";
  multi.edits = 3;
  multi.bytes_in = 2;
  EXPECT_EQ(use_of(event(R"("tool_name":"MultiEdit","tool_input":{"file_path":"/work/c.cpp","edits":[{"new_string":"ab"},{"new_string":7},5]})")), multi);

  proto::ToolUse notebook = expected("NotebookEdit");
  notebook.path = "/work/n.ipynb";
  notebook.edits = 1;
  notebook.bytes_in = 3;
  EXPECT_EQ(use_of(event(R"("tool_name":"NotebookEdit","tool_input":{"notebook_path":"/work/n.ipynb","new_source":"x=1"})")), notebook);

  proto::ToolUse mcp = expected("mcp__github__create_issue");
  mcp.input = R"({"title":"t","body":"b"})";
  mcp.bytes_out = std::string_view(R"({"content":[{"type":"text","text":"ok"}]})").size();
  EXPECT_EQ(use_of(event(R"("tool_name":"mcp__github__create_issue","tool_input":{"title":"t","body":"b"},"tool_response":{"content":[{"type":"text","text":"ok"}]})")), mcp);

  proto::ToolUse read = expected("Read");
  read.input = "null";
  EXPECT_EQ(use_of(event(R"("tool_name":"Read")")), read);
}

TEST(ToolUseFromHook, TextsAreHiddenAndCut) {
  auto bash = use_of(R"({"tool_name":"Bash","tool_input":{"command":"curl -H 'Authorization: Bearer abcdefghijklmnop' x","description":")" +
                     std::string(301, 'd') + R"("}})");
  EXPECT_EQ(bash.command.find("abcdefghijklmnop"), std::string::npos);
  EXPECT_NE(bash.command.find("[Kelvane: hidden]"), std::string::npos);
  EXPECT_EQ(bash.description, std::string(299, 'd') + "\xE2\x80\xA6");

  std::string long_input(3000, 'i');
  auto mcp = use_of(R"({"tool_name":"mcp__x__y","tool_input":")" + long_input + R"("})");
  EXPECT_EQ(mcp.input, "\"" + std::string(1998, 'i') + "\xE2\x80\xA6");
  auto other = use_of(R"({"tool_name":"Grep","tool_input":")" + long_input + R"("})");
  EXPECT_EQ(other.input, "\"" + std::string(298, 'i') + "\xE2\x80\xA6");
  auto secret = use_of(R"({"tool_name":"WebFetch","tool_input":{"url":"https://user:hunter22secret@example.com/"}})");
  EXPECT_EQ(secret.input.find("hunter22secret"), std::string::npos);
}

TEST(ToolUseFromHook, ErrorFlagPrecedence) {
  struct Case { std::string_view response; bool is_error; } const cases[] = {
      {R"({"isError":true})", true},
      {R"({"is_error":false,"isError":true})", false},  // a bool is_error wins
      {R"({"is_error":"yes","isError":true})", true},    // not a bool: isError decides
      {R"({"is_error":false,"success":false})", true},   // a failure wins over both
      {R"({"success":true,"is_error":true})", true},
      {R"({"success":"false"})", false},
      {R"("failed")", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(use_of(R"({"tool_name":"Task","tool_response":)" + std::string(c.response) + "}").is_error, c.is_error);
  }
}

TEST(ToolUseFromHook, NoToolUseWithoutAToolName) {
  for (std::string_view hook : {R"({"tool_input":{}})", R"({"tool_name":""})", R"({"tool_name":5})", R"(["Bash"])",
                                R"("Bash")"}) {
    auto value = json::parse(hook);
    ASSERT_TRUE(value);
    EXPECT_FALSE(usage::tool_use_from_hook(*value, 1)) << hook;
  }
}

}  // namespace
}  // namespace kelvane
