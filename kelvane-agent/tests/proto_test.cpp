#include "kelvane/agent/proto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kelvane/json/json.hpp"
#include "kelvane/json/json_write.hpp"

namespace kelvane::support {
namespace {

using proto::Call;

// The smallest complete context.
constexpr std::string_view ctx = R"({"nonce":"n","time":1})";

std::string body(std::string_view op, std::string_view members) {
  std::string text = "{\"op\":\"" + std::string(op) + "\"";
  if (!members.empty()) text += "," + std::string(members);
  return text + ",\"ctx\":" + std::string(ctx) + "}";
}

std::string failure(std::string_view text) {
  auto call = proto::parse_call(text);
  return call ? std::string("(accepted)") : call.error();
}

proto::ToolUse tool_use_of(std::string_view tool, uint32_t edits = 0, int64_t time = 0) {
  proto::ToolUse use;
  use.tool = tool;
  use.edits = edits;
  use.time = time;
  return use;
}

template <class Kind>
Kind read_as(std::string_view text) {
  auto call = proto::parse_call(text);
  EXPECT_TRUE(call) << text << ": " << (call ? "" : call.error());
  if (!call || !std::holds_alternative<Kind>(call->kind)) {
    ADD_FAILURE() << text << " read as another kind";
    return Kind{};
  }
  return std::get<Kind>(call->kind);
}

TEST(ParseCall, TagAndTopLevelErrorsNameThePoint) {
  struct Case {
    std::string_view body;
    std::string_view message;
  } const cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `op` at line 1 column 2"},
      {"[]", "missing field `op` at line 1 column 2"},
      {"[ ]", "missing field `op` at line 1 column 3"},
      {R"({"ctx":{}})", "missing field `op` at line 1 column 10"},  // the closing brace
      // The second key's closing quote: nothing after it is read.
      {R"({"op":"grants","op":"grants","ctx":{}})", "duplicate field `op` at line 1 column 19"},
      {R"({"op":"grants","op")", "duplicate field `op` at line 1 column 19"},
      {R"({"op":"nope"})", "unknown variant `nope`, expected one of `pair`, `find`, `http`, `run`, `code`, "
                           "`grants`, `verify`, `save_offer`, `report`, `offer_item` at line 1 column 12"},
      {R"({"op":"Grants","ctx":{}})", "unknown variant `Grants`, expected one of `pair`, `find`, `http`, `run`, "
                                     "`code`, `grants`, `verify`, `save_offer`, `report`, `offer_item` at line 1 column 14"},
      {R"({"op":"nope",,,)", "unknown variant `nope`, expected one of `pair`, `find`, `http`, `run`, `code`, "
                            "`grants`, `verify`, `save_offer`, `report`, `offer_item` at line 1 column 12"},
      // The name is unescaped and inserted unchanged.
      {R"({"op":"a\"b"})", "unknown variant `a\"b`, expected one of `pair`, `find`, `http`, `run`, `code`, "
                          "`grants`, `verify`, `save_offer`, `report`, `offer_item` at line 1 column 12"},
      {R"(["nope"])", "unknown variant `nope`, expected one of `pair`, `find`, `http`, `run`, `code`, "
                      "`grants`, `verify`, `save_offer`, `report`, `offer_item` at line 1 column 7"},
      {R"({"op":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 7"},
      {R"({"op":null})", "invalid type: null, expected variant identifier at line 1 column 10"},
      {R"({"op":-2.50})", "invalid type: floating point `-2.5`, expected variant identifier at line 1 column 11"},
      {R"({"op":["grants"]})", "invalid type: sequence, expected variant identifier at line 1 column 16"},
      {R"({"op":{"a":1}})", "invalid type: map, expected variant identifier at line 1 column 13"},
      {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"[false,1]", "invalid type: boolean `false`, expected variant identifier at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Call at line 1 column 1"},
      {" \"grants\" ", "invalid type: string \"grants\", expected internally tagged enum Call at line 1 column 9"},
      {"null", "invalid type: null, expected internally tagged enum Call at line 1 column 4"},
      {"\n\ntrue", "invalid type: boolean `true`, expected internally tagged enum Call at line 3 column 4"},
      {"-0.25e1", "invalid type: floating point `-2.5`, expected internally tagged enum Call at line 1 column 7"},
      {"5 x", "invalid type: integer `5`, expected internally tagged enum Call at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"}", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"({"op":"grants")", "EOF while parsing an object at line 1 column 14"},
      {R"({"op" "grants"})", "expected `:` at line 1 column 7"},
      {R"({"op":"grants",})", "trailing comma at line 1 column 16"},
      {R"({"op":"grants"])", "expected `,` or `}` at line 1 column 15"},
      {R"({op:1})", "key must be a string at line 1 column 2"},
      {R"(["grants")", "EOF while parsing a list at line 1 column 9"},
      {R"(["grants" {}])", "expected `,` or `]` at line 1 column 11"},
      {R"(["grants",])", "trailing comma at line 1 column 11"},
      {R"({"op":"gr)", "EOF while parsing a string at line 1 column 9"},
      // A syntax error in a member that stage 2 would ignore is still an error.
      {R"({"x":[tru],"op":"grants"})", "expected ident at line 1 column 10"},
      {R"({"op":"grants","ctx":{"nonce":"n","time":1}} x)", "trailing characters at line 1 column 46"},
      {"{\"op\":\"grants\",\"ctx\":{\"nonce\":\"n\",\"time\":1}}\n \t\r\n}", "trailing characters at line 3 column 1"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(failure(c.body), c.message);
  }
}

TEST(ParseCall, NestingBudgetCountsTheCallItself) {
  // The call is level 1 and its context level 2, so 125 arrays inside reach level 127.
  auto with_arrays = [](int arrays) {
    return R"({"op":"grants","ctx":{"nonce":"n","time":1,"x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}}";
  };
  EXPECT_EQ(failure(with_arrays(125)), "(accepted)");
  EXPECT_EQ(failure(with_arrays(126)), "recursion limit exceeded at line 1 column 173");
}

