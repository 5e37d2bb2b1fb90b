// The two-step section of the item editor and of the save question. The preview reads the setup
// text afresh every frame; the parameters it reads (the shared secret among them) live on the
// stack only while the code is drawn.
#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

constexpr std::string_view SET_UP = "A two-step code is set up for this item.";
constexpr std::string_view SETUP_PLACEHOLDER = "Paste the setup key or the otpauth:// link";

// "Code now:" and the code the pasted text gives; false when the text is no setup key.
bool draw_preview(Pass& pass, int32_t x, int32_t y) {
  auto parsed = otp::parse_setup(pass.ui.setup_text.as_str());
  if (!parsed) return false;
  Palette const& p = pass.palette;
  int64_t const now = static_cast<int64_t>(pass.ui.now_ms);
  int32_t const w = pass.pen.text(x, y + 80, 1, p.text_secondary, "Code now:");
  int32_t const cx = code_text(pass.pen, x + w + 12, y + 76, 8, p.text, *parsed, now);
  if (parsed->kind == otp::OtpKind::Totp)
    countdown_ring(pass, countdown(*parsed, now, p), x + w + 12 + cx + 20, y + 90, 9, 3);
  otp::wipe_params(*parsed);
  return true;
}

}  // namespace

SectionPlace two_step_section(Pass& pass, int32_t x, int32_t& y, int32_t b, bool is_set) {
  Palette const& p = pass.palette;
  Pen& pen = pass.pen;
  if (is_set) {
    pen.text(x, y, 0, p.text_secondary, "Two-step code");
    pen.text(x, y + 30, 1, p.text_secondary, SET_UP, b - 120);
    int32_t const tw = pen.text_width(2, "Remove");
    button(pass, Rect{x + b - tw - 32, y + 22, tw + 32, 36}, "Remove", ButtonStyle::Secondary,
           Action::of(ActionKind::RemoveCode));
    y += 76;
    return SectionPlace{};
  }
  pen.text(x, y, 0, p.text_secondary, "Two-step setup key");
  text_field(pass, Rect{x, y + 20, b, 40}, ui::FieldId::SetupText, 0, SETUP_PLACEHOLDER, false, false);
  int32_t const g = wrapped_text(pen, x, y + 66, b, 0, p.text_secondary, SETUP_HINT, true);
  int32_t const base = y + g + 82;
  SectionPlace const place{1, y, base};
  // The preview's lines are placed from the section's top, as the hint's are.
  y = draw_preview(pass, x, y + g) ? base + 36 : base;
  return place;
}

}  // namespace kelvane::view
