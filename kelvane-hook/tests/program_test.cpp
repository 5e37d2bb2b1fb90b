// The program itself: item offers through the real program and the fake desktop, the libraries
// it links, and its memory kept from the user's other programs.
#include <gtest/gtest.h>

#include "kelvane/agent/win_pipe.hpp"
#include "kelvane/hook/offer.hpp"
#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/fake_desktop.hpp"
#include "kelvane/peers/line_process.hpp"
#include "kelvane/support/memory_probe.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

namespace fs = std::filesystem;

class Offer : public ::testing::Test {
 protected:
  peers::ConsoleHome home;
  fs::path data = home.data;

  void pair() { peers::write_client_key(data, "claude-code", 31); }

  peers::ProgramResult offer(std::vector<std::string> args, std::string input) {
    return home.run(KELVANE_HOOK_PROGRAM, std::move(args), std::move(input));
  }
};

std::vector<std::string> const API_KEY = {"--title", "Deploy key", "--offer", "api-key", "--website",
                                          "https://deploy.example"};
std::string const WAITING = std::string(hook::WAITING) + "\n";

TEST_F(Offer, AnswersOfTheDesktop) {
  pair();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  struct Case { peers::Step step; int code; std::string out, err; } const cases[] = {
      {peers::reply_step(true, "Saved.", R"({"saved":true,"updated":false,"existing":false})"), 0, "saved: Deploy key\n", WAITING},
      {peers::reply_step(true, "Updated.", R"({"saved":false,"updated":true,"existing":false})"), 0, "updated: Deploy key\n", WAITING},
      {peers::reply_step(true, "Already there.", R"({"saved":false,"updated":false,"existing":true})"), 0, "existing: Deploy key\n", WAITING},
      {peers::reply_step(false, "The owner declined the offer."), 1, "not saved: Deploy key\n", WAITING + "The owner declined the offer.\n"},
      {peers::kind_step(peers::StepKind::CloseWithoutReply), 1, "perhaps saved: Deploy key\n", WAITING + std::string(hook::EXCHANGE_CLOSED) + "\n"},
      {peers::raw_step("not json"), 1, "not saved: Deploy key\n", WAITING + "Kelvane's answer could not be read.\n"},
  };
  for (auto const& c : cases) {
    fake->push(c.step);
    auto result = offer(API_KEY, "KEY=s3cret-value\n");
    EXPECT_EQ(result.exit_code, c.code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
  auto received = fake->received();
  ASSERT_EQ(received.size(), std::size(cases));
  ASSERT_TRUE(received[0].call) << received[0].refusal;
  auto const& call = std::get<proto::Call::OfferItem>(received[0].call->kind);
  EXPECT_EQ(call.title, "Deploy key");
  EXPECT_EQ(call.key, "s3cret-value");
  EXPECT_EQ(call.website, "https://deploy.example");
  EXPECT_FALSE(call.allow_agents);
}

TEST_F(Offer, AnOfferTheDesktopNeverReadIsToldNothingWasDone) {
  // Neither reaches the desktop's record: it never read them.
  pair();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  struct Case { peers::Step step; std::string err; } const cases[] = {
      {peers::kind_step(peers::StepKind::LetGoUnread), WAITING + std::string(win::UNREAD_TEXT) + "\n"},
      {peers::kind_step(peers::StepKind::CloseUnread), WAITING + std::string(hook::EXCHANGE_NOT_TAKEN) + "\n"},
  };
  for (auto const& c : cases) {
    fake->push(c.step);
    auto result = offer(API_KEY, "KEY=s3cret-value\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "not saved: Deploy key\n");
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_TRUE(fake->received().empty());
}

TEST_F(Offer, AFailedCheckNeverConnects) {
  pair();
  auto fake = std::move(*peers::FakeDesktop::start(data));
  auto result = offer(API_KEY, "KEY=two\tparts\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "not saved: Deploy key\n");
  EXPECT_EQ(result.err, "KEY holds a control character; it is not one key.\n");
  EXPECT_EQ(fake->connections(), 0u);
}

TEST_F(Offer, NotPairedOrNotRunning) {
  auto not_paired = offer(API_KEY, "KEY=k\n");
  EXPECT_EQ(not_paired.exit_code, 1);
  EXPECT_EQ(not_paired.err, WAITING + "This client is not paired with Kelvane. Run: kelvane-mcp pair --client "
                                      "claude-code --name \"<name>\"\n");
  pair();
  auto not_running = offer(API_KEY, "KEY=k\n");
  EXPECT_EQ(not_running.exit_code, 1);
  EXPECT_EQ(not_running.out, "not saved: Deploy key\n");
  EXPECT_EQ(not_running.err, WAITING + "Kelvane is not running. Start it (it lives in the notification area).\n");
}

TEST(Program, LinksNoWindowScreenOrHttpsLibrary) {
  peers::ProgramRun run;
  run.program = "/usr/bin/readelf";
  run.arguments = {"--dynamic", KELVANE_HOOK_PROGRAM};
  auto result = peers::run_program(run);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_NE(result.out.find("libsodium"), std::string::npos);
  // Argon2 too: the hook derives no key from a password. OpenSSL and ICU, which the Vetora
  // decision check and the risk rules of direct mode use, are opened only when a run uses them.
  // Nor libm: nothing the hook keeps of the C++ runtime calls it.
  for (auto const* library : {"libcurl", "libX11", "libXtst", "libSDL2", "libtesseract", "liblept", "libpng",
                              "libargon2", "libicu", "libcrypto", "libssl", "libm.so"})
    EXPECT_EQ(result.out.find(library), std::string::npos) << library;
}

// The hook holds the client key, a source key or an offered secret while it runs: the user's
// other programs, the agent's commands among them, cannot read its memory. It waits here for
// the end of its input, as it does while the agent writes the hook's event.
TEST(Program, OtherProgramsOfTheUserCannotReadItsMemory) {
  give_up_tracing_power();
  peers::ConsoleHome home;
  peers::LineProcess hook(KELVANE_HOOK_PROGRAM, {}, peers::test_environment(home.data, home.state));
  ASSERT_TRUE(hook.running());
  EXPECT_EQ(wait_for_closed_memory(hook.pid()), MemoryProbe::Closed);
}

}  // namespace
}  // namespace kelvane::support
