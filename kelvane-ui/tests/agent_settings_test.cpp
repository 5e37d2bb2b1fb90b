// The agent sections of the Settings page: the time each grant has left, the card heights as the
// lists grow and shrink, the hint lines of empty lists, the network row, the Vetora items with
// "In use" or "Use", the status line's colour, and the clicks on Remove, Revoke, Stop, Save, the
// Vetora switch and Use. Then the top bar over a scrolled page: a press there reaches the top
// bar, never a row scrolled under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kelvane/ui/view/settings_pages.hpp"
#include "settings_harness.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::ActionKind;
using ui::EffectCode;

constexpr int32_t TALL = 4200;  // the whole page in view, with every list full

struct AgentsHarness : SettingsHarness {
  explicit AgentsHarness(int32_t height = TALL) : SettingsHarness(1120, height) {}
};

TEST(AgentSettings, GrantTimeLeft) {
  struct Case {
    int64_t until;  // seconds from now; INT64_MIN: until revoked (0)
    std::string_view line;
  } const cases[] = {
      {30, "1 minute left"},       {60, "1 minute left"},     {61, "2 minutes left"},
      {3540, "59 minutes left"},   {3541, "1 hour left"},     {3600, "1 hour left"},
      {3601, "2 hours left"},      {169200, "47 hours left"}, {169201, "2 days left"},
      {172800, "2 days left"},     {172801, "3 days left"},   {0, "Ended"},
      {-1, "Ended"},               {-400000, "Ended"},        {INT64_MIN, "Until you revoke it"},
      {3650LL * 86400, "3650 days left"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.line);
    uint64_t const until = c.until == INT64_MIN ? 0 : static_cast<uint64_t>(NOW_S + c.until);
    EXPECT_EQ(grant_time_left(until, NOW_MS).as_str(), c.line);
  }
  // The time now is whole seconds, cut down: an end at this second has ended even 999 ms into it.
  EXPECT_EQ(grant_time_left(static_cast<uint64_t>(NOW_S), static_cast<uint64_t>(NOW_S) * 1000 + 999).as_str(), "Ended");
  EXPECT_EQ(grant_time_left(static_cast<uint64_t>(NOW_S) + 1, static_cast<uint64_t>(NOW_S) * 1000 + 999).as_str(),
            "1 minute left");
}

TEST(AgentSettings, GrantRowsShowTheirTimeLineAndRevoke) {
  AgentsHarness h;
  add_grants(*h.ui, 4);
  h.ui->agent_grant_until[1] = static_cast<uint64_t>(NOW_S);  // ends this second
  h.draw();
  Rect const card = h.card("Allowed without asking");
  EXPECT_EQ(card.h, 4 * 68);
  struct Row {
    std::string_view name, line;
  } const rows[] = {{"Desk assistant \u00B7 Cloud gateway", "1 minute left"},
                    {"Build helper \u00B7 Mail", "Ended"},
                    {"Desk assistant \u00B7 Bank", "3 days left"},
                    {"Review bot \u00B7 Router notes", "Until you revoke it"}};
  int32_t const cut = 680 - 92 - h.window.canvas.text_width(2, "Revoke");
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto const& name = h.text(rows[i].name);
    auto const& line = h.text(rows[i].line);
    EXPECT_EQ((std::tuple{name.x, name.y, name.max_width}), (std::tuple{272, card.y + 68 * i + 14, cut}));
    EXPECT_EQ((std::tuple{line.x, line.y, line.colour}), (std::tuple{272, card.y + 68 * i + 36, LIGHT_PALETTE.text_secondary}));
  }
  for (uint8_t i : {uint8_t{0}, uint8_t{3}}) {
    auto const effect = h.click(ui::Action::with_byte(ActionKind::RevokeGrant, i));
    ASSERT_TRUE(effect.has_value());
    EXPECT_EQ(*effect, ui::effect(EffectCode::RevokeGrantAt, i));
    EXPECT_EQ(static_cast<uint8_t>(effect->code), 18);
  }
}

