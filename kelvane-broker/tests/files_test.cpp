#include "kelvane/broker/files.hpp"

#include <gtest/gtest.h>

#include "broker_fixture.hpp"
#include "kelvane/agent/sign_sealed.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/agent/win_identity.hpp"
#include "kelvane/broker/identity.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::support {
namespace {

TEST(BrokerFiles, GoldenBytes) {
  std::vector<broker::Client> const clients = {
      {"Claude \"Code\"", "LAPTOP", "ab01", T0},
      {"Cursor", "", "CD02", -5},
  };
  EXPECT_EQ(broker::clients_json(clients),
            "[\n"
            "  {\n"
            "    \"name\": \"Claude \\\"Code\\\"\",\n"
            "    \"machine\": \"LAPTOP\",\n"
            "    \"key\": \"ab01\",\n"
            "    \"paired\": 1700000000\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Cursor\",\n"
            "    \"machine\": \"\",\n"
            "    \"key\": \"CD02\",\n"
            "    \"paired\": -5\n"
            "  }\n"
            "]");
  std::vector<broker::Grant> const grants = {
      {"ab01", "0123456789abcdefghjkmnpqrs", T0, T0 + 3600},
      {"ab01", "zzzzzzzzzzzzzzzzzzzzzzzzzz", T0, std::nullopt},
  };
  EXPECT_EQ(broker::grants_json(grants),
            "[\n"
            "  {\n"
            "    \"client\": \"ab01\",\n"
            "    \"item\": \"0123456789abcdefghjkmnpqrs\",\n"
            "    \"since\": 1700000000,\n"
            "    \"until\": 1700003600\n"
            "  },\n"
            "  {\n"
            "    \"client\": \"ab01\",\n"
            "    \"item\": \"zzzzzzzzzzzzzzzzzzzzzzzzzz\",\n"
            "    \"since\": 1700000000,\n"
            "    \"until\": null\n"
            "  }\n"
            "]");
  EXPECT_EQ(broker::places_json({{"192.168.1.1", "Home"}, {"10.0.0.1", "Office \xE2\x80\x94 3rd floor"}}),
            "{\n"
            "  \"10.0.0.1\": \"Office \xE2\x80\x94 3rd floor\",\n"
            "  \"192.168.1.1\": \"Home\"\n"
            "}");
  EXPECT_EQ(broker::clients_json({}), "[]");
  EXPECT_EQ(broker::grants_json({}), "[]");
  EXPECT_EQ(broker::places_json({}), "{}");
}

TEST(BrokerFiles, WrittenFilesReadBack) {
  std::vector<broker::Client> const clients = {{"a", "b", "c", 1}, {"\xE2\x9C\x93", "", "k", -1}};
  EXPECT_EQ(broker::parse_clients(broker::clients_json(clients)), clients);
  std::vector<broker::Grant> const grants = {{"c", "i", 5, 9}, {"c", "j", 5, std::nullopt}};
  EXPECT_EQ(broker::parse_grants(broker::grants_json(grants)), grants);
  std::map<std::string, std::string> const places = {{"1.2.3.4", "x"}};
  EXPECT_EQ(broker::parse_places(broker::places_json(places)), places);
}

TEST(BrokerFiles, ClientListsThatAreNotOfTheirShapeReadAsNothing) {
  struct Case {
    std::string_view why;
    std::string_view text;
    bool readable;
  } const cases[] = {
      {"an empty list", "[]", true},
      {"unknown keys are skipped", R"([{"name":"a","machine":"m","key":"k","paired":1,"colour":[1]}])", true},
      {"an object instead of a list", "{}", false},
      {"one element lacking paired", R"([{"name":"a","machine":"m","key":"k","paired":1},{"name":"b","machine":"m","key":"k2"}])", false},
      {"a key given twice", R"([{"name":"a","name":"b","machine":"m","key":"k","paired":1}])", false},
      {"paired as a text", R"([{"name":"a","machine":"m","key":"k","paired":"1"}])", false},
      {"paired with a fraction", R"([{"name":"a","machine":"m","key":"k","paired":1.5}])", false},
      {"paired beyond 64 bits", R"([{"name":"a","machine":"m","key":"k","paired":9223372036854775808}])", false},
      {"a name that is null", R"([{"name":null,"machine":"m","key":"k","paired":1}])", false},
      {"not JSON", "[{", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(broker::parse_clients(c.text).has_value(), c.readable);
  }
}

TEST(BrokerFiles, GrantUntilMayBeMissingOrNull) {
  auto grants = broker::parse_grants(R"([{"client":"c","item":"i","since":1},{"client":"c","item":"j","since":2,"until":null},{"client":"c","item":"k","since":3,"until":4}])");
  ASSERT_TRUE(grants.has_value());
  ASSERT_EQ(grants->size(), 3u);
  EXPECT_FALSE((*grants)[0].until.has_value());
  EXPECT_FALSE((*grants)[1].until.has_value());
  EXPECT_EQ((*grants)[2].until, 4);
  EXPECT_FALSE(broker::parse_grants(R"([{"client":"c","item":"k","since":3,"until":"soon"}])"));
  EXPECT_FALSE(broker::parse_places(R"({"1.1.1.1": 5})"));
}

struct LoadTest : ::testing::Test {
  TempDir dir;
  TestEnv test;
  broker::Env env = test.env();

  void put(std::string_view name, std::string_view text) { write_text(dir / std::string(name), text); }
};

TEST_F(LoadTest, KeepsOnlyGrantsInForceOfPairedClients) {
  put("AGENTS.JSON", broker::clients_json(std::vector<broker::Client>{{"A", "m", "ka", 1}}));
  std::vector<broker::Grant> const grants = {
      {"ka", "ends-now", 1, T0},                  // a grant whose end equals the load time is over
      {"ka", "ends-later", 1, T0 + 1},            // a second later is kept
      {"ka", "forever", 1, std::nullopt},
      {"kb", "other-client", 1, std::nullopt},    // its client is not in AGENTS.JSON
  };
  std::string const grants_text = broker::grants_json(grants);
  put("AGENT-GRANTS.JSON", grants_text);
  put("PLACES.JSON", R"({"192.168.1.1":"Home"})");

  broker::Broker b = broker::load(dir.path, env);
  ASSERT_EQ(b.grants.size(), 2u);
  EXPECT_EQ(b.grants[0].item, "ends-later");
  EXPECT_EQ(b.grants[1].item, "forever");
  EXPECT_EQ(b.places.at("192.168.1.1"), "Home");
  EXPECT_EQ(b.network, "192.168.1.1");
  EXPECT_EQ(b.data_dir, dir.path);
  EXPECT_TRUE(b.identity_key.has_value());
  EXPECT_FALSE(b.shown || b.pairing || b.verification || b.offer || b.reporter || b.vetora_item);
  // Loading rewrites nothing.
  EXPECT_EQ(read_text(dir / "AGENT-GRANTS.JSON"), grants_text);
}

TEST_F(LoadTest, ADamagedClientFileKeepsNoGrantsAndTheGrantFileStaysUntilTheNextSave) {
  put("AGENTS.JSON", R"([{"name":"A","machine":"m","key":"ka"}])");
  std::string const grants_text = broker::grants_json(std::vector<broker::Grant>{{"ka", "i", 1, std::nullopt}});
  put("AGENT-GRANTS.JSON", grants_text);
  broker::Broker b = broker::load(dir.path, env);
  EXPECT_TRUE(b.clients.empty());
  EXPECT_TRUE(b.grants.empty());
  EXPECT_EQ(read_text(dir / "AGENT-GRANTS.JSON"), grants_text);
  broker::save_grants(b);
  EXPECT_EQ(read_text(dir / "AGENT-GRANTS.JSON"), "[]");
  EXPECT_FALSE(fs::exists(dir / "AGENT-GRANTS.TMP"));
}

TEST_F(LoadTest, NoGatewayNoNetwork) {
  test.computer.gateway.reset();
  EXPECT_FALSE(broker::load(dir.path, test.env()).network.has_value());
}

TEST_F(LoadTest, SavesGoThroughATemporaryFile) {
  broker::Broker b = broker::load(dir.path, env);
  b.places["10.0.0.1"] = "Office";
  broker::save_places(b);
  EXPECT_EQ(read_text(dir / "PLACES.JSON"), "{\n  \"10.0.0.1\": \"Office\"\n}");
  b.places.clear();
  {
    // The first write goes to PLACES.TMP; when it fails, PLACES.JSON keeps its last content.
    platform::ScopedFault fault(1);
    broker::save_places(b);
  }
  EXPECT_EQ(read_text(dir / "PLACES.JSON"), "{\n  \"10.0.0.1\": \"Office\"\n}");
  EXPECT_TRUE(fs::exists(dir / "PLACES.TMP"));
  broker::save_places(b);
  EXPECT_EQ(read_text(dir / "PLACES.JSON"), "{}");
}

TEST(BrokerAudit, SetsTheTimeAndSortsTheKeys) {
  TempDir dir;
  FakeClock clock(T0 * 1000 + 999);
  json::Object entry = broker::event_entry("approved");
  usage::add_text(entry, "who", "Claude");
  usage::add_signed(entry, "time", 5);
  usage::add_text(entry, "action", "GET https://x");
  broker::audit(dir.path, std::move(entry), clock.clock());
  EXPECT_EQ(read_text(dir / "AGENT-AUDIT.LOG"),
            R"({"action":"GET https://x","event":"approved","time":1700000000,"who":"Claude"})"
            "\n");
}

// The identity key -------------------------------------------------------------------------

TEST(Identity, MadeOnceThenOpened) {
  TempDir dir;
  DeterministicRandom random;
  auto first = broker::identity(dir.path, random.source());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(fs::exists(dir / "AGENT-IDENTITY.KEY"));
  EXPECT_FALSE(fs::exists(dir / "AGENT-IDENTITY.TMP"));
  EXPECT_EQ(mode_of(dir / "AGENT-IDENTITY.KEY"), 0600u);
  std::string const sealed = read_text(dir / "AGENT-IDENTITY.KEY");
  EXPECT_EQ(sealed.find(std::string(reinterpret_cast<char const*>(first->seed.data()), 32)), std::string::npos);

  FailingRandom no_randomness;
  auto again = broker::identity(dir.path, no_randomness.source());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->public_key, first->public_key);
  EXPECT_EQ(read_text(dir / "AGENT-IDENTITY.KEY"), sealed);  // the file is not touched
}

TEST(Identity, WithoutRandomnessNoKeyIsMadeAndNothingWritten) {
  TempDir dir;
  FailingRandom no_randomness;
  EXPECT_FALSE(broker::identity(dir.path, no_randomness.source()).has_value());
  EXPECT_FALSE(fs::exists(dir / "AGENT-IDENTITY.KEY"));
  EXPECT_FALSE(fs::exists(dir / "AGENT-IDENTITY.TMP"));
}

TEST(Identity, AFileSealedUnderAnotherUsersKeyIsReplaced) {
  TempDir dir;
  DeterministicRandom random(1);
  std::optional<sign::SigningKey> other;
  {
    TempDir other_state;
    ScopedEnv state("XDG_STATE_HOME", other_state.path.string());
    other = broker::identity(dir.path, random.source());
    ASSERT_TRUE(other.has_value());
  }
  std::string const foreign = read_text(dir / "AGENT-IDENTITY.KEY");
  auto own = broker::identity(dir.path, random.source());
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(own->public_key, other->public_key);
  EXPECT_NE(read_text(dir / "AGENT-IDENTITY.KEY"), foreign);
  auto reopened = broker::identity(dir.path, random.source());
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->public_key, own->public_key);
}