TEST(ParseCall, RecordErrorsCarryNoPosition) {
  struct Case {
    std::string body;
    std::string_view message;
  } const cases[] = {
      {body("find", R"("query":"a","query":"b")"), "duplicate field `query`"},
      // The duplicate is found before its value is looked at.
      {body("find", R"("query":"a","query":5)"), "duplicate field `query`"},
      {body("find", ""), "missing field `query`"},
      {R"({"op":"find"})", "missing field `query`"},  // the first in declared order
      {R"({"op":"find","query":"a"})", "missing field `ctx`"},
      {body("run", R"("item":"i","argv":[],"max_minutes":"5")"), "invalid type: string \"5\", expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":"five")"), "invalid type: string \"five\", expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":-1)"), "invalid value: integer `-1`, expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":-4294967296)"), "invalid value: integer `-4294967296`, expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":123456789012345678901)"), "invalid value: integer `123456789012345678901`, expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":5e0)"), "invalid type: floating point `5.0`, expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":5.0)"), "invalid type: floating point `5.0`, expected u32"},
      {body("run", R"("item":"i","argv":[],"max_minutes":true)"), "invalid type: boolean `true`, expected u32"},
      {body("run", R"("item":"i","argv":[],"scope":null)"), "invalid type: null, expected a string"},
      {body("run", R"("item":"i","argv":"ls")"), "invalid type: string \"ls\", expected a sequence"},
      {body("run", R"("item":"i","argv":["ls",1])"), "invalid type: integer `1`, expected a string"},
      {body("run", R"("item":"i")"), "missing field `argv`"},
      // The first failure in document order ends the reading.
      {body("run", R"("max_minutes":"x","item":5,"argv":[])"), "invalid type: string \"x\", expected u32"},
      {body("http", R"("item":"i","method":"GET","url":"u","headers":{"A":"b"})"), "invalid type: map, expected a sequence"},
      {body("http", R"("item":"i","method":"GET","url":"u","headers":[["A"]])"), "invalid length 1, expected a tuple of size 2"},
      {body("http", R"("item":"i","method":"GET","url":"u","headers":[[]])"), "invalid length 0, expected a tuple of size 2"},
      {body("http", R"("item":"i","method":"GET","url":"u","headers":[["A","b","c"]])"), "invalid length 3, expected 2 elements in sequence"},
      {body("http", R"("item":"i","method":"GET","url":"u","headers":[["A",1]])"), "invalid type: integer `1`, expected a string"},
      {body("http", R"("item":"i","method":"GET","url":"u","headers":["A: b"])"), "invalid type: string \"A: b\", expected a tuple of size 2"},
      {body("http", R"("item":"i","method":"GET","url":"u","body":5)"), "invalid type: integer `5`, expected a string"},
      {body("http", R"("item":"i","method":"GET","url":null)"), "invalid type: null, expected a string"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","allow_agents":null)"), "invalid type: null, expected a boolean"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","item_type":null)"), "invalid type: null, expected a string"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","fields":{})"), "invalid type: map, expected a sequence"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","fields":[1])"), "invalid type: integer `1`, expected struct OfferField"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","fields":[{"label":"a"}])"), "missing field `value`"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","fields":[{"label":"a","value":"b","label":"c"}])"), "duplicate field `label`"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","fields":[["a"]])"), "invalid length 1, expected struct OfferField with 3 elements"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","fields":[["a","b",true,1]])"), "invalid length 4, expected 3 elements in sequence"},
      {body("offer_item", R"("title":"t","website":"w","key":"k","fields":[{"label":"a","value":"b","concealed":0}])"), "invalid type: integer `0`, expected a boolean"},
      {body("save_offer", R"("site":"s","username":"u","password":null)"), "invalid type: null, expected a string"},
      {body("report", R"("tool_use":5)"), "invalid type: integer `5`, expected struct ToolUse"},
      {body("report", R"("tool_use":{})"), "missing field `tool`"},
      {body("report", R"("tool_use":{"tool":"a","tool":"b"})"), "duplicate field `tool`"},
      {body("report", R"("tool_use":{"tool":"t","edits":-1})"), "invalid value: integer `-1`, expected u32"},
      {body("report", R"("tool_use":{"tool":"t","edits":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {body("report", R"("tool_use":{"tool":"t","bytes_in":-1})"), "invalid value: integer `-1`, expected u64"},
      // An integer is out of range, not of the wrong type, however many digits it has.
      {body("report", R"("tool_use":{"tool":"t","bytes_out":18446744073709551616})"), "invalid value: integer `18446744073709551616`, expected u64"},
      {body("report", R"("tool_use":{"tool":"t","bytes_in":1.5e300})"), "invalid type: floating point `1.5e300`, expected u64"},
      {body("report", R"("tool_use":{"tool":"t","time":9223372036854775808})"), "invalid value: integer `9223372036854775808`, expected i64"},
      {body("report", R"("tool_use":{"tool":"t","is_error":null})"), "invalid type: null, expected a boolean"},
      {body("report", R"("tool_use":{"tool":"t","is_error":1})"), "invalid type: integer `1`, expected a boolean"},
      {body("report", R"("tool_use":["t"],"tool_use":["t"])"), "duplicate field `tool_use`"},
      {body("report", R"("tool_use":[])"), "invalid length 0, expected struct ToolUse with 13 elements"},
      {body("report", R"("tool_use":["t","","","","","","",0,0,0,false,false,0,1])"), "invalid length 14, expected 13 elements in sequence"},
      {R"({"op":"grants","ctx":{"nonce":"n"}})", "missing field `time`"},
      {R"({"op":"grants","ctx":{"time":1}})", "missing field `nonce`"},
      {R"({"op":"grants","ctx":{}})", "missing field `nonce`"},
      {R"({"op":"grants","ctx":{"nonce":"n","time":"123"}})", "invalid type: string \"123\", expected i64"},
      {R"({"op":"grants","ctx":{"nonce":"n","time":1.0}})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"op":"grants","ctx":{"nonce":"n","time":9223372036854775808}})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"grants","ctx":{"nonce":"n","time":-9223372036854775809}})", "invalid value: integer `-9223372036854775809`, expected i64"},
      {R"({"op":"grants","ctx":{"nonce":"n","time":99999999999999999999}})", "invalid value: integer `99999999999999999999`, expected i64"},
      {R"({"op":"grants","ctx":{"nonce":null,"time":1}})", "invalid type: null, expected a string"},
      {R"({"op":"grants","ctx":{"nonce":"n","nonce":"m","time":1}})", "duplicate field `nonce`"},
      {R"({"op":"grants","ctx":{"why":5,"nonce":"n","time":1}})", "invalid type: integer `5`, expected a string"},
      {R"({"op":"grants","ctx":5})", "invalid type: integer `5`, expected struct Context"},
      {R"({"op":"grants","ctx":null})", "invalid type: null, expected struct Context"},
      {R"({"op":"grants","ctx":"x"})", "invalid type: string \"x\", expected struct Context"},
      {R"({"op":"grants","ctx":["w","m","a","f"]})", "invalid length 4, expected struct Context with 6 elements"},
      {R"({"op":"grants","ctx":["w","m","a","f","n"]})", "invalid length 5, expected struct Context with 6 elements"},
      {R"({"op":"grants","ctx":["w","m","a","f","n",1,2]})", "invalid length 7, expected 6 elements in sequence"},
      // The array form: fields by position, defaults where elements run out, required ones not.
      {R"(["run","i",["a"]])", "invalid length 4, expected struct variant Call::Run with 5 elements"},
      {R"(["run","i"])", "invalid length 1, expected struct variant Call::Run with 5 elements"},
      {R"(["grants"])", "invalid length 0, expected struct variant Call::Grants with 1 element"},
      {R"(["pair","a"])", "invalid length 1, expected struct variant Call::Pair with 4 elements"},
      {R"(["http","i","GET"])", "invalid length 2, expected struct variant Call::Http with 7 elements"},
      {R"(["find"])", "invalid length 0, expected struct variant Call::Find with 2 elements"},
      {R"(["code"])", "invalid length 0, expected struct variant Call::Code with 2 elements"},
      {R"(["verify"])", "invalid length 0, expected struct variant Call::Verify with 2 elements"},
      {R"(["save_offer","s","u"])", "invalid length 4, expected struct variant Call::SaveOffer with 5 elements"},
      {R"(["report"])", "invalid length 0, expected struct variant Call::Report with 2 elements"},
      {R"(["offer_item","t","","w","k"])", "invalid length 7, expected struct variant Call::OfferItem with 8 elements"},
      {R"(["code","i",{"nonce":"n","time":1},1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["grants",{"nonce":"n","time":1},1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["code",5,{"nonce":"n","time":1}])", "invalid type: integer `5`, expected a string"},
      // A record error wins over what follows the value: stage 2 comes first.
      {body("find", "") + " trailing garbage", "missing field `query`"},
      {body("run", R"("item":"i","argv":[],"max_minutes":-1)") + "}", "invalid value: integer `-1`, expected u32"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.body);
    auto message = failure(c.body);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(message.find(" at line "), std::string::npos);
  }
}