TEST(AgentSettings, CardHeightsFollowTheLists) {
  struct Case {
    std::size_t clients, grants;
    bool vetora;
    std::size_t items;
    int32_t agents, allowed, report;
  } const cases[] = {
      {0, 0, false, 0, 272, 68, 68},  {1, 1, true, 0, 272, 68, 204},   {8, 16, true, 7, 748, 1088, 544},
      {3, 2, true, 1, 408, 136, 204}, {2, 0, false, 5, 340, 68, 68},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.clients << " clients " << c.grants << " grants " << c.items << " items");
    AgentsHarness h;
    add_clients(*h.ui, c.clients);
    add_grants(*h.ui, c.grants);
    h.ui->vetora_on = c.vetora;
    add_vetora_items(*h.ui, c.items, ui::NO_ENTRY);
    EXPECT_EQ(agents_card_height(*h.ui), c.agents);
    EXPECT_EQ(grants_card_height(*h.ui), c.allowed);
    EXPECT_EQ(reporting_card_height(*h.ui), c.report);
    h.draw();
    EXPECT_EQ(h.card("AI agents").h, c.agents);
    EXPECT_EQ(h.card("Allowed without asking").h, c.allowed);
    EXPECT_EQ(h.card("Report to Vetora").h, c.report);
    // One region per drawn row: at most six Vetora items get a "Use" button.
    std::size_t uses = 0;
    for (std::size_t i = 0; i < h.ui->hit_count; ++i)
      if (h.ui->hits[i].action.kind == ActionKind::UseVetoraItem) ++uses;
    EXPECT_EQ(uses, c.vetora ? std::min<std::size_t>(c.items, 6) : 0);
  }
}

TEST(AgentSettings, EmptyListsShowTheirHints) {
  AgentsHarness h;
  h.ui->vetora_on = true;
  h.draw();
  auto const& pair = h.text("No AI client is paired. To pair one, run: kelvane-mcp pair --client <id> --name \"<name>\"");
  Rect const agents = h.card("AI agents");
  EXPECT_EQ((std::tuple{pair.x, pair.y, pair.style, pair.max_width}), (std::tuple{272, agents.y + 24, uint8_t{1}, 640}));
  EXPECT_FALSE(region_for(*h.ui, ActionKind::RemoveClient).has_value());
  auto const& none = h.text("No agent may use an item without asking.");
  EXPECT_EQ(none.y, h.card("Allowed without asking").y + 24);
  EXPECT_FALSE(region_for(*h.ui, ActionKind::RevokeGrant).has_value());
  // The Vetora hint is wrapped over more than one line, starting 10 into the second row.
  auto const hint = h.record.texts_containing("Add an API key item");
  ASSERT_EQ(hint.size(), 1U);
  EXPECT_EQ(hint[0]->y, h.card("Report to Vetora").y + 68 + 10);
  EXPECT_TRUE(h.record.texts_containing("lists the fields.").size() == 1);
}

// The hint sends the owner to a section of the README, which must exist and name every field
// the settings item is read by.
TEST(AgentSettings, TheVetoraHintPointsToTheReadmeSectionOfTheFields) {
  AgentsHarness h;
  h.ui->vetora_on = true;
  h.draw();
  std::string hint;
  auto const top = h.record.texts_containing("Add an API key item");
  ASSERT_EQ(top.size(), 1U);
  for (auto const& t : h.record.texts)
    if (t.y >= top[0]->y && t.y < top[0]->y + 58 && t.x == top[0]->x) hint += t.text + " ";
  std::size_t const open = hint.find("\u201C"), close = hint.find("\u201D");
  ASSERT_NE(open, std::string::npos) << hint;
  ASSERT_NE(close, std::string::npos) << hint;
  std::string const section = hint.substr(open + 3, close - open - 3);

  std::ifstream in(std::string(KELVANE_FIXTURES) + "/../../../README.md");
  ASSERT_TRUE(in) << "README.md beside the source tree";
  std::stringstream whole;
  whole << in.rdbuf();
  std::string const readme = whole.str();
  std::size_t const start = readme.find("\n## " + section + "\n");
  ASSERT_NE(start, std::string::npos) << section;
  std::string const body = readme.substr(start, readme.find("\n## ", start + 1) - start);
  for (std::string_view field : {"| Website |", "| Key |", "| Device keys", "| Source", "| Ovix organization"}) {
    EXPECT_NE(body.find(field), std::string::npos) << field;
  }
}

