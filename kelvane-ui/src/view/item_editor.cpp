// The item editor's sheet: its size from the content height the last pass measured, the title,
// the scrolled content (the title field, the fields of the item's kind, then the sections in
// editor_sections.cpp), the measured height and the scroll to the focused field handed back to
// the frame, the error line and the bottom buttons; then the calendar when one is open.
#include <algorithm>

#include "editor_parts.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/ui/view/editor.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

using editor::Content;
using item::ItemKind;
using ui::FieldId;

constexpr int32_t SCROLL_TOP = 72;   // the scroll area starts this far below the sheet's top
constexpr int32_t BOTTOM_ROOM = 72;  // below the scroll area: the buttons
constexpr int32_t MIN_CONTENT = 160;

std::string_view sheet_title(ui::Ui const& ui, item::Item const& item) {
  if (!ui.editor_is_new) return "Edit item";
  switch (item.kind) {
    case ItemKind::SignIn: return "New sign-in";
    case ItemKind::TwoStepCode: return "New two-step code";
    case ItemKind::ApiKey: return "New API key or token";
    default: return "New private note";
  }
}

// The password or key buttons: "Show" or "Hide", "Copy", and for a sign-in "Generate", 8 apart,
// the last ending at the column's right edge.
void secret_buttons(Content& k, int32_t y, bool generate) {
  Pass& pass = k.pass;
  std::string_view const show = pass.ui.editor_reveal ? "Hide" : "Show";
  int32_t right = k.x0 + k.c;
  auto add = [&](std::string_view label, ButtonStyle style, ActionKind kind) {
    int32_t const bw = pass.pen.text_width(2, label) + 32;
    right -= bw;
    button(pass, Rect{right, y, bw, 36}, label, style, Action::of(kind));
    right -= 8;
  };
  if (generate) add("Generate", ButtonStyle::Secondary, ActionKind::GenerateIntoEditor);
  add("Copy", ButtonStyle::Link, ActionKind::CopyEditorPassword);
  add(show, ButtonStyle::Link, ActionKind::ToggleEditorReveal);
}

int32_t label_width(Pass const& pass, std::string_view label) { return pass.pen.text_width(2, label); }

void section(Content& k, int32_t& y) {
  SectionPlace const place = two_step_section(k.pass, k.x0, y, k.c, k.item.otp.has_value());
  if (place.shown != 0) k.place(FieldId::SetupText, 0, place.top, place.bottom);
}

int32_t sign_in(Content& k, int32_t y) {
  ui::Ui const& ui = k.pass.ui;
  bool const reveal = ui.editor_reveal;
  k.label(y, "Username");
  k.field(y + 20, FieldId::Username, 0, "");
  int32_t const a = y + k.hint(y + 66, "The email or name you sign in with.");

  k.label(a + 82, "Password");
  int32_t const buttons = label_width(k.pass, reveal ? "Hide" : "Show") + label_width(k.pass, "Copy") +
                          label_width(k.pass, "Generate");
  k.field(a + 102, FieldId::ItemPassword, 0, "", !reveal, reveal, k.w - buttons - 176);
  secret_buttons(k, a + 104, true);
  int32_t const b = a + k.hint(a + 148, "Type it, paste it, or select Generate for a new strong one.");

  k.label(b + 164, "Website");
  k.field(b + 184, FieldId::Website, 0, "https://");
  int32_t const c = b + k.hint(b + 230, "Optional. The address of the sign-in page, if it is a website.");

  k.label(c + 246, "Domain");
  k.field(c + 266, FieldId::Domain, 0, "Optional");
  y = c + 312 + k.hint(c + 312, "Optional. Only for a Windows or network sign-in, for example CONTOSO.") + 16;
  if (!ui.editor_is_new || k.item.otp) section(k, y);
  return y;
}

