#include "kelvane/mcp/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/peers/line_process.hpp"
#include "kelvane/platform/files.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

  // The program with this input; its standard input stays open until `answers` lines came
  // back, as a client keeps it open until it has its answers (closing it ends the session).
  peers::ProgramResult serve(std::string input, std::vector<std::string> args = {}, std::size_t answers = 0) {
    peers::ProgramRun run;
    run.program = KELVANE_MCP_PROGRAM;
    run.arguments = std::move(args);
    run.environment = peers::test_environment(data, state);
    run.input = std::move(input);
    run.input_open_until_lines = answers;
    return peers::run_program(run);
  }
  peers::LineProcess session(std::vector<std::string> args = {}) {
    return peers::LineProcess(KELVANE_MCP_PROGRAM, args, peers::test_environment(data, state));
  }
  // A paired client and a fake desktop that holds the first call, as an owner who has not
  // answered yet.
  std::unique_ptr<peers::FakeDesktop> holding_desktop() {
    paired_key();
    auto fake = std::move(*peers::FakeDesktop::start(data));
    fake->push(peers::kind_step(peers::StepKind::HoldUntilHangUp));
    return fake;
  }
  // Sends a line that calls a tool and waits until the desktop holds the call.
  static void send_held(peers::LineProcess& mcp, peers::FakeDesktop& fake, std::string_view line) {
    ASSERT_TRUE(mcp.send(line));
    ASSERT_TRUE(fake.wait_for_requests(fake.received().size() + 1, 20s));
  }
};

std::size_t line_count(std::string const& text) { return static_cast<std::size_t>(std::ranges::count(text, '\n')); }