TEST(AgentSettings, ClientRowsAndTheirButtons) {
  AgentsHarness h;
  add_clients(*h.ui, 8);
  h.draw();
  Rect const card = h.card("AI agents");
  int32_t const remove_w = h.window.canvas.text_width(2, "Remove") + 32;
  for (uint8_t i : {uint8_t{0}, uint8_t{4}, uint8_t{7}}) {
    SCOPED_TRACE(int(i));
    auto const action = ui::Action::with_byte(ActionKind::RemoveClient, i);
    auto const region = region_for(*h.ui, action);
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(region->rect, (Rect{252 + 680 - 20 - remove_w, card.y + 68 * i + 16, remove_w, 36}));
    auto const effect = h.click(action);
    ASSERT_TRUE(effect.has_value());
    EXPECT_EQ(*effect, ui::effect(EffectCode::RemovePairedClient, i));
    EXPECT_EQ(static_cast<uint8_t>(effect->code), 17);
  }
}

TEST(AgentSettings, ActivityStopAndNetworkRows) {
  AgentsHarness h;
  add_clients(*h.ui, 1);
  h.ui->network_gateway.set("192.0.2.1");
  h.draw();
  Rect const card = h.card("AI agents");
  auto const& title = h.text("This network \u00B7 gateway 192.0.2.1");
  EXPECT_EQ((std::tuple{title.y, title.max_width}), (std::tuple{card.y + 3 * 68 + 14, 680 - 360}));
  int32_t const save_w = h.window.canvas.text_width(2, "Save") + 32;
  auto const field = region_for(*h.ui, ui::Action::with_field(ActionKind::Focus, ui::FieldId::NetworkName));
  ASSERT_TRUE(field.has_value());
  EXPECT_EQ(field->rect, (Rect{912 - save_w - 188, card.y + 3 * 68 + 14, 180, 40}));

  auto const open = h.click(ActionKind::OpenActivity);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->code, EffectCode::LoadActivity);
  EXPECT_EQ(h.ui->page, ui::Page::Activity);

  AgentsHarness stop;
  auto const stopped = stop.click(ActionKind::StopAllAgents);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(static_cast<uint8_t>(stopped->code), 19);
  EXPECT_EQ(stop.ui->toast.as_str(), "Agent access stopped.");

  AgentsHarness save;
  ASSERT_EQ(save.click(ui::Action::with_field(ActionKind::Focus, ui::FieldId::NetworkName))->code, EffectCode::NoEffect);
  EXPECT_EQ(save.ui->focus_field, ui::FieldId::NetworkName);
  save.ui->network_name_input.set("Office");
  auto const saved = save.click(ActionKind::NameNetwork);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(static_cast<uint8_t>(saved->code), 20);
  EXPECT_EQ(save.ui->toast.as_str(), "Network named.");
  EXPECT_EQ(save.ui->focus_field, ui::FieldId::None);

  // Without a default gateway the title is the plain name.
  AgentsHarness plain;
  plain.draw();
  EXPECT_TRUE(plain.record.has_text("This network"));
  EXPECT_TRUE(plain.record.texts_containing("gateway").empty());
}

TEST(AgentSettings, VetoraItemsInUseOrToUse) {
  for (uint8_t in_use : {uint8_t{1}, ui::NO_ENTRY}) {
    SCOPED_TRACE(int(in_use));
    AgentsHarness h;
    h.ui->vetora_on = true;
    add_vetora_items(*h.ui, 3, in_use);
    h.draw();
    Rect const card = h.card("Report to Vetora");
    for (uint8_t i = 0; i < 3; ++i) {
      int32_t const r = card.y + 68 * (i + 1);
      auto const use = region_for(*h.ui, ui::Action::with_byte(ActionKind::UseVetoraItem, i));
      EXPECT_EQ(use.has_value(), i != in_use) << int(i);
      if (i == in_use) {
        int32_t const b = h.window.canvas.text_width(0, "In use");
        auto const* badge = h.record.fill_at(Rect{912 - b - 20, r + 22, b + 20, 24});
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ((std::tuple{badge->colour, badge->alpha}), (std::tuple{LIGHT_PALETTE.accent, uint8_t{40}}));
        EXPECT_EQ(h.text("In use").y, r + 26);
      } else {
        ASSERT_TRUE(use.has_value());
        EXPECT_EQ(use->rect.y, r + 16);
      }
    }
    EXPECT_EQ(h.record.has_text("In use"), in_use != ui::NO_ENTRY);
    EXPECT_EQ(h.record.texts_containing("Its address, key and device keys").size(), in_use != ui::NO_ENTRY ? 1U : 0U);
    EXPECT_EQ(h.record.texts_containing("Choose the item").size(), in_use != ui::NO_ENTRY ? 2U : 3U);
    auto const effect = h.click(ui::Action::with_byte(ActionKind::UseVetoraItem, 2));
    ASSERT_TRUE(effect.has_value());
    EXPECT_EQ(*effect, ui::effect(EffectCode::SetVetoraItem, 2));
  }
}

