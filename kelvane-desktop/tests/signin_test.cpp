#include "kelvane/desktop/signin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::main {
namespace {

item::Item sign_in(std::string_view title, std::string_view user, std::string_view website,
                   std::string_view hosts = "", uint8_t id = 1) {
  item::Item item;
  item.item_id[0] = id;
  item.kind = item::ItemKind::SignIn;
  item.title.set(title);
  item.username.set(user);
  item.password.set("pw");
  item.website.set(website);
  item.agent_policy.hosts.set(hosts);
  return item;
}

void give_code(item::Item& item, std::string_view issuer = "") {
  item.otp.emplace();
  item.otp->secret_length = 10;
  item.otp->issuer.set(issuer);
}

ScreenInfo browser(std::string_view host, std::string_view title = "Sign in") {
  ScreenInfo s;
  s.title = title;
  s.host = std::string(host);
  s.has_password = s.has_user = true;
  return s;
}

ScreenInfo pixels(std::optional<std::string> host, std::string_view title, std::vector<std::string> words = {}) {
  ScreenInfo s;
  s.title = title;
  s.host = std::move(host);
  s.words = std::move(words);
  s.from_pixels = true;
  s.has_password = s.has_user = true;
  return s;
}

TEST(SigninMatching, Scores) {
  struct Case {
    char const* why;
    ScreenInfo screen;
    item::Item item;
    uint8_t score;
  } const cases[] = {
      {"the same host", browser("example.com"), sign_in("Ex", "ann", "https://example.com/login"), 3},
      {"labels in front of the item's host", browser("a.login.example.com"), sign_in("Ex", "ann", "example.com"), 3},
      {"a host that only ends with the letters", browser("evilexample.com"), sign_in("Ex", "ann", "example.com"), 0},
      {"the item's host longer than the screen's", browser("example.com"), sign_in("Ex", "ann", "login.example.com"), 0},
      {"agent hosts with *.", browser("api.example.com"), sign_in("Ex", "ann", "", " *.example.com , other.org"), 3},
      {"agent host without *.", browser("api.example.com"), sign_in("Ex", "ann", "", "example.com"), 3},
      {"case and trailing dots", browser("Login.Example.COM."), sign_in("Ex", "ann", "https://EXAMPLE.com"), 3},
      {"a title in the window title counts only without a host",
       browser("other.com", "Example Bank - Sign in"), sign_in("Example Bank", "ann", "bank.com"), 0},
      {"no host: the title", pixels(std::nullopt, "Example Bank - Sign in"), sign_in("Example Bank", "ann", ""), 1},
      {"three bytes of title never match", pixels(std::nullopt, "Abc sign in"), sign_in("Abc", "ann", ""), 0},
      {"four bytes do", pixels(std::nullopt, "Abcd sign in"), sign_in("Abcd", "ann", ""), 1},
      {"pixels: site keys alike", pixels("mail.example.co.uk", "Remote"), sign_in("X", "ann", "login.co.uk"), 3},
      {"pixels: the user name seen", pixels(std::nullopt, "Remote", {"ann@example.com"}),
       sign_in("X", "Ann@Example.com", ""), 2},
      {"pixels: an item host's key in the title", pixels(std::nullopt, "Example.com sign-in"),
       sign_in("X", "ann", "https://www.example.com"), 1},
      {"a host of dots has no key to find", pixels(std::nullopt, "Remote"), sign_in("X", "ann", "", "..."), 0},
      {"an item with neither user nor password", browser("example.com"),
       [] {
         item::Item i = sign_in("Ex", "", "example.com");
         i.password.clear();
         return i;
       }(),
       0},
      {"an API key is no sign-in", browser("example.com"),
       [] {
         item::Item i = sign_in("Ex", "ann", "example.com");
         i.kind = item::ItemKind::ApiKey;
         return i;
       }(),
       0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(match_score(c.screen, c.item), c.score);
  }
}

TEST(SigninMatching, CodeScreensTakeOnlyItemsWithACode) {
  ScreenInfo code = pixels(std::nullopt, "Acme verification");
  code.wants_code = true;
  item::Item without = sign_in("Acme", "ann", "acme.com");
  item::Item with = without;
  give_code(with);
  item::Item code_item = sign_in("Other", "", "");
  code_item.kind = item::ItemKind::TwoStepCode;
  code_item.password.clear();
  give_code(code_item, "Acme Corp.");
  EXPECT_EQ(match_score(code, without), 0);
  EXPECT_EQ(match_score(code, with), 1);
  // The issuer is an item host, made into match text: "acmecorp." has the key "acmecorp."
  // only when the title holds it; this title holds "acme" alone.
  EXPECT_EQ(match_score(code, code_item), 0);
  code.title = "AcmeCorp. verification";
  EXPECT_EQ(match_score(code, code_item), 1);
}

TEST(SigninMatching, BestFourInOrder) {
  std::vector<item::Item> items = {
      sign_in("alpha", "a", "example.com", "", 1), sign_in("Beta", "b", "example.com", "", 2),
      sign_in("Alpha", "c", "example.com", "", 3), sign_in("Zed", "z", "other.com", "", 4),
      sign_in("\u00C9cole", "e", "example.com", "", 5), sign_in("Delta", "d", "example.com", "", 6),
  };
  SigninMatches const m = match_signin_items(browser("example.com"), std::span<item::Item const>(items));
  EXPECT_FALSE(m.locked);
  EXPECT_EQ(m.screen_text.as_str(), "example.com");
  ASSERT_EQ(m.count, 4u);
  // Byte order: capitals first, "É" (0xC3 0x89) after every ASCII letter.
  std::vector<std::string_view> titles;
  for (std::size_t i = 0; i < m.count; ++i) titles.push_back(m.slots[i].title.as_str());
  EXPECT_EQ(titles, (std::vector<std::string_view>{"Alpha", "Beta", "Delta", "alpha"}));
  EXPECT_EQ(m.slots[0].item_id[0], 3);
  EXPECT_EQ(m.slots[0].username.as_str(), "c");

  // Locked: the screen's text and nothing else; the title when there is no host.
  SigninMatches const locked = match_signin_items(pixels(std::nullopt, "Remote desktop"), std::nullopt);
  EXPECT_TRUE(locked.locked);
  EXPECT_EQ(locked.count, 0u);
  EXPECT_EQ(locked.screen_text.as_str(), "Remote desktop");
}

TEST(SigninMatching, TextRules) {
  EXPECT_EQ(site_key(" Login.Example.COM.. "), "example.com");
  EXPECT_EQ(site_key("example.com"), "example.com");
  EXPECT_EQ(site_key("localhost"), "localhost");
  EXPECT_EQ(site_key("a.b.c.d"), "c.d");
  EXPECT_EQ(match_text("Ünïcode BANK, 2 Fa!"), "ünïcodebank2fa");
  // Full mapping: İ becomes i and a combining dot, which is neither letter nor number.
  EXPECT_EQ(match_text("\u0130stanbul"), "istanbul");
  // The whole text at once: a capital sigma that ends a word becomes the final sigma.
  EXPECT_EQ(match_text("\u03A3\u0391\u03A3 \u2167 x.y"), "\u03C3\u03B1\u03C2\u2177x.y");
  EXPECT_EQ(match_text(std::string(5000, 'A')), std::string(5000, 'a'));  // longer than the whole-text limit
  item::Item item = sign_in("t", "u", "", " *.*.a.com,, B.org ,*.");
  std::vector<std::string> tokens;
  policy_host_tokens(item, tokens);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a.com", "B.org"}));
}

TEST(SigninMatching, NewSignInFromScreen) {
  auto [website, user] = new_sign_in_from_screen(pixels("example.com", "t", {"ann@example.com", "bob@example.com"}));
  EXPECT_EQ(website, "https://example.com");
  EXPECT_EQ(user, "ann@example.com");
  auto [none_site, none_user] = new_sign_in_from_screen(pixels(std::nullopt, "t"));
  EXPECT_EQ(none_site, "");
  EXPECT_EQ(none_user, "");
}

// A typist that records what each step would send, and can refuse a step.
struct RecordingTypist {
  std::vector<std::string> steps;
  std::string refuse;  // the step name that fails
  std::string refusal = "the sign-in window is no longer in front. Nothing was typed.";

  Typist typist() {
    return Typist{
        [](void* c, screen::WindowHandle) { return self(c).step("front"); },
        [](void* c, screen::WindowHandle, std::string_view t) { return self(c).step("type " + std::string(t)); },
        [](void* c, screen::WindowHandle, std::string_view t) { return self(c).step("select+type " + std::string(t)); },
        [](void* c, screen::WindowHandle) { return self(c).step("tab"); },
        [](void* c, screen::WindowHandle, std::string_view u, std::string_view p) {
          return self(c).step("form " + std::string(u) + "/" + std::string(p));
        },
        this};
  }

 private:
  static RecordingTypist& self(void* c) { return *static_cast<RecordingTypist*>(c); }
  std::expected<void, std::string> step(std::string name) {
    bool const fails = !refuse.empty() && name.starts_with(refuse);
    steps.push_back(std::move(name));
    if (fails) return std::unexpected(refusal);
    return {};
  }
};

TEST(SigninFill, StepsAndSentences) {
  ScreenInfo code = pixels(std::nullopt, "t");
  code.wants_code = true;
  ScreenInfo both = pixels(std::nullopt, "t");
  ScreenInfo shown = pixels(std::nullopt, "t", {"ANN"});
  ScreenInfo user_only = pixels(std::nullopt, "t");
  user_only.has_password = false;
  ScreenInfo nothing = user_only;
  nothing.has_user = false;
  ScreenInfo user_shown = user_only;
  user_shown.words = {"ann"};
  ScreenInfo form = browser("example.com");
  ScreenInfo form_user = form;
  form_user.has_password = false;
  ScreenInfo form_password = form;
  form_password.has_user = false;

  struct Case {
    char const* why;
    ScreenInfo const& screen;
    std::optional<std::string_view> code;
    std::string refuse;
    std::string_view result;
    std::vector<std::string> steps;
  } const cases[] = {
      {"a code screen gets only the code", code, "123456", "", CODE_FILLED_TEXT, {"front", "select+type 123456"}},
      {"a code screen without a code", code, std::nullopt, "", NO_CODE_TEXT, {}},
      {"user name, Tab, password", both, std::nullopt, "", FILLED_TEXT,
       {"front", "select+type ann", "tab", "type s3cret"}},
      {"the user name already on the screen", shown, std::nullopt, "", FILLED_TEXT, {"front", "type s3cret"}},
      {"only the user name asked", user_only, std::nullopt, "", ACCOUNT_FILLED_TEXT, {"front", "select+type ann"}},
      {"only the user name, already there", user_shown, std::nullopt, "", ACCOUNT_THERE_TEXT, {"front"}},
      {"nothing to fill", nothing, std::nullopt, "", NOTHING_TO_FILL_TEXT, {"front"}},
      {"the window left the front before the password", both, std::nullopt, "type",
       "the sign-in window is no longer in front. Nothing was typed.",
       {"front", "select+type ann", "tab", "type s3cret"}},
      {"the front failed: nothing typed", both, std::nullopt, "front",
       "the sign-in window is no longer in front. Nothing was typed.", {"front"}},
      {"Tab refused: no password", both, std::nullopt, "tab",
       "the sign-in window is no longer in front. Nothing was typed.", {"front", "select+type ann", "tab"}},
      {"a form with both fields", form, std::nullopt, "", FILLED_TEXT, {"form ann/s3cret"}},
      {"a form with a user field only", form_user, std::nullopt, "", ACCOUNT_FILLED_TEXT, {"form ann/s3cret"}},
      {"a form with a password field only", form_password, std::nullopt, "", FILLED_TEXT, {"form /s3cret"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    RecordingTypist recorder;
    recorder.refuse = c.refuse;
    EXPECT_EQ(fill(c.screen, "ann", "s3cret", c.code, recorder.typist()), c.result);
    EXPECT_EQ(recorder.steps, c.steps);
  }
}

TEST(SigninFill, ItemLookupAndCode) {
  std::vector<item::Item> items = {sign_in("a", "u", "", "", 1), sign_in("b", "u", "", "", 2),
                                   sign_in("c", "u", "", "", 2)};
  std::size_t position = 0;
  Id wanted{};
  wanted[0] = 2;
  item::Item const* found = find_item_by_id(position, items, wanted);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->title.as_str(), "b");
  EXPECT_EQ(position, 2u);
  found = find_item_by_id(position, items, wanted);  // the search goes on from there
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->title.as_str(), "c");
  EXPECT_EQ(find_item_by_id(position, items, wanted), nullptr);

  // RFC 6238's SHA-1 secret at 59 s gives 94287082; six digits show the last six.
  item::Item with_code = sign_in("t", "u", "");
  give_code(with_code);
  std::string_view const secret = "12345678901234567890";
  std::copy(secret.begin(), secret.end(), with_code.otp->secret.data());
  with_code.otp->secret_length = 20;
  with_code.otp->digits = 8;
  EXPECT_EQ(current_code_text(*with_code.otp, 59'000).as_str(), "94287082");
  with_code.otp->digits = 6;
  EXPECT_EQ(current_code_text(*with_code.otp, 59'000).as_str(), "287082");
}

}  // namespace
}  // namespace kelvane::main
