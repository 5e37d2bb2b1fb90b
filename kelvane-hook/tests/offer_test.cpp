#include "kelvane/hook/offer.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "kelvane/support/random.hpp"

namespace kelvane::support {
namespace {

using Args = std::vector<std::string>;

transport::KeyValueMap map_of(std::string_view text) { return transport::read_env_file(text); }

hook::OfferOptions options(Args args) { return hook::offer_options(args); }

std::string error_of(std::expected<hook::ItemOffer, std::string> const& built) {
  return built ? std::string("accepted") : built.error();
}

TEST(ApiKeyOffer, ChecksInOrder) {
  std::string const three_byte_title(40 * 3, 'x');
  std::string title120;
  for (int i = 0; i < 40; ++i) title120 += "\xE2\x82\xAC";  // 40 euro signs, 120 bytes
  struct Case { Args args; std::string input; std::string_view result; } const cases[] = {
      {{"--website", "https://a.example"}, "KEY=k", "--title is required for --offer api-key."},
      {{"--title", "  ", "--website", "https://a.example"}, "KEY=k", "--title is required for --offer api-key."},
      {{"--title", std::string(121, 't'), "--website", "https://a.example"}, "KEY=k", "--title is longer than 120 characters."},
      {{"--title", title120, "--website", "https://a.example"}, "KEY=k", "accepted"},
      {{"--title", "T"}, "KEY=k", "--website is required for --offer api-key."},
      {{"--title", "T", "--website", "https://"}, "KEY=k", "--website must be the service's address, starting with https:// or http://."},
      {{"--title", "T", "--website", "https://a b.example"}, "KEY=k", "--website must be the service's address, starting with https:// or http://."},
      {{"--title", "T", "--website", "ftp://a.example"}, "KEY=k", "--website must be the service's address, starting with https:// or http://."},
      {{"--title", "T", "--website", "https:///path"}, "KEY=k", "--website must be the service's address, starting with https:// or http://."},
      {{"--title", "T", "--website", "https://a.example/" + std::string(490, 'p')}, "KEY=k", "--website must be the service's address, starting with https:// or http://."},
      {{"--title", "T", "--website", "http://localhost:8080/v1"}, "KEY=k", "accepted"},
      {{"--title", "T", "--website", "https://a.example"}, "", "KEY is missing on stdin."},
      {{"--title", "T", "--website", "https://a.example"}, "KEY=  ", "KEY is missing on stdin."},
      {{"--title", "T", "--website", "https://a.example"}, "KEY=" + std::string(1025, 'k'), "KEY is longer than an item holds (1024 bytes)."},
      {{"--title", "T", "--website", "https://a.example"}, "KEY=ab\tcd", "KEY holds a control character; it is not one key."},
      {{"--title", "T", "--website", "https://a.example"}, "KEY=abcd\r\n", "accepted"},  // the CR goes with the line end
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + testing::PrintToString(c.args));
    EXPECT_EQ(error_of(hook::api_key_offer(map_of(c.input), options(c.args))), c.result);
  }
}

TEST(ApiKeyOffer, KeyAndValueLinesGiveTheOffer) {
  for (std::string_view input : {"export KEY='abc'", "KEY = \"abc\"", "KEY=first\nKEY=abc", "KEY\nKEY=abc",
                                 "# KEY=no\nKEY=abc"}) {
    auto offer = hook::api_key_offer(map_of(input), options({"--title", " My key ", "--website", " https://api.x.io ",
                                                             "--allow-agents"}));
    ASSERT_TRUE(offer) << input;
    EXPECT_EQ(offer->key, "abc") << input;
    EXPECT_EQ(offer->title, "My key");
    EXPECT_EQ(offer->website, "https://api.x.io");
    EXPECT_TRUE(offer->allow_agents);
    EXPECT_FALSE(offer->use_for);
    EXPECT_TRUE(offer->fields.empty());
  }
}

TEST(GatewayOffer, ChecksInOrder) {
  std::string const key = std::string(hook::GATEWAY_KEY_PREFIX) + "secret";
  struct Case { Args args; std::string input, result; } const cases[] = {
      {{}, "ANTHROPIC_BASE_URL=https://g.x\nANTHROPIC_API_KEY=" + key, "--title is required for --offer gateway."},
      {{"--title", "G"}, "ANTHROPIC_API_KEY=" + key, "ANTHROPIC_BASE_URL is missing."},
      {{"--title", "G"}, "ANTHROPIC_BASE_URL=g.x\nANTHROPIC_API_KEY=" + key, "ANTHROPIC_BASE_URL must start with https:// or http://."},
      {{"--title", "G"}, "ANTHROPIC_BASE_URL=https://g.x", "ANTHROPIC_API_KEY is missing."},
      {{"--title", "G"}, "ANTHROPIC_BASE_URL=https://g.x\nANTHROPIC_API_KEY=sk-other",
       "ANTHROPIC_API_KEY is not an AXMIR gateway key (" + std::string(hook::GATEWAY_KEY_PREFIX) + "...). Nothing was offered."},
      {{"--title", "G"}, "ANTHROPIC_BASE_URL=https://g.x\nANTHROPIC_API_KEY=" + key + std::string(1020, 'k'),
       "ANTHROPIC_API_KEY is longer than an item holds (1024 bytes)."},
      {{"--title", std::string(300, 't')}, "ANTHROPIC_BASE_URL=https://g.x\nANTHROPIC_API_KEY=" + key, "accepted"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of(hook::gateway_offer(map_of(c.input), options(c.args))), c.result);
  }
  auto offer = hook::gateway_offer(map_of("ANTHROPIC_BASE_URL=https://g.x\nANTHROPIC_API_KEY=" + key),
                                   options({"--title", "G"}));
  EXPECT_TRUE(offer->allow_agents);
  EXPECT_EQ(offer->website, "https://g.x");
}

// 36-character device ids and 44-character keys: 81-byte lines, six to a value of 512 bytes.
std::string device_keys_text(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    text += std::string(id) + " " + std::string(43, 'A') + "=\n";
  }
  return text;
}

