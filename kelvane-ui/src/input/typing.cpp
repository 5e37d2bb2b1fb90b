// Typing a character into the focused field, and pasting text.
#include "kelvane/core/date.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/edit.hpp"
#include "parts.hpp"

namespace kelvane::ui {

namespace {

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Typing in these fields answers the message shown about them.
bool clears_message(FieldId field) {
  return field == FieldId::Email || field == FieldId::Password || field == FieldId::PasswordConfirm ||
         field == FieldId::SetupText;
}

}  // namespace

void Ui::type_char(char32_t code_point) {
  if (focus_field == FieldId::Note && mode == Mode::Editor) {
    char encoded[4];
    std::size_t const length = text::encode_utf8(code_point, encoded);
    if (length == 0) return;  // not a character: the selection stays as it is
    edit::insert_text(*this, std::string_view(encoded, length));
    return;
  }
  if (focus_field == FieldId::Search) {
    page_scroll = 0;
    if (page >= Page::PasswordHealth) page = Page::AllItems;
  }
  if (auto edit = field_edit(focus_field, focus_index)) edit->push_char(edit->text, code_point);
  if (clears_message(focus_field)) {
    message.clear();
    setup_error = SetupError::None;
  }
}

namespace input {

void paste(Ui& ui, std::string_view text) {
  if (ui.focus_field == FieldId::Note && ui.mode == Mode::Editor) return edit::insert_text(ui, text);
  copy::clear_selected_field(ui);
  if (ui.is_date_field(ui.focus_field, ui.focus_index)) {
    if (auto day = date::parse(text::trim_white_space(text))) {
      ui.set_field_text(ui.focus_field, ui.focus_index, date::format_short(*day).as_str());
      ui.message.clear();
      return;
    }
  }
  bool const several_lines = ui.is_multiline_field(ui.focus_field, ui.focus_index);
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = text::decode_utf8(text, at);
    if (!decoded) {
      ++at;
      continue;
    }
    at += decoded->second;
    char32_t const c = decoded->first;
    if (!is_control(c) || (c == U'\n' && several_lines)) ui.type_char(c);
  }
}

}  // namespace input

}  // namespace kelvane::ui
