// The account flows and server settings against the test server, and the whole Ovix sign-in
// through a BROWSER script that follows the redirect with curl.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "kelvane/host/data_folder.hpp"
#include "free_port.hpp"
#include "kelvane/support/random.hpp"
#include "kelvane/sync/ovix.hpp"
#include "kelvane/wire/codec.hpp"
#include "two_devices.hpp"

namespace kelvane::sync::testing {
namespace {

void write_file(std::filesystem::path const& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(ServerSettings, ServerJsonAndItsLabel) {
  support::TempDir dir;
  EXPECT_FALSE(account::load_server_config(dir.path)) << "missing";
  struct Case { std::string_view text; bool ok; char const* why; } const cases[] = {
      {"", false, "empty"},
      {R"({"url":"https://sync.example.org"})", false, "only url"},
      {R"({"url":"https://sync.example.org","pins":["sha256/x"]})", true, "url and pins"},
      {"{\n  \"url\": \"http://127.0.0.1:8080\",\n  \"pins\": [],\n  \"note\": {\"any\": [1]}\n}\n", true,
       "pretty, with another key"},
      {R"({"url":"https://a","pins":"sha256/x"})", false, "pins not a list"},
      {R"({"url":"https://a","pins":[]} x)", false, "trailing bytes"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    write_file(dir / account::SERVER_FILE, c.text);
    EXPECT_EQ(account::load_server_config(dir.path).has_value(), c.ok);
  }
  write_file(dir / account::SERVER_FILE, std::string(70'000, ' ') + R"({"url":"https://a","pins":[]})");
  EXPECT_FALSE(account::load_server_config(dir.path)) << "no settings file is that big";

  struct Label { std::string_view url, label; } const labels[] = {
      {"https://sync.example.org/", "sync.example.org"},
      {"https://https://sync.example.org//", "sync.example.org"},
      {"http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"https://http://x/", "x"},
      {"sync.example.org", "sync.example.org"},
  };
  for (auto const& l : labels) EXPECT_EQ(account::server_label({std::string(l.url), {}}), l.label) << l.url;
}

TEST(ServerSettings, DeviceName) {
  support::TempDir dir;
  auto const file = dir / "hostname";
  write_file(file, "  file-host \n");
  std::string const seventy(70, 'x');
  std::string const accents = std::string(63, 'a') + "\xC3\xA9";  // the 64th byte starts a 2-byte character
  struct Case {
    std::optional<std::string> computer, host;
    bool file_there;
    std::string expected;
    char const* why;
  } const cases[] = {
      {"  Desk One\t", "other", true, "Desk One", "COMPUTERNAME, trimmed"},
      {seventy, std::nullopt, true, std::string(64, 'x'), "cut to 64 bytes"},
      {accents, std::nullopt, true, std::string(63, 'a'), "cut before a character that would pass 64"},
      {"", "other", true, "", "an empty COMPUTERNAME is an empty label"},
      {std::nullopt, "host-two", true, "host-two", "HOSTNAME"},
      {"\xFF\xFE", "host-three", true, "host-three", "COMPUTERNAME that is not UTF-8 counts as unset"},
      {std::nullopt, std::nullopt, true, "file-host", "the host-name file"},
      {std::nullopt, std::nullopt, false, "This device", "nothing at all"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    support::ScopedEnv computer("COMPUTERNAME", c.computer), host("HOSTNAME", c.host);
    auto name = account::device_name_from(c.file_there ? file : dir / "missing");
    EXPECT_EQ(name.as_str(), c.expected);
  }
}

// ---- signing in ---------------------------------------------------------------------------------

std::string account_json(peers::ServerAccount const& a, std::string keyset_blob) {
  return R"({"account_id":")" + a.account_id + R"(","email":")" + a.email + R"(","kdf_salt":")" + a.kdf_salt +
         R"(","kdf_params":{"m_kib":)" + std::to_string(a.m_kib) + R"(,"t":)" + std::to_string(a.t) + R"(,"p":)" +
         std::to_string(a.p) + R"(},"acct_enc_pub":")" + a.acct_enc_pub + R"(","acct_sig_pub":")" + a.acct_sig_pub +
         R"(","account_cert":")" + a.account_cert + R"(","created":)" + std::to_string(a.created) +
         R"(,"cert_seq":1,"keyset_blob":")" + keyset_blob + R"("})";
}

using AccountFlows = TwoDevices;

TEST_F(AccountFlows, SignInRefusals) {
  peers::ServerAccount account;
  server().with_state([&](peers::ServerState& s) { account = s.accounts.begin()->second; });
  std::string vault_id;
  server().with_state([&](peers::ServerState& s) { vault_id = s.vaults.begin()->first; });
  std::string const junk135 = wire::b64url_encode(std::vector<uint8_t>(135, 7));
  std::string const junk104 = wire::b64url_encode(std::vector<uint8_t>(104, 7));

  struct Case {
    char const* why;
    std::string endpoint;
    std::optional<std::string> body;
    int status;
    SyncError error;
  } const cases[] = {
      {"a 15-byte salt", "prelogin",
       R"({"kdf_salt":")" + wire::b64url_encode(std::vector<uint8_t>(15)) +
           R"(","kdf_params":{"m_kib":65536,"t":3,"p":1},"account_id":")" + account.account_id + R"("})",
       200, sync_error(SyncErrorKind::Unreachable)},
      {"an account id in upper case", "prelogin",
       R"({"kdf_salt":")" + account.kdf_salt + R"(","kdf_params":{"m_kib":65536,"t":3,"p":1},"account_id":"0)" +
           std::string(25, 'A') + R"("})",
       200, sync_error(SyncErrorKind::Unreachable)},
      {"a keyset that does not open", "keyset", R"({"account":)" + account_json(account, junk135) + "}", 200,
       sync_error(SyncErrorKind::CredentialsRefused)},
      {"a keyset of 134 bytes", "keyset",
       R"({"account":)" + account_json(account, wire::b64url_encode(std::vector<uint8_t>(134))) + "}", 200,
       sync_error(SyncErrorKind::Unreachable)},
      {"a vault-key box that does not open", "vaults",
       R"({"vaults":[{"vault_id":")" + vault_id + R"(","vk_version":1,"sealed_vk":")" + junk104 +
           R"(","change_seq":0,"head":""}]})",
       200, sync_error(SyncErrorKind::HistoryMismatch)},
      {"an empty vault list", "vaults", R"({"vaults":[]})", 200, sync_error(SyncErrorKind::ServerError, "no_vault")},
      {"a session token of 31 bytes", "login",
       R"({"session_token":")" + wire::b64url_encode(std::vector<uint8_t>(31)) + R"(","account":)" +
           account_json(account, account.keyset_blob) + R"(,"devices":[]})",
       200, sync_error(SyncErrorKind::Unreachable)},
      {"a server error", "keyset", std::nullopt, 500, sync_error(SyncErrorKind::ServerError, "status_500")},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    server().clear_knobs();
    peers::Knob knob;
    knob.status = c.status;
    knob.body = c.body;
    server().set_knob(c.endpoint, knob);
    support::TempDir data;
    auto vault = account::sign_in(data.path, server_config(), EMAIL, PASSWORD, shared->secret_key, std::nullopt, 1,
                                  services());
    ASSERT_FALSE(vault);
    EXPECT_EQ(vault.error(), c.error);
    EXPECT_EQ(host::find_vault_dir(data.path), std::nullopt) << "no account files before every check passed";
  }
  server().clear_knobs();

  support::TempDir data;
  auto wrong_password = account::sign_in(data.path, server_config(), EMAIL, "not the password", shared->secret_key,
                                         std::nullopt, 1, services());
  ASSERT_FALSE(wrong_password);
  EXPECT_EQ(wrong_password.error().kind, SyncErrorKind::CredentialsRefused);

  server().clear_log();
  auto bad_key = account::sign_in(data.path, server_config(), EMAIL, PASSWORD, "C1-NOT-A-KEY", std::nullopt, 1,
                                  services());
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, SyncErrorKind::SecretKeyCheck);
  EXPECT_TRUE(server().log().empty());
}