TEST(VetoraOffer, ChecksFieldsAndTitle) {
  std::string const pinned = "VETORA_TRUSTED_KEYS=00000000-0000-4000-8000-000000000001=" + std::string(43, 'A') + "=\n";
  std::string const base = "VETORA_URL=https://v.example\nVETORA_SOURCE_KEY=sk\n" + pinned;
  struct Case { std::string input, result; } const cases[] = {
      {"VETORA_SOURCE_KEY=sk\n" + pinned, "VETORA_URL is missing."},
      {"VETORA_URL=http://v.example\nVETORA_SOURCE_KEY=sk\n" + pinned, "VETORA_URL must be the Vetora address, starting with https://."},
      {"VETORA_URL=https://v.example\n" + pinned, "VETORA_SOURCE_KEY is missing."},
      {"VETORA_URL=https://v.example\nVETORA_SOURCE_KEY=" + std::string(1025, 'k') + "\n" + pinned,
       "VETORA_SOURCE_KEY is longer than an item holds (1024 bytes)."},
      {base + "VETORA_SOURCE=" + std::string(513, 's'), "VETORA_SOURCE is too long."},
      {"VETORA_URL=https://v.example\nVETORA_SOURCE_KEY=sk\n", "VETORA_TRUSTED_KEYS is missing or empty: at least one device key must be pinned."},
      {base + "VETORA_TRUSTED_KEYS={\"a\":1}", "VETORA_TRUSTED_KEYS is not a JSON object of device ids and base64 Ed25519 keys (or `<device id> <key>` lines)."},
      {base, "accepted"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of(hook::vetora_offer(map_of(c.input), options({}))), c.result);
  }
  auto offer = hook::vetora_offer(map_of(base + "VETORA_SOURCE= laptop \nVETORA_OVIX_ORG= acme "), options({}));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->title, "Vetora source (laptop)");
  EXPECT_EQ(offer->use_for, "vetora_reporting");
  EXPECT_FALSE(offer->allow_agents);
  ASSERT_EQ(offer->fields.size(), 3u);
  EXPECT_EQ(offer->fields[0], (proto::OfferField{"Source", "laptop", false}));
  EXPECT_EQ(offer->fields[1].label, "Device keys");
  EXPECT_EQ(offer->fields[2], (proto::OfferField{"Ovix organization", "acme", false}));
  EXPECT_EQ(hook::vetora_offer(map_of(base), options({"--title", " Mine "}))->title, "Mine");
  EXPECT_EQ(hook::vetora_offer(map_of(base), options({}))->title, "Vetora source (kelvane)");
}