TEST(ParseCall, TagMayStandAnywhere) {
  auto grants = read_as<Call::Grants>(R"({"ctx":{"time":-5,"nonce":"n"},"op":"grants"})");
  EXPECT_EQ(grants.ctx.nonce, "n");
  EXPECT_EQ(grants.ctx.time, -5);  // a negative time is accepted
  read_as<Call::Find>(R"({"query":"q","op":"find","ctx":{"nonce":"n","time":1}})");
  read_as<Call::Grants>(R"({"op":"gr\u0061nts","ctx":{"nonce":"n","time":1}})");  // escapes count as read
  read_as<Call::Grants>(" \t\r\n" + body("grants", "") + " \t\r\n");
}

TEST(ParseCall, UnknownMembersAreIgnoredWhateverTheyHold) {
  auto find = read_as<Call::Find>(
      R"({"op":"find","extra":[1,{"op":"x"}],"Query":5,"query":"words","ctx":{"nonce":"n","time":1,"session_id":null}})");
  EXPECT_EQ(find.query, "words");
  auto report = read_as<Call::Report>(body("report", R"("tool_use":{"tool":"t","session_id":"s","x":{}})"));
  EXPECT_EQ(report.tool_use.session, "");  // session_id is not session
}

TEST(ParseCall, AbsentMembersTakeTheirDefaults) {
  auto run = read_as<Call::Run>(body("run", R"("item":"i","argv":[])"));
  EXPECT_EQ(run.scope, "");
  EXPECT_EQ(run.max_minutes, std::nullopt);
  EXPECT_TRUE(run.argv.empty());
  EXPECT_EQ(read_as<Call::Run>(body("run", R"("item":"i","argv":[],"max_minutes":null)")).max_minutes, std::nullopt);
  EXPECT_EQ(read_as<Call::Run>(body("run", R"("item":"i","argv":[],"max_minutes":0)")).max_minutes, 0u);
  EXPECT_EQ(read_as<Call::Run>(body("run", R"("item":"i","argv":[],"max_minutes":-0)")).max_minutes, 0u);
  EXPECT_EQ(read_as<Call::Run>(body("run", R"("item":"i","argv":[],"max_minutes":4294967295)")).max_minutes,
            4294967295u);

  auto offer = read_as<Call::OfferItem>(body("offer_item", R"("title":"t","website":"w","key":"k")"));
  EXPECT_FALSE(offer.allow_agents);
  EXPECT_EQ(offer.item_type, "");
  EXPECT_TRUE(offer.fields.empty());
  EXPECT_EQ(offer.use_for, std::nullopt);

  auto http = read_as<Call::Http>(body("http", R"("item":"i","method":"GET","url":"u")"));
  EXPECT_TRUE(http.headers.empty());
  EXPECT_EQ(http.body, std::nullopt);
  EXPECT_EQ(http.scope, "");

  auto save = read_as<Call::SaveOffer>(body("save_offer", R"("site":"s","username":"u")"));
  EXPECT_EQ(save.password, "");
  EXPECT_EQ(save.title, "");

  auto grants = read_as<Call::Grants>(R"({"op":"grants","ctx":{"nonce":"n","time":1}})");
  EXPECT_EQ(grants.ctx, (proto::Context{"", "", "", "", "n", 1}));

  auto report = read_as<Call::Report>(body("report", R"("tool_use":{"tool":"Bash"})"));
  EXPECT_EQ(report.tool_use, tool_use_of("Bash"));
  auto big = read_as<Call::Report>(body("report", R"("tool_use":{"tool":"t","bytes_out":18446744073709551615})"));
  EXPECT_EQ(big.tool_use.bytes_out, UINT64_MAX);
}

