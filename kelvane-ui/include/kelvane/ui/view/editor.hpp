// The item editor: the sheet over the main window in which an item is created or changed. It
// works on the state's copy of the item (editor_item) and shows the fields of the item's kind,
// its extra fields with their value types, one-click suggestions, its AI-agent settings, the
// error line and the bottom buttons. Its content scrolls inside the sheet: the content height
// measured in one pass sizes the sheet of the next (a change asks the frame for a second pass),
// and after a Tab move the content scrolls to keep the focused field in view.
//
// The date field (the expiry of an API key, date-typed extra fields) and its calendar belong
// here too.
#pragma once
#include <cstdint>
#include <string_view>

#include "kelvane/ui/view/pass.hpp"

namespace kelvane::view {

// The sheet, and the calendar above it while a date picker is open. Draws nothing without an
// item in the editor.
void item_editor(Pass& pass);

// A date field at (x, y), with its label above when there is one, its Calendar button, the
// long form of a readable date, and its hint (or the warning that the date cannot be read)
// below; y moves on past it. Returns the rectangle of the editable field.
Rect date_field(Pass& pass, int32_t x, int32_t& y, int32_t width, ui::FieldId id, uint8_t index,
                std::string_view label, std::string_view hint);

// The calendar of the open date picker, placed under its field, or above it when there is no
// room below: the month with its days, the month steps and the quick dates. Records a region
// over the whole window that closes it.
void date_picker(Pass& pass);

// The days of a month: 30 for April, June, September and November, 28 or 29 for February by the
// Gregorian leap rule, otherwise 31.
int32_t days_in_month(int64_t year, int64_t month);

}  // namespace kelvane::view
