// Sheets of the widget kit on their own, for people to look at: buttons in every style (one
// hovered, one too narrow for its label), switches and a toggle row, the strength levels,
// monograms, relative times, wrapped text, code texts; and the editable field in its states.
#include <array>

#include "kelvane/core/otp.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using ui::FieldId;
using ui::Ui;

void caption(Pass& pass, int32_t x, int32_t y, std::string_view text) {
  pass.pen.text(x, y, 0, pass.palette.text_secondary, text);
}

void buttons_and_switches(Pass& pass) {
  Palette const& p = pass.palette;
  caption(pass, 24, 16, "Buttons: primary, secondary, danger, link, hovered, too narrow");
  button(pass, Rect{24, 40, 96, 36}, "Save", ButtonStyle::Primary, Action::of(ActionKind::SaveItem));
  button(pass, Rect{132, 40, 96, 36}, "Cancel", ButtonStyle::Secondary, Action::of(ActionKind::CloseMode));
  button(pass, Rect{240, 40, 96, 36}, "Delete", ButtonStyle::Danger, Action::of(ActionKind::DeleteItem));
  button(pass, Rect{348, 40, 150, 36}, "Forgot password?", ButtonStyle::Link, Action::of(ActionKind::Nothing));
  button(pass, Rect{510, 40, 110, 36}, "Hovered", ButtonStyle::Primary, Action::of(ActionKind::Nothing));
  button(pass, Rect{632, 40, 120, 36}, "Approve this request for a week", ButtonStyle::Secondary,
         Action::of(ActionKind::Approve));

  caption(pass, 24, 92, "Switches and a toggle row");
  toggle_switch(pass.pen, p, 24, 116, true);
  toggle_switch(pass.pen, p, 76, 116, false);
  Rect const row{140, 104, 600, 64};
  toggle_row(pass, p.text, p.text_secondary, row, "Lock after 15 idle minutes",
             "Kelvane locks itself when you have not used it for a while.");
  toggle_switch(pass.pen, p, row.x + row.w - 60, row.y + 20, true);
}

void meters_and_monograms(Pass& pass) {
  Palette const& p = pass.palette;
  caption(pass, 24, 184, "Strength levels 0 to 4");
  for (uint8_t level = 0; level <= 4; ++level)
    strength_meter(pass.pen, p, 24 + level * 140, 208, 124, level);

  caption(pass, 24, 228, "Monograms: github, GitHub, Ärzte, !!!, 42 Club, empty");
  constexpr std::array<std::string_view, 6> titles = {"github", "GitHub", "\u00C4rzte", "!!!", "42 Club", ""};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto const x = static_cast<int32_t>(24 + i * 64);
    monogram(pass.pen, x, 252, 32, titles[i]);
    monogram(pass.pen, x, 292, 48, titles[i]);
  }
}

void times_and_texts(Pass& pass) {
  Palette const& p = pass.palette;
  caption(pass, 440, 228, "Relative times");
  constexpr std::array<int64_t, 8> ago = {59, 119, 120, 7199, 7200, 172799, 172800, 1209600};
  for (std::size_t i = 0; i < ago.size(); ++i) {
    auto const text = relative_time(NOW_S - ago[i], NOW_S);
    pass.pen.text(440 + static_cast<int32_t>(i % 2) * 200, 252 + static_cast<int32_t>(i / 2) * 20, 1, p.text,
                  text.as_str());
  }

  caption(pass, 24, 356, "Wrapped in 300 units, with two line feeds in a row");
  Rect const box{24, 376, 300, 120};
  pass.pen.outline(box, 0, 1, p.border);
  wrapped_text(pass.pen, box.x, box.y, box.w, 1, p.text,
               "Kelvane keeps sign-ins, keys and notes.\n\nA word that is too long: "
               "https://example.com/a/very/long/link/that/cannot/be/broken ends here.",
               true);

  caption(pass, 440, 356, "Two-step codes: style 9, style 7, 8 and 7 digits");
  auto const& bank = *pass.items.item(pass.items.context, BANK).otp;
  code_text(pass.pen, 440, 376, 9, p.text, bank, static_cast<int64_t>(NOW_MS));
  code_text(pass.pen, 440, 420, 7, p.text, bank, static_cast<int64_t>(NOW_MS));
  otp::OtpParams eight = bank;
  eight.digits = 8;
  code_text(pass.pen, 600, 420, 7, p.text, eight, static_cast<int64_t>(NOW_MS));
  eight.digits = 7;
  code_text(pass.pen, 600, 450, 7, p.accent, eight, static_cast<int64_t>(NOW_MS));
  pass.pen.text_run(440, 480, 7, "aB3$%&*x9", raster::TEXT_NO_LIMIT, reveal_colour(p));
}