TEST(ParseCall, HeadersKeepRepeatedNamesInOrder) {
  auto http = read_as<Call::Http>(
      body("http", R"("item":"i","method":"GET","url":"u","headers":[["A","b"],["A","c"]],"body":"x")"));
  ASSERT_EQ(http.headers.size(), 2u);
  EXPECT_EQ(http.headers[0], (proto::Header{"A", "b"}));
  EXPECT_EQ(http.headers[1], (proto::Header{"A", "c"}));
  EXPECT_EQ(http.body, "x");
}

TEST(ParseCall, RecordsMayBeArrays) {
  auto grants = read_as<Call::Grants>(R"(["grants",{"nonce":"n","time":1}])");
  EXPECT_EQ(grants.ctx.nonce, "n");
  // Elements that run out take the defaults of the fields they would have filled.
  auto run = read_as<Call::Run>(R"(["run","i",["a","b"],"s",null,["w","m","a","f","n",7]])");
  EXPECT_EQ(run.argv, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(run.scope, "s");
  EXPECT_EQ(run.ctx, (proto::Context{"w", "m", "a", "f", "n", 7}));
  auto offer = read_as<Call::OfferItem>(body("offer_item", R"("title":"t","website":"w","key":"k","fields":[["l","v"],["l2","v2",true]])"));
  ASSERT_EQ(offer.fields.size(), 2u);
  EXPECT_EQ(offer.fields[0], (proto::OfferField{"l", "v", false}));
  EXPECT_EQ(offer.fields[1], (proto::OfferField{"l2", "v2", true}));
  auto report = read_as<Call::Report>(
      body("report", R"("tool_use":["t","s","c","cmd","d","p","in",3,4,5,true,false,-9])"));
  EXPECT_EQ(report.tool_use, (proto::ToolUse{"t", "s", "c", "cmd", "d", "p", "in", 3, 4, 5, true, false, -9}));
}

// One call of each kind with every field set, texts that need escaping included.
std::vector<Call> every_kind() {
  proto::Context c{"why \"quoted\"", "model\n", "app 1.0", "C:\\work \xC3\xA9", "0123456789abcdef0123456789abcdef",
                   -1234567890123};
  proto::ToolUse t{"mcp__x", "s", "/w", "ls -l", "list", "/p", std::string("in\0put", 6), UINT32_MAX, UINT64_MAX, 7,
                   true, true, INT64_MIN};
  return {
      Call{Call::Pair{"name", "machine", "123456", c}},
      Call{Call::Find{"\xF0\x9F\x98\x80 words", c}},
      Call{Call::Http{"item", "POST", "https://x/y?z", {{"A", "b"}, {"A", "c\td"}}, "{\"json\":1}", "scope", c}},
      Call{Call::Http{"item", "GET", "https://x/", {}, std::nullopt, "", c}},
      Call{Call::Run{"item", {"/bin/echo", "", "\x01"}, "scope", 4294967295u, c}},
      Call{Call::Run{"item", {}, "", std::nullopt, c}},
      Call{Call::Code{"item", c}},
      Call{Call::Grants{c}},
      Call{Call::Grants{}},
      Call{Call::Verify{"purpose", c}},
      Call{Call::SaveOffer{"site", "user", "p\"w\\d", "title", c}},
      Call{Call::Report{t, c}},
      Call{Call::Report{tool_use_of("Bash"), c}},
      Call{Call::OfferItem{"title", "api_key", "site", "key", {{"l", "v", true}, {"", "", false}}, true, "deploys", c}},
      Call{Call::OfferItem{"title", "", "site", "key", {}, false, std::nullopt, c}},
  };
}

TEST(WriteCall, EveryKindReadsBackEqual) {
  for (Call const& call : every_kind()) {
    std::string written;
    proto::write_call(call, written);
    SCOPED_TRACE(written);
    auto back = proto::parse_call(written);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, call);
    EXPECT_EQ(proto::wire_name(*back), proto::wire_name(call));
    EXPECT_EQ(&proto::context_of(*back), &std::visit([](auto const& k) -> auto const& { return k.ctx; }, back->kind));
  }
}

