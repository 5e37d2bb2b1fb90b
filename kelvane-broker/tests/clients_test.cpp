#include "kelvane/broker/clients.hpp"

#include <gtest/gtest.h>

#include "broker_fixture.hpp"
#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/broker/files.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::support {
namespace {

constexpr std::string_view DOT = " \xC2\xB7 ";

struct Agents : ::testing::Test {
  TempDir dir;
  TestEnv test;
  broker::Env env = test.env();
  broker::Broker b;
  std::unique_ptr<ui::Ui> ui = ui::Ui::make(ui::Screen::Main, ui::Prefs{}, T0 * 1000);
  TestClient alice{1};
  TestClient bob{2};
  item::Item bank = make_item(1, "Bank");
  item::Item mail = make_item(2, "Mail");

  void SetUp() override {
    b.data_dir = dir.path;
    b.network = "192.168.1.1";
    b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor")};
  }
  std::string grants_file() const { return read_text(dir / "AGENT-GRANTS.JSON"); }
  std::vector<std::string> grant_lines() const {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < ui->agent_grant_count; ++i) out.emplace_back(ui->agent_grants[i].as_str());
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (auto const& line : audit_lines(dir.path)) out.push_back(text_member(line, "event"));
    return out;
  }
};

TEST_F(Agents, GrantChoicesSetTheEnd) {
  struct Case {
    uint8_t choice;
    std::optional<std::optional<int64_t>> until;  // none: no grant made
  } const cases[] = {
      {0, std::nullopt}, {1, T0 + 3600}, {2, T0 + 86400}, {3, T0 + 604800},
      {4, std::optional<int64_t>{}}, {5, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(int(c.choice));
    b.grants.clear();
    fs::remove(dir / "AGENT-GRANTS.JSON");
    broker::add_grant(b, alice.key_hex, bank, c.choice, env);
    if (!c.until) {
      EXPECT_TRUE(b.grants.empty());
      EXPECT_FALSE(fs::exists(dir / "AGENT-GRANTS.JSON"));  // nothing is saved
      continue;
    }
    ASSERT_EQ(b.grants.size(), 1u);
    EXPECT_EQ(b.grants[0], (broker::Grant{alice.key_hex, id_text(bank), T0, *c.until}));
    EXPECT_EQ(grants_file(), broker::grants_json(b.grants));
    EXPECT_EQ(b.item_names.at(id_text(bank)), "Bank");
  }
}

TEST_F(Agents, ASecondGrantForTheSameClientAndItemReplacesTheFirst) {
  broker::add_grant(b, alice.key_hex, bank, 1, env);
  broker::add_grant(b, alice.key_hex, mail, 4, env);
  test.clock.advance_seconds(10);
  broker::add_grant(b, alice.key_hex, bank, 2, test.env());
  ASSERT_EQ(b.grants.size(), 2u);
  EXPECT_EQ(b.grants[0].item, id_text(mail));
  EXPECT_EQ(b.grants[1], (broker::Grant{alice.key_hex, id_text(bank), T0 + 10, T0 + 10 + 86400}));
}

TEST_F(Agents, AnHourGrantEndsAtItsExactSecond) {
  broker::add_grant(b, alice.key_hex, bank, 1, env);
  std::string const item = id_text(bank);
  EXPECT_TRUE(broker::has_grant(b.grants, alice.key_hex, item, T0 + 3599));
  EXPECT_FALSE(broker::has_grant(b.grants, alice.key_hex, item, T0 + 3600));
  EXPECT_FALSE(broker::has_grant(b.grants, bob.key_hex, item, T0));
  EXPECT_FALSE(broker::has_grant(b.grants, alice.key_hex, id_text(mail), T0));

  test.clock.set_seconds(T0 + 3599);
  broker::refresh_agents_view(b, *ui, test.env());
  EXPECT_EQ(b.grants.size(), 1u);
  EXPECT_EQ(ui->agent_grant_until[0], uint64_t{T0 + 3600});
  test.clock.set_seconds(T0 + 3600);
  broker::refresh_agents_view(b, *ui, test.env());
  EXPECT_TRUE(b.grants.empty());
  EXPECT_EQ(ui->agent_grant_count, 0u);
  EXPECT_EQ(grants_file(), "[]");
}

TEST_F(Agents, RemovingAClientTakesItsGrantsOutOfTheFileFirst) {
  broker::add_grant(b, alice.key_hex, bank, 4, env);
  broker::add_grant(b, bob.key_hex, bank, 4, env);
  broker::save_clients(dir / "AGENTS.JSON", b.clients);
  {
    // Stop after the grants are saved (write, sync, rename, folder sync): the client file is
    // still the old one, and the grants of the client it names are gone already.
    platform::ScopedFault fault(5);
    broker::remove_client(b, 0, *ui, env);
  }
  EXPECT_EQ(grants_file(), broker::grants_json(std::vector<broker::Grant>{b.grants}));
  EXPECT_EQ(b.grants.size(), 1u);
  EXPECT_EQ(b.grants[0].client, bob.key_hex);
  EXPECT_NE(read_text(dir / "AGENTS.JSON").find("Claude Code"), std::string::npos);
  broker::save_clients(dir / "AGENTS.JSON", b.clients);
  EXPECT_EQ(read_text(dir / "AGENTS.JSON"), broker::clients_json(std::vector<broker::Client>{paired(bob, "Cursor")}));
  EXPECT_EQ(ui->agent_client_count, 1u);
  auto lines = audit_lines(dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "event"), "removed");
  EXPECT_EQ(text_member(lines[0], "client"), "Claude Code");

  broker::remove_client(b, 7, *ui, env);  // outside the list: nothing
  EXPECT_EQ(b.clients.size(), 1u);
  EXPECT_EQ(audit_lines(dir.path).size(), 1u);
}

