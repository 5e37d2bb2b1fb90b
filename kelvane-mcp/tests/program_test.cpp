// The program links only what a console program needs: never the window, screen, drawing or
// network libraries the desktop program uses, nor the Unicode tables, OpenSSL or Argon2, which
// only the desktop's side of the agent pipe and its vault need (each costs start-up time).
#include <gtest/gtest.h>

#include "kelvane/peers/child_program.hpp"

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
  for (auto const* library : {"libcurl", "libX11", "libXtst", "libSDL2", "libtesseract", "liblept", "libpng", "libicu",
                              "libcrypto", "libargon2"})
    EXPECT_EQ(result.out.find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace kelvane::support