TEST(WriteCall, MembersInDeclaredOrderWithNullForAbsentOptions) {
  proto::Context c{"w", "m", "a", "f", "n", -5};
  constexpr std::string_view ctx_json = R"({"why":"w","model":"m","app":"a","folder":"f","nonce":"n","time":-5})";
  struct Case {
    Call call;
    std::string json;
  } const cases[] = {
      {Call{Call::Grants{c}}, R"({"op":"grants","ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::Pair{"n", "m", "123", c}},
       R"({"op":"pair","name":"n","machine":"m","code":"123","ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::Find{"q", c}}, R"({"op":"find","query":"q","ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::Code{"i", c}}, R"({"op":"code","item":"i","ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::Verify{"p", c}}, R"({"op":"verify","purpose":"p","ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::SaveOffer{"s", "u", "p", "t", c}},
       R"({"op":"save_offer","site":"s","username":"u","password":"p","title":"t","ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::Run{"i", {"a", "b"}, "s", 30u, c}},
       R"({"op":"run","item":"i","argv":["a","b"],"scope":"s","max_minutes":30,"ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::Http{"i", "POST", "u", {}, "b", "", c}},
       R"({"op":"http","item":"i","method":"POST","url":"u","headers":[],"body":"b","scope":"","ctx":)" +
           std::string(ctx_json) + "}"},
      {Call{Call::OfferItem{"t", "", "w", "k", {}, true, "u", c}},
       R"({"op":"offer_item","title":"t","item_type":"","website":"w","key":"k","fields":[],"allow_agents":true,"use_for":"u","ctx":)" +
           std::string(ctx_json) + "}"},
      {Call{Call::Run{"i", {"a"}, "", std::nullopt, c}},
       R"({"op":"run","item":"i","argv":["a"],"scope":"","max_minutes":null,"ctx":)" + std::string(ctx_json) + "}"},
      {Call{Call::Http{"i", "GET", "u", {{"A", "b"}}, std::nullopt, "s", c}},
       R"({"op":"http","item":"i","method":"GET","url":"u","headers":[["A","b"]],"body":null,"scope":"s","ctx":)" +
           std::string(ctx_json) + "}"},
      {Call{Call::OfferItem{"t", "api_key", "w", "k", {{"l", "v", true}}, false, std::nullopt, c}},
       R"({"op":"offer_item","title":"t","item_type":"api_key","website":"w","key":"k","fields":[{"label":"l","value":"v","concealed":true}],"allow_agents":false,"use_for":null,"ctx":)" +
           std::string(ctx_json) + "}"},
      {Call{Call::Report{tool_use_of("t", 2, -1), c}},
       R"({"op":"report","tool_use":{"tool":"t","session":"","cwd":"","command":"","description":"","path":"","input":"","edits":2,"bytes_in":0,"bytes_out":0,"interrupted":false,"is_error":false,"time":-1},"ctx":)" +
           std::string(ctx_json) + "}"},
  };
  for (auto const& row : cases) {
    std::string written;
    proto::write_call(row.call, written);
    EXPECT_EQ(written, row.json);
    // Every kind also reads from the array form: the same values by position read back equal.
    auto members = json::parse(written);
    ASSERT_TRUE(members);
    json::Array by_position;
    for (json::Member const& m : std::get<json::Object>(members->data)) by_position.push_back(m.value);
    std::string as_array;
    json::write_value(json::Value{std::move(by_position)}, as_array);
    auto back = proto::parse_call(as_array);
    ASSERT_TRUE(back) << as_array << ": " << back.error();
    EXPECT_EQ(*back, row.call);
  }
  std::string pieces = "x";  // the writers append
  proto::write_context(c, pieces);
  proto::write_offer_field(proto::OfferField{"a", "b", false}, pieces);
  EXPECT_EQ(pieces, "x" + std::string(ctx_json) + R"({"label":"a","value":"b","concealed":false})");
}

}  // namespace
}  // namespace kelvane::support
