// The three agent sections of the Settings page: "AI agents" (paired clients, the way to the
// activity page, the stop switch, the current network's name), "Allowed without asking" (the
// grants with the time each has left) and "Report to Vetora" (the switch, the choice of the item
// that holds the reporting settings, the reporter's status line). They draw what the broker and
// the desktop program wrote into the state; every change is an action.
#include <algorithm>
#include <string_view>

#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "settings_parts.hpp"

namespace kelvane::view {

namespace {

using parts::COLUMN_X;
using parts::ROW;
using ui::Action;
using ui::ActionKind;

constexpr std::string_view NO_CLIENT =
    "No AI client is paired. To pair one, run: kelvane-mcp pair --client <id> --name \"<name>\"";
// The hint names a section of the README that ships with Kelvane: a rename must change both.
constexpr std::string_view NO_VETORA_ITEM =
    "Add an API key item with the Vetora address as its website, the source key as its key, and a Device keys "
    "field. The README's section \u201CReporting to Vetora\u201D lists the fields.";

std::size_t client_rows(ui::Ui const& ui) { return std::min<uint64_t>(ui.agent_client_count, ui::MAX_AGENT_CLIENTS); }
std::size_t grant_rows(ui::Ui const& ui) { return std::min<uint64_t>(ui.agent_grant_count, ui::MAX_AGENT_GRANTS); }
std::size_t vetora_rows(ui::Ui const& ui) { return std::min<uint64_t>(ui.vetora_item_count, ui::MAX_VETORA_ITEMS); }

int32_t rows(std::size_t n) { return ROW * static_cast<int32_t>(n); }

void network_row(Pass& pass, int32_t w, int32_t r) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  FixedText<96> title("This network");
  if (!ui.network_gateway.empty()) {
    title.push_str(" \u00B7 gateway ");
    title.push_str(ui.network_gateway.as_str());
  }
  pass.pen.text(COLUMN_X + 20, r + 14, 2, p.text, title.as_str(), w - 360);
  pass.pen.text(COLUMN_X + 20, r + 36, 0, p.text_secondary, "Name it, so requests say where they come from.", w - 360);
  int32_t const bw = pass.pen.text_width(2, "Save") + 32;
  text_field(pass, Rect{parts::right_line(w) - bw - 188, r + 14, 180, 40}, ui::FieldId::NetworkName, 0, "Home", false,
             false);
  parts::row_button(pass, w, r, "Save", Action::of(ActionKind::NameNetwork));
}

void vetora_item_row(Pass& pass, int32_t w, int32_t r, std::size_t i) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  int32_t const cut = w - 112 - pass.pen.text_width(2, "Use");
  pass.pen.text(COLUMN_X + 20, r + 14, 2, p.text, ui.vetora_items[i].as_str(), cut);
  if (ui.vetora_item_index == i) {
    pass.pen.text(COLUMN_X + 20, r + 36, 0, p.text_secondary,
                  "Its address, key and device keys are read when Kelvane unlocks.", cut);
    int32_t const b = pass.pen.text_width(0, "In use");
    int32_t const right = parts::right_line(w);
    pass.pen.fill(Rect{right - b - 20, r + 22, b + 20, 24}, 12, p.accent, 40);
    pass.pen.text(right - b - 10, r + 26, 0, p.accent, "In use");
  } else {
    pass.pen.text(COLUMN_X + 20, r + 36, 0, p.text_secondary, "Choose the item that holds the Vetora settings.", cut);
    parts::row_button(pass, w, r, "Use", Action::with_byte(ActionKind::UseVetoraItem, static_cast<uint8_t>(i)));
  }
}

}  // namespace

int32_t agents_card_height(ui::Ui const& ui) { return rows(std::max<std::size_t>(client_rows(ui), 1)) + 3 * ROW; }

int32_t grants_card_height(ui::Ui const& ui) { return rows(std::max<std::size_t>(grant_rows(ui), 1)); }

int32_t reporting_card_height(ui::Ui const& ui) {
  if (!ui.vetora_on) return ROW;
  // The switch row, the items (or the hint when there is none) and the status row.
  return 2 * ROW + rows(std::max<std::size_t>(vetora_rows(ui), 1));
}

