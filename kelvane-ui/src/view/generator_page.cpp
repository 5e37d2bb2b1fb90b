// The password generator page: the generated password coloured character by character, its
// strength, and the generator's settings (the length with - and +, five switches), with the
// buttons that make a new password and copy it. Generating and copying are actions; the page
// only draws and records them.
#include <algorithm>
#include <array>
#include <string_view>

#include "kelvane/core/health.hpp"
#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "settings_parts.hpp"

namespace kelvane::view {

namespace {

constexpr std::array<std::string_view, 5> OPTION_LABELS = {
    "Lowercase letters (a-z)", "Uppercase letters (A-Z)", "Digits (0-9)", "Symbols (!#$%&*)",
    "Avoid look-alikes (l 1 I O 0)"};

constexpr std::array<std::string_view, 5> STRENGTH_WORDS = {"Too weak", "Weak", "Fair", "Good", "Strong"};

constexpr std::string_view MINUS = "\u2212";

bool option_on(ui::Ui const& ui, std::size_t i) {
  std::array<bool, 5> const on = {ui.gen_lower, ui.gen_upper, ui.gen_digits, ui.gen_symbols,
                                  ui.gen_avoid_lookalikes};
  return on[i];
}

void password_and_strength(Pass& pass, int32_t cw, int32_t s) {
  Palette const& p = pass.palette;
  Rect const box{252, 148 - s, cw, 72};
  pass.pen.fill(box, 10, p.subtle);
  pass.pen.outline(box, 10, 1, p.border);
  std::string_view const generated = pass.ui.generated.as_str();
  pass.pen.text_run(272, 170 - s, 8, generated, cw - 40, reveal_colour(p));

  auto const level = std::min<uint8_t>(health::password_strength(generated), 4);
  strength_meter(pass.pen, p, 252, 238 - s, cw - 100, level);
  std::string_view const word = STRENGTH_WORDS[level];
  pass.pen.text(252 + cw - pass.pen.text_width(0, word), 232 - s, 0, p.text_secondary, word);
}

// "Length", then from the right: "+", the number 12 left of it, "-" 12 left of the number.
void length_row(Pass& pass, int32_t cw, int32_t s) {
  Palette const& p = pass.palette;
  pass.pen.text(272, 276 - s, 1, p.text, "Length");
  FixedText<8> value;
  value.write("%llu", static_cast<unsigned long long>(pass.ui.gen_length));
  std::string_view const v = value.as_str();
  int32_t const vw = pass.pen.text_width(4, v);
  button(pass, Rect{cw + 204, 270 - s, 32, 32}, "+", ButtonStyle::Secondary,
         Action::with_signed(ActionKind::StepLength, 1));
  pass.pen.text(cw + 192 - vw, 274 - s, 4, p.text, v);
  button(pass, Rect{cw + 148 - vw, 270 - s, 32, 32}, MINUS, ButtonStyle::Secondary,
         Action::with_signed(ActionKind::StepLength, -1));
  value.clear();
}

void option_rows(Pass& pass, int32_t cw, int32_t s) {
  Palette const& p = pass.palette;
  for (std::size_t i = 0; i < OPTION_LABELS.size(); ++i) {
    int32_t const y = 308 + 44 * static_cast<int32_t>(i) - s;
    pass.pen.fill(Rect{268, y, cw - 32, 1}, 0, p.border);
    Rect const row{252, y, cw, 44};
    if (pass.hovered(row)) pass.pen.fill(Rect::inset(row, 1), 6, p.text, 8);
    pass.pen.text(272, y + 12, 1, p.text, OPTION_LABELS[i]);
    toggle_switch(pass.pen, p, cw + 196, y + 10, option_on(pass.ui, i));
    pass.regions.region(row, Action::with_byte(ActionKind::ToggleGenOption, static_cast<uint8_t>(i)));
  }
}

}  // namespace

void generator_page(Pass& pass) {
  parts::PageScope const scope(pass);
  Palette const& p = pass.palette;
  int32_t const cw = std::min(pass.width - 284, 680);
  int32_t const s = parts::clamp_scroll(pass, GENERATOR_CONTENT_HEIGHT);

  pass.pen.text(252, 92 - s, 6, p.text, "Password generator");
  password_and_strength(pass, cw, s);

  parts::card(pass, Rect{252, 264 - s, cw, 264});
  length_row(pass, cw, s);
  option_rows(pass, cw, s);

  int32_t const tw = pass.pen.text_width(2, "New password");
  button(pass, Rect{252, 552 - s, tw + 32, 44}, "New password", ButtonStyle::Secondary,
         Action::of(ActionKind::Regenerate));
  button(pass, Rect{tw + 296, 552 - s, pass.pen.text_width(2, "Copy") + 56, 44}, "Copy", ButtonStyle::Primary,
         Action::of(ActionKind::CopyGenerated));
}

}  // namespace kelvane::view
