// The request bodies byte for byte, and the answer readers on valid and invalid answers.
#include <gtest/gtest.h>

#include <string>

#include "kelvane/wire/records_json.hpp"

namespace kelvane::wire {
namespace {

DeviceBody device() {
  return DeviceBody{"0123456789abcdefghjkmnpqrs", "PUB", "CERT", 1, 1700000000, "LABEL"};
}

constexpr std::string_view DEVICE_JSON =
    R"({"device_id":"0123456789abcdefghjkmnpqrs","dev_sig_pub":"PUB","device_cert":"CERT","platform":1,)"
    R"("created":1700000000,"label_ct":"LABEL"})";

TEST(RecordWrite, SmallBodies) {
  EXPECT_EQ(to_json(PreloginBody{"a@example.org"}), R"({"email":"a@example.org"})");
  EXPECT_EQ(to_json(KeysetBody{"a@example.org", "AK"}), R"({"email":"a@example.org","ak":"AK"})");
  EXPECT_EQ(to_json(ExchangeBody{"c0de", "verifier", "http://127.0.0.1:5/callback"}),
            R"({"code":"c0de","code_verifier":"verifier","redirect_uri":"http://127.0.0.1:5/callback"})");
}

TEST(RecordWrite, LoginBodyHasOneOfItsTwoForms) {
  LoginBody password{"a@example.org", "AK", std::nullopt, device()};
  EXPECT_EQ(to_json(password), std::string(R"({"email":"a@example.org","ak":"AK","device":)") +
                                   std::string(DEVICE_JSON) + "}");
  LoginBody ovix{"o@example.org", std::nullopt, "TICKET", device()};
  EXPECT_EQ(to_json(ovix), std::string(R"({"email":"o@example.org","ovix_ticket":"TICKET","device":)") +
                               std::string(DEVICE_JSON) + "}");
}

SignupBody signup() {
  SignupBody body;
  body.email = "a@example.org";
  body.account_id = "00000000000000000000000000";
  body.kdf_salt = "SALT";
  body.kdf_params = Kdf{65536, 3, 1};
  body.ak = "AK";
  body.keyset_blob = "KEYSET";
  body.account_cert = "ACERT";
  body.created = -5;
  body.cert_seq = 1;
  body.acct_enc_pub = "ENC";
  body.acct_sig_pub = "SIG";
  body.device = device();
  body.personal_vault = VaultBody{"11111111111111111111111111", 4294967295u, "BOX"};
  return body;
}

TEST(RecordWrite, SignupBodyInOrderWithoutTheTokenItNeverSends) {
  std::string const common =
      R"({"email":"a@example.org","account_id":"00000000000000000000000000","kdf_salt":"SALT",)"
      R"("kdf_params":{"m_kib":65536,"t":3,"p":1},"ak":"AK","keyset_blob":"KEYSET","account_cert":"ACERT",)"
      R"("created":-5,"cert_seq":1,"acct_enc_pub":"ENC","acct_sig_pub":"SIG","device":)" +
      std::string(DEVICE_JSON) +
      R"(,"personal_vault":{"vault_id":"11111111111111111111111111","vk_version":4294967295,"sealed_vk":"BOX"})";
  auto body = signup();
  EXPECT_EQ(to_json(body), common + "}");
  body.ovix_ticket = "T";
  EXPECT_EQ(to_json(body), common + R"(,"ovix_ticket":"T"})");
}

TEST(RecordWrite, PutBodyAndItsExtremes) {
  PutBody body{18446744073709551615u, 0, 7, "ENV", true, "HEAD", "SIG"};
  EXPECT_EQ(to_json(body), R"({"revision":18446744073709551615,"parent_revision":0,"seq":7,"record":"ENV",)"
                           R"("deleted":true,"head":"HEAD","head_sig":"SIG"})");
}

TEST(RecordWrite, TextsAreEscapedAsJsonRequires) {
  EXPECT_EQ(to_json(PreloginBody{"q\"b\\s\n\x01/é"}), "{\"email\":\"q\\\"b\\\\s\\n\\u0001/é\"}");
}

TEST(RecordWrite, ServerConfigReadsBack) {
  ServerConfig config{"https://sync.example.org", {"sha256/AAAA", "sha256/BBBB"}};
  auto back = read<ServerConfig>(to_json(config));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->url, config.url);
  EXPECT_EQ(back->pins, config.pins);
}

// ---- reading ---------------------------------------------------------------------------------

constexpr std::string_view DEVICE_INFO =
    R"({"device_id":"d","platform":1,"created":-5,"last_seen":0,"label_ct":"L","dev_sig_pub":"P","device_cert":"C"})";

std::string devices_with(std::string_view info) { return R"({"devices":[)" + std::string(info) + "]}"; }

TEST(RecordRead, DevicesTable) {
  struct Case { std::string body; bool ok; char const* why; } const cases[] = {
      {devices_with(DEVICE_INFO), true, "plain"},
      {" \t\r\n" + devices_with(DEVICE_INFO) + " \n", true, "white space around the value"},
      {devices_with(""), true, "no devices"},
      {devices_with(R"({"extra":{"deep":[1,{"x":null}],"n":2.5},"device_id":"d","platform":1,"created":-5,)"
                    R"("last_seen":0,"label_ct":"L","dev_sig_pub":"P","device_cert":"C"})"),
       true, "an unlisted key with a nested object"},
      {devices_with(R"({"device_id":"d","platform":1,"created":-5,"last_seen":0,"label_ct":null,)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "label_ct null"},
      {devices_with(R"({"device_id":"d","platform":1,"created":-5,"last_seen":0,"dev_sig_pub":"P","device_cert":"C"})"),
       false, "label_ct missing"},
      {devices_with(R"({"device_id":"d","platform":65536,"created":-5,"last_seen":0,"label_ct":"L",)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "platform 65536"},
      {devices_with(R"({"Device_id":"d","platform":1,"created":-5,"last_seen":0,"label_ct":"L",)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "a key differing only in case is unlisted, so device_id is missing"},
      {devices_with(R"({"device_id":"d","device_id":"d","platform":1,"created":-5,"last_seen":0,"label_ct":"L",)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "a listed key twice"},
      {devices_with(R"({"device_id":7,"platform":1,"created":-5,"last_seen":0,"label_ct":"L",)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "a number for a text"},
      {devices_with(R"({"device_id":"d","platform":1.0,"created":-5,"last_seen":0,"label_ct":"L",)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "a float for an integer"},
      {devices_with(R"({"device_id":"d","platform":1,"created":-9223372036854775809,"last_seen":0,"label_ct":"L",)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "an int64 below its range"},
      {devices_with(R"({"device_id":"d","platform":1,"created":9223372036854775808,"last_seen":0,"label_ct":"L",)"
                    R"("dev_sig_pub":"P","device_cert":"C"})"),
       false, "an int64 above its range"},
      {devices_with(std::string(DEVICE_INFO) + ",3"), false, "an element that is not a record"},
      {devices_with(DEVICE_INFO) + "x", false, "something after the value"},
      {devices_with(DEVICE_INFO) + devices_with(DEVICE_INFO), false, "two values"},
      {R"({"devices":{}})", false, "an object for a list"},
      {R"({"devices":null})", false, "null for a list"},
      {"[]", false, "not an object"},
      {"", false, "empty"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto read_back = read<Devices>(c.body);
    EXPECT_EQ(read_back.has_value(), c.ok) << (read_back ? "" : read_back.error().why);
  }
  auto devices = read<Devices>(devices_with(DEVICE_INFO));
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->devices.size(), 1u);
  EXPECT_EQ(devices->devices[0].created, -5);
  EXPECT_EQ(devices->devices[0].label_ct, "L");
}

TEST(RecordRead, IntegerWidths) {
  struct Case { std::string body; bool ok; char const* why; } const cases[] = {
      {R"({"vaults":[{"vault_id":"v","vk_version":4294967295,"sealed_vk":"b","change_seq":0,"head":""}]})", true,
       "the largest uint32"},
      {R"({"vaults":[{"vault_id":"v","vk_version":4294967296,"sealed_vk":"b","change_seq":0,"head":""}]})", false,
       "vk_version one past uint32"},
      {R"({"vaults":[{"vault_id":"v","vk_version":1,"sealed_vk":"b","change_seq":-1,"head":""}]})", false,
       "change_seq of -1"},
      {R"({"vaults":[{"vault_id":"v","vk_version":1,"sealed_vk":"b","change_seq":18446744073709551615,"head":""}]})",
       true, "the largest uint64"},
      {R"({"vaults":[{"vault_id":"v","vk_version":1,"sealed_vk":"b","change_seq":18446744073709551616,"head":""}]})",
       false, "one past uint64"},
      {R"({"vaults":[{"vault_id":"v","vk_version":1,"sealed_vk":"b","change_seq":1e2,"head":""}]})", false,
       "an exponent"},
      {R"({"vaults":[{"vault_id":"v","vk_version":1,"sealed_vk":"b","change_seq":"1","head":""}]})", false,
       "a number in a string"},
      {R"({"vaults":[]})", true, "an empty list"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(read<Vaults>(c.body).has_value(), c.ok);
  }
}

TEST(RecordRead, ChangesAndHead) {
  std::string const record =
      R"({"item_id":"i","revision":3,"change_seq":5,"record":"r","deleted":false,"head":"h","head_sig":"s","device_id":"d"})";
  auto changes = read<Changes>(R"({"records":[)" + record + R"(],"next_cursor":5,"head":{"seq":5,"head":"h"}})");
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->records.size(), 1u);
  EXPECT_EQ(changes->records[0].revision, 3u);
  EXPECT_EQ(changes->head.seq, 5u);

  struct Case { std::string body; char const* why; } const bad[] = {
      {R"({"records":[],"next_cursor":0,"head":{"seq":5,"seq":5,"head":"h"}})", "seq twice with equal values"},
      {R"({"records":[],"next_cursor":0,"head":null})", "a null record"},
      {R"({"records":[],"next_cursor":0})", "head missing"},
      {R"({"records":[{"item_id":"i","revision":3.0,"change_seq":5,"record":"r","deleted":false,"head":"h",)"
       R"("head_sig":"s","device_id":"d"}],"next_cursor":0,"head":{"seq":5,"head":"h"}})",
       "revision 3.0"},
      {R"({"records":[{"item_id":"i","revision":3,"change_seq":5,"record":"r","deleted":0,"head":"h",)"
       R"("head_sig":"s","device_id":"d"}],"next_cursor":0,"head":{"seq":5,"head":"h"}})",
       "0 for a flag"},
  };
  for (auto const& c : bad) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(read<Changes>(c.body));
  }
}

TEST(RecordRead, OptionalAnswerFields) {
  for (std::string_view body : {R"({"version":"1"})", R"({"version":"1","ovix":null})"}) {
    auto config = read<Config>(body);
    ASSERT_TRUE(config) << body;
    EXPECT_FALSE(config->ovix);
  }
  auto config = read<Config>(
      R"({"version":"1","ovix":{"issuer":"i","client_id":"c","authorization_endpoint":"https://a",)"
      R"("redirect_uri":"http://127.0.0.1:5/callback","scopes":"openid email"}})");
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->ovix);
  EXPECT_EQ(config->ovix->scopes, "openid email");
  EXPECT_FALSE(read<Config>(R"({"version":"1","ovix":{"issuer":"i"}})")) << "an incomplete nested record";
  EXPECT_FALSE(read<Config>(R"({"version":null})")) << "null for a required text";

  for (std::string_view body : {R"({"state":"s","ticket":"t","email":"e"})",
                                R"({"state":"s","ticket":"t","email":"e","account":null})"}) {
    auto done = read<ExchangeDone>(body);
    ASSERT_TRUE(done) << body;
    EXPECT_FALSE(done->account);
  }
}

TEST(RecordRead, EveryAnswerRecord) {
  std::string const account =
      R"({"account_id":"a","email":"e","kdf_salt":"s","kdf_params":{"m_kib":65536,"t":3,"p":1},"acct_enc_pub":"x",)"
      R"("acct_sig_pub":"y","account_cert":"c","created":1,"cert_seq":1,"keyset_blob":"k"})";
  EXPECT_TRUE(read<PreloginDone>(R"({"kdf_salt":"s","kdf_params":{"m_kib":1,"t":2,"p":3},"account_id":"a"})"));
  EXPECT_TRUE(read<KeysetDone>(R"({"account":)" + account + "}"));
  auto login = read<LoginDone>(R"({"session_token":"t","account":)" + account + R"(,"devices":[)" +
                               std::string(DEVICE_INFO) + "]}");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->account.kdf_params, (Kdf{65536, 3, 1}));
  EXPECT_TRUE(read<SignupDone>(R"({"session_token":"t","account_id":"a","verified":false})"));
  auto exchange = read<ExchangeDone>(R"({"state":"s","ticket":"t","email":"e","account":)" + account + "}");
  ASSERT_TRUE(exchange);
  EXPECT_TRUE(exchange->account);
  EXPECT_TRUE(read<Revisions>(R"({"revisions":[]})"));
  EXPECT_TRUE(read<PutDone>(R"({"change_seq":1,"head":"h"})"));
  EXPECT_TRUE(read<Conflict>(R"({"error":"e","message":"m","revision":1,"change_seq":2,"head":"h"})"));
  EXPECT_FALSE(read<Conflict>(R"({"error":"e","message":"m"})")) << "a conflict must carry its numbers";
  EXPECT_TRUE(read<ErrorBody>(R"({"error":"e","message":"m"})"));
  EXPECT_FALSE(read<ErrorBody>(R"({"error":"e"})"));
  // SERVER.JSON: both keys are needed.
  EXPECT_FALSE(read<ServerConfig>(R"({"url":"https://x"})"));
  EXPECT_FALSE(read<ServerConfig>(""));
  EXPECT_TRUE(read<ServerConfig>("{\n  \"url\": \"http://127.0.0.1:8\",\n  \"pins\": []\n}\n"));
}

}  // namespace
}  // namespace kelvane::wire
