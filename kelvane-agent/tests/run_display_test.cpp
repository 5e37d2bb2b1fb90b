#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvane/agent/run.hpp"

namespace kelvane::support {
namespace {

TEST(RunDisplay, ClampMaxMinutes) {
  struct Case {
    std::optional<uint32_t> requested;
    uint32_t minutes;
  } const cases[] = {
      {std::nullopt, 5}, {0, 1}, {1, 1}, {479, 479}, {480, 480}, {481, 480}, {1000, 480}, {UINT32_MAX, 480},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.requested.value_or(12345));
    EXPECT_EQ(run::clamp_max_minutes(c.requested), c.minutes);
  }
}

TEST(RunDisplay, EnvNameForLabel) {
  struct Case {
    std::string_view label;
    std::optional<std::string> name;
  } const cases[] = {
      {"api key", "KVN_API_KEY"},
      {"--x--", "KVN_X"},
      {"  Token 2  ", "KVN_TOKEN_2"},
      {"a..b", "KVN_A__B"},             // runs inside stay
      {"clé", "KVN_CL"},                // one "_" per character, not per byte, then trimmed
      {"Zoë x", "KVN_ZO__X"},
      {"Straße", "KVN_STRA_E"},
      {"A_B", "KVN_A_B"},
      {"!@#$%", std::nullopt},          // punctuation only
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"___", std::nullopt},
      {"\xFF" "a", "KVN_A"},            // a byte that is not UTF-8 is one other character
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(run::env_name_for_label(c.label), c.name);
  }
}

TEST(RunDisplay, AllowedEnvVar) {
  struct Case {
    std::string_view name;
    bool allowed;
  } const cases[] = {
      {"PATH", true},
      {"Path", true},
      {"pAtH", true},
      {"HOME", true},
      {"LANG", true},
      {"ProgramFiles(x86)", true},
      {"number_of_processors", true},
      {"PATHX", false},
      {"PATH ", false},
      {"", false},
      {"LD_PRELOAD", false},
      {"LANGUAGE", false},
      {"LC_ALL", false},
      {"SSH_AUTH_SOCK", false},
      {"KELVANE_HOME", false},
      {"P\xC3\x81TH", false},  // only ASCII letters fold
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run::allowed_env_var(c.name), c.allowed);
  }
}

TEST(RunDisplay, QuoteArg) {
  struct Case {
    std::string_view argument;
    std::string_view shown;
  } const cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\u00A0b", "\"a\u00A0b\""},       // Unicode white space counts
      {"a\u3000b", "\"a\u3000b\""},
      {"say\"hi", "\"say\\\"hi\""},
      {"C:\\dir\\", "C:\\dir\\"},         // backslashes alone change nothing
      {"a\\\" b", "\"a\\\\\" b\""},       // and are not doubled before a quote
      {"--flag=v", "--flag=v"},
      {"é", "é"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(run::quote_arg(c.argument), c.shown);
  }
}

TEST(RunDisplay, DisplayCommand) {
  std::vector<std::string> const short_command = {"git", "commit", "-m", "a message"};
  EXPECT_EQ(run::display_command(short_command, 100), (run::DisplayLine{"git commit -m \"a message\"", false}));
  EXPECT_EQ(run::display_command(short_command, 25), (run::DisplayLine{"git commit -m \"a message\"", false}));

  std::vector<std::string> const empty;
  EXPECT_EQ(run::display_command(empty, 0), (run::DisplayLine{"", false}));

  std::vector<std::string> const long_command = {"echo", std::string(300, 'x')};  // 305 characters
  struct Case {
    std::size_t limit;
    std::size_t kept;
  } const cases[] = {
      {305, 305},  // exactly at the limit: whole
      {304, 204},
      {150, 50},
      {100, 0},
      {99, 0},     // below 100: nothing of the line is kept
      {0, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.limit);
    auto line = run::display_command(long_command, c.limit);
    if (c.kept == 305) {
      EXPECT_FALSE(line.shortened);
      continue;
    }
    std::string full = "echo " + std::string(300, 'x');
    EXPECT_TRUE(line.shortened);
    EXPECT_EQ(line.text, full.substr(0, c.kept) + "\u2026 [shortened for display: " + std::to_string(c.kept) +
                             " of 305 characters shown; the whole command runs]");
  }
}

TEST(RunDisplay, DisplayCommandCutsAtCharacterBoundariesAndCountsCharacters) {
  // "echo " and 100 two-byte characters: 205 bytes, 105 characters.
  std::string word;
  for (int i = 0; i < 100; ++i) word += "é";
  std::vector<std::string> const command = {"echo", word};
  auto line = run::display_command(command, 110);  // room for 10 bytes: "echo " and 2 whole characters
  EXPECT_TRUE(line.shortened);
  EXPECT_EQ(line.text, "echo éé\u2026 [shortened for display: 7 of 105 characters shown; the whole command runs]");
}

}  // namespace
}  // namespace kelvane::support