int32_t api_key(Content& k, int32_t y) {
  bool const reveal = k.pass.ui.editor_reveal;
  k.label(y, "Key");
  int32_t const buttons = label_width(k.pass, reveal ? "Hide" : "Show") + label_width(k.pass, "Copy");
  k.field(y + 20, FieldId::ItemPassword, 0, "", !reveal, false, k.w - buttons - 136);
  secret_buttons(k, y + 22, false);
  y += k.hint(y + 66, "Paste it exactly as the service showed it. It is never checked.");

  k.label(y + 82, "Website");
  k.field(y + 102, FieldId::Website, 0, "https://");
  y += 148 + k.hint(y + 148, "Optional. Where the key is used or managed.") + 16;
  Rect const expiry = date_field(k.pass, k.x0, y, k.c, FieldId::Expiry, 0, "Expires",
                                 "Optional. We'll remind you before it stops working.");
  k.place(FieldId::Expiry, 0, expiry);
  return y;
}

// The content from its top; the y where it ends.
int32_t content(Content& k) {
  int32_t const oy = k.oy;
  k.label(oy + 4, "Title");
  k.field(oy + 24, FieldId::Title, 0, "");
  int32_t y = oy + 86 + k.hint(oy + 70, k.item.kind == ItemKind::TwoStepCode
                                            ? "The site or account, for example Microsoft or GitHub."
                                            : "A name you'll recognize in the list, for example Mac at home.");
  bool const with_agents = k.item.kind == ItemKind::SignIn || k.item.kind == ItemKind::ApiKey;
  switch (k.item.kind) {
    case ItemKind::SignIn: y = sign_in(k, y); break;
    case ItemKind::TwoStepCode: section(k, y); break;
    case ItemKind::ApiKey: y = api_key(k, y); break;
    default:
      k.label(y, "Note");
      k.note(y + 20, 200);
      y += 236;
      break;
  }
  y = editor::extra_fields(k, y);
  if (!with_agents) return y;
  // Sign-ins keep notes too (the detail pane shows them and Tab reaches the note), so both kinds
  // with agent settings end with the notes box.
  int32_t const e = editor::agents(k, y);
  k.label(e, "Notes");
  k.note(e + 20, 88);
  return e + 124;
}

// After a Tab move: the scroll that shows the focused field whole, or the scroll as it is.
int32_t scroll_for_focus(Content const& k, ui::Ui const& ui, int32_t scroll, int32_t visible) {
  for (std::size_t i = 0; i < k.place_count; ++i) {
    editor::FieldPlace const& f = k.places[i];
    if (f.id != ui.focus_field || (ui::is_extra_field(f.id) && f.index != ui.focus_index)) continue;
    if (f.top < scroll) return std::max(f.top - 8, 0);
    if (f.bottom > scroll + visible) return f.bottom - visible + 8;
    return scroll;
  }
  return scroll;
}

bool next_step_follows(ui::Ui const& ui, item::Item const& item) {
  return ui.editor_is_new && item.kind == ItemKind::SignIn && !item.otp &&
         !text::trim_white_space(item.website.as_str()).empty();
}

void bottom_buttons(Pass& pass, item::Item const& item, Rect sheet, int32_t x0, int32_t c) {
  ui::Ui const& ui = pass.ui;
  int32_t const by = sheet.y + sheet.h - 64;
  std::string_view const primary = next_step_follows(ui, item) ? "Next" : "Save";
  int32_t const pw = label_width(pass, primary) + 48;
  int32_t const px = x0 + c - pw;
  button(pass, Rect{px, by, pw, 36}, primary, ButtonStyle::Primary, Action::of(ActionKind::SaveItem));
  int32_t const cancel_w = label_width(pass, "Cancel") + 32;
  button(pass, Rect{px - 12 - cancel_w, by, cancel_w, 36}, "Cancel", ButtonStyle::Secondary,
         Action::of(ActionKind::CloseMode));
  if (!ui.editor_is_new) return;
  if (item.kind == ItemKind::TwoStepCode && ui.setup_error == ui::SetupError::NotASetupKey)
    button(pass, Rect{x0, by, label_width(pass, "Save as API key") + 32, 36}, "Save as API key",
           ButtonStyle::Secondary, Action::of(ActionKind::UseSetupAsKey));
  else
    button(pass, Rect{x0, by, label_width(pass, "Back") + 32, 36}, "Back", ButtonStyle::Link,
           Action::of(ActionKind::Back));
}

}  // namespace

