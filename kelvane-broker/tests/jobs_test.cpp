#include "kelvane/broker/jobs.hpp"

#include <gtest/gtest.h>

#include "broker_fixture.hpp"
#include "kelvane/agent/redact.hpp"

namespace kelvane::support {
namespace {

using Vars = std::vector<std::tuple<std::string, std::string, bool>>;

Vars listed(std::vector<broker::ItemVariable> const& variables) {
  Vars out;
  for (auto const& v : variables) out.emplace_back(v.name, v.value, v.concealed);
  return out;
}

void add_field(item::Item& item, std::string_view label, std::string_view value, bool concealed = false,
               item::FieldValueType type = item::FieldValueType::Text) {
  item::ExtraField& field = item.extra_fields[item.extra_count++];
  field.label.set(label);
  field.value.set(value);
  field.concealed = concealed;
  field.value_type = type;
}

TEST(ItemVariables, FromTheItem) {
  item::Item full = make_item(1, "Deploy");
  full.password.set("pw-123456");
  full.username.set("deploy");
  add_field(full, "API token", "tok-1", true);
  add_field(full, "api-token", "tok-2");                     // same name: the first stays
  add_field(full, "  Agent Commands ", "deploy.sh");         // the item's note to agents, no variable
  add_field(full, "---", "x");                               // no name left
  add_field(full, "Region", "eu", false, item::FieldValueType::SecretText);
  add_field(full, "Empty", "");                              // an empty value adds nothing
  EXPECT_EQ(listed(broker::item_variables(full)),
            (Vars{{"KVN_PASSWORD", "pw-123456", true},
                  {"KVN_USERNAME", "deploy", false},
                  {"KVN_API_TOKEN", "tok-1", true},
                  {"KVN_REGION", "eu", true}}));

  item::Item bare = make_item(2, "Bare");
  add_field(bare, "Host", "db.local");
  EXPECT_EQ(listed(broker::item_variables(bare)), (Vars{{"KVN_HOST", "db.local", false}}));
  EXPECT_TRUE(broker::item_variables(make_item(3, "Nothing")).empty());
}

struct Jobs : ::testing::Test {
  TempDir dir;
  TestEnv test;
  broker::Broker b;
  item::Item item = make_item(1, "Deploy");