TEST_F(AccountFlows, KdfParametersOutsideTheLimitsAreRefusedBeforeAnyFurtherRequest) {
  peers::ServerAccount weak;
  server().with_state([&](peers::ServerState& s) { weak = s.accounts.begin()->second; });
  struct Case { uint32_t m, t, p; char const* why; } const cases[] = {
      {65536, 2, 1, "two passes"},
      {65536, 3, 2, "two lanes"},
      {32768, 3, 1, "32 MiB"},
      {8388608, 3, 1, "8 GiB"},
      {65536, 65, 1, "65 passes"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    server().with_state([&](peers::ServerState& s) {
      auto& held = s.accounts.begin()->second;
      held.m_kib = c.m;
      held.t = c.t;
      held.p = c.p;
    });
    server().clear_log();
    support::TempDir data;
    auto vault = account::sign_in(data.path, server_config(), EMAIL, PASSWORD, shared->secret_key, std::nullopt, 1,
                                  services());
    ASSERT_FALSE(vault);
    EXPECT_EQ(vault.error(), (SyncError{SyncErrorKind::Local, {}, 1}));
    EXPECT_EQ(server().log(), std::vector<std::string>{"POST /v1/prelogin"});
  }
}

TEST_F(AccountFlows, TurningSyncOn) {
  // The vault remembers the server it syncs with.
  EXPECT_EQ(a->header().sync_server.as_str(), server_config().url);

  support::TempDir data;
  auto created = host::create_vault(data.path, "second@example.org", PASSWORD, 1'700'000'000);
  ASSERT_TRUE(created);
  auto& vault = *created->vault;
  auto wrong = account::turn_on_sync(vault, server_config(), "wrong", std::nullopt, 1, services());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, SyncErrorKind::CredentialsRefused);
  EXPECT_FALSE(vault.read_sync_state()) << "nothing stored";

  peers::Knob taken;
  taken.status = 409;
  taken.times = 1;
  server().set_knob("login", taken);
  auto conflict = account::turn_on_sync(vault, server_config(), PASSWORD, std::nullopt, 1, services());
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind, SyncErrorKind::Conflict);
  EXPECT_FALSE(vault.read_sync_state());

  // The server does not know the account (401): it is created, and the first sync pushes.
  Id const id = add_item(vault, "kept");
  server().clear_log();
  auto on = account::turn_on_sync(vault, server_config(), PASSWORD, std::nullopt, 1, services());
  ASSERT_TRUE(on) << int(on.error().kind);
  EXPECT_EQ(on->pushed, 1u);
  auto const log = server().log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "POST /v1/sessions");
  EXPECT_EQ(log[1], "POST /v1/accounts");
  EXPECT_TRUE(vault.read_sync_state());
  EXPECT_NE(find(vault, id), nullptr);
  // Once on the server, turning sync on again logs in.
  server().clear_log();
  ASSERT_TRUE(account::turn_on_sync(vault, server_config(), PASSWORD, std::nullopt, 1, services()));
  EXPECT_EQ(server().log()[0], "POST /v1/sessions");
  EXPECT_NE(server().log()[1], "POST /v1/accounts");
}