TEST(DeviceKeyFields, ShortTextStaysLongTextIsPackedIntoFields) {
  std::string const one = device_keys_text(1);
  EXPECT_EQ(*hook::device_key_fields(one), std::vector<std::string>{one});  // unchanged, line end included

  auto packed = hook::device_key_fields(device_keys_text(40));
  ASSERT_TRUE(packed);
  ASSERT_EQ(packed->size(), 7u);
  for (auto const& value : *packed) EXPECT_LE(value.size(), 512u);
  EXPECT_EQ(std::count((*packed)[0].begin(), (*packed)[0].end(), '\n'), 5);  // six lines
  EXPECT_TRUE((*packed)[0].starts_with("00000000-0000-4000-8000-000000000000 AAAA"));

  // Source plus seven device-key fields is eight: accepted; an organisation makes nine.
  // A key-value line holds one line of text, so the forty keys go in as JSON.
  std::string json = "{";
  for (int i = 0; i < 40; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    json += std::string(i ? "," : "") + "\"" + id + "\":\"" + std::string(43, 'A') + "=\"";
  }
  json += "}";
  std::string const lines = "VETORA_URL=https://v.example\nVETORA_SOURCE_KEY=sk\nVETORA_TRUSTED_KEYS=" + json + "\n";
  auto eight = hook::vetora_offer(map_of(lines), options({}));
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->fields.size(), 8u);
  EXPECT_EQ(error_of(hook::vetora_offer(map_of(lines + "VETORA_OVIX_ORG=acme"), options({}))),
            "Too many device keys for one item (at most 8 fields).");
}

TEST(AnswerWord, FromTheReply) {
  auto reply = [](bool ok, std::string_view data) {
    return std::expected<client::Reply, std::string>(client::Reply{ok, "t", *json::parse(data)});
  };
  struct Case { std::expected<client::Reply, std::string> answer; std::string_view word; bool success; } const cases[] = {
      {reply(false, R"({"saved":true})"), "not saved", false},
      {reply(true, R"({"saved":true,"updated":true})"), "saved", true},
      {reply(true, R"({"saved":false,"updated":true})"), "updated", true},
      {reply(true, R"({"existing":true})"), "existing", true},
      {reply(true, R"({"saved":"true"})"), "not saved", false},
      {reply(true, "null"), "not saved", false},
      {std::unexpected(std::string("Kelvane closed the connection.")), "not saved", false},
  };
  for (auto const& c : cases) {
    auto word = hook::answer_word(c.answer);
    EXPECT_EQ(word.word, c.word);
    EXPECT_EQ(word.success, c.success);
  }
}

// The exchange as a test sees it: what was asked, and a scripted answer.
struct ScriptedExchange {
  std::expected<client::Reply, std::string> answer;
  std::vector<proto::Call> calls;
  static std::expected<client::Reply, std::string> call(void* context, proto::Call const& call) {
    auto* self = static_cast<ScriptedExchange*>(context);
    self->calls.push_back(call);
    return self->answer;
  }
  hook::Exchange exchange() { return {&call, this}; }
};

