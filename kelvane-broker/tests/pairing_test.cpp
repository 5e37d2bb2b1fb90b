#include "kelvane/broker/pairing.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "desk.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/support/hex.hpp"

namespace kelvane::support {
namespace {

using ui::Action;
using ui::ActionKind;

// Ed25519 verification by OpenSSL, apart from the project's own routine.
bool openssl_verifies(std::string_view public_hex, std::vector<uint8_t> const& message, std::string_view signature_hex) {
  std::vector<uint8_t> const key = from_hex(public_hex);
  std::vector<uint8_t> const signature = from_hex(signature_hex);
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(context, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(pkey);
  return ok;
}

struct Pairing : ::testing::Test {
  Desk desk;
  TestClient alice{1};
  TestClient newcomer{5};

  void SetUp() override { desk.b.clients = {paired(alice, "Claude Code")}; }
  Waiting pair(std::string name, std::string machine = "LAPTOP-2") {
    return desk.send(newcomer, call_of(proto::Call::Pair{std::move(name), std::move(machine), "K7-2Q", newcomer.context(T0)}));
  }
  std::string identity_hex() const { return sign::public_key_hex(*desk.b.identity_key); }
};

TEST_F(Pairing, AcceptingPairsTheClient) {
  auto waiting = pair("Codex");
  desk.test.clock.advance_seconds(30);
  desk.click(Action::of(ActionKind::ApprovePairing));
  broker::Reply const reply = waiting.reply();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "Paired. \xE2\x80\x9C" "Codex\xE2\x80\x9D can now ask Kelvane; the owner approves every use.");
  std::string json;
  broker::reply_json(reply, json);
  EXPECT_TRUE(json.ends_with(R"("data":{"identity":")" + identity_hex() + "\"}}")) << json;

  ASSERT_EQ(desk.b.clients.size(), 2u);
  EXPECT_EQ(desk.b.clients[1], (broker::Client{"Codex", "LAPTOP-2", newcomer.key_hex, T0 + 30}));
  EXPECT_EQ(read_text(desk.dir / "AGENTS.JSON"), broker::clients_json(desk.b.clients));
  auto lines = audit_lines(desk.dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "event"), "paired");
  EXPECT_EQ(text_member(lines[0], "key"), newcomer.key_hex.substr(0, 12));
  EXPECT_EQ(desk.ui->agent_client_count, 2u);
  EXPECT_FALSE(desk.b.pairing.has_value());
  EXPECT_EQ(desk.ui->agent_notice_open, 0u);
}

TEST_F(Pairing, RefusingAnswersAndKeepsNothing) {
  auto waiting = pair("Codex");
  desk.click(Action::of(ActionKind::DenyPairing));
  EXPECT_EQ(waiting.reply(), broker::refusal("The owner did not pair this client."));
  EXPECT_EQ(desk.b.clients.size(), 1u);
  EXPECT_FALSE(desk.b.pairing.has_value());
}

TEST_F(Pairing, AKeyAlreadyListedEndsUpOnceAndLast) {
  desk.b.clients.push_back(broker::Client{"Old name", "m", newcomer.key_hex, 1});
  desk.b.clients.push_back(broker::Client{"Other", "m", "ffff", 1});
  desk.b.pairing = broker::PendingPairing{request_of(newcomer.key_hex, call_of(proto::Call::Pair{"Codex", "m", "c", {}})),
                                          "Codex", "m"};
  broker::answer_pairing(desk.b, true, *desk.ui, desk.env());
  ASSERT_EQ(desk.b.clients.size(), 3u);
  EXPECT_EQ(desk.b.clients[1].name, "Other");
  EXPECT_EQ(desk.b.clients[2].name, "Codex");
  EXPECT_EQ(desk.b.clients[2].key, newcomer.key_hex);
}

TEST_F(Pairing, ALongNameIsKeptWholeButShownCut) {
  std::string const name(140, 'n');
  auto waiting = pair(name);
  EXPECT_EQ(desk.ui->agent_notice.name.size(), 128u);
  desk.click(Action::of(ActionKind::ApprovePairing));
  EXPECT_EQ(desk.b.clients.back().name, name);
  EXPECT_NE(read_text(desk.dir / "AGENTS.JSON").find(name), std::string::npos);
  EXPECT_NE(waiting.text().find(name), std::string::npos);
}