namespace editor {

void Content::place(FieldId id, uint8_t index, int32_t top, int32_t bottom) {
  if (place_count >= places.size()) return;
  places[place_count++] = FieldPlace{id, index, top - oy, bottom - oy};
}

void Content::label(int32_t y, std::string_view text) { pass.pen.text(x0, y, 0, pass.palette.text_secondary, text); }

int32_t Content::hint(int32_t y, std::string_view text) {
  return wrapped_text(pass.pen, x0, y, c, 0, pass.palette.text_secondary, text, true);
}

Rect Content::field(int32_t y, FieldId id, uint8_t index, std::string_view placeholder, bool concealed, bool monospace,
                    int32_t width) {
  Rect const r{x0, y, width > 0 ? width : c, 40};
  text_field(pass, r, id, index, placeholder, concealed, monospace);
  place(id, index, r);
  return r;
}

void Content::note(int32_t y, int32_t height) {
  Rect const r{x0, y, c, height};
  note_box(pass, r);
  place(FieldId::Note, 0, r);
}

bool Content::hovered(Rect r) const { return pass.hovered(pass.regions.clipped(r)); }

}  // namespace editor

void item_editor(Pass& pass) {
  ui::Ui const& ui = pass.ui;
  if (!ui.editor_item) return;
  item::Item const& item = *ui.editor_item;
  Palette const& p = pass.palette;

  int32_t const w = std::min(pass.width - 32, 600);
  int32_t const c = w - 56;
  std::string_view const message = ui.message.as_str();
  int32_t const message_h = message.empty() ? 0 : wrapped_text(pass.pen, 0, 0, c, 1, p.danger, message, false);
  int32_t const a = message.empty() ? 80 : message_h + 92;
  int32_t const h = std::min(pass.height - 32, a + std::max(ui.editor_content_height, MIN_CONTENT) + BOTTOM_ROOM);
  Rect const sheet{(pass.width - w) / 2, std::max((pass.height - h) / 2, 16), w, h};
  int32_t const x0 = sheet.x + 28;

  overlay_frame(pass, sheet);
  pass.pen.push_clip(sheet);
  pass.pen.text(x0, sheet.y + 28, 5, p.text, sheet_title(ui, item), c);

  int32_t const visible = h - a - BOTTOM_ROOM;
  int32_t const scroll = std::clamp(ui.editor_scroll, 0, std::max(ui.editor_content_height - visible, 0));
  Rect const area{sheet.x + 1, sheet.y + SCROLL_TOP, w - 2, visible};
  pass.pen.push_clip(area);
  pass.regions.clip_to(area);
  Content k{pass, item, sheet.x, w, x0, c, sheet.y + SCROLL_TOP - scroll};
  int32_t const end = content(k);
  pass.regions.unclip();
  pass.pen.pop_clip();

  // The scroll kept for the next pass is clamped to the height just measured and the visible
  // height that gives, so a scroll the old height could not hold is not lost on the way.
  int32_t const measured = end - k.oy + 4;
  if (measured != ui.editor_content_height) {
    pass.notes.editor_content_height = measured;
    pass.notes.layout_changed = true;
  }
  int32_t const next_visible = std::min(pass.height - 32 - a - BOTTOM_ROOM, std::max(measured, MIN_CONTENT));
  int32_t next_scroll = std::clamp(ui.editor_scroll, 0, std::max(measured - next_visible, 0));
  if (ui.scroll_to_focus) {
    pass.notes.scroll_to_focus_done = true;
    next_scroll = scroll_for_focus(k, ui, next_scroll, next_visible);
  }
  if (next_scroll != scroll) pass.notes.layout_changed = true;
  pass.notes.editor_scroll = next_scroll;

  if (!message.empty()) wrapped_text(pass.pen, x0, sheet.y + h - message_h - 76, c, 1, p.danger, message, true);
  bottom_buttons(pass, item, sheet, x0, c);
  pass.pen.pop_clip();

  if (ui.date_picker_field != FieldId::None) date_picker(pass);
}

}  // namespace kelvane::view
