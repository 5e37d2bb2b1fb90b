#include "kelvane/vetora/canon.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>
#include <string>

#include "kelvane/core/sync.hpp"
#include "kelvane/agent/sign.hpp"

namespace kelvane::support {
namespace {

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value{};
}

std::string canonical(json::Value const& value) {
  std::string out;
  auto written = canon::write_json(value, out);
  return written ? out : "error: " + written.error();
}

std::string base64(std::span<uint8_t const> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

TEST(CanonicalJson, WritesEachValueInItsOneForm) {
  struct Case {
    std::string_view input;
    std::string_view canonical;
  } const cases[] = {
      {R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},  // bytes: capitals first
      {R"({"source_ref":1,"source":2})", R"({"source":2,"source_ref":1})"},  // a prefix sorts first
      {R"({"é":1,"z":2,"~":3})", R"({"z":2,"~":3,"é":1})"},  // non-ASCII after ASCII by bytes
      {R"({ })", "{}"},
      {R"([ ])", "[]"},
      {R"( [ 1 , [ ] , { "x" : null } ] )", R"([1,[],{"x":null}])"},
      {"-5", "-5"},
      {"0", "0"},
      {"-0", "0"},  // read as an unsigned zero
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {R"("tab\there\u001f/\u007f")", "\"tab\\there\\u001f/\x7f\""},  // slash and DEL raw
      {R"("\b\f\n\r\"\\")", R"("\b\f\n\r\"\\")"},
      {R"("\u0000\u0001\u001e")", R"("\u0000\u0001\u001e")"},  // lower-case hex digits
      {R"("\u00e9\u2028\ud83d\ude00")", "\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\""},  // UTF-8, unescaped
      {R"({"k\n":"v"})", R"({"k\n":"v"})"},  // keys are escaped like texts
      {R"({"a":{"d":1,"c":[{"f":1,"e":2}]}})", R"({"a":{"c":[{"e":2,"f":1}],"d":1}})"},
      {R"({"b":1,"a":1,"b":2,"a":[3.5],"a":3})", R"({"a":3,"b":2})"},  // a repeated key: its last value
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(canonical(parsed(c.input)), c.canonical);
  }
}

TEST(CanonicalJson, AnyFloatFailsTheWholeWrite) {
  std::string const error = "error: " + std::string(canon::FLOAT_ERROR);
  for (std::string_view input : {"2.0", "1e3", "-0.5", R"({"facts":{"deep":[1,{"x":2.0}]}})", "[1,2,3.5]",
                                 "18446744073709551616",  // beyond 64 bits: a float to every other reader
                                 "-9223372036854775809"}) {
    SCOPED_TRACE(std::string(input));
    EXPECT_EQ(canonical(parsed(input)), error);
  }
}

json::Object full_request() {
  json::Object request;
  for (std::string_view name : canon::REQUEST_MEMBERS) request.push_back({std::string(name), json::Value{""}});
  return request;
}

TEST(ContentHash, HashesTheThirteenMembersAndTheLabel) {
  json::Object request = full_request();
  request.push_back({"extra", json::Value{"ignored"}});
  std::string expected_bytes = R"({"choices":"","command":"","context":"","detail":"","diff":"","expires_at":"",)"
                               R"("facts":"","impact":"","kind":"","source":"","source_ref":"","summary":"",)"
                               R"("title":"","v":")" + std::string(canon::PROTOCOL_LABEL) + "\"}";
  auto digest = sync::sha256(std::span(reinterpret_cast<uint8_t const*>(expected_bytes.data()), expected_bytes.size()));
  auto hash = canon::content_hash(request);
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(*hash, sign::hex_lower(digest));
}

TEST(ContentHash, NamesTheFirstMissingMember) {
  for (std::size_t skip = 0; skip < std::size(canon::REQUEST_MEMBERS); ++skip) {
    json::Object request = full_request();
    request.erase(request.begin() + static_cast<std::ptrdiff_t>(skip));
    auto hash = canon::content_hash(request);
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error(), "the request has no " + std::string(canon::REQUEST_MEMBERS[skip]));
  }
  auto empty = canon::content_hash({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the request has no source");
}

// The hashed form request_hash builds, written out so a test can compare it with a literal.
std::string hashed_form_hash(std::string_view hashed_members_json) {
  json::Value value = parsed(hashed_members_json);
  auto hash = canon::content_hash(std::get<json::Object>(value.data));
  return hash ? *hash : "error: " + hash.error();
}

TEST(RequestHash, BuildsTheHashedFormFromAStoredRequest) {
  struct Case {
    std::string_view name;
    std::string_view request;
    std::string_view hashed;  // what the request must hash as, with source "s", stamp "T", choices []
  } const cases[] = {
      {"titles trimmed, summaries not", R"({"title":"  Hi\u3000","summary":"  Hi  ","kind":" agent.run\n",)"
                                        R"("source_ref":"\u00a0r1 "})",
       R"({"source":"s","source_ref":"r1","kind":"agent.run","title":"Hi","summary":"  Hi  ","detail":"",)"
       R"("facts":{},"command":"","diff":"","impact":{"level":"medium"},"context":{},"choices":[],"expires_at":"T"})"},
      {"impact as text", R"({"impact":"high"})",
       R"({"source":"s","source_ref":"","kind":"","title":"","summary":"","detail":"","facts":{},"command":"",)"
       R"("diff":"","impact":{"level":"medium"},"context":{},"choices":[],"expires_at":"T"})"},
      {"impact level 3 and an unknown member", R"({"impact":{"level":3,"colour":"red","risks":["a"]}})",
       R"({"source":"s","source_ref":"","kind":"","title":"","summary":"","detail":"","facts":{},"command":"",)"
       R"("diff":"","impact":{"level":3,"risks":["a"]},"context":{},"choices":[],"expires_at":"T"})"},
      {"mistyped members take their empty forms",
       R"({"title":5,"facts":[1],"context":"c","command":null,"diff":true,"choices":[{"id":"x"}],"expires_at":"9"})",
       R"({"source":"s","source_ref":"","kind":"","title":"","summary":"","detail":"","facts":{},"command":"",)"
       R"("diff":"","impact":{"level":"medium"},"context":{},"choices":[],"expires_at":"T"})"},
      {"not an object", R"("request")",
       R"({"source":"s","source_ref":"","kind":"","title":"","summary":"","detail":"","facts":{},"command":"",)"
       R"("diff":"","impact":{"level":"medium"},"context":{},"choices":[],"expires_at":"T"})"},
      {"a repeated member: the last one", R"({"title":"first","title":" last ","impact":{"level":1,"level":2}})",
       R"({"source":"s","source_ref":"","kind":"","title":"last","summary":"","detail":"","facts":{},"command":"",)"
       R"("diff":"","impact":{"level":2},"context":{},"choices":[],"expires_at":"T"})"},
      {"objects kept whole", R"({"facts":{"b":"2","a":"1"},"context":{"requested_by":"c"},"detail":"d\n"})",
       R"({"source":"s","source_ref":"","kind":"","title":"","summary":"","detail":"d\n","facts":{"a":"1","b":"2"},)"
       R"("command":"","diff":"","impact":{"level":"medium"},"context":{"requested_by":"c"},"choices":[],)"
       R"("expires_at":"T"})"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto hash = canon::request_hash(parsed(c.request), "s", "T", json::Value{json::Array{}});
    ASSERT_TRUE(hash) << hash.error();
    EXPECT_EQ(*hash, hashed_form_hash(c.hashed));
  }
}

TEST(RequestHash, AFloatDeepInFactsIsTheError) {
  auto hash = canon::request_hash(parsed(R"({"facts":{"a":{"b":[2.0]}}})"), "s", "T", json::Value{json::Array{}});
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error(), canon::FLOAT_ERROR);
  auto in_choices = canon::request_hash(parsed("{}"), "s", "T", parsed("[1.5]"));
  ASSERT_FALSE(in_choices);
  EXPECT_EQ(in_choices.error(), canon::FLOAT_ERROR);
}

TEST(Choices, DefaultsAndTheElementsOfAnArray) {
  std::string const defaults = R"([{"effect":"approve","id":"approve","label":"Approve"},)"
                               R"({"effect":"deny","id":"deny","label":"Deny"}])";
  struct Case {
    std::string_view stored;
    std::string expected;
  } const cases[] = {
      {"null", defaults},
      {"[]", defaults},
      {"{}", defaults},
      {R"("approve")", defaults},
      {R"([{"id":"ship"}])", R"([{"effect":null,"id":"ship","label":"ship"}])"},
      {R"([{"id":"a","label":"","effect":"deny"}])", R"([{"effect":"deny","id":"a","label":"a"}])"},
      {R"([{"id":"a","label":7,"effect":1}])", R"([{"effect":1,"id":"a","label":"a"}])"},
      {R"([{"label":"L"},3])", R"([{"effect":null,"id":null,"label":"L"},{"effect":null,"id":null,"label":null}])"},
      {R"([{"id":"z","label":"Z","effect":"approve","x":1},{"id":"a"}])",
       R"([{"effect":"approve","id":"z","label":"Z"},{"effect":null,"id":"a","label":"a"}])"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    EXPECT_EQ(canonical(canon::choices(parsed(c.stored))), c.expected);
  }
}

// ---- decisions ----

constexpr std::string_view REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view DEVICE_ID = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr std::string_view SIGNED_AT = "2026-05-01T12:00:00Z";
std::string const HASH(64, 'a');

struct Device {
  std::array<uint8_t, 32> seed{};
  std::array<uint8_t, 32> public_key{};
  explicit Device(uint8_t fill) {
    seed.fill(fill);
    public_key = sync::ed25519_public_key(seed);
  }
  std::string key_text() const { return base64(public_key); }
  std::string sign(std::string_view id, std::string_view hash, std::string_view choice, std::string_view at,
                   std::string_view device) const {
    std::string message = canon::decision_message(id, hash, choice, at, device);
    return base64(sync::ed25519_sign(seed, std::span(reinterpret_cast<uint8_t const*>(message.data()), message.size())));
  }
};

json::Value decision(std::string_view id, std::string_view hash, std::string_view choice, std::string_view at,
                     std::string_view device, std::string const& signature) {
  json::Object inner{{"choice", json::Value{std::string(choice)}},
                     {"signed_at", json::Value{std::string(at)}},
                     {"device_id", json::Value{std::string(device)}},
                     {"signature", json::Value{signature}}};
  return json::Value{json::Object{{"id", json::Value{std::string(id)}},
                                  {"content_hash", json::Value{std::string(hash)}},
                                  {"decision", json::Value{std::move(inner)}}}};
}

// A valid signature with the group order added to its scalar half: the same point equation
// holds, but RFC 8032 refuses a scalar that is not fully reduced.
std::string unreduced(std::string const& signature_text) {
  static constexpr uint8_t ORDER[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0x10};
  auto bytes = *canon::base64_decode(signature_text);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = bytes[32 + i] + ORDER[i] + carry;
    bytes[32 + i] = static_cast<uint8_t>(sum);
    carry = sum >> 8;
  }
  return base64(bytes);
}

TEST(VerifyDecision, EveryCheckInItsPlace) {
  Device const device(3), other(4);
  canon::DeviceKeys keys{{std::string(DEVICE_ID), device.key_text()}};
  json::Value const no_choices{};
  json::Value const ship_only = parsed(R"([{"id":"ship"}])");
  json::Value const custom = parsed(R"([{"id":"ok","effect":"approve"},{"id":"concern","effect":"deny"}])");
  auto good = [&](std::string_view choice) {
    return decision(REQUEST_ID, HASH, choice, SIGNED_AT, DEVICE_ID,
                    device.sign(REQUEST_ID, HASH, choice, SIGNED_AT, DEVICE_ID));
  };
  std::string const good_signature = device.sign(REQUEST_ID, HASH, "approve", SIGNED_AT, DEVICE_ID);
  auto with_signature = [&](std::string signature) {
    return decision(REQUEST_ID, HASH, "approve", SIGNED_AT, DEVICE_ID, std::move(signature));
  };
  std::string const upper_hash(64, 'A');

  struct Case {
    std::string_view name;
    json::Value decision;
    json::Value const* stored;
    std::optional<canon::Effect> effect;
    std::string_view expected_id = REQUEST_ID;
    std::string expected_hash = HASH;
  } const cases[] = {
      {"approve", good("approve"), &no_choices, canon::Effect::Approve},
      {"deny", good("deny"), &no_choices, canon::Effect::Deny},
      {"a request's own choices", good("concern"), &custom, canon::Effect::Deny},
      {"a choice the request did not offer", good("approve"), &custom, std::nullopt},
      {"a choice without an effect", good("ship"), &ship_only, std::nullopt},
      {"the hash in upper case", decision(REQUEST_ID, upper_hash, "approve", SIGNED_AT, DEVICE_ID,
                                          device.sign(REQUEST_ID, upper_hash, "approve", SIGNED_AT, DEVICE_ID)),
       &no_choices, std::nullopt, REQUEST_ID, upper_hash},
      {"the hash differs", good("approve"), &no_choices, std::nullopt, REQUEST_ID, std::string(64, 'b')},
      {"the id differs", good("approve"), &no_choices, std::nullopt, "0f8fad5b-d9cb-469f-a165-70867728950f"},
      {"expected id not a uuid", good("approve"), &no_choices, std::nullopt, "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"expected hash too short", good("approve"), &no_choices, std::nullopt, REQUEST_ID, std::string(63, 'a')},
      {"unknown device", decision(REQUEST_ID, HASH, "approve", SIGNED_AT, "11111111-2222-3333-4444-555555555555",
                                  device.sign(REQUEST_ID, HASH, "approve", SIGNED_AT,
                                              "11111111-2222-3333-4444-555555555555")),
       &no_choices, std::nullopt},
      {"signed by another key", with_signature(other.sign(REQUEST_ID, HASH, "approve", SIGNED_AT, DEVICE_ID)),
       &no_choices, std::nullopt},
      {"signature over another choice", with_signature(device.sign(REQUEST_ID, HASH, "deny", SIGNED_AT, DEVICE_ID)),
       &no_choices, std::nullopt},
      {"bad base64 signature", with_signature("not base64!"), &no_choices, std::nullopt},
      {"signature of 63 bytes", with_signature(base64(std::vector<uint8_t>(63, 1))), &no_choices, std::nullopt},
      {"a scalar that is not reduced", with_signature(unreduced(good_signature)), &no_choices, std::nullopt},
      {"choice not an identifier", good("Approve"), &no_choices, std::nullopt},
      {"stamp with an offset", decision(REQUEST_ID, HASH, "approve", "2026-05-01T12:00:00+0", DEVICE_ID,
                                        device.sign(REQUEST_ID, HASH, "approve", "2026-05-01T12:00:00+0", DEVICE_ID)),
       &no_choices, std::nullopt},
      {"no decision member", parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","content_hash":")" + HASH + "\"}"),
       &no_choices, std::nullopt},
      {"decision members not texts", parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","content_hash":")" + HASH +
                                            R"(","decision":{"choice":1,"signed_at":2,"device_id":3,"signature":4}})"),
       &no_choices, std::nullopt},
      {"not an object", parsed("[]"), &no_choices, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(canon::verify_decision(c.decision, keys, c.expected_id, c.expected_hash, *c.stored), c.effect);
  }
}