  void SetUp() override {
    b.data_dir = dir.path;
    item.password.set("pw-123456");
    item.username.set("deploy");
    item.agent_policy.allow = true;
  }
  broker::RunJob run(std::vector<std::string> argv, std::optional<uint32_t> minutes) {
    auto job = broker::start_run(b, request_of("key", call_of(proto::Call::Run{"ref", std::move(argv), "", minutes, {}})),
                                 item, "Claude Code", "Claude Code (opus)", "approval", test.env());
    return std::move(std::get<broker::RunJob>(job));
  }
  broker::HttpJob http(std::vector<proto::Header> headers, std::string url = "https://api.example.com/v1?key=pw-123456") {
    auto target = url::check_https_url(url);
    EXPECT_TRUE(target.has_value());
    auto job = broker::start_http(
        b, request_of("key", call_of(proto::Call::Http{"ref", "POST", url, std::move(headers), "{}", "", {}})), item,
        *target, "Claude Code", "Claude Code", "grant", test.env());
    return std::move(std::get<broker::HttpJob>(job));
  }
};

TEST_F(Jobs, TheRunLimitAsAuditedAndKept) {
  struct Case {
    std::optional<uint32_t> asked;
    uint32_t kept;
  } const cases[] = {{std::nullopt, 5}, {0, 1}, {1000, 480}, {60, 60}};
  for (auto const& c : cases) {
    broker::RunJob job = run({"ls"}, c.asked);
    EXPECT_EQ(job.max_minutes, c.kept);
    EXPECT_EQ(*json::find(job.audit, "max_minutes"), json::Value{uint64_t{c.kept}});
  }
}

TEST_F(Jobs, TheRunsAuditHidesSecretsTheProcessStillGets) {
  broker::RunJob job = run({"deploy", "--token=not-an-item-value", "pw-123456", "two words"}, std::nullopt);
  EXPECT_EQ(job.argv, (std::vector<std::string>{"deploy", "--token=not-an-item-value", "pw-123456", "two words"}));
  json::Array const& argv = std::get<json::Array>(json::find(job.audit, "argv")->data);
  ASSERT_EQ(argv.size(), 4u);
  EXPECT_EQ(argv[1], json::Value{std::string("--token=[Kelvane: hidden]")});
  EXPECT_EQ(argv[2], json::Value{std::string("[Kelvane: hidden]")});
  EXPECT_EQ(text_member(job.audit, "command"), R"(deploy "--token=[Kelvane: hidden]" "[Kelvane: hidden]" "two words")");
  EXPECT_EQ(text_member(job.audit, "event"), "run");
  EXPECT_EQ(text_member(job.audit, "client"), "Claude Code");
  EXPECT_EQ(text_member(job.audit, "who"), "Claude Code (opus)");
  EXPECT_EQ(text_member(job.audit, "via"), "approval");
  EXPECT_EQ(text_member(job.audit, "item"), "Deploy");
  EXPECT_EQ(text_member(job.audit, "item_ref"), id_text(item));
  EXPECT_EQ(text_member(job.audit, "id").size(), 26u);
  EXPECT_NE(json::find(job.audit, "severity"), nullptr);
  EXPECT_NE(json::find(job.audit, "reasons"), nullptr);
  EXPECT_EQ(json::find(job.audit, "time"), nullptr);  // stamped when written
}

TEST_F(Jobs, AgentHeadersAndTheCredential) {
  using H = std::vector<proto::Header>;
  struct Case {
    std::string_view why;
    item::AgentAuth auth;
    std::string_view policy_header;
    std::string_view username;
    H agent;
    H sent;
  } const cases[] = {
      {"a bearer item: the agent's Authorization in any case goes", item::AgentAuth::Bearer, "", "deploy",
       {{"AUTHORIZATION", "Bearer mine"}, {"authorization", "x"}, {"Accept", "json"}},
       {{"Accept", "json"}, {"Authorization", "Bearer pw-123456"}}},
      {"a named header: the agent's one of that name goes, others stay before the credential",
       item::AgentAuth::Header, "X-Api-Key", "deploy",
       {{"x-api-key", "guess"}, {"X-Other", "1"}, {"Authorization", "Bearer mine"}},
       {{"X-Other", "1"}, {"X-Api-Key", "pw-123456"}}},
      {"basic with an empty user name", item::AgentAuth::Basic, "", "",
       {}, {{"Authorization", "Basic " + redact::base64_encode(std::string_view(":pw-123456"))}}},
      {"headers that change where or how the request goes are dropped", item::AgentAuth::Bearer, "", "deploy",
       {{"Host", "other.example.com"}, {"Content-Length", "0"}, {"transfer-encoding", "chunked"},
        {"Connection", "close"}, {"Proxy-Authorization", "Basic x"}, {"proxy-connection", "keep"}, {"X-Kept", "y"}},
       {{"X-Kept", "y"}, {"Authorization", "Bearer pw-123456"}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    item.agent_policy.auth = c.auth;
    item.agent_policy.header.set(c.policy_header);
    item.username.set(c.username);
    broker::HttpJob job = http(c.agent);
    EXPECT_EQ(job.headers, c.sent);
  }
}

TEST_F(Jobs, TheRequestsAuditHidesThePasswordInThePath) {
  item.agent_policy.auth = item::AgentAuth::Basic;
  broker::HttpJob job = http({});
  EXPECT_EQ(job.target.path, "/v1?key=pw-123456");  // sent as it is
  EXPECT_EQ(text_member(job.audit, "path"), "/v1?key=[Kelvane: hidden]");
  EXPECT_EQ(text_member(job.audit, "command"), "POST https://api.example.com/v1?key=[Kelvane: hidden]");
  EXPECT_EQ(text_member(job.audit, "method"), "POST");
  EXPECT_EQ(text_member(job.audit, "host"), "api.example.com");
  EXPECT_EQ(text_member(job.audit, "event"), "http");
  EXPECT_EQ(text_member(job.audit, "via"), "grant");
  EXPECT_EQ(job.secrets, (std::vector<std::string>{"pw-123456", "deploy:pw-123456"}));
  EXPECT_EQ(job.body, "{}");
}

}  // namespace
}  // namespace kelvane::support