// A whole session through the real program, compared byte for byte with the answers it must
// give: the versions initialize agrees on, a notification, ping with a null id (and a ping read
// behind the tool calls, answered before the first of them goes out), blank lines, the
// catalogue, every tool's mapping and its refusals, an unknown tool and an unknown method, a
// line that is not JSON, a batch, a client's response, a request without "jsonrpc", a line
// ending in CR LF, and a last line without a line feed.
TEST_F(Server, ScriptedSessionAnswersByteForByte) {
  auto key = paired_key();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  fake->push(peers::reply_step(true, "Found 1 item.", R"([{"item":"it1","title":"Azure DevOps","hosts":["dev.azure.com"]}])"));
  fake->push(peers::reply_step(false, "The owner denied this request."));
  fake->push(peers::reply_step(true, "Exit code 0.", R"({"stdout":"ok\n","exit":0})"));
  fake->push(peers::reply_step(true, "123456"));
  fake->push(peers::reply_step(true, "No grants.", "[]"));
  fake->push(peers::reply_step(true, "Found nothing.", "{}"));

  std::string const expected = read_text(KELVANE_FIXTURES "/session.out");
  // The last line has no line feed: it is read, and answered, once the input ends.
  auto result = serve(read_text(KELVANE_FIXTURES "/session.in"), {}, line_count(expected) - 1);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, expected);
  if (result.out != expected) {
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
      {"--client", "cursor"}, 2);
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

  auto invalid = serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"x\":\"\xFF\"}\n"
                       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(invalid.exit_code, 0);
  EXPECT_EQ(invalid.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// A client that stops reading ends the server with exit code 0, never by SIGPIPE.
TEST_F(Server, ClosedOutputEndsTheServerCleanly) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"method\":\"ping\"}\n";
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

// What each kind of line gets, one line at a time, without a desktop (the key failed to load,
// so a tool call that gets as far as the key answers "no key").
TEST(HandleLine, RawLinesAndTheirAnswers) {
  mcp::ServerState state;
  state.key = std::string("no key");
  auto const error = [](std::string_view id, int code, std::string_view message) {
    return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":)" + std::string(message) + R"(},"id":)" +
           std::string(id) + R"(,"jsonrpc":"2.0"})";
  };
  struct Case {
    std::string_view line;
    std::optional<std::string> answer;
  } const cases[] = {
      // Notifications and a client's responses are never answered.
      {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":13,"result":{}})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":13,"error":{"code":-1,"message":"no"}})", std::nullopt},
      {R"({"id":13,"result":{}})", std::nullopt},  // a response even without "jsonrpc"
      {"  \t ", std::nullopt},
      // Requests: the id comes back as it was given.
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping","params":{}})", R"({"id":"x","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", error("1", -32601, R"("method not found: resources/list")")},
      // An unknown tool is a protocol error, found before the missing key is.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kelvane_teleport"}})",
       error("2", -32602, R"("unknown tool kelvane_teleport")")},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"arguments":{}}})", error("2", -32602, R"("unknown tool ")")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"kelvane_ssh"}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"no key","type":"text"}],"isError":true}})"},
      // Lines that are not JSON, and JSON that is not a request.
      {R"({"id":1)", error("null", -32700, R"("parse error: EOF while parsing an object at line 1 column 7")")},
      {"17", error("null", -32600, R"("invalid request: a message must be a JSON object")")},
      {"[]", error("null", -32600, R"("invalid request: an empty batch")")},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       error("null", -32600, R"("invalid request: batches are not supported; send one message a line")")},
      {R"({"id":4,"method":"ping"})", error("4", -32600, R"("invalid request: \"jsonrpc\" must be \"2.0\"")")},
      {R"({"jsonrpc":"1.0","id":4,"method":"ping"})", error("4", -32600, R"("invalid request: \"jsonrpc\" must be \"2.0\"")")},
      {R"({"method":"notifications/initialized"})", error("null", -32600, R"("invalid request: \"jsonrpc\" must be \"2.0\"")")},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
       error("null", -32600, R"("invalid request: \"id\" must be a string, a number or null")")},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
       error("null", -32600, R"("invalid request: \"id\" must be a string, a number or null")")},
      {R"({"jsonrpc":"2.0","id":5,"method":7})", error("5", -32600, R"("invalid request: \"method\" must be a string")")},
      {R"({"jsonrpc":"2.0","id":5})", error("5", -32600, R"("invalid request: \"method\" must be a string")")},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":"x"})",
       error("6", -32600, R"("invalid request: \"params\" must be an object or an array")")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(mcp::handle_line(state, c.line), c.answer);
  }
}

// The version asked for when this server speaks it, else the newest it speaks; clientInfo names
// the application in every call.
TEST(HandleLine, InitializeAgreesOnAVersion) {
  struct Case {
    std::string_view params;
    std::string_view agreed;
  } const cases[] = {
      {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
      {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},  // a version from the future is not claimed
      {R"({"protocolVersion":"2024-10-07"})", "2025-06-18"},
      {R"({"protocolVersion":20250618})", "2025-06-18"},
      {R"({})", "2025-06-18"},
  };
  mcp::ServerState state;
  state.key = std::string("no key");
  for (auto const& c : cases) {
    SCOPED_TRACE(c.params);
    auto answer = mcp::handle_line(state, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)" + std::string(c.params) + "}");
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find(R"("protocolVersion":")" + std::string(c.agreed) + "\""), std::string::npos) << *answer;
  }
  EXPECT_EQ(state.app, "an MCP client");  // an initialize without clientInfo keeps the name
  mcp::handle_line(state, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":" Editor ","version":7}}})");
  EXPECT_EQ(state.app, "Editor");
}

// Only the version that has batches takes them: each message of a batch is handled in order and
// the answers come back as one array; initialize and a batch inside a batch are refused.
TEST(HandleLine, BatchesInTheVersionThatHasThem) {
  mcp::ServerState state;
  state.key = std::string("no key");
  std::string const batch = R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/x"},)"
                            R"({"jsonrpc":"2.0","id":9,"result":{}},{"jsonrpc":"2.0","id":2,"method":"initialize"},)"
                            R"([],17,{"jsonrpc":"2.0","id":"b","method":"nothing"}])";
  mcp::handle_line(state, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
  EXPECT_EQ(mcp::handle_line(state, batch),
            R"([{"id":1,"jsonrpc":"2.0","result":{}},)"
            R"({"error":{"code":-32600,"message":"invalid request: initialize cannot be part of a batch"},"id":2,"jsonrpc":"2.0"},)"
            R"({"error":{"code":-32600,"message":"invalid request: a batch cannot hold a batch"},"id":null,"jsonrpc":"2.0"},)"
            R"({"error":{"code":-32600,"message":"invalid request: a message must be a JSON object"},"id":null,"jsonrpc":"2.0"},)"
            R"({"error":{"code":-32601,"message":"method not found: nothing"},"id":"b","jsonrpc":"2.0"}])");
  EXPECT_EQ(mcp::handle_line(state, R"([{"jsonrpc":"2.0","method":"notifications/x"}])"), std::nullopt);

  mcp::handle_line(state, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  auto refused = mcp::handle_line(state, R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])");
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with(R"({"error":{"code":-32600,)")) << *refused;
}

