// The client against the loopback test server: the pinned TLS 1.3 transport, the error kinds
// every kind of answer gives, and the server's own checks driven through the client (accounts,
// sessions, devices, vaults, record uploads with their optimistic checks, change pages,
// revisions, signatures that may not repeat).
#include <gtest/gtest.h>

#include <httplib.h>

#include "kelvane/peers/sync_server.hpp"
#include "kelvane/support/clock.hpp"
#include "kelvane/support/tls_peer.hpp"
#include "server_account.hpp"

namespace kelvane::sync {
namespace {

using peers::Knob;
using peers::SyncServer;
using peers::Transport;
using testing::make_account;
using testing::make_device;

Knob answer(int status, std::optional<std::string> body = std::nullopt, int times = -1) {
  Knob knob;
  knob.status = status;
  knob.body = std::move(body);
  knob.times = times;
  return knob;
}

SyncClient client_for(SyncServer const& server, std::vector<std::string> pins = {}) {
  auto client = SyncClient::create({server.url(), std::move(pins)});
  EXPECT_TRUE(client) << server.url();
  return std::move(*client);
}

peers::ServerOptions tls_options(Transport transport, bool other_key = false) {
  auto const& pki = support::test_pki();
  EXPECT_EQ(pki.error, "");
  return peers::ServerOptions{transport, other_key ? pki.wrong_name_cert : pki.server_cert,
                              other_key ? pki.wrong_name_key : pki.server_key, {}, 300};
}

std::string server_pin() { return peers::pin_of_certificate(support::test_pki().server_cert); }

TEST(PinnedTls, TheRightPinIsAccepted) {
  support::NoProxyEnvironment no_proxy;
  SyncServer server(tls_options(Transport::Tls13));
  ASSERT_TRUE(server.ready());
  ASSERT_FALSE(server_pin().empty());
  auto client = client_for(server, {"sha256/not-a-pin", server_pin()});
  auto config = client.config();
  ASSERT_TRUE(config) << static_cast<int>(config.error().kind);
  EXPECT_EQ(config->version, "kelvane-test-server");
}

TEST(PinnedTls, TheNameInTheCertificateDecidesNothing) {
  // other.test, not 127.0.0.1: the pinned key is what identifies the server.
  support::NoProxyEnvironment no_proxy;
  SyncServer server(tls_options(Transport::Tls13, true));
  ASSERT_TRUE(server.ready());
  auto client = client_for(server, {peers::pin_of_certificate(support::test_pki().wrong_name_cert)});
  EXPECT_TRUE(client.config());
}

TEST(PinnedTls, AWrongPinIsKindZeroAndTheNextOtherFailureKindOne) {
  support::NoProxyEnvironment no_proxy;
  auto server = std::make_unique<SyncServer>(tls_options(Transport::Tls13, true));
  ASSERT_TRUE(server->ready());
  auto client = client_for(*server, {server_pin()});  // the pin of another key
  auto refused = client.config();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncErrorKind::NotVerified);
  EXPECT_EQ(server->log().size(), 0u) << "no request reached the server";
  server.reset();  // now nothing listens there
  auto unreachable = client.config();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, SyncErrorKind::Unreachable);
}

TEST(PinnedTls, AServerThatSpeaksOnlyTls12IsRefused) {
  support::NoProxyEnvironment no_proxy;
  SyncServer server(tls_options(Transport::Tls12Only));
  ASSERT_TRUE(server.ready());
  auto client = client_for(server, {server_pin()});
  auto answer = client.config();
  ASSERT_FALSE(answer);
  // The handshake ends before any certificate is seen, so the pin check never ran.
  EXPECT_EQ(answer.error().kind, SyncErrorKind::Unreachable);
  EXPECT_EQ(server.log().size(), 0u);
}

TEST(PinnedTls, TheCheckRunsOnEveryConnection) {
  support::NoProxyEnvironment no_proxy;
  SyncServer server(tls_options(Transport::Tls13));
  ASSERT_TRUE(server.ready());
  auto client = client_for(server, {server_pin()});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.config()) << i;
  // A second client with a wrong pin to the same server: no session of the first resumes.
  auto other = client_for(server, {peers::pin_of_certificate(support::test_pki().wrong_name_cert)});
  auto refused = other.config();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncErrorKind::NotVerified);
}

TEST(LoopbackHttp, NeverGoesThroughAProxy) {
  SyncServer server;
  ASSERT_TRUE(server.ready());
  // A proxy that does not exist: a request sent through it would fail.
  support::ScopedEnv a("http_proxy", "http://127.0.0.1:9"), b("HTTP_PROXY", "http://127.0.0.1:9"),
      c("all_proxy", "http://127.0.0.1:9"), d("ALL_PROXY", "http://127.0.0.1:9"), e("no_proxy", std::nullopt),
      f("NO_PROXY", std::nullopt);
  auto client = client_for(server);
  EXPECT_TRUE(client.config());
}

