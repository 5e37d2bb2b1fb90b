// The detail pane of the All items page: the selected item read-only. A header (monogram,
// title, kind line, Edit and Delete), warning chips from the health flags, a card of one row
// per filled field with its Copy button, secrets behind Show, the two-step code with its
// countdown ring, and the note. Everything scrolls by detail_scroll, which is pulled back (with
// a second pass) when the item shown is shorter than the scroll.
//
// Copies and reveals only record their actions here; the actions write the audit records. A
// hidden secret is always twelve bullets, so the pane tells nothing of its length.
#include <algorithm>
#include <array>

#include "kelvane/core/date.hpp"
#include "kelvane/core/health.hpp"
#include "kelvane/core/otp.hpp"
#include "kelvane/ui/view/main_window.hpp"
#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

using item::Item;
using item::ItemKind;

constexpr std::string_view HIDDEN = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr int32_t ROW_HEIGHT = 68;
constexpr int32_t CODE_ROW_HEIGHT = 84;
constexpr std::size_t MAX_ROWS = 16;

enum class RowKind : uint8_t { Username, Password, Key, Website, Code, Expires, Domain, SignInName, Agents, Extra };

struct DetailRow {
  RowKind kind = RowKind::Username;
  uint8_t index = 0;  // the extra field's
  int32_t height = ROW_HEIGHT;
};

struct Rows {
  std::array<DetailRow, MAX_ROWS> rows{};
  std::size_t count = 0;

  void add(RowKind kind, uint8_t index = 0) {
    if (count < MAX_ROWS) rows[count++] = DetailRow{kind, index, ROW_HEIGHT};
  }
};

// The widths every row's buttons are placed by.
struct Widths {
  int32_t copy;    // "Copy"
  int32_t reveal;  // the password row's "Show" or "Hide"
  int32_t toggle;  // the wider of "Show" and "Hide", plus 32
};

struct Found {
  Item const* item = nullptr;
  std::size_t index = 0;
};

std::string_view kind_line(Item const& item) {
  switch (item.kind) {
    case ItemKind::SignIn:
      if (!item.website.empty()) return item::website_host(item);
      return item.domain.empty() ? "Sign-in" : "Windows sign-in";
    case ItemKind::ApiKey:
      return item.website.empty() ? std::string_view("API key or token") : item::website_host(item);
    case ItemKind::TwoStepCode:
      return "Two-step code";
    case ItemKind::PrivateNote:
      break;
  }
  return "Private note";
}

void draw_header(Pass& pass, Item const& item, int32_t oy) {
  Palette const& p = pass.palette;
  int32_t const w = pass.width;
  int32_t const ew = pass.pen.text_width(2, "Edit") + 32;
  int32_t const dw = pass.pen.text_width(2, "Delete") + 32;
  monogram(pass.pen, 572, 92 + oy, 48, item.title.as_str());
  pass.pen.text(636, 90 + oy, 6, p.text, item.title.as_str(), w - ew - dw - 692);
  pass.regions.menu_target(Rect{572, 90 + oy, w - ew - dw - 628, 56}, Action::of(ActionKind::CopyTitle));
  pass.pen.text(636, 124 + oy, 1, p.text_secondary, kind_line(item), w - ew - dw - 692);
  button(pass, Rect{w - 32 - ew, 98 + oy, ew, 36}, "Edit", ButtonStyle::Secondary, Action::of(ActionKind::EditItem));
  button(pass, Rect{w - ew - dw - 40, 98 + oy, dw, 36}, "Delete", ButtonStyle::Link, Action::of(ActionKind::AskDelete));
}

bool chips_shown(Item const& item, health::HealthFlags f) {
  if (item.kind == ItemKind::SignIn) return (f.weak | f.reused | f.no_code | f.expiring_soon | f.expired) != 0;
  return (f.expiring_soon | f.expired) != 0;
}

// The chips in their order, each only when its flag is set; "No code set up" only on sign-ins.
// A chip that would pass the field card's right edge starts a new line 32 below. Returns the
// room they take down to the card: 40, and 32 more for every further line.
int32_t draw_chips(Pass& pass, Item const& item, health::HealthFlags f, int32_t y) {
  Palette const& p = pass.palette;
  struct Chip {
    std::string_view text;
    uint32_t colour;
    bool shown;
  };
  std::array<Chip, 5> const chips = {{
      {"Expired", p.danger, f.expired != 0},
      {"Expires soon", p.warning, f.expiring_soon != 0},
      {"Weak password", p.warning, f.weak != 0},
      {"Reused password", p.warning, f.reused != 0},
      {"No code set up", p.text_secondary, f.no_code != 0 && item.kind == ItemKind::SignIn},
  }};
  int32_t const right = pass.width - 32;
  int32_t x = 572;
  int32_t line_y = y;
  for (Chip const& c : chips) {
    if (!c.shown) continue;
    if (x > 572 && x + pass.pen.text_width(0, c.text) + 20 > right) {
      x = 572;
      line_y += 32;
    }
    x = chip(pass.pen, x, line_y, c.text, c.colour);
  }
  return line_y - y + 40;
}