// A tool call waiting for the owner, cancelled by the client: the desktop's connection closes,
// the cancelled request gets no answer, what came meanwhile is answered in its order, and the
// next call goes through at once.
TEST_F(Server, ACancelledCallIsWithdrawnAndTheRestKeepsItsOrder) {
  auto fake = holding_desktop();
  auto mcp = session();
  ASSERT_NO_FATAL_FAILURE(send_held(mcp, *fake, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kelvane_code","arguments":{"item":"i","why":"sign in"}}})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":8,"method":"ping"})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":6}})"));  // not this call
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"timed out"}})"));
  EXPECT_EQ(mcp.read_line(), R"({"id":8,"jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(fake->wait_for_hang_ups(1, 20s));

  auto next = mcp.ask(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kelvane_find","arguments":{"why":"next"}}})");
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->starts_with(R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"find received.)")) << *next;
  EXPECT_EQ(mcp.finish(), 0);
  EXPECT_EQ(fake->received().size(), 2u);
}

// A ping is answered at once while a tool call waits for the owner: a client that pings its
// server to see that it lives would otherwise take it for hung and restart it, which withdraws
// the call. The call's answer comes when the desktop gives it; the rest keeps its order.
TEST_F(Server, APingIsAnsweredWhileACallWaitsAndTheCallAfterIt) {
  paired_key();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  fake->push(peers::kind_step(peers::StepKind::EchoWhenReleased));
  auto mcp = session();
  // Should the ping wait behind the call, the desktop answers the call after a while, so that
  // the test fails on the order of the answers instead of hanging.
  std::promise<void> pinged;
  std::thread guard([&fake, answered = pinged.get_future()] {
    if (answered.wait_for(30s) != std::future_status::ready) fake->release();
  });

  // A ping that came with the call, queued behind it, and one that comes while it waits.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kelvane_code","arguments":{"item":"i","why":"sign in"}}})"
                       "\n"
                       R"({"jsonrpc":"2.0","id":8,"method":"ping"})"));
  ASSERT_TRUE(fake->wait_for_requests(1, 20s));
  EXPECT_EQ(mcp.read_line(), R"({"id":8,"jsonrpc":"2.0","result":{}})");
  pinged.set_value();
  guard.join();
  EXPECT_EQ(mcp.ask(R"({"jsonrpc":"2.0","id":"late","method":"ping"})"), R"({"id":"late","jsonrpc":"2.0","result":{}})");
  // Any other request waits its turn, even behind a ping that comes after it.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})"));
  EXPECT_EQ(mcp.ask(R"({"jsonrpc":"2.0","id":10,"method":"ping"})"), R"({"id":10,"jsonrpc":"2.0","result":{}})");

  fake->release();
  auto call = mcp.read_line();
  ASSERT_TRUE(call.has_value());
  EXPECT_TRUE(call->starts_with(R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"code received.)")) << *call;
  auto list = mcp.read_line();
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->starts_with(R"({"id":9,"jsonrpc":"2.0","result":{"tools":)")) << *list;
  EXPECT_EQ(mcp.finish(), 0);
  EXPECT_EQ(fake->received().size(), 1u);
}

