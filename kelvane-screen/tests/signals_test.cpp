#include "kelvane/screen/signals.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvane::support {
namespace {

using screen::SigninSignals;

TEST(SigninSignals, SigninRule) {
  struct Case {
    std::vector<std::string> lines;
    bool signin, password, user, code;
  } const cases[] = {
      {{"Sign in", "Password"}, true, true, false, false},
      {{"Password"}, false, true, false, false},               // no sign-in word, no user word
      {{"Email", "Enter the code"}, true, false, true, true},  // user word with a code word
      {{"Email"}, false, false, true, false},                 // a user word alone
      {{"Anmelden", "Benutzername"}, true, false, true, false},
      {{"Username", "Passwort"}, true, true, true, false},
      {{"Log in"}, false, false, false, false},                // a sign-in word alone
      {{"LOGIN", "6-digit"}, true, false, false, true},
      {{"Inloggen", "Wachtwoord"}, true, true, false, false},
      {{"Aanmelden bij", "Gebruikersnaam"}, true, false, true, false},  // "aanmelden" holds "anmelden" too
      {{"sign", "in"}, false, false, false, false},            // lines are joined with a line feed, not a space
      {{"Phone, email, or Skype"}, false, false, true, false},
      {{"Account name", "Authenticator app"}, true, false, true, true},
      {{"SIGN-IN", "Security Code"}, true, false, false, true},
      {{"Ｐassword"}, false, false, false, false},             // a full-width letter is no ASCII P
      {{"PASSWORD İ"}, false, true, false, false},            // full lower-casing of U+0130 on the way
      {{}, false, false, false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.lines));
    SigninSignals const s = screen::signin_signals(c.lines);
    EXPECT_EQ(s.is_signin, c.signin);
    EXPECT_EQ(s.has_password_word, c.password);
    EXPECT_EQ(s.has_user_word, c.user);
    EXPECT_EQ(s.has_code_word, c.code);
  }
}

TEST(SigninSignals, HostAndEmailsInReadingOrder) {
  std::vector<std::string> const lines = {
      "Sign in to Example",
      "Visit\u00A0Docs.example.com or accounts.example.com now",  // no-break space separates words
      "(Alice@Example.org), bob@example.net, alice@example.org",
      "mail.example.io"};
  SigninSignals const s = screen::signin_signals(lines);
  EXPECT_EQ(s.host, "accounts.example.com");  // "Docs.example.com" has a capital without a scheme
  // The first address's domain is in upper case, so it is refused; duplicates are kept.
  EXPECT_EQ(s.emails, (std::vector<std::string>{"bob@example.net", "alice@example.org"}));
  EXPECT_FALSE(s.is_signin);  // a sign-in word, but no user, password or code word
}

TEST(SigninSignals, NoHostNoEmails) {
  SigninSignals const s = screen::signin_signals(std::vector<std::string>{"Welcome back", "notes.txt 10.0.0.1"});
  EXPECT_EQ(s.host, std::nullopt);
  EXPECT_TRUE(s.emails.empty());
}

TEST(HostFromText, Table) {
  struct Case {
    std::string_view text;
    std::optional<std::string> host;
  } const cases[] = {
      {"https://Accounts.Example.COM:8443/login?next=/#top", "accounts.example.com"},
      {"http://Example.com", "example.com"},
      {"Accounts.Example.com", std::nullopt},             // mixed case without a scheme
      {"HTTPS://example.com", std::nullopt},              // the scheme must be lower case to excuse capitals
      {"example.com", "example.com"},
      {"example.com:443", "example.com"},
      {"example.com/path/x.html", "example.com"},
      {"example.com?q=1", "example.com"},
      {"example.com#frag", "example.com"},
      {"(example.com),", "example.com"},                  // punctuation trimmed from both ends
      {"«example.com»", "example.com"},                   // non-ASCII trimmed whole
      {"setup.exe", std::nullopt},
      {"README.md", std::nullopt},                        // capital letters, and a listed ending
      {"readme.md", std::nullopt},
      {"data.json", std::nullopt},
      {"report.pdf", "report.pdf"},                       // an unlisted ending of two letters is a host
      {"main.c", std::nullopt},                           // last label of one letter
      {"192.168.1.10", std::nullopt},
      {"localhost", std::nullopt},
      {"my_host.example.com", std::nullopt},
      {"example.com.", std::nullopt},                     // trailing dot: an empty last label
      {".example.com", std::nullopt},
      {"a..example.com", std::nullopt},
      {"example.c0m", std::nullopt},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"bücher.de", std::nullopt},                        // not ASCII inside
      {"https://", std::nullopt},
      {"", std::nullopt},
      {"sign in to example.com", std::nullopt},           // a whole sentence is no host
      {"user@example.com", std::nullopt},
      {"https://user@example.com/", std::nullopt},
      {"https://example.com:", "example.com"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(screen::host_from_text(c.text), c.host);
  }
}