TEST(Answers, EveryKindOfAnswerGivesItsKind) {
  SyncServer server;
  ASSERT_TRUE(server.ready());
  auto client = client_for(server);
  struct Case {
    Knob knob;
    std::optional<SyncErrorKind> kind;
    std::string text;
    char const* why;
  } const cases[] = {
      {answer(200, ""), SyncErrorKind::Unreachable, "", "2xx with an empty body"},
      {answer(200, R"({"version":1})"), SyncErrorKind::Unreachable, "", "2xx with another record"},
      {answer(203, R"({"version":"x"})"), std::nullopt, "", "any 2xx is success"},
      {answer(500, R"({"error":"maintenance","message":"m"})"), SyncErrorKind::ServerError,
       "maintenance", "an ErrorBody"},
      {answer(500, "<html>"), SyncErrorKind::ServerError, "500", "not an ErrorBody"},
      {answer(401, "<html>"), SyncErrorKind::CredentialsRefused, "", "401"},
      {answer(409), SyncErrorKind::Conflict, "", "409"},
      {answer(502), SyncErrorKind::OvixFailed, "", "502"},
      {answer(302, ""), SyncErrorKind::ServerError, "302", "a redirect is not followed"},
      {[] { Knob k; k.drop = true; return k; }(), SyncErrorKind::Unreachable, "", "the connection drops before the body"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Knob knob = c.knob;
    knob.times = 1;
    server.set_knob("config", knob);
    auto answer = client.config();
    ASSERT_EQ(answer.has_value(), !c.kind.has_value());
    if (!answer) {
      EXPECT_EQ(answer.error().kind, *c.kind);
      EXPECT_EQ(answer.error().text, c.text);
    }
  }
  EXPECT_TRUE(client.config()) << "the client works on after every failure";
}

TEST(Answers, ARequestThatTakesTooLongEnds) {
  SyncServer server;
  ASSERT_TRUE(server.ready());
  Knob slow;
  slow.times = 1;
  slow.delay = std::chrono::seconds(3);
  server.set_knob("config", slow);
  platform::PinnedClientSettings settings;
  settings.scheme = platform::PinnedScheme::LoopbackHttp;
  settings.base = server.url();
  settings.total = std::chrono::milliseconds(300);
  auto http = platform::PinnedHttpClient::create(settings);
  ASSERT_TRUE(http);
  auto const start = std::chrono::steady_clock::now();
  auto answer = http->send("GET", "/v1/config", {}, std::nullopt);
  EXPECT_FALSE(answer);
  // Room above the 300 ms limit for a busy machine, and well short of the server's answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// ---- the server's checks, driven through the client ---------------------------------------------

struct Upload {
  wire::PutBody body;
  std::array<uint8_t, 32> head{};
};

// A write of `record` as item's next revision over the vault's head at `seq - 1`.
Upload upload(testing::TestAccount const& account, SyncSession const& session, Id const& item, uint64_t parent,
              uint64_t seq, std::array<uint8_t, 32> const& previous, std::vector<uint8_t> const& record) {
  Upload u;
  u.head = head_hash(account.vault_id, seq, previous, item, parent + 1, record);
  auto const signature = ed25519_sign(session.device_seed.span(), head_message(account.vault_id, seq, u.head));
  u.body = wire::PutBody{parent + 1, parent, seq, wire::b64url_encode(record), false, wire::b64url_encode(u.head),
                         wire::b64url_encode(signature)};
  return u;
}

struct LiveAccount : ::testing::Test {
  support::DeterministicRandom random{31};
  SyncServer server;
  testing::TestAccount account = make_account(random, "owner@example.org");
  testing::TestDevice device = make_device(random, account);
  SyncClient client = client_for(server);

  void SetUp() override {
    ASSERT_TRUE(server.ready());
    auto done = client.create_account(testing::signup_body(account, device));
    ASSERT_TRUE(done) << static_cast<int>(done.error().kind) << " " << done.error().text;
    testing::take_token(device, done->session_token);
  }
};

TEST_F(LiveAccount, SignUpThenLoginFromASecondDevice) {
  auto prelogin = client.prelogin({account.email});
  ASSERT_TRUE(prelogin);
  EXPECT_EQ(prelogin->account_id, wire::encode_id(account.account_id));
  EXPECT_EQ(prelogin->kdf_params, (wire::Kdf{65536, 3, 1}));

  auto keyset = client.keyset({account.email, wire::b64url_encode(account.server_auth.span())});
  ASSERT_TRUE(keyset);
  EXPECT_EQ(keyset->account.keyset_blob, wire::b64url_encode(account.keyset_record));
  auto wrong = client.keyset({account.email, wire::b64url_encode(std::vector<uint8_t>(32, 1))});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, SyncErrorKind::CredentialsRefused);

  auto second = make_device(random, account);
  auto login = client.login({account.email, wire::b64url_encode(account.server_auth.span()), std::nullopt, second.body});
  ASSERT_TRUE(login);
  EXPECT_EQ(login->devices.size(), 2u);
  testing::take_token(second, login->session_token);

  auto devices = client.devices(second.session);
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->devices.size(), 2u);
  auto vaults = client.vaults(second.session);
  ASSERT_TRUE(vaults);
  ASSERT_EQ(vaults->vaults.size(), 1u);
  EXPECT_EQ(vaults->vaults[0].vault_id, wire::encode_id(account.vault_id));
  EXPECT_EQ(vaults->vaults[0].sealed_vk, wire::b64url_encode(account.vault_key_box));

  // The same account again, and a login with a wrong key.
  auto again = client.create_account(testing::signup_body(account, make_device(random, account)));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SyncErrorKind::Conflict);
  auto refused = client.login({account.email, wire::b64url_encode(std::vector<uint8_t>(32, 9)), std::nullopt,
                               make_device(random, account).body});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncErrorKind::CredentialsRefused);
}