// In a session that takes batches, a batch made only of pings is answered at once as well while
// a tool call waits, whether it came with the call or during its wait; a batch that holds
// anything else waits its turn, and so does a batch in a session that refuses batches.
TEST_F(Server, ABatchOfPingsIsAnsweredWhileACallWaits) {
  paired_key();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  fake->push(peers::kind_step(peers::StepKind::EchoWhenReleased));
  fake->push(peers::kind_step(peers::StepKind::EchoWhenReleased));
  auto mcp = session();
  // Should a batch wait behind the call, the desktop answers the call after a while, so that
  // the test fails on the order of the answers instead of hanging.
  std::promise<void> pinged;
  std::thread guard([&fake, answered = pinged.get_future()] {
    if (answered.wait_for(30s) != std::future_status::ready) fake->release();
  });
  auto initialize = [](std::string_view version) {
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + std::string(version) + R"("}})";
  };
  ASSERT_TRUE(mcp.ask(initialize("2025-03-26")).has_value());

  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"kelvane_code","arguments":{"item":"i","why":"sign in"}}})"
                       "\n"
                       R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":"b","method":"ping"}])"));
  ASSERT_TRUE(fake->wait_for_requests(1, 20s));
  EXPECT_EQ(mcp.read_line(), R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":"b","jsonrpc":"2.0","result":{}}])");
  pinged.set_value();
  guard.join();
  // A batch with more than pings keeps its place behind the call.
  ASSERT_TRUE(mcp.send(R"([{"jsonrpc":"2.0","id":2,"method":"ping"},{"jsonrpc":"2.0","id":3,"method":"tools/list"}])"));
  EXPECT_EQ(mcp.ask(R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])"), R"([{"id":4,"jsonrpc":"2.0","result":{}}])");

  fake->release();
  auto call = mcp.read_line();
  ASSERT_TRUE(call.has_value());
  EXPECT_TRUE(call->starts_with(R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"code received.)")) << *call;
  auto mixed = mcp.read_line();
  ASSERT_TRUE(mixed.has_value());
  EXPECT_TRUE(mixed->starts_with(R"([{"id":2,"jsonrpc":"2.0","result":{}},{"id":3,"jsonrpc":"2.0","result":{"tools":)")) << *mixed;

  // A session that refuses batches refuses a batch of pings in its turn, after the call.
  ASSERT_TRUE(mcp.ask(initialize("2025-06-18")).has_value());
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"kelvane_code","arguments":{"item":"i","why":"again"}}})"));
  ASSERT_TRUE(fake->wait_for_requests(2, 20s));
  ASSERT_TRUE(mcp.send(R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])"));
  EXPECT_EQ(mcp.ask(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"), R"({"id":6,"jsonrpc":"2.0","result":{}})");
  fake->release();
  auto second = mcp.read_line();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->starts_with(R"({"id":8,)")) << *second;
  auto refused = mcp.read_line();
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with(R"({"error":{"code":-32600,)")) << *refused;
  EXPECT_EQ(mcp.finish(), 0);
}

// A call cancelled before the server came to it never reaches the desktop.
TEST_F(Server, ACallCancelledWhileQueuedIsNeverSent) {
  auto fake = holding_desktop();
  auto mcp = session();
  ASSERT_NO_FATAL_FAILURE(send_held(mcp, *fake, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_code","arguments":{"why":"a"}}})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kelvane_find","arguments":{"why":"b"}}})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  EXPECT_EQ(mcp.ask(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(fake->received().size(), 1u);
  EXPECT_EQ(mcp.finish(), 0);
}

// The desktop ends (it quit, or was killed) after it took a call and before it answered: the
// agent is told that the request may have run, never that it did not, and the session goes on.
TEST_F(Server, ACallCutOffByTheDesktopsEndMayHaveRun) {
  paired_key();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  fake->push(peers::kind_step(peers::StepKind::EchoWhenReleased));
  auto mcp = session();
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_run","arguments":{"item":"i","argv":["deploy"],"why":"deploy the site"}}})"));
  ASSERT_TRUE(fake->wait_for_requests(1, 20s));
  fake->stop();
  EXPECT_EQ(mcp.read_line(),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Kelvane closed the connection after it had taken )"
            R"(the request, so it may have run; check before trying again.","type":"text"}],"isError":true}})");
  EXPECT_EQ(mcp.ask(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(mcp.finish(), 0);
}

// The client closing the server's input while a call waits ends the call and the server.
TEST_F(Server, ClosedInputWhileACallWaitsEndsTheSession) {
  auto fake = holding_desktop();
  auto mcp = session();
  ASSERT_NO_FATAL_FAILURE(send_held(mcp, *fake, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_code","arguments":{"why":"a"}}})"));
  EXPECT_EQ(mcp.finish(), 0);
  EXPECT_TRUE(fake->wait_for_hang_ups(1, 20s));
  EXPECT_EQ(mcp.read_line(), std::nullopt);  // nothing was answered
}
}  // namespace
}  // namespace kelvane::support