void add_extra_rows(Rows& rows, Item const& item) {
  std::size_t const n = item::extra_fields(item).size();
  for (std::size_t i = 0; i < n; ++i) rows.add(RowKind::Extra, static_cast<uint8_t>(i));
}

Rows list_rows(Item const& item) {
  Rows rows;
  switch (item.kind) {
    case ItemKind::SignIn:
      if (!item.username.empty()) rows.add(RowKind::Username);
      if (!item.password.empty()) rows.add(RowKind::Password);
      if (!item.website.empty()) rows.add(RowKind::Website);
      if (!item.domain.empty()) rows.add(RowKind::Domain);
      if (!item.domain.empty() && !item.username.empty()) rows.add(RowKind::SignInName);
      if (item.otp) rows.add(RowKind::Code);
      if (item.agent_policy.allow) rows.add(RowKind::Agents);
      break;
    case ItemKind::ApiKey:
      if (!item.password.empty()) rows.add(RowKind::Key);
      if (!item.website.empty()) rows.add(RowKind::Website);
      if (!item.expires.empty()) rows.add(RowKind::Expires);
      if (item.agent_policy.allow) rows.add(RowKind::Agents);
      break;
    case ItemKind::TwoStepCode:
      rows.add(RowKind::Code);
      break;
    case ItemKind::PrivateNote:
      break;
  }
  add_extra_rows(rows, item);
  return rows;
}

bool extra_shown(ui::Ui const& ui, uint8_t index) { return ((ui.reveal_extra >> index) & 1U) != 0; }

// The width an extra field's value may take, and its wrapped height for a multi-line value.
int32_t extra_width(Pass const& pass, item::ExtraField const& field, Widths const& widths, bool wrapped) {
  int32_t const room = pass.width - 684 - widths.copy;
  if (!field.concealed) return room;
  return wrapped ? room - widths.toggle - 8 : pass.width - 692 - widths.copy - widths.toggle;
}

int32_t row_height(Pass& pass, Item const& item, DetailRow const& row, Widths const& widths) {
  if (row.kind == RowKind::Code) return CODE_ROW_HEIGHT;
  if (row.kind != RowKind::Extra) return ROW_HEIGHT;
  item::ExtraField const& field = item.extra_fields[row.index];
  if (field.value_type != item::FieldValueType::MultiLineText) return ROW_HEIGHT;
  if (field.concealed && !extra_shown(pass.ui, row.index)) return ROW_HEIGHT;
  int32_t const h = wrapped_text(pass.pen, 0, 0, extra_width(pass, field, widths, true), 1, pass.palette.text,
                                 field.value.as_str(), false);
  return std::max(h + 46, ROW_HEIGHT);
}

std::string_view row_label(Item const& item, DetailRow const& row) {
  switch (row.kind) {
    case RowKind::Username: return "Username";
    case RowKind::Password: return "Password";
    case RowKind::Key: return "Key";
    case RowKind::Website: return "Website";
    case RowKind::Code: return "Two-step code";
    case RowKind::Expires: return "Expires";
    case RowKind::Domain: return "Domain";
    case RowKind::SignInName: return "Sign in as";
    case RowKind::Agents: return "AI agents";
    case RowKind::Extra: break;
  }
  return item.extra_fields[row.index].label.as_str();
}

// Whether a row holds a control that copies or shows a secret, which the owner's own press alone
// may answer: the password or key, the two-step code, a concealed extra field.
bool guarded_row(Item const& item, DetailRow const& row) {
  switch (row.kind) {
    case RowKind::Password:
    case RowKind::Key:
    case RowKind::Code: return true;
    case RowKind::Extra: return item.extra_fields[row.index].concealed;
    default: return false;
  }
}

