#include "screen_kit/pages.hpp"

#include <array>
#include <string_view>


namespace kelvane::view::testing {

// ---- sample lists ------------------------------------------------------------------------------

void add_clients(ui::Ui& ui, std::size_t count) {
  constexpr std::array<std::string_view, 3> NAMES = {"Desk assistant \u00B7 WORKSTATION-7", "Build helper",
                                                     "Review bot \u00B7 LAPTOP-2"};
  ui.agent_client_count = std::min(count, ui::MAX_AGENT_CLIENTS);
  for (std::size_t i = 0; i < ui.agent_client_count; ++i) ui.agent_clients[i].set(NAMES[i % NAMES.size()]);
}

void add_grants(ui::Ui& ui, std::size_t count) {
  struct Grant {
    std::string_view name;
    int64_t left;  // seconds from now; 0: until revoked
  };
  constexpr std::array<Grant, 4> GRANTS = {{{"Desk assistant \u00B7 Cloud gateway", 30},
                                            {"Build helper \u00B7 Mail", 7200},
                                            {"Desk assistant \u00B7 Bank", 3 * 86400},
                                            {"Review bot \u00B7 Router notes", 0}}};
  ui.agent_grant_count = std::min(count, ui::MAX_AGENT_GRANTS);
  for (std::size_t i = 0; i < ui.agent_grant_count; ++i) {
    Grant const& g = GRANTS[i % GRANTS.size()];
    ui.agent_grants[i].set(g.name);
    ui.agent_grant_until[i] = g.left == 0 ? 0 : static_cast<uint64_t>(NOW_S + g.left);
  }
}

void add_vetora_items(ui::Ui& ui, std::size_t count, uint8_t in_use) {
  constexpr std::array<std::string_view, 2> TITLES = {"Vetora reporting", "Vetora (staging)"};
  ui.vetora_item_count = std::min(count, ui::MAX_VETORA_ITEMS);
  for (std::size_t i = 0; i < ui.vetora_item_count; ++i) ui.vetora_items[i].set(TITLES[i % TITLES.size()]);
  ui.vetora_item_index = in_use;
}

void add_activity(ui::Ui& ui, std::size_t count) {
  struct Entry {
    std::string_view title, summary, command, reasons, context, result, notes, links;
    uint8_t severity, link_count, concern;
    int64_t ago;
  };
  constexpr std::array<Entry, 4> ENTRIES = {{
      {"Ran deploy-tool push", "Desk assistant on Cloud gateway",
       "deploy-tool push --env production --service payments --tag 2026.05.28-1 --token [Kelvane: hidden]",
       "Pushes to production\nNames a credential flag", "Session 4242 on WORKSTATION-7", "Exit code 0", "", "",
       2, 0, 0, 300},
      {"Deleted a folder tree", "Build helper in its own session", "rm -rf /srv/build/cache/../../data",
       "Removes files recursively\n\nClimbs out of its folder", "Reported by the hook", "",
       "you: this must never run unattended", "OTH-2151", 7, 1, 1, 4000},
      {"Requested https://api.example.com/v1/status", "Desk assistant on Cloud gateway",
       "GET https://api.example.com/v1/status", "", "Session 4242 on WORKSTATION-7", "HTTP 200", "",
       "OTH-2151, https://tickets.example.com/OTH-2160", 0, 2, 0, 90000},
      {"Ran git push", "Review bot on Mail", "git push origin main", "Writes to a shared place",
       "Session 7 on LAPTOP-2", "Exit code 1", "", "", 1, 0, 0, 400000},
  }};
  ui.activity_row_count = std::min(count, ui::MAX_ACTIVITY_ROWS);
  for (std::size_t i = 0; i < ui.activity_row_count; ++i) {
    Entry const& e = ENTRIES[i % ENTRIES.size()];
    ui::ActivityRow& row = ui.activity_rows[i];
    row.title.set(e.title);
    row.summary.set(e.summary);
    row.command.set(e.command);
    row.reasons.set(e.reasons);
    row.context.set(e.context);
    row.result.set(e.result);
    row.notes.set(e.notes);
    row.links.set(e.links);
    row.severity = e.severity;
    row.link_count = e.link_count;
    row.has_concern = e.concern;
    row.time = NOW_S - e.ago - static_cast<int64_t>(i) * 60;
  }
  ui.activity_total = static_cast<uint32_t>(count);
  ui.activity_agent_count = 3;
  ui.activity_agents[0].set("Desk assistant");
  ui.activity_agents[1].set("Build helper");
  ui.activity_agents[2].set("Review bot");
}

void fill_agent_lists(ui::Ui& ui) {
  add_clients(ui, 3);
  add_grants(ui, 4);
  ui.network_gateway.set("192.0.2.1");
  ui.network_name_input.set("Home");
  ui.vetora_on = true;
  add_vetora_items(ui, 2, 0);
  ui.reporter_status.set("Reporting is on. 12 uses reported today.");
  add_activity(ui, 6);
}

}  // namespace kelvane::view::testing
