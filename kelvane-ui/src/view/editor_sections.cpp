// The item editor's lower sections: "More details" with the extra fields (a name, the value-type
// button, Remove, and the value in its shape: a line, a date, or a box of several lines), the
// suggested fields not yet present with "Add field", and the AI-agent settings.
#include <algorithm>
#include <array>
#include <span>

#include "editor_parts.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/ui/view/editor.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view::editor {

namespace {

using item::FieldValueType;
using item::ItemKind;
using ui::FieldId;

constexpr std::array<std::string_view, 5> TYPE_LABELS = {"Text", "Hidden", "Date", "Multi-line",
                                                         "Hidden multi-line"};
constexpr std::array<std::string_view, 3> SIGN_IN_SUGGESTIONS = {"PIN", "Security question", "Account number"};
constexpr std::array<std::string_view, 1> TWO_STEP_SUGGESTIONS = {"Backup codes"};
constexpr std::array<std::string_view, 3> API_KEY_SUGGESTIONS = {"Scopes", "Organization", "Used by"};
constexpr std::array<std::string_view, 3> AUTH_LABELS = {"Bearer token", "Username and password", "A header"};

constexpr std::string_view AGENTS_TEXT =
    "Kelvane uses this item for an AI agent only when you approve, and never shows the agent the password or key.";
constexpr std::string_view HOSTS_HINT =
    "Only these hosts, separated by commas. A pattern such as *.example.com allows its subdomains. Empty: the "
    "website's host.";

std::string_view type_label(item::ExtraField const& field) {
  switch (field.value_type) {
    case FieldValueType::SecretText: return TYPE_LABELS[1];
    case FieldValueType::Date: return TYPE_LABELS[2];
    case FieldValueType::MultiLineText: return field.concealed ? TYPE_LABELS[4] : TYPE_LABELS[3];
    default: return TYPE_LABELS[0];
  }
}

std::span<std::string_view const> suggestions_of(ItemKind kind) {
  switch (kind) {
    case ItemKind::SignIn: return SIGN_IN_SUGGESTIONS;
    case ItemKind::TwoStepCode: return TWO_STEP_SUGGESTIONS;
    case ItemKind::ApiKey: return API_KEY_SUGGESTIONS;
    default: return {};
  }
}

uint64_t extra_count(item::Item const& item) { return std::min<uint64_t>(item.extra_count, item::MAX_EXTRA_FIELDS); }

bool has_field_named(item::Item const& item, std::string_view name) {
  for (uint64_t i = 0; i < extra_count(item); ++i)
    if (text::equals_ascii_ignore_case(item.extra_fields[i].label.as_str(), name)) return true;
  return false;
}

// A value of several lines: its last three lines in a box, bullets while concealed, the
// whole-text highlight and the caret after the last line.
void multi_line_box(Content& k, item::ExtraField const& field, uint8_t index, Rect box) {
  ui::Ui const& ui = k.pass.ui;
  Palette const& p = k.pass.palette;
  Pen& pen = k.pass.pen;
  bool const focused = ui.focus_field == FieldId::ExtraValue && ui.focus_index == index;
  std::string_view const value = field.value.as_str();
  pen.fill(box, 6, p.surface);
  if (focused) pen.outline(box, 6, 2, p.focus);
  else pen.outline(box, 6, 1, p.border);

  bool const hidden = field.concealed && !ui.editor_reveal;
  bool const selected = focused && !value.empty() && ui.select_all_field == FieldId::ExtraValue &&
                        ui.select_all_index == index;
  auto const lines = static_cast<std::size_t>(std::count(value.begin(), value.end(), '\n')) + 1;
  std::size_t const first = lines > 3 ? lines - 3 : 0;
  std::size_t start = 0;
  int32_t line_y = box.y + 8;
  int32_t last_width = 0;
  for (std::size_t line = 0; line < lines; ++line) {
    std::size_t const end = std::min(value.find('\n', start), value.size());
    if (line >= first) {
      std::string_view const text = value.substr(start, end - start);
      FixedText<MAX_BULLETS * 3> const bullets = hidden ? bullets_for(text) : FixedText<MAX_BULLETS * 3>{};
      std::string_view const shown = hidden ? bullets.as_str() : text;
      if (selected) pen.fill(Rect{box.x + 12, line_y, std::min(pen.text_width(1, shown), box.w - 24), 20}, 0, p.accent, 70);
      last_width = shown.empty() ? 0 : pen.text(box.x + 12, line_y, 1, p.text, shown, box.w - 24);
      line_y += 20;
    }
    start = end + 1;
  }
  if (focused && (static_cast<int64_t>(ui.now_ms) / 500) % 2 == 0)
    pen.fill(Rect{box.x + 13 + last_width, line_y - 20 + 2, 2, 16}, 0, p.focus);
  Action const focus = Action::with_field(ActionKind::Focus, FieldId::ExtraValue, index);
  k.pass.regions.region(box, focus);
  k.pass.regions.menu_target(box, Action::with_field(ActionKind::MenuTextField, FieldId::ExtraValue, index));
  k.place(FieldId::ExtraValue, index, box);
}

// One extra field from n: its row and its value; the n of the next.
int32_t extra_field(Content& k, uint8_t i, int32_t n, int32_t type_w, int32_t remove_w) {
  Pass& pass = k.pass;
  item::ExtraField const& field = k.item.extra_fields[i];
  int32_t const name_w = k.c - type_w - remove_w - 16;
  k.field(n, FieldId::ExtraName, i, "Field name", false, false, name_w);
  button(pass, Rect{k.x0 + name_w + 8, n + 2, type_w, 36}, type_label(field), ButtonStyle::Secondary,
         Action::with_byte(ActionKind::CycleFieldType, i));
  button(pass, Rect{k.x0 + k.c - remove_w, n + 2, remove_w, 36}, "Remove", ButtonStyle::Link,
         Action::with_byte(ActionKind::RemoveField, i));
  switch (field.value_type) {
    case FieldValueType::Date: {
      int32_t y = n + 48;
      k.place(FieldId::ExtraValue, i, date_field(pass, k.x0, y, k.c, FieldId::ExtraValue, i, "", ""));
      n = y - 16;
      break;
    }
    case FieldValueType::MultiLineText:
      multi_line_box(k, field, i, Rect{k.x0, n + 48, k.c, 88});
      n += 136;
      break;
    default:
      k.field(n + 48, FieldId::ExtraValue, i, "Value", field.concealed && !pass.ui.editor_reveal);
      n += 88;
      break;
  }
  pass.pen.fill(Rect{k.x0, n + 8, k.c, 1}, 0, pass.palette.border);
  return n + 20;
}

// The suggestions not yet present and "Add field", flowing in rows; the top of the last row.
int32_t suggestions(Content& k, int32_t n) {
  Pass& pass = k.pass;
  int32_t x = k.x0, y = n;
  auto flow = [&](std::string_view label, ButtonStyle style, Action action) {
    int32_t const bw = pass.pen.text_width(2, label) + 32;
    if (x + bw > k.x0 + k.c && x > k.x0) {
      x = k.x0;
      y += 44;
    }
    button(pass, Rect{x, y, bw, 36}, label, style, action);
    x += bw + 8;
  };
  auto const names = suggestions_of(k.item.kind);
  for (std::size_t j = 0; j < names.size(); ++j)
    if (!has_field_named(k.item, names[j]))
      flow(names[j], ButtonStyle::Secondary, Action::with_byte(ActionKind::AddPresetField, static_cast<uint8_t>(j)));
  flow("Add field", ButtonStyle::Link, Action::of(ActionKind::AddField));
  return y;
}

// "Bearer token", "Username and password", "A header" in a tray; the chosen one raised.
void auth_segments(Content& k, int32_t f) {
  Pass& pass = k.pass;
  Palette const& p = pass.palette;
  int32_t widest = 0;
  for (std::string_view label : AUTH_LABELS) widest = std::max(widest, pass.pen.text_width(2, label));
  int32_t const s = std::min((k.w - 64) / 3, widest + 24);
  pass.pen.fill(Rect{k.x0, f + 158, 3 * s + 8, 40}, 10, p.subtle);
  auto const chosen = static_cast<std::size_t>(k.item.agent_policy.auth);
  for (std::size_t i = 0; i < AUTH_LABELS.size(); ++i) {
    Rect const segment{k.x0 + 4 + static_cast<int32_t>(i) * s, f + 162, s, 32};
    bool const on = i == chosen;
    if (on) {
      pass.pen.fill(segment, 6, p.surface);
      pass.pen.outline(segment, 6, 1, p.border);
    } else if (k.hovered(segment)) {
      pass.pen.fill(segment, 6, p.text, 14);
    }
    uint8_t const style = on ? 2 : 1;
    int32_t const tw = pass.pen.text_width(style, AUTH_LABELS[i]);
    pass.pen.text(segment.x + std::max((s - tw) / 2, 6), f + 168, style, on ? p.text : p.text_secondary,
                  AUTH_LABELS[i], s - 12);
    pass.regions.region(segment, Action::with_byte(ActionKind::SetAgentAuth, static_cast<uint8_t>(i)));
  }
}

}  // namespace