FixedText<48> grant_time_left(uint64_t until, uint64_t now_ms) {
  FixedText<48> out;
  auto const u = static_cast<int64_t>(until);
  int64_t const now = static_cast<int64_t>(now_ms / 1000);
  if (u == 0) {
    out.set("Until you revoke it");
    return out;
  }
  int64_t const left = u - now;
  if (left <= 0) {
    out.set("Ended");
    return out;
  }
  // Rounded up, so a grant never shows less time than it has; divided without adding first, so
  // an end far in the future cannot overflow.
  auto const up = [left](int64_t unit) { return left / unit + (left % unit != 0 ? 1 : 0); };
  int64_t n = 0;
  char const* unit = "day";
  if (left < 3600 - 59) {
    n = up(60);
    unit = "minute";
  } else if (left < 172800 - 3599) {
    n = up(3600);
    unit = "hour";
  } else {
    n = up(86400);
  }
  out.write("%lld %s%s left", static_cast<long long>(n), unit, n == 1 ? "" : "s");
  return out;
}

void agents_card(Pass& pass, int32_t t, int32_t w) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  std::size_t const n = client_rows(ui);
  if (n == 0) pass.pen.text(COLUMN_X + 20, t + 24, 1, p.text_secondary, NO_CLIENT, w - 40);
  int32_t const name_cut = w - 92 - pass.pen.text_width(2, "Remove");
  for (std::size_t i = 0; i < n; ++i) {
    int32_t const r = t + rows(i);
    if (i > 0) parts::divider(pass, w, r);
    pass.pen.text(COLUMN_X + 20, r + 24, 2, p.text, ui.agent_clients[i].as_str(), name_cut);
    parts::row_button(pass, w, r, "Remove", Action::with_byte(ActionKind::RemoveClient, static_cast<uint8_t>(i)));
  }

  Rect const card{COLUMN_X, t, w, agents_card_height(ui)};
  int32_t r = t + rows(std::max<std::size_t>(n, 1));
  parts::divider(pass, w, r);
  parts::texts(pass, card, r, "Activity", "Every command and request an agent ran, newest first.");
  parts::row_button(pass, w, r, "Open", Action::of(ActionKind::OpenActivity));
  r += ROW;
  parts::divider(pass, w, r);
  parts::texts(pass, card, r, "Stop all agent access", "Ends every approval that is still running.");
  parts::row_button(pass, w, r, "Stop all agent access", Action::of(ActionKind::StopAllAgents));
  r += ROW;
  parts::divider(pass, w, r);
  network_row(pass, w, r);
}

void grants_card(Pass& pass, int32_t t, int32_t w) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  std::size_t const n = grant_rows(ui);
  if (n == 0) {
    pass.pen.text(COLUMN_X + 20, t + 24, 1, p.text_secondary, "No agent may use an item without asking.", w - 40);
    return;
  }
  int32_t const cut = w - 92 - pass.pen.text_width(2, "Revoke");
  for (std::size_t i = 0; i < n; ++i) {
    int32_t const r = t + rows(i);
    if (i > 0) parts::divider(pass, w, r);
    pass.pen.text(COLUMN_X + 20, r + 14, 2, p.text, ui.agent_grants[i].as_str(), cut);
    FixedText<48> const left = grant_time_left(ui.agent_grant_until[i], ui.now_ms);
    pass.pen.text(COLUMN_X + 20, r + 36, 0, p.text_secondary, left.as_str(), cut);
    parts::row_button(pass, w, r, "Revoke", Action::with_byte(ActionKind::RevokeGrant, static_cast<uint8_t>(i)));
  }
}

void reporting_card(Pass& pass, int32_t t, int32_t w) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Rect const card{COLUMN_X, t, w, reporting_card_height(ui)};
  parts::toggle(pass, card, t, "Report agent use to Vetora",
                "Sends each use, with secrets removed. Answers come back here.", ui.vetora_on,
                Action::of(ActionKind::ToggleVetora));
  if (!ui.vetora_on) return;
  int32_t r = t + ROW;
  std::size_t const n = vetora_rows(ui);
  if (n == 0) {
    parts::divider(pass, w, r);
    wrapped_text(pass.pen, COLUMN_X + 20, r + 10, w - 40, 0, p.text_secondary, NO_VETORA_ITEM, true);
    r += ROW;
  }
  for (std::size_t i = 0; i < n; ++i, r += ROW) {
    parts::divider(pass, w, r);
    vetora_item_row(pass, w, r, i);
  }
  parts::divider(pass, w, r);
  wrapped_text(pass.pen, COLUMN_X + 20, r + 14, w - 40, 1, ui.reporter_warning ? p.warning : p.text_secondary,
               ui.reporter_status.as_str(), true);
}

}  // namespace kelvane::view