TEST(EmailFromWord, Table) {
  struct Case {
    std::string_view word;
    std::optional<std::string> email;
  } const cases[] = {
      {"(Alice.Smith+tag@example.com),", "alice.smith+tag@example.com"},
      {"bob_1@mail.example.org,", "bob_1@mail.example.org"},
      {"carol@example.com.", std::nullopt},     // the trailing dot stays and leaves an empty label
      {"@example.com", std::nullopt},           // starts with '@'
      {"dave@Example.com", std::nullopt},       // domain with a capital
      {"dave@example", std::nullopt},
      {"dave@example.txt", std::nullopt},
      {"example.com", std::nullopt},            // no '@'
      {"a@b@example.com", std::nullopt},        // the domain after the first '@' holds another '@'
      {"<erin@example.com>", "erin@example.com"},
      {"frank@example.com/inbox", std::nullopt},  // a path after the domain is no address
      {"frank@example.com:25", std::nullopt},
      {"frank@https://example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(screen::email_from_word(c.word), c.email);
  }
}

TEST(FieldNames, AddressBarAndUserField) {
  struct Case {
    std::string_view name;
    bool address_bar, user_field;
  } const cases[] = {
      {"Address and search bar", true, false},
      {"Search or enter address", true, false},    // both a search word and an address-bar word
      {"Address", true, false},                    // equals "address"
      {"Email address", false, true},              // only contains "address"
      {"Search accounts", false, false},           // "account" is there, but so is "search"
      {"Email or phone", false, true},
      {"User ID", false, true},
      {"Login", false, true},
      {"Password", false, false},
      {"", false, false},
      {"ACCOUNT", false, true},
      {"address bar", true, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen::is_address_bar_name(c.name), c.address_bar);
    EXPECT_EQ(screen::is_user_field_name(c.name), c.user_field);
  }
}

TEST(RemoteControlClient, Table) {
  struct Case {
    std::string_view path;
    bool remote;
  } const cases[] = {
      {"C:\\Windows\\System32\\mstsc.exe", true},
      {"C:\\Windows\\System32\\MSTSC.EXE", true},
      {"/usr/bin/vncviewer", true},
      {"AnyDesk", true},
      {"/opt/teamviewer/tv_bin/TeamViewer", true},
      {"mstsc.exe.bak", false},                    // a further ending after ".exe"
      {"mstsc.com", false},
      {"C:\\Tools/rustdesk.exe", true},            // either slash ends the folder part
      {"mstsc/", false},                           // nothing after the last slash
      {".exe", false},                             // four bytes, but nothing left once the ending goes
      {"exe", false},
      {"", false},
      {"notmstsc.exe", false},
      {"RemoteDesktopManager.exe", true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(screen::is_remote_control_client(c.path), c.remote);
  }
}

TEST(Words, SplitAtUnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> words;
  } const cases[] = {
      {"  a  b\tc\n", {"a", "b", "c"}},
      {"a\u2003b\u3000c", {"a", "b", "c"}},  // em space, ideographic space
      {"a\u200Bb", {"a\u200Bb"}},            // a zero-width space is not White_Space
      {"", {}},
      {" \u0085 ", {}},
      {"x\xFFy z", {"x\xFFy", "z"}},          // a stray byte stays inside its word
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(screen::split_words(c.text), c.words);
  }
}

TEST(Words, LowerCaseIsFull) {
  EXPECT_EQ(screen::lower_case("İSTANBUL Ünïcode"), "i\u0307stanbul ünïcode");
  EXPECT_EQ(screen::lower_case("A\xFF" "B"), "a\xFF" "b");
}

}  // namespace
}  // namespace kelvane::support
