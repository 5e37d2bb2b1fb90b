// The date field and its calendar. A date is typed or picked as MM/DD/YYYY; the field says how
// it reads the text (its long form) or that it cannot read it. The calendar shows one month,
// opens under its field or above it when the window has no room below, and closes on a click
// anywhere outside it.
#include <algorithm>
#include <array>

#include "kelvane/core/date.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/ui/view/editor.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr std::string_view UNREADABLE = "Can't read this date. Try MM/DD/YYYY, or choose Calendar.";
constexpr std::array<std::string_view, 12> MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November",
                                                     "December"};
constexpr std::array<std::string_view, 7> WEEKDAYS = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};

constexpr int32_t PANEL_W = 290;
constexpr int32_t PANEL_H = 340;
constexpr int32_t QUICK_RIGHT = 278;  // quick buttons end before this, from the panel's left

struct Quick {
  std::string_view label;
  ButtonStyle style;
  Action action;
};
constexpr std::array<Quick, 5> QUICK = {
    Quick{"Today", ButtonStyle::Secondary, Action::with_u16(ActionKind::PickQuickDate, 0)},
    Quick{"In 30 days", ButtonStyle::Secondary, Action::with_u16(ActionKind::PickQuickDate, 30)},
    Quick{"In 90 days", ButtonStyle::Secondary, Action::with_u16(ActionKind::PickQuickDate, 90)},
    Quick{"In 1 year", ButtonStyle::Secondary, Action::with_u16(ActionKind::PickQuickDate, 365)},
    Quick{"Clear", ButtonStyle::Link, Action::of(ActionKind::ClearDate)},
};

// The quick buttons' places from the panel's top-left (their row starting at 0) and how many
// rows they break into past the first.
struct QuickFlow {
  std::array<Rect, QUICK.size()> at;
  int32_t breaks;
};

QuickFlow flow_quick(Pen const& pen) {
  QuickFlow flow{};
  int32_t x = 12, y = 0;
  for (std::size_t i = 0; i < QUICK.size(); ++i) {
    int32_t const bw = pen.text_width(2, QUICK[i].label) + 32;
    if (x + bw > QUICK_RIGHT && x > 12) {
      x = 12;
      y += 44;
      ++flow.breaks;
    }
    flow.at[i] = Rect{x, y, bw, 36};
    x += bw + 8;
  }
  return flow;
}

// The calendar's month, held to the years and months a date can have.
struct Month {
  int64_t year;
  int64_t month;
};

Month shown_month(ui::Ui const& ui) {
  return Month{static_cast<int64_t>(std::clamp<uint64_t>(ui.cal_year, date::MIN_YEAR, date::MAX_YEAR)),
               static_cast<int64_t>(std::clamp<uint64_t>(ui.cal_month, 1, 12))};
}

void draw_days(Pass& pass, int32_t x, int32_t y) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Month const m = shown_month(ui);
  int64_t const first = date::days_from_civil(m.year, m.month, 1);
  int32_t const f = date::weekday(first * date::SECONDS_PER_DAY);
  std::optional<int64_t> const chosen = date::parse(text::trim_white_space(ui.field_text(ui.date_picker_field, ui.date_picker_index)));
  date::Civil const picked = chosen ? date::civil_from_unix(*chosen) : date::Civil{0, 0, 0};
  date::Civil const today = date::civil_from_unix(static_cast<int64_t>(ui.now_ms / 1000));
  int32_t const days = days_in_month(m.year, m.month);
  for (int32_t d = 1; d <= days; ++d) {
    int32_t const slot = f + d - 1;
    Rect const cell{x + 14 + 38 * (slot % 7), y + 77 + 34 * (slot / 7), 34, 32};
    date::Civil const here{m.year, m.month, d};
    bool const selected = chosen && here == picked;
    if (selected) pass.pen.fill(cell, 6, p.accent);
    else if (pass.hovered(cell)) pass.pen.fill(cell, 6, p.text, 18);
    if (!selected && here == today) pass.pen.outline(cell, 6, 1, p.accent);
    FixedText<8> const number = ui::u64_text8(static_cast<uint64_t>(d));
    int32_t const tw = pass.pen.text_width(1, number.as_str());
    pass.pen.text(cell.x + (cell.w - tw) / 2, cell.y + 6, 1, selected ? p.on_accent : p.text, number.as_str());
    pass.regions.region(cell, Action::with_byte(ActionKind::PickDay, static_cast<uint8_t>(d)));
  }
}

}  // namespace