TEST_F(Pairing, APairingCanBeAnsweredAfterALock) {
  auto waiting = pair("Codex");
  desk.lock();
  EXPECT_TRUE(desk.b.pairing.has_value());
  desk.unlock();
  ASSERT_EQ(desk.ui->agent_notice_open, 1u);  // brought back after the lock wiped it
  EXPECT_EQ(desk.ui->agent_notice.code.as_str(), "K7-2Q");
  desk.click(Action::of(ActionKind::ApprovePairing));
  EXPECT_TRUE(waiting.reply().ok);
  EXPECT_EQ(desk.b.clients.size(), 2u);
}

TEST_F(Pairing, AnswersWithNothingWaitingDoNothing) {
  broker::answer_pairing(desk.b, true, *desk.ui, desk.env());
  broker::cancel_verification(desk.b, *desk.ui, desk.env());
  broker::finish_verification(desk.b, "hello", *desk.ui, desk.env());
  EXPECT_FALSE(fs::exists(desk.dir / "AGENT-AUDIT.LOG"));
  EXPECT_EQ(desk.b.clients.size(), 1u);
}

TEST_F(Pairing, TheVerifiedStatementChecksOutWithAnotherImplementation) {
  proto::Context ctx = alice.context(T0, "to publish the release");
  auto waiting = desk.send(alice, call_of(proto::Call::Verify{"publish v2", ctx}));
  desk.test.clock.advance_seconds(42);
  broker::finish_verification(desk.b, "password", *desk.ui, desk.env());
  broker::Reply const reply = waiting.reply();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "Verified.");
  auto const& data = std::get<json::Object>(reply.data.data);
  EXPECT_EQ(*json::find(data, "verified"), json::Value{true});
  EXPECT_EQ(text_member(data, "by"), "password");
  EXPECT_EQ(*json::find(data, "time"), json::Value{uint64_t{T0 + 42}});
  EXPECT_EQ(text_member(data, "nonce"), ctx.nonce);
  EXPECT_EQ(text_member(data, "identity"), identity_hex());
  auto const statement = sign::verify_statement(alice.key_hex, ctx.nonce, "password", T0 + 42);
  EXPECT_TRUE(openssl_verifies(identity_hex(), statement, text_member(data, "sig")));
  // Bound to the method and the time: another of either does not verify.
  EXPECT_FALSE(openssl_verifies(identity_hex(), sign::verify_statement(alice.key_hex, ctx.nonce, "hello", T0 + 42),
                                text_member(data, "sig")));
  EXPECT_FALSE(openssl_verifies(identity_hex(), sign::verify_statement(alice.key_hex, ctx.nonce, "password", T0),
                                text_member(data, "sig")));
  EXPECT_EQ(desk.ui->agent_request_open, 0u);
  auto lines = audit_lines(desk.dir.path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_member(lines[1], "event"), "verified");
  EXPECT_EQ(text_member(lines[1], "by"), "password");
  EXPECT_EQ(text_member(lines[1], "purpose"), "publish v2");
}

TEST_F(Pairing, AVerificationWaitingAtALockIsAnsweredByTheUnlock) {
  auto waiting = desk.send(alice, call_of(proto::Call::Verify{"publish", alice.context(T0)}));
  desk.lock();
  EXPECT_EQ(desk.ui->waiting_notice.as_str(), "Claude Code is waiting for you.");
  desk.unlock("hello");
  broker::Reply const reply = waiting.reply();
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(text_member(std::get<json::Object>(reply.data.data), "by"), "hello");
}

TEST_F(Pairing, TheSignatureChangesWithTheNonce) {
  std::vector<std::string> signatures;
  for (int i = 0; i < 2; ++i) {
    auto waiting = desk.send(alice, call_of(proto::Call::Verify{"same purpose", alice.context(T0)}));
    broker::finish_verification(desk.b, "hello", *desk.ui, desk.env());
    signatures.push_back(text_member(std::get<json::Object>(waiting.reply().data.data), "sig"));
  }
  EXPECT_NE(signatures[0], signatures[1]);
}

TEST_F(Pairing, CancellingAVerification) {
  auto waiting = desk.send(alice, call_of(proto::Call::Verify{"publish", alice.context(T0)}));
  desk.perform(ui::effect(ui::EffectCode::CancelAgentRequest));
  EXPECT_EQ(waiting.reply(), broker::refusal("The owner canceled."));
  EXPECT_EQ(desk.ui->agent_request_open, 0u);
  auto lines = audit_lines(desk.dir.path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(text_member(lines[1], "event"), "verify_canceled");
  EXPECT_EQ(text_member(lines[1], "client"), "Claude Code");
}

}  // namespace
}  // namespace kelvane::support