int32_t extra_fields(Content& k, int32_t y) {
  Pass& pass = k.pass;
  pass.pen.text(k.x0, y + 4, 2, pass.palette.text, "More details");
  y += k.hint(y + 26, "Scopes, account numbers, anything else to keep with it.") + 38;

  int32_t widest = 0;
  for (std::string_view label : TYPE_LABELS) widest = std::max(widest, pass.pen.text_width(2, label));
  int32_t const type_w = widest + 32;
  int32_t const remove_w = pass.pen.text_width(2, "Remove") + 32;
  for (uint8_t i = 0; i < extra_count(k.item); ++i) y = extra_field(k, i, y, type_w, remove_w);
  return suggestions(k, y) + 56;
}

int32_t agents(Content& k, int32_t y) {
  Pass& pass = k.pass;
  Palette const& p = pass.palette;
  item::AgentPolicy const& policy = k.item.agent_policy;
  pass.pen.text(k.x0, y, 2, p.text, "AI agents");
  int32_t const e = y - 56 + k.hint(y + 22, AGENTS_TEXT);

  Rect const row{k.x + 20, e + 86, k.w - 40, 44};
  if (k.hovered(row)) pass.pen.fill(row, 6, p.text, 10);
  pass.pen.text(k.x0, e + 98, 1, p.text, "Let AI agents use this, with my approval", k.w - 116);
  toggle_switch(pass.pen, p, k.x0 + k.c - 40, e + 96, policy.allow);
  pass.regions.region(row, Action::of(ActionKind::ToggleAgentAccess));
  if (!policy.allow) return e + 150;

  k.label(e + 142, "Hosts");
  k.field(e + 162, FieldId::AgentHosts, 0, "api.example.com");
  int32_t const f = e + 86 + k.hint(e + 208, HOSTS_HINT);
  k.label(f + 138, "Send it as");
  auth_segments(k, f);
  if (policy.auth != item::AgentAuth::Header) return f + 222;
  k.label(f + 214, "Header name");
  k.field(f + 234, FieldId::AgentHeader, 0, "X-Api-Key");
  return f + 298;
}

}  // namespace kelvane::view::editor