TEST(VerifyDecision, PinnedKeysThatAreNoKeysRefuse) {
  Device const device(5);
  json::Value const signed_decision = decision(REQUEST_ID, HASH, "approve", SIGNED_AT, DEVICE_ID,
                                               device.sign(REQUEST_ID, HASH, "approve", SIGNED_AT, DEVICE_ID));
  std::array<uint8_t, 32> not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  for (std::string key : {base64(std::vector<uint8_t>(31, 9)), base64(std::vector<uint8_t>(33, 9)), std::string("%%%%"),
                          base64(not_a_point)}) {
    SCOPED_TRACE(key);
    canon::DeviceKeys keys{{std::string(DEVICE_ID), key}};
    EXPECT_EQ(canon::verify_decision(signed_decision, keys, REQUEST_ID, HASH, json::Value{}), std::nullopt);
  }
}

// ---- stamps, base64, shapes ----

TEST(Time, ParsesExactStampsOnly) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> seconds;
  } const cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2000-02-29T12:34:56Z", 951827696},
      {"2024-02-30T00:00:00Z", 1709251200},  // = 2024-03-01
      {"2024-03-01T00:00:00Z", 1709251200},
      {"2023-02-31T00:00:00Z", 1677801600},  // = 2023-03-03
      {"2016-12-31T23:59:60Z", 1483228800},  // second 60 runs into the next minute
      {"0000-01-01T00:00:00Z", -62167219200},
      {"9999-12-31T23:59:59Z", 253402300799},
      {"1970-01-01t00:00:00Z", std::nullopt},
      {"1970-01-01T00:00:00z", std::nullopt},
      {"1970-01-01T00:00:00+00:00", std::nullopt},
      {"1970-01-01T00:00:00.5Z", std::nullopt},
      {"1970-13-01T00:00:00Z", std::nullopt},
      {"1970-00-01T00:00:00Z", std::nullopt},
      {"1970-01-00T00:00:00Z", std::nullopt},
      {"1970-01-32T00:00:00Z", std::nullopt},
      {"1970-01-01T24:00:00Z", std::nullopt},
      {"1970-01-01T00:60:00Z", std::nullopt},
      {"1970-01-01T00:00:61Z", std::nullopt},
      {"", std::nullopt},
      {"+970-01-01T00:00:00Z", std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(canon::parse_time(c.text), c.seconds);
  }
}