// The copy action of a row; none for the AI agents row.
std::optional<Action> copy_action(Item const& item, DetailRow const& row) {
  switch (row.kind) {
    case RowKind::Username: return Action::of(ActionKind::CopyUsername);
    case RowKind::Password:
    case RowKind::Key: return Action::of(ActionKind::CopyPassword);
    case RowKind::Website: return Action::of(ActionKind::CopyWebsite);
    case RowKind::Code: return Action::with_id(ActionKind::CopyCode, item.item_id);
    case RowKind::Expires: return Action::of(ActionKind::CopyDate);
    case RowKind::Domain: return Action::of(ActionKind::CopyDomain);
    case RowKind::SignInName: return Action::of(ActionKind::CopySignInName);
    case RowKind::Agents: return std::nullopt;
    case RowKind::Extra: return Action::with_byte(ActionKind::CopyField, row.index);
  }
  return std::nullopt;
}

// Where a row's values and buttons go: its top, its button's top and the widths.
struct RowPlace {
  int32_t y;
  int32_t button_y;
  Widths widths;
};

void draw_password(Pass& pass, Item const& item, RowPlace const& at) {
  Palette const& p = pass.palette;
  ui::Ui const& ui = pass.ui;
  int32_t const w = pass.width;
  uint8_t const level = std::min<uint8_t>(health::password_strength(item.password.as_str()), 4);
  pass.pen.text(596 + pass.pen.text_width(0, "Password"), at.y + 12, 0, level < 3 ? p.warning : p.success,
                strength_word(level));
  if (ui.reveal)
    pass.pen.text_run(588, at.y + 32, 7, item.password.as_str(), w - 724 - at.widths.copy - at.widths.reveal,
                      reveal_colour(p));
  else
    pass.pen.text(588, at.y + 32, 3, p.text, HIDDEN);
  button(pass, Rect{w - 120 - at.widths.copy - at.widths.reveal, at.button_y, at.widths.reveal + 32, 36},
         ui.reveal ? "Hide" : "Show", ButtonStyle::Link, Action::of(ActionKind::ToggleReveal));
}

void draw_key(Pass& pass, Item const& item, RowPlace const& at) {
  Palette const& p = pass.palette;
  ui::Ui const& ui = pass.ui;
  int32_t const w = pass.width;
  if (ui.reveal)
    pass.pen.text_run(588, at.y + 32, 7, item.password.as_str(), w - 692 - at.widths.copy - at.widths.toggle,
                      reveal_colour(p));
  else
    pass.pen.text(588, at.y + 32, 3, p.text, HIDDEN);
  button(pass, Rect{w - 88 - at.widths.copy - at.widths.toggle, at.button_y, at.widths.toggle, 36},
         ui.reveal ? "Hide" : "Show", ButtonStyle::Link, Action::of(ActionKind::ToggleReveal));
}

void draw_code(Pass& pass, Item const& item, RowPlace const& at) {
  if (!item.otp) return;
  otp::OtpParams const& params = *item.otp;
  auto const now_ms = static_cast<int64_t>(pass.ui.now_ms);
  int32_t const cx = code_text(pass.pen, 588, at.y + 34, 8, pass.palette.text, params, now_ms);
  if (params.kind != otp::OtpKind::Totp) return;
  Countdown const left = countdown(params, now_ms, pass.palette);
  countdown_ring(pass, left, 616 + cx, at.y + 48, 11, 3);
  pass.pen.text(634 + cx, at.y + 40, 0, pass.palette.text_secondary, left.seconds.as_str());
}

void draw_expires(Pass& pass, Item const& item, RowPlace const& at) {
  Palette const& p = pass.palette;
  int32_t const ex = pass.pen.text(588, at.y + 32, 3, p.text, item.expires.as_str());
  std::optional<int64_t> const day = item::expires_date(item);
  if (!day) return;
  int64_t const d = date::days_between(*day, static_cast<int64_t>(pass.ui.now_ms / 1000));
  FixedText<32> status;
  uint32_t colour = p.warning;
  if (d < 0) {
    status.set("Expired");
    colour = p.danger;
  } else if (d == 0) {
    status.set("Expires today");
  } else if (d == 1) {
    status.set("1 day left");
  } else {
    status.write("%lld days left", static_cast<long long>(d));
    if (d >= 15) colour = p.text_secondary;
  }
  pass.pen.text(604 + ex, at.y + 36, 1, colour, status.as_str());
}

