// The program as built and run: it links only what a console program needs (never the window,
// screen, drawing or network libraries the desktop program uses, nor the Unicode tables, OpenSSL
// or Argon2, which only the desktop's side of the agent pipe and its vault need; each costs
// start-up time), and keeps its memory from the user's other programs.
#include <gtest/gtest.h>

#include "kelvane/peers/child_program.hpp"
#include "kelvane/peers/console_home.hpp"
#include "kelvane/peers/line_process.hpp"
#include "kelvane/support/memory_probe.hpp"

namespace kelvane::support {
namespace {

TEST(Program, LinksNoWindowScreenOrHttpsLibrary) {
  peers::ProgramRun run;
  run.program = "/usr/bin/readelf";
  run.arguments = {"--dynamic", KELVANE_MCP_PROGRAM};
  auto result = peers::run_program(run);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_NE(result.out.find("(NEEDED)"), std::string::npos);
  ASSERT_NE(result.out.find("libsodium"), std::string::npos);  // the listing is the one we mean
  // Nor the shared C++ runtime and libm: the runtime is linked in, and what it keeps calls no libm.
  for (auto const* library : {"libcurl", "libX11", "libXtst", "libSDL2", "libtesseract", "liblept", "libpng", "libicu",
                              "libcrypto", "libargon2", "libstdc++", "libgcc_s", "libm.so"})
    EXPECT_EQ(result.out.find(library), std::string::npos) << library;
}

// The client key and every call's answer pass through the server, which runs for as long as its
// AI client: the user's other programs, the agent's commands among them, cannot read its memory.
TEST(Program, OtherProgramsOfTheUserCannotReadItsMemory) {
  give_up_tracing_power();
  peers::ConsoleHome home;
  peers::LineProcess server(KELVANE_MCP_PROGRAM, {}, peers::test_environment(home.data, home.state));
  ASSERT_TRUE(server.running());
  // An answer shows the server is past its start.
  ASSERT_TRUE(server.ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").has_value());
  EXPECT_EQ(probe_memory(server.pid()), MemoryProbe::Closed);
}

}  // namespace
}  // namespace kelvane::support