TEST(Time, WritesStampsOfAnySecondCount) {
  struct Case {
    int64_t seconds;
    std::string_view text;
  } const cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951827696, "2000-02-29T12:34:56Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62135596801, "0000-12-31T23:59:59Z"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(canon::time_text(c.seconds), c.text);
    if (c.text.size() == 20) {
      EXPECT_EQ(canon::parse_time(c.text), c.seconds);
    }
  }
  // Never undefined at the ends of the range.
  EXPECT_FALSE(canon::time_text(std::numeric_limits<int64_t>::min()).empty());
  EXPECT_FALSE(canon::time_text(std::numeric_limits<int64_t>::max()).empty());
}

TEST(Base64, DecodesStandardPaddedTextOnly) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    std::string_view text;
    std::optional<Bytes> bytes;
  } const cases[] = {
      {"", std::nullopt},
      {"QQ", std::nullopt},
      {"Q===", std::nullopt},
      {"====", std::nullopt},
      {"QQ==", Bytes{0x41}},
      {"QR==", Bytes{0x41}},  // left-over bits are ignored
      {"QUI=", Bytes{0x41, 0x42}},
      {"QUJD", Bytes{0x41, 0x42, 0x43}},
      {"+/+/", Bytes{0xfb, 0xff, 0xbf}},
      {"QQ==QUJD", std::nullopt},  // padding, then another group
      {"Q=Q=", std::nullopt},
      {"QUJ D", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"-_-_", std::nullopt},  // the URL alphabet is not this one
      {"QUJDRA==", Bytes{0x41, 0x42, 0x43, 0x44}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(canon::base64_decode(c.text), c.bytes);
  }
}