TEST(Identity, ANewKeyIsWrittenThroughATemporaryFile) {
  TempDir dir;
  write_text(dir / "AGENT-IDENTITY.KEY", "not a sealed seed");
  DeterministicRandom random;
  std::optional<sign::SigningKey> key;
  {
    // The sealed seed's write fails: the old file is left whole, the key serves this run.
    platform::ScopedFault fault(1);
    key = broker::identity(dir.path, random.source());
  }
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(read_text(dir / "AGENT-IDENTITY.KEY"), "not a sealed seed");
}

TEST(Identity, ASealedSeedOfAnotherLengthIsNoIdentity) {
  TempDir dir;
  std::array<uint8_t, 31> short_seed{};
  auto sealed = win::dpapi_protect(short_seed);
  ASSERT_TRUE(sealed.has_value());
  write_text(dir / "AGENT-IDENTITY.KEY", std::string(sealed->begin(), sealed->end()));
  DeterministicRandom random;
  auto key = broker::identity(dir.path, random.source());
  ASSERT_TRUE(key.has_value());
  auto stored = platform::read_file(dir / "AGENT-IDENTITY.KEY");
  ASSERT_TRUE(stored.has_value());
  auto opened = sign::unprotect_signing_key(*stored);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->public_key, key->public_key);
}

}  // namespace
}  // namespace kelvane::support