TEST_F(Agents, RevokingARowOfARemovedClientWhileLocked) {
  broker::add_grant(b, alice.key_hex, bank, 4, env);
  b.clients.erase(b.clients.begin());  // removed meanwhile, by hand
  b.item_names.clear();                // locked: no names
  broker::refresh_agents_view(b, *ui, env);
  EXPECT_EQ(grant_lines(), (std::vector<std::string>{std::string("A removed client") + std::string(DOT) +
                                                      "an item (unlock to see its name)"}));
  broker::revoke_grant(b, 0, *ui, env);
  EXPECT_TRUE(b.grants.empty());
  auto lines = audit_lines(dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "event"), "revoked");
  EXPECT_EQ(text_member(lines[0], "client"), "");
  EXPECT_EQ(text_member(lines[0], "item"), "");
}

TEST_F(Agents, StopAllWithNoGrantsStillSavesAndLogs) {
  broker::stop_all(b, *ui, env);
  EXPECT_EQ(grants_file(), "[]");
  EXPECT_EQ(events(), (std::vector<std::string>{"stop_all"}));
}

TEST_F(Agents, SixteenRowsAreShownAndRevokingBringsTheNextIntoView) {
  std::vector<item::Item> items;
  for (uint8_t i = 0; i < 20; ++i) items.push_back(make_item(static_cast<uint8_t>(10 + i), "Item " + std::to_string(i)));
  for (auto const& item : items) broker::add_grant(b, alice.key_hex, item, 4, env);
  broker::refresh_agents_view(b, *ui, env);
  ASSERT_EQ(ui->agent_grant_count, 16u);
  EXPECT_EQ(grant_lines().back(), "Claude Code" + std::string(DOT) + "Item 15");
  broker::revoke_grant(b, 0, *ui, env);
  EXPECT_EQ(b.grants.size(), 19u);
  ASSERT_EQ(ui->agent_grant_count, 16u);
  EXPECT_EQ(grant_lines().front(), "Claude Code" + std::string(DOT) + "Item 1");
  EXPECT_EQ(grant_lines().back(), "Claude Code" + std::string(DOT) + "Item 16");
  broker::revoke_grant(b, 16, *ui, env);  // beyond the rows: grants 17 to 19 cannot be revoked one by one
  EXPECT_EQ(b.grants.size(), 19u);
}

