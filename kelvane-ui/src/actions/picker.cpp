// The date picker of the expiry date and of date extra fields: the month it shows, picking a
// day or a quick date, clearing.
#include "kelvane/core/date.hpp"
#include "areas.hpp"

namespace kelvane::ui::actions {

namespace {

void show_month_of(Ui& ui, int64_t unix_seconds) {
  date::Civil civil = date::civil_from_unix(unix_seconds);
  ui.cal_year = static_cast<uint64_t>(civil.year);
  ui.cal_month = static_cast<uint64_t>(civil.month);
}

int64_t today(Ui const& ui) { return date::start_of_day(static_cast<int64_t>(ui.now_ms / 1000)); }

void open_picker(Ui& ui, FieldId field, uint8_t index) {
  if (!ui.is_date_field(field, index)) return;
  ui.date_picker_field = field;
  ui.date_picker_index = index;
  ui.focus_field = field;
  ui.focus_index = index;
  auto shown = date::parse(ui.field_text(field, index));
  show_month_of(ui, shown ? *shown : today(ui));
}

void step_month(Ui& ui, int8_t step) {
  // Counted in months; a step past either end of the calendar keeps the month it reached and
  // holds the year at that end. The count stays positive: the year starts within 1970..9999.
  int64_t year = static_cast<int64_t>(std::clamp<uint64_t>(ui.cal_year, date::MIN_YEAR, date::MAX_YEAR));
  int64_t month = static_cast<int64_t>(std::clamp<uint64_t>(ui.cal_month, 1, 12));
  int64_t months = year * 12 + month - 1 + step;
  ui.cal_month = static_cast<uint64_t>(months % 12 + 1);
  ui.cal_year = static_cast<uint64_t>(std::clamp<int64_t>(months / 12, date::MIN_YEAR, date::MAX_YEAR));
}

void close_picker(Ui& ui) { ui.date_picker_field = FieldId::None; }

void pick(Ui& ui, std::optional<int64_t> day) {
  if (ui.date_picker_field == FieldId::None || !day) return;
  ui.set_field_text(ui.date_picker_field, ui.date_picker_index, date::format_short(*day).as_str());
  close_picker(ui);
  ui.message.clear();
}

// Today plus some days; 365 means the same day next year, the 29th of February becoming the
// 28th when the next year has none.
std::optional<int64_t> quick_date(Ui const& ui, uint16_t days) {
  if (days != 365) return date::add_days(today(ui), days);
  date::Civil now = date::civil_from_unix(today(ui));
  for (int64_t day = now.day; day >= 28; --day)
    if (auto next_year = date::from_civil(now.year + 1, now.month, day)) return next_year;
  return date::from_civil(now.year + 1, now.month, now.day);
}

}  // namespace

std::optional<Effect> picker(Context& c, Action a) {
  Ui& ui = c.ui;
  switch (a.kind) {
    case ActionKind::OpenDatePicker: open_picker(ui, a.field(), a.index()); return NO_EFFECT;
    case ActionKind::StepMonth: step_month(ui, a.signed_byte()); return NO_EFFECT;
    case ActionKind::PickDay:
      pick(ui, date::from_civil(static_cast<int64_t>(std::min<uint64_t>(ui.cal_year, date::MAX_YEAR + 1)),
                                static_cast<int64_t>(std::min<uint64_t>(ui.cal_month, 13)), a.byte()));
      return NO_EFFECT;
    case ActionKind::PickQuickDate: pick(ui, quick_date(ui, a.u16())); return NO_EFFECT;
    case ActionKind::ClearDate:
      if (ui.date_picker_field == FieldId::None) return NO_EFFECT;
      ui.set_field_text(ui.date_picker_field, ui.date_picker_index, "");
      close_picker(ui);
      return NO_EFFECT;
    case ActionKind::CloseDatePicker: close_picker(ui); return NO_EFFECT;
    default: return std::nullopt;
  }
}

}  // namespace kelvane::ui::actions