// ---- the whole Ovix sign-in ------------------------------------------------------------------

struct Browser {
  support::TempDir dir;
  std::unique_ptr<support::ScopedEnv> browser, display, wayland;
  Browser() {
    auto const script = dir / "browser";
    write_file(script, "#!/bin/sh\nexec curl -s -L -o /dev/null --max-time 20 \"$1\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    browser = std::make_unique<support::ScopedEnv>("BROWSER", script.string());
    display = std::make_unique<support::ScopedEnv>("DISPLAY", std::nullopt);
    wayland = std::make_unique<support::ScopedEnv>("WAYLAND_DISPLAY", std::nullopt);
  }
};

// The desktop's steps: configuration, listener, browser, redirect, exchange.
std::expected<wire::ExchangeDone, SyncError> ovix_sign_in(wire::ServerConfig const& server, Services const& services) {
  auto config = account::fetch_config(server, services);
  if (!config) return std::unexpected(config.error());
  auto pending = ovix::start_sign_in(*config, services);
  if (!pending) return std::unexpected(pending.error());
  if (!ovix::open_in_browser(pending->url)) return std::unexpected(sync_error(SyncErrorKind::OvixFailed));
  std::atomic<bool> cancel{false};
  auto body = ovix::await_redirect(std::move(*pending), std::chrono::seconds(30), cancel);
  if (!body) return std::unexpected(body.error());
  return account::exchange_ovix_code(server, *body, services);
}


TEST_F(AccountFlows, TheWholeOvixSignInThroughTheBrowser) {
  Browser browser;
  std::string const redirect = "http://127.0.0.1:" + std::to_string(free_port()) + "/callback";
  server().with_state([&](peers::ServerState& s) {
    s.ovix_redirect_uri = redirect;
    s.ovix_email = "new@ovix.test";
  });

  // An identity linked to no account cannot sign in: kind 4 with the e-mail Ovix reported.
  auto unlinked = ovix_sign_in(server_config(), services());
  ASSERT_TRUE(unlinked) << int(unlinked.error().kind) << " " << unlinked.error().text;
  EXPECT_FALSE(unlinked->account);
  EXPECT_EQ(unlinked->email, "new@ovix.test");
  support::TempDir data;
  auto refused = account::sign_in(data.path, server_config(), "", PASSWORD, shared->secret_key, *unlinked, 1,
                                  services());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sync_error(SyncErrorKind::OvixNotLinked, "new@ovix.test"));