std::string read_all(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

struct Ran {
  int code;
  std::string out, err;
};

Ran run(Args args, std::string_view input, ScriptedExchange& exchange, platform::RandomSource random) {
  int out = ::memfd_create("out", 0), err = ::memfd_create("err", 0);
  int code = hook::run_offer(args, input, exchange.exchange(), {0, out, err}, random);
  Ran ran{code, read_all(out), read_all(err)};
  ::close(out);
  ::close(err);
  return ran;
}

TEST(RunOffer, OutputLinesAndExitCodes) {
  DeterministicRandom random;
  std::string const waiting = std::string(hook::WAITING) + "\n";
  auto saved = client::Reply{true, "Saved.", *json::parse(R"({"saved":true,"updated":false,"existing":false})")};
  struct Case {
    Args args;
    std::string_view input;
    std::expected<client::Reply, std::string> answer;
    int code;
    std::string out, err;
    bool asked;
  } const cases[] = {
      {{"--offer", "api-key", "--title", "K", "--website", "https://k.io"}, "KEY=abc", saved, 0, "saved: K\n", waiting, true},
      {{"--offer", "api-key", "--title", "K", "--website", "https://k.io"}, "KEY=abc",
       client::Reply{true, "Not saved.", *json::parse("null")}, 1, "not saved: K\n", waiting + "Not saved.\n", true},
      {{"--offer", "api-key", "--title", "K", "--website", "https://k.io"}, "KEY=abc",
       std::unexpected(std::string(hook::EXCHANGE_NOT_RUNNING)), 1, "not saved: K\n",
       waiting + std::string(hook::EXCHANGE_NOT_RUNNING) + "\n", true},
      {{"--offer", "api-key", "--title", " K "}, "KEY=abc", saved, 1, "not saved:  K \n",
       "--website is required for --offer api-key.\n", false},
      {{"--offer", "api-key"}, "", saved, 1, "not saved: API key\n", "--title is required for --offer api-key.\n", false},
      {{"--offer", "gateway"}, "", saved, 1, "not saved: AXMIR gateway\n", "--title is required for --offer gateway.\n", false},
      {{"--title", "X", "--offer"}, "", saved, 1, "not saved: X\n", std::string(hook::KIND_MESSAGE) + "\n", false},
      {{"--offer", "ssh"}, "", saved, 1, "not saved: \n", std::string(hook::KIND_MESSAGE) + "\n", false},
      {{"--offer", "vetora"}, "VETORA_SOURCE=box", saved, 1, "not saved: Vetora source (box)\n", "VETORA_URL is missing.\n", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ScriptedExchange exchange{c.answer, {}};
    Ran ran = run(c.args, c.input, exchange, random.source());
    EXPECT_EQ(ran.code, c.code);
    EXPECT_EQ(ran.out, c.out);
    EXPECT_EQ(ran.err, c.err);
    EXPECT_EQ(exchange.calls.size(), c.asked ? 1u : 0u);
  }
}

TEST(RunOffer, TheCallCarriesTheOfferAndItsContext) {
  DeterministicRandom random;
  ScriptedExchange exchange{client::Reply{true, "Updated.", *json::parse(R"({"updated":true})")}, {}};
  Ran ran = run({"--offer", "api-key", "--title", "K", "--website", "https://k.io", "--allow-agents"},
                "KEY=abc\xFF", exchange, random.source());
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "updated: K\n");
  ASSERT_EQ(exchange.calls.size(), 1u);
  auto const& offer = std::get<proto::Call::OfferItem>(exchange.calls[0].kind);
  EXPECT_EQ(offer.key, "abc\xEF\xBF\xBD");  // a byte that is no character becomes U+FFFD
  EXPECT_EQ(offer.item_type, "api_key");
  EXPECT_TRUE(offer.allow_agents);
  EXPECT_EQ(offer.use_for, std::nullopt);
  EXPECT_EQ(offer.ctx.why, "offer an item to save in Kelvane");
  EXPECT_EQ(offer.ctx.app, "kelvane-hook 0.17.2");
  EXPECT_EQ(offer.ctx.nonce.size(), 32u);

  FailingRandom none;
  Ran no_nonce = run({"--offer", "api-key", "--title", "K", "--website", "https://k.io"}, "KEY=abc", exchange,
                     none.source());
  EXPECT_EQ(no_nonce.code, 1);
  EXPECT_EQ(no_nonce.out, "not saved: K\n");
  EXPECT_TRUE(no_nonce.err.ends_with("no randomness from the OS\n"));
  EXPECT_EQ(exchange.calls.size(), 1u);
}

}  // namespace
}  // namespace kelvane::support
