#include "kelvane/mcp/server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;

std::string read_text(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Server : public ::testing::Test {
 protected:
  peers::ConsoleHome home;
  TempDir& dir = home.dir;
  fs::path data = home.data;
  fs::path state = home.state;

  sign::SigningKey paired_key() { return peers::write_client_key(data, "default", 11); }

  peers::ProgramResult serve(std::string input, std::vector<std::string> args = {}) {
    return home.run(KELVANE_MCP_PROGRAM, std::move(args), std::move(input));
  }
};

// A whole session through the real program, compared byte for byte with the answers it must
// give: both versions rules of initialize, a notification, ping with a null id, blank lines, the
// catalogue, every tool's mapping and its refusals, an unknown method, lines that are not
// requests, a line ending in CR LF, and a last line without a line feed.
TEST_F(Server, ScriptedSessionAnswersByteForByte) {
  auto key = paired_key();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  fake->push(peers::reply_step(true, "Found 1 item.", R"([{"item":"it1","title":"Azure DevOps","hosts":["dev.azure.com"]}])"));
  fake->push(peers::reply_step(false, "The owner denied this request."));
  fake->push(peers::reply_step(true, "Exit code 0.", R"({"stdout":"ok\n","exit":0})"));
  fake->push(peers::reply_step(true, "123456"));
  fake->push(peers::reply_step(true, "No grants.", "[]"));
  fake->push(peers::reply_step(true, "Found nothing.", "{}"));

  auto result = serve(read_text(KELVANE_FIXTURES "/session.in"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, read_text(KELVANE_FIXTURES "/session.out"));
  if (result.out != read_text(KELVANE_FIXTURES "/session.out")) {
    fs::create_directories(KELVANE_TEST_OUTPUT);
    std::ofstream(KELVANE_TEST_OUTPUT "/session.out", std::ios::binary) << result.out;  // to compare by eye
  }

  auto received = fake->received();
  ASSERT_EQ(received.size(), 6u);
  std::vector<std::string> bodies;
  for (auto const& r : received) {
    ASSERT_TRUE(r.call) << r.refusal;
    EXPECT_EQ(r.envelope->client, sign::public_key_hex(key));
    EXPECT_FALSE(proto::context_of(*r.call).nonce.empty());
    std::string body = r.envelope->body;
    body = body.substr(0, body.find(",\"ctx\""));
    bodies.push_back(body + " why=" + proto::context_of(*r.call).why + " app=" + proto::context_of(*r.call).app);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        R"({"op":"find","query":"azure" why=deploy the site app=Test Client 1.2)",
                        R"({"op":"http","item":"it1","method":"GET","url":"https://dev.azure.com/x","headers":[["Accept","application/json"],["X-B","b"]],"body":null,"scope":"hour" why=read the build app=Test Client 1.2)",
                        R"({"op":"run","item":"it2","argv":["az","account","show"],"scope":"","max_minutes":null why=check the account app=Test Client 1.2)",
                        R"({"op":"code","item":"it3" why=sign in app=Test Client 1.2)",
                        R"({"op":"grants" why=list my grants app=Test Client 1.2)",
                        R"({"op":"find","query":"" why=again app=)",
                    }));
}

TEST_F(Server, WithoutAKeyTheCatalogueStillAnswersAndEveryCallSaysHowToPair) {
  auto fake = std::move(*peers::FakeDesktop::start(data));
  auto result = serve(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"kelvane_find\"}}\n",
      {"--client", "cursor"});
  EXPECT_EQ(result.exit_code, 0);
  auto newline = result.out.find('\n');
  EXPECT_TRUE(result.out.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":)"));
  EXPECT_EQ(result.out.substr(newline + 1),
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"this client is not paired. Run: kelvane-mcp pair --client cursor --name \"<name>\"","type":"text"}],"isError":true}})"
            "\n");
  EXPECT_EQ(fake->connections(), 0u);
}

TEST_F(Server, BadClientStopsBeforeReadingAndInvalidTextEndsTheSession) {
  auto bad = serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", {"--client", "A"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "--client takes lowercase letters, digits and hyphens\n");

  auto invalid = serve("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\",\"x\":\"\xFF\"}\n"
                       "{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(invalid.exit_code, 0);
  EXPECT_EQ(invalid.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// A client that stops reading ends the server with exit code 0, never by SIGPIPE.
TEST_F(Server, ClosedOutputEndsTheServerCleanly) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "{\"id\":" + std::to_string(i) + ",\"method\":\"ping\"}\n";
  fs::path in_file = dir / "pings.in";
  std::ofstream(in_file) << input;
  peers::ProgramRun run;
  run.program = "/bin/bash";
  run.arguments = {"-c", std::string("'") + KELVANE_MCP_PROGRAM + "' < '" + in_file.string() +
                             "' | head -c 10 > /dev/null; echo \"${PIPESTATUS[0]}\""};
  run.environment = peers::test_environment(data, state);
  auto result = peers::run_program(run);
  EXPECT_EQ(result.out, "0\n");
}

TEST(HandleLine, WhatGetsAnAnswer) {
  mcp::ServerState state;
  state.key = std::string("no key");
  struct Case { std::string_view line; std::optional<std::string_view> answer; } const cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"b":1,"a":2},"method":"ping"})", R"({"id":{"a":2,"b":1},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":1.5,"method":7})", R"({"error":{"code":-32601,"message":"method not found: "},"id":1.5,"jsonrpc":"2.0"})"},
      {R"({"id":"x","method":"initialize","params":{"protocolVersion":"1999-01-01"}})", std::nullopt},
      {"  \t ", std::nullopt},
      {"17", std::nullopt},
      {"{\"id\":1", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    auto answer = mcp::handle_line(state, c.line);
    if (c.line.find("initialize") != std::string_view::npos) {
      ASSERT_TRUE(answer);
      EXPECT_NE(answer->find(R"("protocolVersion":"1999-01-01")"), std::string::npos);
      continue;
    }
    ASSERT_EQ(answer.has_value(), c.answer.has_value());
    if (answer) {
      EXPECT_EQ(*answer, *c.answer);
    }
  }
  EXPECT_EQ(state.app, "an MCP client");  // an initialize without clientInfo keeps the name
  mcp::handle_line(state, R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":" Editor ","version":7}}})");
  EXPECT_EQ(state.app, "Editor");
}

}  // namespace
}  // namespace kelvane::support