void draw_extra(Pass& pass, Item const& item, DetailRow const& row, RowPlace const& at) {
  Palette const& p = pass.palette;
  item::ExtraField const& field = item.extra_fields[row.index];
  bool const shown = !field.concealed || extra_shown(pass.ui, row.index);
  if (field.concealed)
    button(pass, Rect{pass.width - 88 - at.widths.copy - at.widths.toggle, at.button_y, at.widths.toggle, 36},
           shown ? "Hide" : "Show", ButtonStyle::Link, Action::with_byte(ActionKind::ToggleFieldReveal, row.index));
  if (!shown) {
    pass.pen.text(588, at.y + 32, 3, p.text, HIDDEN);
    return;
  }
  bool const wrapped = field.value_type == item::FieldValueType::MultiLineText;
  int32_t const width = extra_width(pass, field, at.widths, wrapped);
  if (wrapped) wrapped_text(pass.pen, 588, at.y + 32, width, 1, p.text, field.value.as_str(), true);
  else pass.pen.text(588, at.y + 32, 3, p.text, field.value.as_str(), width);
}

void draw_value(Pass& pass, Item const& item, DetailRow const& row, RowPlace const& at) {
  Palette const& p = pass.palette;
  int32_t const plain_room = pass.width - 684 - at.widths.copy;
  switch (row.kind) {
    case RowKind::Username: pass.pen.text(588, at.y + 32, 3, p.text, item.username.as_str(), plain_room); break;
    case RowKind::Domain: pass.pen.text(588, at.y + 32, 3, p.text, item.domain.as_str(), plain_room); break;
    case RowKind::Website: pass.pen.text(588, at.y + 32, 3, p.accent, item.website.as_str(), plain_room); break;
    case RowKind::SignInName: {
      FixedText<520> name(item.domain.as_str());
      name.push_str("\\");
      name.push_str(item.username.as_str());
      pass.pen.text(588, at.y + 32, 3, p.text, name.as_str(), plain_room);
      break;
    }
    case RowKind::Password: draw_password(pass, item, at); break;
    case RowKind::Key: draw_key(pass, item, at); break;
    case RowKind::Code: draw_code(pass, item, at); break;
    case RowKind::Expires: draw_expires(pass, item, at); break;
    case RowKind::Agents: {
      FixedText<300> line("With your approval \u00B7 ");
      line.push_str(item.agent_policy.hosts.as_str());
      pass.pen.text(588, at.y + 32, 3, p.text, line.as_str(), pass.width - 636);
      break;
    }
    case RowKind::Extra: draw_extra(pass, item, row, at); break;
  }
}

void draw_row(Pass& pass, Item const& item, DetailRow const& row, int32_t y, bool first, Widths const& widths) {
  Palette const& p = pass.palette;
  int32_t const w = pass.width;
  int32_t const h = row.height;
  if (!first) pass.pen.fill(Rect{588, y, w - 636, 1}, 0, p.border);
  std::optional<Action> const copy = copy_action(item, row);
  if (copy) pass.regions.menu_target(Rect{572, y, w - 604, h}, *copy);
  RowPlace const at{y, h > ROW_HEIGHT ? y + 16 : y + (h - 36) / 2, widths};
  if (copy) button(pass, Rect{w - 80 - widths.copy, at.button_y, widths.copy + 32, 36}, "Copy", ButtonStyle::Secondary, *copy);
  pass.pen.text(588, y + 12, 0, p.text_secondary, row_label(item, row));
  draw_value(pass, item, row, at);
}

// The card of rows from y0; returns its height (0 without rows). The rows that hold a Copy or Show
// of a secret go into `parts` as far as the pane shows them.
int32_t draw_card(Pass& pass, Item const& item, int32_t y0, Rect pane, ui::ItemParts& parts) {
  Rows rows = list_rows(item);
  if (rows.count == 0) return 0;
  int32_t const copy_w = pass.pen.text_width(2, "Copy");
  int32_t const show_w = pass.pen.text_width(2, "Show");
  int32_t const hide_w = pass.pen.text_width(2, "Hide");
  Widths const widths{copy_w, pass.ui.reveal ? hide_w : show_w, std::max(show_w, hide_w) + 32};
  int32_t total = 0;
  for (std::size_t i = 0; i < rows.count; ++i) {
    rows.rows[i].height = row_height(pass, item, rows.rows[i], widths);
    total += rows.rows[i].height;
  }
  Rect const card{572, y0, pass.width - 604, total};
  pass.pen.fill(card, 16, pass.palette.surface);
  pass.pen.outline(card, 16, 1, pass.palette.border);
  int32_t y = y0;
  for (std::size_t i = 0; i < rows.count; ++i) {
    draw_row(pass, item, rows.rows[i], y, i == 0, widths);
    Rect const shown = Rect::intersect(Rect{572, y, pass.width - 604, rows.rows[i].height}, pane);
    if (guarded_row(item, rows.rows[i]) && shown.h > 0 && shown.w > 0 && parts.row_count < ui::MAX_ITEM_ROWS)
      parts.rows[parts.row_count++] = shown;
    y += rows.rows[i].height;
  }
  return total;
}