  // Turning sync on with it creates the account with the Ovix e-mail and ticket.
  support::TempDir local;
  auto created = host::create_vault(local.path, "local@example.org", PASSWORD, 1'700'000'000);
  ASSERT_TRUE(created);
  auto turned_on = account::turn_on_sync(*created->vault, server_config(), PASSWORD, *unlinked, 1, services());
  ASSERT_TRUE(turned_on) << int(turned_on.error().kind) << " " << turned_on.error().text;
  std::string linked_to;
  server().with_state([&](peers::ServerState& s) { linked_to = s.ovix_links.at("new@ovix.test"); });
  EXPECT_EQ(linked_to, wire::encode_id(created->vault->account_id()));

  // Now the identity names that account: a new device signs in with it.
  auto linked = ovix_sign_in(server_config(), services());
  ASSERT_TRUE(linked);
  ASSERT_TRUE(linked->account);
  auto secret = created->secret_key_text;
  auto second = account::sign_in(data.path, server_config(), "", PASSWORD, secret.as_str(), *linked, 1, services());
  ASSERT_TRUE(second) << int(second.error().kind);
  EXPECT_EQ((*second)->account_id(), created->vault->account_id());

  // The same identity offered to turn on the other account: kind 5.
  auto again = ovix_sign_in(server_config(), services());
  ASSERT_TRUE(again);
  auto other = account::turn_on_sync(*a, server_config(), PASSWORD, *again, 1, services());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, SyncErrorKind::OvixOtherAccount);

  // The Ovix page answering with an error ends the sign-in with kind 10.
  server().with_state([](peers::ServerState& s) { s.ovix_error = "access_denied"; });
  auto denied = ovix_sign_in(server_config(), services());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, SyncErrorKind::OvixFailed);

  // A server without Ovix: kind 11.
  server().with_state([](peers::ServerState& s) { s.ovix_offered = false; });
  auto none = account::fetch_config(server_config(), services());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, SyncErrorKind::NoOvix);
}

}  // namespace
}  // namespace kelvane::sync::testing