TEST_F(LiveAccount, UploadsChangesAndRevisions) {
  Id item{};
  item.fill(0x42);
  std::array<uint8_t, 32> head{};
  auto first = upload(account, device.session, item, 0, 1, head, {1, 2, 3});
  auto put = client.put_record(device.session, account.vault_id, item, first.body);
  ASSERT_TRUE(put);
  ASSERT_TRUE(std::holds_alternative<wire::PutDone>(*put));
  EXPECT_EQ(std::get<wire::PutDone>(*put).change_seq, 1u);

  // A stale parent and a stale sequence are both 409, read as a Conflict.
  auto stale_parent = upload(account, device.session, item, 0, 2, first.head, {4});
  auto conflict = client.put_record(device.session, account.vault_id, item, stale_parent.body);
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(std::holds_alternative<wire::Conflict>(*conflict));
  EXPECT_EQ(std::get<wire::Conflict>(*conflict).revision, 1u);
  auto stale_seq = upload(account, device.session, item, 1, 1, first.head, {4});
  conflict = client.put_record(device.session, account.vault_id, item, stale_seq.body);
  ASSERT_TRUE(conflict);
  EXPECT_TRUE(std::holds_alternative<wire::Conflict>(*conflict));

  // A head that does not continue the chain is refused.
  auto bad_head = upload(account, device.session, item, 1, 2, head, {5});
  auto refused = client.put_record(device.session, account.vault_id, item, bad_head.body);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), sync_error(SyncErrorKind::ServerError, "bad_head"));

  auto second = upload(account, device.session, item, 1, 2, first.head, {6, 6});
  ASSERT_TRUE(client.put_record(device.session, account.vault_id, item, second.body));

  auto changes = client.changes(device.session, account.vault_id, 0);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->records.size(), 2u);
  EXPECT_EQ(changes->records[1].change_seq, 2u);
  EXPECT_EQ(changes->records[1].record, wire::b64url_encode(std::vector<uint8_t>{6, 6}));
  EXPECT_EQ(changes->head.seq, 2u);
  EXPECT_EQ(changes->records[0].device_id, wire::encode_id(device.session.device_id));

  auto revisions = client.revisions(device.session, account.vault_id, item, 1);
  ASSERT_TRUE(revisions);
  EXPECT_EQ(revisions->revisions.size(), 2u);

  // Any status but 200 and 409 goes through the error table, 201 included.
  server.set_knob("put", answer(201, R"({"change_seq":3,"head":"h"})", 1));
  auto created = client.put_record(device.session, account.vault_id, item,
                                   upload(account, device.session, item, 2, 3, second.head, {7}).body);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), sync_error(SyncErrorKind::ServerError, "201"));
  server.set_knob("put", answer(409, "{}", 1));
  auto unreadable = client.put_record(device.session, account.vault_id, item,
                                      upload(account, device.session, item, 2, 3, second.head, {7}).body);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, SyncErrorKind::Unreachable) << "a 409 must read as a Conflict";
}