// The note's label, Copy button, box and text from yN; returns where the note ends.
int32_t draw_note(Pass& pass, Item const& item, Rect pane, int32_t yn) {
  Palette const& p = pass.palette;
  int32_t const w = pass.width;
  std::string_view const note = item.note.as_str();
  pass.regions.own_note_selection(item.item_id, note);
  pass.pen.text(572, yn + 10, 0, p.text_secondary, item.kind == ItemKind::PrivateNote ? "Note" : "Notes");
  int32_t const cw = pass.pen.text_width(2, "Copy");
  // In the column of the field card's Copy buttons above it.
  button(pass, Rect{w - 80 - cw, yn, cw + 32, 36}, "Copy", ButtonStyle::Secondary, Action::of(ActionKind::CopyNote));
  int32_t const hn = note_view(pass, yn + 58, w - 636, note, false);
  Rect const box{572, yn + 44, w - 604, hn + 28};
  pass.pen.fill(box, 16, p.surface);
  pass.pen.outline(box, 16, 1, p.border);
  pass.regions.menu_target(box, Action::of(ActionKind::NoAction));
  pass.regions.selectable_area(Rect::intersect(box, pane));
  note_view(pass, yn + 58, w - 636, note, true);
  return yn + 44 + hn + 28;
}

// The pane's content for one item; returns where it ends (scrolled, as drawn). What the owner
// reads its Copy and Show by goes into `parts`.
int32_t draw_item(Pass& pass, Found const& found, Rect pane, int32_t oy, ui::ItemParts& parts) {
  Item const& item = *found.item;
  health::HealthFlags const flags = pass.items.health_flags(pass.items.context, found.index);
  draw_header(pass, item, oy);
  // The monogram, the title and the kind line.
  parts.title = Rect::intersect(Rect{572, 88 + oy, pass.width - 604, 58}, pane);
  int32_t const chips_room = chips_shown(item, flags) ? draw_chips(pass, item, flags, 164 + oy) : 0;
  int32_t const y0 = 164 + chips_room + oy;
  int32_t const card_height = draw_card(pass, item, y0, pane, parts);
  int32_t const after_card = card_height > 0 ? y0 + card_height + 20 : y0;
  if (item.note.empty()) return after_card;
  return draw_note(pass, item, pane, after_card);
}

}  // namespace

void item_detail(Pass& pass, VaultWalk const& walk) {
  if (!walk.selected_index) {
    if (walk.all != 0) {
      constexpr std::string_view NONE = "Select an item to see it here.";
      int32_t const x = 540 + std::max((pass.width - 540 - pass.pen.text_width(1, NONE)) / 2, 16);
      pass.pen.text(x, (pass.height - 64) / 2 + 54, 1, pass.palette.text_secondary, NONE, pass.width - 572);
    }
    pass.pen.pop_clip();
    return;
  }
  Found const found{&pass.items.item(pass.items.context, *walk.selected_index), *walk.selected_index};
  int32_t const ds = pass.ui.detail_scroll;
  Rect const pane{540, 64, pass.width - 540, pass.height - 64};
  pass.pen.push_clip(pane);
  Recorder::Saved const saved = pass.regions.save();
  pass.regions.clip_to(pane);
  // What the item says, which the toast of a refused Copy or Show keeps clear of.
  pass.card_texts = TextBoxes{};
  pass.pen.texts = &pass.card_texts;
  ui::ItemParts parts;
  int32_t const end = draw_item(pass, found, pane, -ds, parts);
  pass.pen.texts = nullptr;
  pass.regions.restore(saved);
  pass.pen.pop_clip();
  pass.notes.item_parts = parts;

  // The pane scrolls no further than its content's end plus 28; past that it comes back now.
  int64_t const limit = std::max<int64_t>(int64_t{end} + ds + 28 - pass.height, 0);
  if (ds > limit) {
    pass.notes.detail_scroll = static_cast<int32_t>(limit);
    pass.notes.layout_changed = true;
  }
  pass.pen.pop_clip();
}

}  // namespace kelvane::view
