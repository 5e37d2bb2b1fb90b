#include "kelvane/mcp/command_line.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

#include "kelvane/agent/sign_sealed.hpp"
#include "kelvane/agent/win_identity.hpp"
#include "kelvane/client/client_key.hpp"
#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;

std::string const USAGE_LINES = std::string(mcp::USAGE) + "\n";
std::string const NOT_RUNNING = "Kelvane is not running. Start it (on Windows it lives in the notification area; on Linux keep its window open).\n";

class Program : public ::testing::Test {
 protected:
  peers::ConsoleHome home;
  TempDir& dir = home.dir;
  fs::path data = home.data;

  peers::ProgramResult run(std::vector<std::string> args, std::string input = "") {
    return home.run(KELVANE_MCP_PROGRAM, std::move(args), std::move(input));
  }
  fs::path key_file(std::string_view id = "default") { return client::client_key_path(data, id); }
  std::unique_ptr<peers::FakeDesktop> desktop() { return std::move(*peers::FakeDesktop::start(data)); }
};

TEST_F(Program, ArgumentsExitCodesAndOutput) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string out, err;
  } const cases[] = {
      {{}, 0, "", ""},  // the server, whose input ends at once
      {{"--client"}, 0, "", ""},
      {{"serve-please"}, 0, "", ""},
      {{"HELP"}, 0, "", ""},
      {{"-help"}, 0, "", ""},
      {{"help"}, 0, USAGE_LINES, ""},
      {{"--help", "pair"}, 0, USAGE_LINES, ""},
      {{"-h"}, 0, USAGE_LINES, ""},
      {{"--client", "a"}, 0, "", ""},
      {{"--client", std::string(40, 'z')}, 0, "", ""},
      {{"--client", "claude-code", "--client", "Ignored"}, 0, "", ""},  // only the first counts
      {{"--client", ""}, 2, "", "--client takes lowercase letters, digits and hyphens\n"},
      {{"--client", std::string(41, 'z')}, 2, "", "--client takes lowercase letters, digits and hyphens\n"},
      {{"--client", "Claude"}, 2, "", "--client takes lowercase letters, digits and hyphens\n"},
      {{"--client", "claude_code"}, 2, "", "--client takes lowercase letters, digits and hyphens\n"},
      {{"pair"}, 2, "", "--name is required\n"},
      {{"pair", "--client", "x", "--name"}, 2, "", "--name is required\n"},
      {{"pair", "--name", "   "}, 2, "", "--name is required\n"},
      {{"pair", "--client", "X", "--name", "n"}, 2, "", "--client takes lowercase letters, digits and hyphens\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto result = run(c.args);
    EXPECT_EQ(result.exit_code, c.exit);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_FALSE(fs::exists(data / "agent-clients"));  // no refused pairing made a key
}

TEST_F(Program, PairingAcceptedShowsTheCodeTheDesktopWasSent) {
  auto fake = desktop();
  fake->push(peers::reply_step(true, "Paired. Kelvane now knows this client.", "{\"x\":1}"));
  auto result = run({"pair", "--client", "work", "--name", " My agent "});
  EXPECT_EQ(result.exit_code, 0);
  auto received = fake->received();
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].call) << received[0].refusal;
  auto const& pair = std::get<proto::Call::Pair>(received[0].call->kind);
  EXPECT_EQ(pair.name, " My agent ");  // as given
  EXPECT_EQ(pair.machine, win::machine_name());
  EXPECT_EQ(pair.ctx.why, "pair this client");
  EXPECT_EQ(pair.ctx.app, "kelvane-mcp");
  ASSERT_EQ(pair.code.size(), 7u);
  EXPECT_EQ(result.out, "Pairing \" My agent \" with Kelvane. Check that Kelvane shows the code " + pair.code +
                            ", then select Pair there.\nPaired. Kelvane now knows this client.\n");
  EXPECT_EQ(result.err, "");
  auto key = client::read_client_key(key_file("work"));
  ASSERT_TRUE(key);
  EXPECT_EQ(received[0].envelope->client, sign::public_key_hex(*key));
  EXPECT_EQ(mode_of(key_file("work")), 0600u);
  EXPECT_EQ(mode_of(key_file("work").parent_path()), 0700u);
}