TEST_F(LiveAccount, ChangesComeInPagesOf500) {
  Id item{};
  std::array<uint8_t, 32> head{};
  for (uint64_t seq = 1; seq <= 501; ++seq) {
    item.fill(0);
    item[0] = static_cast<uint8_t>(seq);
    item[1] = static_cast<uint8_t>(seq >> 8);
    auto u = upload(account, device.session, item, 0, seq, head, {static_cast<uint8_t>(seq)});
    auto put = client.put_record(device.session, account.vault_id, item, u.body);
    ASSERT_TRUE(put && std::holds_alternative<wire::PutDone>(*put)) << seq;
    head = u.head;
  }
  auto first = client.changes(device.session, account.vault_id, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->records.size(), 500u);
  EXPECT_EQ(first->head.seq, 501u);
  auto second = client.changes(device.session, account.vault_id, first->records.back().change_seq);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->records.size(), 1u);
  EXPECT_EQ(second->records[0].change_seq, 501u);
  auto const log = server.log();
  EXPECT_EQ(log.back(), "GET /v1/vaults/" + wire::encode_id(account.vault_id) + "/changes?cursor=500&limit=500");
}

TEST_F(LiveAccount, ARepeatedRequestIsSignedAtShiftedTimesTheServerAccepts) {
  // The server's clock and the client's agree on a second in which nothing else was signed.
  support::FakeClock clock(1'900'000'000'000);
  peers::ServerOptions options;
  options.now = [] { return int64_t{1'900'000'000}; };
  SyncServer timed(options);
  ASSERT_TRUE(timed.ready());
  auto timed_client = SyncClient::create({timed.url(), {}}, clock.clock());
  ASSERT_TRUE(timed_client);
  auto other = make_device(random, account);
  ASSERT_TRUE(timed_client->create_account(testing::signup_body(account, other)));
  auto login = timed_client->login({account.email, wire::b64url_encode(account.server_auth.span()), std::nullopt,
                                    other.body});
  ASSERT_TRUE(login);
  testing::take_token(other, login->session_token);
  timed.clear_log();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(timed_client->devices(other.session)) << i;
  // Three identical requests in one second: the server saw three distinct signatures.
  std::size_t signatures = 0;
  timed.with_state([&](peers::ServerState& state) { signatures = state.seen_signatures.size(); });
  EXPECT_EQ(signatures, 3u);
  // And their times were t, t+1 and t-1: the same request signed by hand at those times is
  // refused as a repeat, while t+2 is new.
  httplib::Client raw("127.0.0.1", timed.port());
  auto replay = [&](int64_t time) {
    std::string const path = "/v1/devices";
    std::vector<uint8_t> input(200);
    auto length = request_sign_input("GET", path, time, {}, input);
    EXPECT_TRUE(length);
    auto const signature = ed25519_sign(other.session.device_seed.span(), std::span<uint8_t const>(input.data(), *length));
    httplib::Headers headers = {
        {"Authorization", "Bearer " + wire::b64url_encode(other.session.session_token.span())},
        {"Kelvane-Device", wire::encode_id(other.session.device_id)},
        {"Kelvane-Time", std::to_string(time)},
        {"Kelvane-Signature", wire::b64url_encode(signature)},
    };
    auto result = raw.Get(path, headers);
    return result ? result->status : 0;
  };
  int64_t const t = 1'900'000'000;
  EXPECT_EQ(replay(t), 401);
  EXPECT_EQ(replay(t + 1), 401);
  EXPECT_EQ(replay(t - 1), 401);
  EXPECT_EQ(replay(t + 2), 200);
  EXPECT_EQ(replay(t + 2), 401) << "the server refuses a repeated signature";
  EXPECT_EQ(replay(t + 301), 401) << "outside the server's time window";
}

TEST_F(LiveAccount, SignedRequestsNeedTheirSessionAndDevice) {
  SyncSession wrong_token = device.session;
  wrong_token.session_token.bytes[0] ^= 1;
  auto refused = client.devices(wrong_token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncErrorKind::CredentialsRefused);

  SyncSession wrong_seed = device.session;
  wrong_seed.device_seed.bytes[0] ^= 1;
  auto refused_vaults = client.vaults(wrong_seed);
  ASSERT_FALSE(refused_vaults);
  EXPECT_EQ(refused_vaults.error().kind, SyncErrorKind::CredentialsRefused);

  SyncSession wrong_device = device.session;
  wrong_device.device_id[0] ^= 1;
  refused_vaults = client.vaults(wrong_device);
  ASSERT_FALSE(refused_vaults);
  EXPECT_EQ(refused_vaults.error().kind, SyncErrorKind::CredentialsRefused);
  EXPECT_TRUE(client.vaults(device.session));
}

}  // namespace
}  // namespace kelvane::sync
