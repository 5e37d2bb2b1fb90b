// The agent activity page: what AI agents did with the vault's items, newest first, as the
// desktop program read it from the agent audit log. Two rows of filter chips, the list of up to
// 20 entries with their severity badges and marks, the open entry's detail (the command, why it
// got its rating, further lines, and a form to raise a concern or attach a link), and the
// paging line. The rating is information only: nothing here allows or stops an agent.
//
// Index: chips · list rows · detail · the page
#include <algorithm>
#include <array>
#include <string_view>

#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "settings_parts.hpp"

namespace kelvane::view {

namespace {

using ui::Action;
using ui::ActionKind;
using ui::ActivityRow;

constexpr int32_t X0 = 252;
constexpr int32_t CHIP_START = 324;
constexpr int32_t ROW_HEIGHT = 64;

constexpr std::string_view INTRO =
    "Every command and request an AI agent ran with an item or in its own session, newest first. The rating is "
    "information only: it never stops anything.";

constexpr std::array<std::string_view, 4> SEVERITY_CHIPS = {"All", "Medium and up", "High and up", "Critical"};
constexpr std::array<std::string_view, 4> BADGES = {"LOW", "MEDIUM", "HIGH", "CRITICAL"};
constexpr std::array<std::string_view, 4> SEVERITY_WORDS = {"low", "medium", "high", "critical"};

int32_t content_width(int32_t window_width) { return std::min(window_width - 284, 900); }

std::size_t shown_rows(ui::Ui const& ui) { return std::min<uint64_t>(ui.activity_row_count, ui::MAX_ACTIVITY_ROWS); }

bool row_open(ui::Ui const& ui) { return ui.activity_open < shown_rows(ui); }

// Severities above 3 are shown as critical.
std::size_t severity_of(ActivityRow const& row) { return std::min<std::size_t>(row.severity, 3); }

uint32_t badge_colour(Palette const& p, std::size_t severity) {
  std::array<uint32_t, 4> const colours = {p.text_secondary, p.accent, p.warning, p.danger};
  return colours[severity];
}

uint32_t reason_colour(Palette const& p, std::size_t severity) {
  std::array<uint32_t, 4> const colours = {p.accent, p.accent, p.warning, p.danger};
  return colours[severity];
}

// Calls each(line) for every non-empty line of an LF-separated text.
template <typename Each>
void each_line(std::string_view text, Each each) {
  while (!text.empty()) {
    std::size_t const end = std::min(text.find('\n'), text.size());
    if (end > 0) each(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

// ---- chips -------------------------------------------------------------------------------

struct ChipGroup {
  ActionKind kind;
  uint8_t selected;
  std::size_t count;
};

ChipGroup severity_chips(ui::Ui const& ui) {
  return ChipGroup{ActionKind::SetSeverityFilter, ui.activity_severity, SEVERITY_CHIPS.size()};
}

ChipGroup agent_chips(ui::Ui const& ui) {
  return ChipGroup{ActionKind::SetAgentFilter, ui.activity_agent,
                   1 + std::min<uint64_t>(ui.activity_agent_count, ui::MAX_ACTIVITY_AGENTS)};
}

std::string_view chip_label(ui::Ui const& ui, ChipGroup const& group, std::size_t i) {
  if (group.kind == ActionKind::SetSeverityFilter) return SEVERITY_CHIPS[i];
  return i == 0 ? std::string_view("All agents") : ui.activity_agents[i - 1].as_str();
}

void chip(Pass& pass, Rect r, std::string_view label, bool selected, Action action) {
  Palette const& p = pass.palette;
  if (selected) {
    pass.pen.fill(r, 6, p.surface);
    pass.pen.outline(r, 6, 1, p.accent);
  } else {
    pass.pen.fill(r, 6, p.subtle);
    if (pass.hovered(r)) pass.pen.fill(r, 6, p.text, 14);
  }
  pass.pen.text(r.x + 14, r.y + 6, selected ? 2 : 1, selected ? p.text : p.text_secondary, label, r.w - 20);
  pass.regions.region(r, action);
}

// The chips of a group flowing in lines from x 324, a new line 40 lower for a chip that would
// end past the content's right edge (never for the first of a line). Returns the number of
// lines; draws only when asked.
int32_t chips(Pass& pass, ChipGroup const& group, int32_t y, int32_t wa, bool draw) {
  int32_t x = CHIP_START;
  int32_t lines = 1;
  for (std::size_t i = 0; i < group.count; ++i) {
    std::string_view const label = chip_label(pass.ui, group, i);
    int32_t const cw = std::min(pass.pen.text_width(2, label) + 28, wa - 72);
    if (x != CHIP_START && x + cw > X0 + wa) {
      x = CHIP_START;
      ++lines;
    }
    if (draw)
      chip(pass, Rect{x, y + 40 * (lines - 1), cw, 32}, label, group.selected == i,
           Action::with_byte(group.kind, static_cast<uint8_t>(i)));
    x += cw + 6;
  }
  return lines;
}

// ---- list rows -------------------------------------------------------------------------------

// The marks at the right of a row, from the right edge leftwards; the x left of them.
int32_t row_marks(Pass& pass, ActivityRow const& row, int32_t r, int32_t wa) {
  Palette const& p = pass.palette;
  int32_t xr = X0 + wa - 16;
  if (row.link_count > 0) {
    FixedText<16> links;
    if (row.link_count == 1) links.set("1 link");
    else links.write("%u links", static_cast<unsigned>(row.link_count));
    int32_t const lw = pass.pen.text_width(0, links.as_str());
    pass.pen.text(xr - lw, r + 14, 0, p.accent, links.as_str());
    xr -= lw + 10;
  }
  if (row.has_concern != 0) {
    int32_t const b = pass.pen.text_width(0, "Concern");
    pass.pen.fill(Rect{xr - b - 20, r + 10, b + 20, 24}, 12, p.danger, 40);
    pass.pen.text(xr - b - 10, r + 14, 0, p.danger, "Concern");
    xr -= b + 30;
  }
  return xr;
}

void list_row(Pass& pass, std::size_t i, int32_t r, Rect card) {
  int32_t const wa = card.w;
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  ActivityRow const& row = ui.activity_rows[i];
  if (i > 0) pass.pen.fill(Rect{X0 + 16, r, wa - 32, 1}, 0, p.border);
  Rect const whole{X0, r, wa, ROW_HEIGHT};
  if (ui.activity_open == i) row_veil(pass.pen, whole, card, p.accent, 10);
  else if (pass.hovered(whole)) row_veil(pass.pen, whole, card, p.text, 8);

  std::size_t const severity = severity_of(row);
  std::string_view const badge = BADGES[severity];
  uint32_t const colour = badge_colour(p, severity);
  pass.pen.fill(Rect{268, r + 10, pass.pen.text_width(0, badge) + 20, 24}, 12, colour, 40);
  pass.pen.text(278, r + 14, 0, colour, badge);

  int32_t const xr = row_marks(pass, row, r, wa);
  // Every title starts at the same x, whatever its badge's width.
  int32_t const tx = 296 + pass.pen.text_width(0, BADGES[3]);
  pass.pen.text(tx, r + 12, 2, p.text, row.title.as_str(), xr - tx);
  FixedText<240> second(row.summary.as_str());
  second.push_str(" \u00B7 ");
  second.push_str(relative_time(row.time, static_cast<int64_t>(ui.now_ms / 1000)).as_str());
  pass.pen.text(tx, r + 38, 0, p.text_secondary, second.as_str(), X0 + wa - 16 - tx);
  pass.regions.region(whole, Action::with_byte(ActionKind::ToggleActivityEntry, static_cast<uint8_t>(i)));
}

}  // namespace

// ---- detail ------------------------------------------------------------------------------------

int32_t activity_detail(Pass& pass, std::size_t index, int32_t x, int32_t y, int32_t w, bool draw) {
  Palette const& p = pass.palette;
  ActivityRow const& row = pass.ui.activity_rows[std::min(index, ui::MAX_ACTIVITY_ROWS - 1)];
  std::size_t const severity = severity_of(row);
  auto wrapped = [&](int32_t at, uint8_t style, uint32_t colour, std::string_view text) {
    return wrapped_text(pass.pen, x, at, w, style, colour, text, draw);
  };

  int32_t const h1 = wrapped(y, 7, p.text, row.command.as_str());
  if (draw) {
    FixedText<32> why("Why it is rated ");
    why.push_str(SEVERITY_WORDS[severity]);
    pass.pen.text(x, y + h1 + 8, 2, p.text, why.as_str(), w);
  }
  int32_t c = y + h1 + 30;
  if (row.reasons.empty()) {
    c += wrapped(c, 0, p.text_secondary, "No rule matched, so it is rated low.");
  } else {
    each_line(row.reasons.as_str(), [&](std::string_view line) {
      FixedText<200> bullet("\u2022 ");
      bullet.push_str(line);
      c += wrapped(c, 0, reason_colour(p, severity), bullet.as_str());
    });
  }
  c += 8 + wrapped(c + 8, 0, p.text_secondary, row.context.as_str()) + 4;
  if (!row.result.empty()) c += wrapped(c, 0, p.text_secondary, row.result.as_str()) + 4;
  each_line(row.notes.as_str(), [&](std::string_view line) { c += wrapped(c, 1, p.danger, line); });
  if (!row.links.empty()) {
    FixedText<320> links("Links: ");
    links.push_str(row.links.as_str());
    c += wrapped(c, 0, p.accent, links.as_str());
  }

  if (draw) {
    int32_t const bw = std::max(pass.pen.text_width(2, "Raise concern"), pass.pen.text_width(2, "Add link")) + 32;
    text_field(pass, Rect{x, c + 10, w - bw - 8, 40}, ui::FieldId::Concern, 0, "A short note (optional)", false, false);
    button(pass, Rect{x + w - bw, c + 12, bw, 36}, "Raise concern", ButtonStyle::Secondary,
           Action::of(ActionKind::AddConcern));
    text_field(pass, Rect{x, c + 58, w - bw - 8, 40}, ui::FieldId::Link, 0, "OTH-2151 or https://\u2026", false, false);
    button(pass, Rect{x + w - bw, c + 60, bw, 36}, "Add link", ButtonStyle::Secondary, Action::of(ActionKind::AddLink));
  }
  c += 104;
  if (!pass.ui.concern_error.empty()) c += wrapped(c, 0, p.danger, pass.ui.concern_error.as_str());
  return c - y + 10;
}

// ---- the page ----------------------------------------------------------------------------------

namespace {

// Where the page's blocks go, in content coordinates: the same numbers measure and draw.
struct ActivityLayout {
  int32_t wa;
  int32_t intro;           // the introduction's height
  int32_t severity_lines;
  int32_t agent_lines;
  int32_t rows;            // row slots of the card: at least one
  int32_t detail;          // the open row's detail, 0 when none is open

  int32_t severity_top() const { return 192 + intro; }
  int32_t agent_top() const { return severity_top() + 40 * (severity_lines - 1) + 42; }
  int32_t card_top() const { return agent_top() + 40 * (agent_lines - 1) + 52; }
  int32_t card_height() const { return ROW_HEIGHT * rows + detail; }
  // 12 below the card the paging line, then 32.
  int32_t content_height() const { return card_top() + card_height() + 60; }
};

ActivityLayout measure(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  ActivityLayout l{};
  l.wa = content_width(pass.width);
  l.intro = wrapped_text(pass.pen, 0, 0, l.wa, 1, pass.palette.text_secondary, INTRO, false);
  l.severity_lines = chips(pass, severity_chips(ui), 0, l.wa, false);
  l.agent_lines = chips(pass, agent_chips(ui), 0, l.wa, false);
  l.rows = std::max<int32_t>(static_cast<int32_t>(shown_rows(ui)), 1);
  l.detail = row_open(ui) ? activity_detail(pass, ui.activity_open, 0, 0, l.wa - 32, false) : 0;
  return l;
}

void list_card(Pass& pass, ActivityLayout const& l, int32_t top) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Rect const card{X0, top, l.wa, l.card_height()};
  parts::card(pass, card);
  std::size_t const n = shown_rows(ui);
  if (n == 0) {
    bool const filtered = ui.activity_severity != 0 || ui.activity_agent != 0;
    pass.pen.text(X0 + 20, top + 22, 1, p.text_secondary,
                  filtered ? "Nothing matches these filters." : "No AI agent has used an item yet.", l.wa - 40);
  }
  int32_t r = top;
  for (std::size_t i = 0; i < n; ++i) {
    list_row(pass, i, r, card);
    r += ROW_HEIGHT;
    if (ui.activity_open == i) r += activity_detail(pass, i, 268, r, l.wa - 32, true);
  }
  if (n < ui.activity_total) {
    FixedText<64> paging;
    paging.write("Showing the newest %zu of %u.", n, static_cast<unsigned>(ui.activity_total));
    pass.pen.text(X0, top + l.card_height() + 12, 0, p.text_secondary, paging.as_str(), l.wa);
  }
}

}  // namespace

void activity_page(Pass& pass) {
  parts::PageScope const scope(pass);
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  ActivityLayout const l = measure(pass);
  int32_t const s = parts::clamp_scroll(pass, l.content_height());

  std::string_view const back = "Back to Settings";
  button(pass, Rect{240, 84 - s, pass.pen.text_width(2, back) + 32, 32}, back, ButtonStyle::Link,
         Action::of(ActionKind::OpenSettings));
  pass.pen.text(X0, 128 - s, 6, p.text, "Agent activity");
  wrapped_text(pass.pen, X0, 176 - s, l.wa, 1, p.text_secondary, INTRO, true);

  int32_t const ys = l.severity_top() - s;
  chips(pass, severity_chips(ui), ys, l.wa, true);
  pass.pen.text(X0, ys + 8, 0, p.text_secondary, "Severity");
  int32_t const ya = l.agent_top() - s;
  chips(pass, agent_chips(ui), ya, l.wa, true);
  pass.pen.text(X0, ya + 8, 0, p.text_secondary, "Agent");

  list_card(pass, l, l.card_top() - s);
}

}  // namespace kelvane::view