TEST_F(Program, RefusedOrUnreachablePairingKeepsTheKeyForTheNextTry) {
  auto not_running = run({"pair", "--name", "Agent"});
  EXPECT_EQ(not_running.exit_code, 1);
  EXPECT_TRUE(not_running.out.starts_with("Pairing \"Agent\" with Kelvane. Check that Kelvane shows the code "));
  EXPECT_TRUE(not_running.out.ends_with(", then select Pair there.\n" + NOT_RUNNING));
  auto first = client::read_client_key(key_file());
  ASSERT_TRUE(first);

  auto fake = desktop();
  fake->push(peers::reply_step(false, "The owner declined the pairing."));
  auto refused = run({"pair", "--name", "Agent"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.out.ends_with("then select Pair there.\nThe owner declined the pairing.\n"));
  auto received = fake->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].envelope->client, sign::public_key_hex(*first));  // the same key again
}

TEST_F(Program, KeyFilesThatDoNotOpenAreNamedAndNeverReplaced) {
  fs::create_directories(key_file().parent_path());
  auto write = [&](std::span<uint8_t const> bytes) {
    std::ofstream(key_file(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  std::array<uint8_t, 32> seed{};
  std::vector<uint8_t> foreign;
  {
    ScopedEnv other_user("XDG_STATE_HOME", (dir / "other-state").string());
    foreign = *win::dpapi_protect(seed);
  }
  std::vector<uint8_t> cut = *win::dpapi_protect(seed);
  cut.resize(10);
  std::array<uint8_t, 16> half{};
  std::vector<uint8_t> sixteen = *win::dpapi_protect(half);

  std::string const does_not_open =
      "the client key could not be opened: The protected data does not open for this user.\n";
  struct Case { std::vector<uint8_t> file; std::string err; } const cases[] = {
      {cut, does_not_open},
      {foreign, does_not_open},
      {sixteen, "the client key is damaged\n"},
  };
  for (auto const& c : cases) {
    write(c.file);
    auto result = run({"pair", "--name", "Agent"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    std::ifstream in(key_file(), std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), c.file);  // untouched

    // The server keeps running and gives the same text as every tool's answer.
    auto served = run({}, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kelvane_grants"}})" "\n");
    EXPECT_EQ(served.exit_code, 0);
    std::string text = c.err.substr(0, c.err.size() - 1);
    EXPECT_NE(served.out.find(text), std::string::npos) << served.out;
  }

  fs::remove(key_file());
  fs::create_directories(key_file());  // a key name that cannot be read is no reason to write one
  auto result = run({"pair", "--name", "Agent"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "the client key could not be opened: Is a directory (os error 21)\n");
  EXPECT_TRUE(fs::is_directory(key_file()));
}

std::string read_all(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

TEST_F(Program, NoRandomnessStopsPairingBeforeTheDesktop) {
  auto fake = desktop();
  struct Case { int fail_on; bool key_kept; } const cases[] = {
      {1, false},  // the key itself
      {2, true},   // the pairing code, after the key was written
  };
  for (auto const& c : cases) {
    fs::remove_all(data / "agent-clients");
    FailingRandom random{c.fail_on};
    int out = ::memfd_create("out", 0), err = ::memfd_create("err", 0);
    std::vector<std::string> args{"pair", "--name", "Agent"};
    EXPECT_EQ(mcp::main(args, {0, out, err}, random.source()), 2);
    EXPECT_EQ(read_all(out), "");
    EXPECT_EQ(read_all(err), "no randomness from the OS\n");
    EXPECT_EQ(fs::exists(key_file()), c.key_kept);
    ::close(out);
    ::close(err);
  }
  EXPECT_EQ(fake->connections(), 0u);
}

TEST(PairingCode, TwoGroupsOfThreeDigits) {
  struct Case { uint32_t number; std::string_view text; } const cases[] = {
      {0, "000 000"}, {999'999, "999 999"}, {1'000'000, "000 000"}, {7'042, "007 042"}, {4'294'967'295u, "967 295"},
  };
  for (auto const& c : cases) EXPECT_EQ(mcp::pairing_code_text(c.number), c.text);
}

TEST(ClientArg, FirstClientOptionOrDefault) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(*mcp::client_arg(Args{}), "default");
  EXPECT_EQ(*mcp::client_arg(Args{"x", "--client"}), "default");
  EXPECT_EQ(*mcp::client_arg(Args{"--name", "n", "--client", "c-1"}), "c-1");
  EXPECT_EQ(*mcp::client_arg(Args{"--client", "--name"}), "--name");  // the next argument, whatever it is
  EXPECT_EQ(mcp::client_arg(Args{"--client", "--Name"}).error(), mcp::BAD_CLIENT_ID);
}

}  // namespace
}  // namespace kelvane::support