void widgets(Pass& pass) {
  buttons_and_switches(pass);
  meters_and_monograms(pass);
  times_and_texts(pass);
}

void widgets_setup(Ui& ui, FakeItems const&) {
  ui.pointer_x = 560;  // over the "Hovered" button
  ui.pointer_y = 56;
}

void widgets_row_hover(Ui& ui, FakeItems const&) {
  ui.pointer_x = 300;  // over the toggle row
  ui.pointer_y = 130;
}

void fields(Pass& pass) {
  struct Field {
    std::string_view caption;
    FieldId id;
    uint8_t index;
    std::string_view placeholder;
    bool concealed;
    bool monospace;
  };
  constexpr std::array<Field, 8> shown = {{
      {"Email, whole text selected", FieldId::Email, 0, "Email address", false, false},
      {"Account password, 70 characters", FieldId::Password, 0, {}, true, false},
      {"Search, empty, under the pointer", FieldId::Search, 0, "Search", false, false},
      {"Password revealed (monospace)", FieldId::ItemPassword, 0, {}, false, true},
      {"Network name, empty", FieldId::NetworkName, 0, "Name this network", false, false},
      {"Two-step setup, longer than the box", FieldId::SetupText, 0, "Setup key or link", false, false},
      {"Extra field 0, name", FieldId::ExtraName, 0, "Label", false, false},
      {"Extra field 1, value", FieldId::ExtraValue, 1, "Value", false, false},
  }};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    auto const x = static_cast<int32_t>(24 + (i % 2) * 440);
    auto const y = static_cast<int32_t>(16 + (i / 2) * 80);
    caption(pass, x, y, shown[i].caption);
    text_field(pass, Rect{x, y + 20, 400, 40}, shown[i].id, shown[i].index, shown[i].placeholder, shown[i].concealed,
               shown[i].monospace);
  }
}

void fields_setup(Ui& ui, FakeItems const& items) {
  ui.email.set("ana@example.com");
  ui.focus_field = FieldId::Email;
  ui.select_all_field = FieldId::Email;
  ui.password.set("correct-horse-battery-staple-made-up-0123456789-and-seventy-characters");
  ui.setup_text.set("otpauth://totp/Example:ana@example.com?secret=JBSWY3DPEHPK3PXP&issuer=Example");
  ui.editor_item = items[PORTAL];
  ui.editor_item->password.set("Tr0ub4dor&3-made-up");
  ui.mode = ui::Mode::None;
  ui.pointer_x = 200;  // over the search field
  ui.pointer_y = 136;
}

void fields_password_focus(Ui& ui, FakeItems const& items) {
  fields_setup(ui, items);
  ui.focus_field = FieldId::Password;
  ui.select_all_field = FieldId::None;
  ui.pointer_x = -1;
}

void fields_extra_focus(Ui& ui, FakeItems const& items) {
  fields_setup(ui, items);
  ui.focus_field = FieldId::ExtraValue;
  ui.focus_index = 1;
  ui.select_all_field = FieldId::None;
  ui.now_ms += 500;  // the caret's hidden half-second
}

constexpr std::array<NamedState, 5> STATES = {{
    {"widgets", 900, 520, widgets_setup, widgets},
    {"widgets-row-hover", 900, 520, widgets_row_hover, widgets},
    {"text-fields", 900, 340, fields_setup, fields},
    {"text-fields-password-focus", 900, 340, fields_password_focus, fields},
    {"text-fields-caret-hidden", 900, 340, fields_extra_focus, fields},
}};

}  // namespace

std::span<NamedState const> widget_states() { return STATES; }

}  // namespace kelvane::view::testing