TEST(AgentSettings, VetoraSwitchAndStatusLine) {
  for (bool warning : {false, true}) {
    SCOPED_TRACE(warning);
    AgentsHarness h;
    h.ui->vetora_on = true;
    add_vetora_items(*h.ui, 1, 0);
    h.ui->reporter_status.set("Reporting waits for the vault to unlock.");
    h.ui->reporter_warning = warning;
    h.draw();
    Rect const card = h.card("Report to Vetora");
    auto const& status = h.text("Reporting waits for the vault to unlock.");
    EXPECT_EQ((std::tuple{status.x, status.y, status.style, status.colour}),
              (std::tuple{272, card.y + 2 * 68 + 14, uint8_t{1},
                          warning ? LIGHT_PALETTE.warning : LIGHT_PALETTE.text_secondary}));
    EXPECT_EQ(region_for(*h.ui, ActionKind::ToggleVetora)->rect, (Rect{252, card.y, 680, 68}));
    auto const effect = h.click(ActionKind::ToggleVetora);
    ASSERT_TRUE(effect.has_value());
    EXPECT_EQ(static_cast<uint8_t>(effect->code), 26);
    EXPECT_FALSE(h.ui->vetora_on);
    h.draw();
    EXPECT_EQ(h.card("Report to Vetora").h, 68);
    EXPECT_FALSE(h.record.has_text("Reporting waits for the vault to unlock."));
  }
}

// The top bar's search field and "New item" are recorded before the page. A Settings row scrolled
// under them must not take the press: it focuses the search and changes nothing else.
TEST(AgentSettings, APressOnTheTopBarOverAScrolledPageReachesTheTopBar) {
  struct Case {
    std::string_view name;
    int32_t scroll;
  } const cases[] = {{"privacy rows", 180}, {"secret key", 1'000'000}, {"agents", 900}, {"grants", 1200}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    AgentsHarness h(740);
    fill_agent_lists(*h.ui);
    add_clients(*h.ui, 8);
    add_grants(*h.ui, 16);
    h.ui->page_scroll = c.scroll;
    h.draw();
    int32_t const scroll = h.ui->page_scroll;
    ui::Prefs const prefs = h.ui->prefs;
    // Every region the page recorded lies within the content area; the sidebar's and the top
    // bar's are the main window's own.
    for (std::size_t i = 0; i < h.ui->hit_count; ++i) {
      Rect const r = h.ui->hits[i].rect;
      ui::Action const a = h.ui->hits[i].action;
      bool const top_bar =
          a.kind == ActionKind::NewItem || (a.kind == ActionKind::Focus && a.field() == ui::FieldId::Search);
      if (top_bar || r.x + r.w <= 220) continue;
      EXPECT_GE(r.y, 64) << describe(a);
      EXPECT_GE(r.x, 220) << describe(a);
    }
    for (int32_t x : {260, 500, 700, 900}) {
      h.ui->focus_field = ui::FieldId::None;
      ui::Effect const effect = h.press(Point{x, 40});
      EXPECT_EQ(effect, ui::NO_EFFECT) << x;
      EXPECT_EQ(h.ui->focus_field, ui::FieldId::Search) << x;
    }
    EXPECT_EQ(h.ui->prefs, prefs);
    EXPECT_EQ(h.ui->page, ui::Page::Settings);
    EXPECT_EQ(h.ui->page_scroll, scroll);
    EXPECT_TRUE(h.ui->toast.empty());
    EXPECT_EQ(h.ui->mode, ui::Mode::None);
    EXPECT_EQ(h.ui->agent_client_count, 8U);
  }
}

}  // namespace
}  // namespace kelvane::view