int32_t days_in_month(int64_t year, int64_t month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return (year % 400 == 0 || (year % 4 == 0 && year % 100 != 0)) ? 29 : 28;
    default: return 31;
  }
}

Rect date_field(Pass& pass, int32_t x, int32_t& y, int32_t width, ui::FieldId id, uint8_t index,
                std::string_view label, std::string_view hint) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Pen& pen = pass.pen;
  if (!label.empty()) {
    pen.text(x, y, 0, p.text_secondary, label);
    y += 20;
  }
  Rect const field{x, y, 180, 40};
  text_field(pass, field, id, index, "MM/DD/YYYY", false, false);
  if (ui.date_picker_field == id && (!ui::is_extra_field(id) || ui.date_picker_index == index))
    pass.notes.cal_rect = field;
  int32_t const calendar_w = pen.text_width(2, "Calendar");
  button(pass, Rect{x + 188, y + 2, calendar_w + 32, 36}, "Calendar", ButtonStyle::Secondary,
         Action::with_field(ActionKind::OpenDatePicker, id, index));

  std::string_view const typed = text::trim_white_space(ui.field_text(id, index));
  bool unreadable = false;
  if (!typed.empty()) {
    if (auto const day = date::parse(typed))
      pen.text(x + 232 + calendar_w, y + 10, 1, p.success, date::format_long(*day).as_str(), width - 232 - calendar_w);
    else
      unreadable = true;
  }
  if (unreadable)
    y += 46 + wrapped_text(pen, x, y + 46, width, 0, p.warning, UNREADABLE, true) + 16;
  else if (!hint.empty())
    y += 46 + wrapped_text(pen, x, y + 46, width, 0, p.text_secondary, hint, true) + 16;
  else
    y += 56;
  return field;
}

void date_picker(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  Rect const field = pass.notes.cal_rect.value_or(ui.cal_rect);
  QuickFlow const quick = flow_quick(pass.pen);
  int32_t const rows = 44 * quick.breaks;
  int32_t const x = std::max(std::min(field.x, pass.width - PANEL_W - 8), 8);
  int32_t const below = field.y + field.h;
  int32_t const y = pass.height - 8 < below + rows + PANEL_H + 6 ? std::max(field.y - rows - PANEL_H - 6, 8) : below + 6;
  Rect const panel{x, y, PANEL_W, PANEL_H + rows};

  pass.regions.region(Rect{0, 0, pass.width, pass.height}, Action::of(ActionKind::CloseDatePicker));
  pass.pen.fill(panel, 10, p.surface);
  pass.pen.outline(panel, 10, 1, p.border);
  pass.regions.region(panel, Action::of(ActionKind::Nothing));

  button(pass, Rect{x + 12, y + 12, 36, 36}, "<", ButtonStyle::Secondary, Action::with_signed(ActionKind::StepMonth, -1));
  button(pass, Rect{x + 242, y + 12, 36, 36}, ">", ButtonStyle::Secondary, Action::with_signed(ActionKind::StepMonth, 1));
  FixedText<32> heading(MONTHS[std::min<uint64_t>(ui.cal_month == 0 ? 0 : ui.cal_month - 1, 11)]);
  heading.write(" %llu", static_cast<unsigned long long>(ui.cal_year));
  int32_t const hw = pass.pen.text_width(2, heading.as_str());
  pass.pen.text(x + (PANEL_W - hw) / 2, y + 20, 2, p.text, heading.as_str());
  for (std::size_t i = 0; i < WEEKDAYS.size(); ++i) {
    int32_t const cx = x + 12 + 38 * static_cast<int32_t>(i);
    pass.pen.text(cx + (38 - pass.pen.text_width(0, WEEKDAYS[i])) / 2, y + 56, 0, p.text_secondary, WEEKDAYS[i]);
  }
  draw_days(pass, x, y);
  for (std::size_t i = 0; i < QUICK.size(); ++i) {
    Rect const at = quick.at[i];
    button(pass, Rect{x + at.x, y + 292 + at.y, at.w, at.h}, QUICK[i].label, QUICK[i].style, QUICK[i].action);
  }
}

}  // namespace kelvane::view
