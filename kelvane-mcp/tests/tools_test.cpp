#include "kelvane/mcp/tools.hpp"

#include <gtest/gtest.h>

#include "kelvane/mcp/sorted_json.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

// The written call with the parts that change from run to run (nonce, time, folder, model)
// fixed, so the rest can be compared byte for byte.
std::string written(proto::Call call) {
  std::visit(
      [](auto& kind) {
        kind.ctx.nonce = "N";
        kind.ctx.time = 1;
        kind.ctx.folder = "/f";
        kind.ctx.model = "";
      },
      call.kind);
  std::string out;
  proto::write_call(call, out);
  return out;
}

TEST(ToolCall, EachToolWritesOneCallWithEveryMemberInOrder) {
  struct Case {
    std::string_view tool, arguments, body;
  } const cases[] = {
      {"kelvane_find", R"({"query":"azure devops","why":"  deploy the site\n"})",
       R"({"op":"find","query":"azure devops","ctx":{"why":"deploy the site","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      {"kelvane_find", R"({"why":5})",
       R"({"op":"find","query":"","ctx":{"why":"","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      // Method in capitals, string headers only and sorted by name, no body as null.
      {"kelvane_http",
       R"({"item":"i1","method":"pOst","url":"https://api.example.com/x","headers":{"X-B":"2","A":"1","N":3},"scope":"hour","why":"w"})",
       R"({"op":"http","item":"i1","method":"POST","url":"https://api.example.com/x","headers":[["A","1"],["X-B","2"]],"body":null,"scope":"hour","ctx":{"why":"w","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      {"kelvane_http", R"({"item":"i1","method":"GET","url":"u","headers":[["A","1"]],"body":"{}","why":"w"})",
       R"({"op":"http","item":"i1","method":"GET","url":"u","headers":[],"body":"{}","scope":"","ctx":{"why":"w","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      {"kelvane_http", R"({"headers":{"A":"1","A":"2"},"body":7})",
       R"({"op":"http","item":"","method":"","url":"","headers":[["A","2"]],"body":null,"scope":"","ctx":{"why":"","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      {"kelvane_run", R"({"item":"i2","argv":["az","login"],"scope":"once","max_minutes":10,"why":"w"})",
       R"({"op":"run","item":"i2","argv":["az","login"],"scope":"once","max_minutes":10,"ctx":{"why":"w","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      {"kelvane_run", R"({"item":"i2","argv":[],"why":"w"})",
       R"({"op":"run","item":"i2","argv":[],"scope":"","max_minutes":null,"ctx":{"why":"w","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      {"kelvane_code", R"({"item":"i3","why":"sign in"})",
       R"({"op":"code","item":"i3","ctx":{"why":"sign in","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
      // The grants call always gives its own reason.
      {"kelvane_grants", R"({"why":"just curious"})",
       R"({"op":"grants","ctx":{"why":"list my grants","model":"","app":"A","folder":"/f","nonce":"N","time":1}})"},
  };
  DeterministicRandom random;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto call = mcp::build_tool_call(c.tool, parse(c.arguments), "A", random.source());
    ASSERT_TRUE(std::holds_alternative<proto::Call>(call)) << std::get<std::string>(call);
    EXPECT_EQ(written(std::get<proto::Call>(call)), c.body);
  }
}

TEST(ToolCall, TimeLimitIsAnIntegerOrNull) {
  struct Case { std::string_view given, written; } const cases[] = {
      {"10", "10"},
      {"0", "0"},
      {"4294967295", "4294967295"},
      {"4294967296", "4294967295"},               // above 32 bits: the largest
      {"18446744073709551615", "4294967295"},
      {"18446744073709551616", "null"},           // beyond 64 bits
      {"-1", "null"},
      {"2.5", "null"},
      {"10.0", "null"},
      {"\"10\"", "null"},
      {"null", "null"},
  };
  DeterministicRandom random;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.given);
    auto call = mcp::build_tool_call("kelvane_run", parse(R"({"argv":["x"],"max_minutes":)" + std::string(c.given) + "}"),
                                     "A", random.source());
    ASSERT_TRUE(std::holds_alternative<proto::Call>(call));
    EXPECT_NE(written(std::get<proto::Call>(call)).find("\"max_minutes\":" + std::string(c.written) + ","),
              std::string::npos);
  }
}

TEST(ToolCall, AnswersWithoutTheDesktop) {
  struct Case { std::string_view tool, arguments, sentence; } const cases[] = {
      {"kelvane_run", R"({"argv":"ls -l"})", mcp::ARGV_NOT_ARRAY},
      {"kelvane_run", R"({})", mcp::ARGV_NOT_ARRAY},
      {"kelvane_run", R"({"argv":["ls",1]})", mcp::ARGV_ELEMENT},
      {"kelvane_ssh", R"({})", mcp::NOT_SUPPORTED},
      {"kelvane_ssh_agent", R"({})", mcp::NOT_SUPPORTED},
      {"kelvane_signin", R"({})", mcp::NOT_SUPPORTED},
      {"kelvane_delete", R"({})", "unknown tool kelvane_delete"},
      {"", R"({})", "unknown tool "},
  };
  FailingRandom no_randomness;  // none of these draws a nonce
  for (auto const& c : cases) {
    auto call = mcp::build_tool_call(c.tool, parse(c.arguments), "A", no_randomness.source());
    ASSERT_TRUE(std::holds_alternative<std::string>(call)) << c.tool;
    EXPECT_EQ(std::get<std::string>(call), c.sentence);
  }
  auto without_nonce = mcp::build_tool_call("kelvane_find", parse("{}"), "A", no_randomness.source());
  EXPECT_EQ(std::get<std::string>(without_nonce), "no randomness from the OS");
}

TEST(StringArg, OnlyStringsCount) {
  json::Value arguments = parse(R"({"s":"text","n":1,"b":true,"z":null,"a":[],"o":{},"d":"x","d":"last"})");
  EXPECT_EQ(mcp::string_arg(arguments, "s"), "text");
  for (auto name : {"n", "b", "z", "a", "o", "missing"}) EXPECT_EQ(mcp::string_arg(arguments, name), "") << name;
  EXPECT_EQ(mcp::string_arg(arguments, "d"), "last");
  EXPECT_EQ(mcp::string_arg(parse("[\"s\"]"), "s"), "");
}

TEST(ToolResult, DataFollowsTheTextIndentedAndSorted) {
  struct Case { std::string_view data, text; } const cases[] = {
      {"null", "Done."},
      {"[1,2]", "Done.\n\n[\n  1,\n  2\n]"},
      {R"({"b":[],"a":{"y":{},"x":"1"}})", "Done.\n\n{\n  \"a\": {\n    \"x\": \"1\",\n    \"y\": {}\n  },\n  \"b\": []\n}"},
      {"\"s\"", "Done.\n\n\"s\""},
  };
  for (auto const& c : cases) {
    client::Reply reply{true, "Done.", parse(c.data)};
    EXPECT_EQ(mcp::result_text(reply), c.text);
  }
  std::string out;
  mcp::write_sorted(mcp::tool_result("T", true), out);
  EXPECT_EQ(out, R"({"content":[{"text":"T","type":"text"}],"isError":true})");
}

TEST(ToolList, FiveToolsInOrderEachWithASchema) {
  auto const& list = std::get<json::Array>(mcp::tool_list().data);
  std::vector<std::string> names;
  for (auto const& tool : list) {
    names.push_back(mcp::string_arg(tool, "name"));
    EXPECT_FALSE(mcp::string_arg(tool, "description").empty());
    json::Value const* schema = mcp::member(tool, "inputSchema");
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(mcp::string_arg(*schema, "type"), "object");
    EXPECT_EQ(mcp::member(*schema, "required") != nullptr, names.back() != "kelvane_grants");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"kelvane_find", "kelvane_http", "kelvane_run", "kelvane_code",
                                             "kelvane_grants"}));
  std::string grants;
  mcp::write_sorted(list[4], grants);
  EXPECT_EQ(grants,
            R"({"description":"The items this client may use right now without asking again (every command and request for each), and until when (null: until the owner revokes it).","inputSchema":{"properties":{},"type":"object"},"name":"kelvane_grants"})");
}

}  // namespace
}  // namespace kelvane::support
