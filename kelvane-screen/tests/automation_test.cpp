#include "kelvane/screen/automation.hpp"

#include <gtest/gtest.h>

#include "scripted_automation.hpp"

namespace kelvane::support {
namespace {

using Edits = std::vector<ScriptedEdit>;
constexpr screen::WindowHandle WINDOW{42};

std::optional<int> index(std::optional<screen::Element> const& e) {
  if (!e) return std::nullopt;
  return ScriptedAutomation::index_of(*e);
}

TEST(SigninFields, ChoosesTheFields) {
  struct Case {
    char const* why;
    Edits edits;
    std::optional<int> user, password;
  } const cases[] = {
      {"user then password", {plain("Email"), secret("Password")}, 0, 1},
      {"search box skipped before the password", {plain("Search"), secret("Password")}, std::nullopt, 1},
      {"the edit right before the password, whatever its name",
       {plain("Username"), plain(""), secret("Password")}, 1, 2},
      {"no password: the first user-named edit", {plain("Comment"), plain("Email"), plain("User name")}, 1, std::nullopt},
      {"address bar skipped", {plain("Address and search bar"), secret("Password")}, std::nullopt, 1},
      {"password first", {secret("Password"), plain("Email")}, std::nullopt, 0},
      {"the first password ends the walk", {plain("Email"), secret("Password"), secret("Confirm")}, 0, 1},
      {"unreadable name counts as empty", {plain(std::nullopt), secret("Password")}, 0, 1},
      {"nothing of either kind", {plain("Address bar"), plain("Comment")}, std::nullopt, std::nullopt},
      {"no edits", {}, std::nullopt, std::nullopt},
      {"a name is lower-cased before the search test", {plain("SEARCH accounts"), plain("Login")}, 1, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedAutomation scripted(c.edits);
    auto const fields = screen::find_signin_fields(scripted.automation(), WINDOW);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(index(fields->user), c.user);
    EXPECT_EQ(index(fields->password), c.password);
  }
}

TEST(SigninFields, FailuresEndTheWalk) {
  ScriptedAutomation walk({}, "the window has no accessible tree.");
  EXPECT_EQ(screen::find_signin_fields(walk.automation(), WINDOW).error(), "the window has no accessible tree.");
  ScriptedEdit gone = secret("Password");
  gone.password_unreadable = true;
  ScriptedAutomation unreadable({plain("Email"), gone});
  EXPECT_EQ(screen::find_signin_fields(unreadable.automation(), WINDOW).error(), "the control is gone.");
}

TEST(BrowserWindow, Table) {
  struct Case {
    char const* why;
    Edits edits;
    bool later_walks_fail;
    std::optional<screen::BrowserFields> expected;
  } const cases[] = {
      {"form with an address bar",
       {with_value("Address and search bar", "https://example.com/login"), plain("Email"), secret("Password")},
       false, screen::BrowserFields{"https://example.com/login", true, true}},
      {"no password field", {with_value("Address bar", "example.com"), plain("Email")}, false,
       screen::BrowserFields{"example.com", false, true}},
      {"an address bar alone is no form", {with_value("Address and search bar", "example.com")}, false, std::nullopt},
      {"no edits of either kind", {plain("Comment")}, false, std::nullopt},
      {"an unreadable address keeps the form", {plain("Address"), secret("Password")}, false,
       screen::BrowserFields{std::nullopt, true, false}},
      {"the second walk failing keeps the form", {with_value("Address", "example.com"), secret("Password")}, true,
       screen::BrowserFields{std::nullopt, true, false}},
      {"the first address bar counts", {with_value("Address", "one.example"), with_value("Address bar", "two.example"), plain("Login")},
       false, screen::BrowserFields{"one.example", false, true}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedAutomation scripted(c.edits);
    scripted.later_walks_fail = c.later_walks_fail;
    auto const result = screen::read_browser_window(scripted.automation(), WINDOW);
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (!result) continue;
    EXPECT_EQ(result->address, c.expected->address);
    EXPECT_EQ(result->has_password_field, c.expected->has_password_field);
    EXPECT_EQ(result->has_user_field, c.expected->has_user_field);
  }
}

// No accessibility back-end exists here: the routines say so and never pretend.
TEST(Automation, NotAvailableOnThisSystem) {
  auto const automation = screen::make_automation();
  ASSERT_FALSE(automation.has_value());
  EXPECT_EQ(automation.error(), screen::AUTOMATION_NOT_AVAILABLE);
  EXPECT_EQ(screen::read_browser_window(WINDOW), std::nullopt);
  auto const filled = screen::fill_signin(WINDOW, "alice", "secret");
  ASSERT_FALSE(filled.has_value());
  EXPECT_EQ(filled.error(), screen::AUTOMATION_NOT_AVAILABLE);
}

TEST(Automation, FillWithoutFieldsTypesNothing) {
  struct Case {
    char const* why;
    Edits edits;
    char const* user;
  } const cases[] = {
      {"no fields at all", {plain("Comment")}, "alice"},
      {"a user field but no user name and no password field", {plain("Email")}, ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedAutomation scripted(c.edits);
    auto const filled = screen::fill_signin(scripted.automation(), WINDOW, c.user, "secret");
    ASSERT_FALSE(filled.has_value());
    EXPECT_EQ(filled.error(), screen::FIELD_GONE);
    EXPECT_TRUE(scripted.focused.empty());
  }
  ScriptedAutomation failing({}, "no tree.");
  EXPECT_EQ(screen::fill_signin(failing.automation(), WINDOW, "alice", "secret").error(), "no tree.");
}

}  // namespace
}  // namespace kelvane::support