TEST_F(Agents, ClientRowsAndTheNetwork) {
  b.clients[1].machine = "";
  b.places = {{"192.168.1.1", "Home"}};
  for (int i = 0; i < 8; ++i) b.clients.push_back(broker::Client{"Extra " + std::to_string(i), "m", "k" + std::to_string(i), 0});
  broker::refresh_agents_view(b, *ui, env);
  ASSERT_EQ(ui->agent_client_count, 8u);
  EXPECT_EQ(ui->agent_clients[0].as_str(), "Claude Code" + std::string(DOT) + "laptop");
  EXPECT_EQ(ui->agent_clients[1].as_str(), "Cursor");
  EXPECT_EQ(ui->network_gateway.as_str(), "192.168.1.1");
  EXPECT_EQ(ui->network_name_input.as_str(), "Home");
  b.network.reset();
  broker::refresh_agents_view(b, *ui, env);
  EXPECT_EQ(ui->network_gateway.as_str(), "");
  EXPECT_EQ(ui->network_name_input.as_str(), "");
}

TEST_F(Agents, NamingTheNetwork) {
  broker::set_place(b, "  Home office \xE2\x80\x83", *ui, env);
  EXPECT_EQ(b.places.at("192.168.1.1"), "Home office");
  EXPECT_EQ(read_text(dir / "PLACES.JSON"), "{\n  \"192.168.1.1\": \"Home office\"\n}");
  EXPECT_EQ(ui->network_name_input.as_str(), "Home office");
  broker::set_place(b, " \t", *ui, env);
  EXPECT_TRUE(b.places.empty());
  EXPECT_EQ(read_text(dir / "PLACES.JSON"), "{}");

  fs::remove(dir / "PLACES.JSON");
  b.network.reset();
  ui->network_gateway.set("stale");
  broker::set_place(b, "Cafe", *ui, env);
  EXPECT_FALSE(fs::exists(dir / "PLACES.JSON"));
  EXPECT_EQ(ui->network_gateway.as_str(), "");  // the view is refreshed all the same
}

TEST_F(Agents, ItemNamesComeBackAfterUnlock) {
  broker::add_grant(b, alice.key_hex, bank, 4, env);
  b.item_names.clear();
  broker::refresh_agents_view(b, *ui, env);
  EXPECT_EQ(grant_lines(), (std::vector<std::string>{"Claude Code" + std::string(DOT) + "an item (unlock to see its name)"}));
  std::vector<item::Item> items = {mail, bank};
  broker::remember_item_names(b, broker::OpenVault{items, {}}, *ui, env);
  EXPECT_EQ(grant_lines(), (std::vector<std::string>{"Claude Code" + std::string(DOT) + "Bank"}));
}

TEST(AuditRunResult, StampsTheTimeAndPassesTheEntryOn) {
  TempDir dir;
  FakeClock clock(T0 * 1000);
  std::vector<json::Value> sent;
  broker::ReporterSender reporter{[](void* self, json::Value const& entry) {
                                    static_cast<std::vector<json::Value>*>(self)->push_back(entry);
                                    return false;  // a stopped reporter changes nothing
                                  },
                                  &sent};
  json::Object entry = broker::event_entry("run");
  usage::add_text(entry, "id", "x");
  broker::audit_run_result(dir.path, entry, reporter, clock.clock());
  broker::audit_run_result(dir.path, entry, std::nullopt, clock.clock());
  EXPECT_EQ(lines_of(dir / "AGENT-AUDIT.LOG"),
            (std::vector<std::string>{R"({"event":"run","id":"x","time":1700000000})",
                                      R"({"event":"run","id":"x","time":1700000000})"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(*json::find(std::get<json::Object>(sent[0].data), "time"), json::Value{uint64_t{T0}});
}

}  // namespace
}  // namespace kelvane::support