TEST(Shapes, UuidsIdentifiersAndStamps) {
  struct Case {
    bool (*test)(std::string_view);
    std::string_view text;
    bool expected;
  } const cases[] = {
      {canon::is_uuid, "0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {canon::is_uuid, "0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {canon::is_uuid, "0f8fad5bd-9cb-469f-a165-70867728950e", false},
      {canon::is_uuid, "0f8fad5b-d9cb-469f-a165-70867728950", false},
      {canon::is_uuid, "0f8fad5b-d9cb-469f-a165-70867728950g", false},
      {canon::is_ident, "a", true},
      {canon::is_ident, "raise_concern_2", true},
      {canon::is_ident, "abcdefghijklmnopqrstuvwxyz012345", true},
      {canon::is_ident, "abcdefghijklmnopqrstuvwxyz0123456", false},  // 33
      {canon::is_ident, "", false},
      {canon::is_ident, "_a", false},
      {canon::is_ident, "2a", false},
      {canon::is_ident, "aB", false},
      {canon::is_ident, "a-b", false},
      {canon::is_utc_stamp, "2026-99-99T99:99:99Z", true},  // the shape only
      {canon::is_utc_stamp, "2026-01-01 00:00:00Z", false},
      {canon::is_utc_stamp, "2026-01-01T00:00:00", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.test(c.text), c.expected);
  }
}

}  // namespace
}  // namespace kelvane::support
