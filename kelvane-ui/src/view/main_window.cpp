// The main window's frame: the sidebar with its page rows and counts, the top bar with the
// search field and the New item button, and the dispatch to the current page (inside the
// content clip) and then to the dialog or editor of the current mode (outside it).
#include <algorithm>
#include <array>

#include "kelvane/ui/view/dialogs.hpp"
#include "kelvane/ui/view/editor.hpp"
#include "kelvane/ui/view/frame.hpp"
#include "kelvane/ui/view/main_window.hpp"
#include "kelvane/ui/view/settings_pages.hpp"
#include "kelvane/ui/view/two_step.hpp"
#include "kelvane/ui/view/widgets.hpp"

namespace kelvane::view {

namespace {

using ui::Page;

constexpr int32_t SIDEBAR_WIDTH = 220;
constexpr int32_t TOP_BAR_HEIGHT = 64;

struct SidebarEntry {
  std::string_view label;
  Page page;
  bool counted;
};

constexpr std::array<SidebarEntry, 5> SIDEBAR = {{
    {"All items", Page::AllItems, true},
    {"Two-step codes", Page::TwoStepCodes, true},
    {"Password health", Page::PasswordHealth, true},
    {"Generator", Page::Generator, false},
    {"Settings", Page::Settings, false},
}};

bool entry_selected(SidebarEntry const& entry, Page page) {
  return page == entry.page || (entry.page == Page::Settings && page == Page::Activity);
}

void draw_sidebar_mark(Pass& pass) {
  Palette const& p = pass.palette;
  pass.pen.fill(Rect{16, 18, 28, 28}, 7, p.accent);
  pass.pen.fill(Rect{25, 23, 10, 10}, 5, p.on_accent);
  pass.pen.fill(Rect{28, 28, 4, 11}, 2, p.on_accent);
  pass.pen.text(54, 18, 5, p.text, "Kelvane");
}

void draw_sidebar(Pass& pass, VaultWalk const& counts) {
  ui::Ui const& ui = pass.ui;
  Palette const& p = pass.palette;
  int32_t const h = pass.height;
  pass.pen.fill(Rect{0, 0, SIDEBAR_WIDTH, h}, 0, p.surface);
  pass.pen.fill(Rect{SIDEBAR_WIDTH - 1, 0, 1, h}, 0, p.border);
  draw_sidebar_mark(pass);

  std::array<std::size_t, 3> const numbers = {counts.all, counts.codes, counts.problems};
  for (std::size_t i = 0; i < SIDEBAR.size(); ++i) {
    SidebarEntry const& entry = SIDEBAR[i];
    int32_t const y0 = 108 + 40 * static_cast<int32_t>(i);
    Rect const row{8, y0 - 36, 204, 36};
    bool const selected = entry_selected(entry, ui.page);
    if (selected) {
      pass.pen.fill(row, 6, p.subtle);
      pass.pen.fill(Rect{8, y0 - 28, 3, 20}, 2, p.accent);
    } else if (pass.hovered(row)) {
      pass.pen.fill(row, 6, p.text, 14);
    }
    pass.pen.text(24, y0 - 28, selected ? 2 : 1, p.text, entry.label);
    if (entry.counted) {
      std::size_t const n = numbers[i];
      FixedText<12> number;
      number.write("%zu", n);
      bool const warn = entry.page == Page::PasswordHealth && n != 0;
      pass.pen.text(200 - pass.pen.text_width(0, number.as_str()), y0 - 26, 0, warn ? p.warning : p.text_secondary,
                    number.as_str());
    }
    pass.regions.region(row, Action::with_byte(ActionKind::OpenPage, static_cast<uint8_t>(entry.page)));
  }

  pass.pen.text(16, h - 84, 0, p.text_secondary, ui.email.as_str(), 188);
  button(pass, Rect{16, h - 56, 188, 36}, "Lock", ButtonStyle::Secondary, Action::of(ActionKind::Lock));
}

void draw_top_bar(Pass& pass) {
  int32_t const w = pass.width;
  pass.pen.fill(Rect{SIDEBAR_WIDTH, TOP_BAR_HEIGHT - 1, w - SIDEBAR_WIDTH, 1}, 0, pass.palette.border);
  int32_t const tw = pass.pen.text_width(2, "New item");
  button(pass, Rect{w - tw - 48, 14, tw + 32, 36}, "New item", ButtonStyle::Primary, Action::of(ActionKind::NewItem));
  text_field(pass, Rect{236, 12, std::max(w - tw - 300, 120), 40}, ui::FieldId::Search, 0, "Search  (Ctrl+K)", false,
             false);
}

// The page of `page`, drawn with the content clip pushed; each page pops that clip itself.
void draw_page(Pass& pass, VaultWalk const& walk) {
  switch (pass.ui.page) {
    case Page::AllItems:
      item_list(pass, walk);
      item_detail(pass, walk);
      break;
    case Page::TwoStepCodes: codes_page(pass); break;
    case Page::PasswordHealth: health_page(pass); break;
    case Page::Generator: generator_page(pass); break;
    case Page::Settings: settings_page(pass); break;
    case Page::Activity: activity_page(pass); break;
  }
}

// The dialog or editor of `mode`, above the page and outside its clip.
void draw_mode(Pass& pass) {
  switch (pass.ui.mode) {
    case ui::Mode::None: break;
    case ui::Mode::HelloPassword: hello_dialog(pass); break;
    case ui::Mode::ChooseKind: kind_chooser(pass); break;
    case ui::Mode::Editor: item_editor(pass); break;
    case ui::Mode::TwoStepQuestion: setup_question(pass); break;
    case ui::Mode::ConfirmDelete: delete_dialog(pass); break;
    case ui::Mode::SyncPassword: sync_dialog(pass); break;
  }
}

}  // namespace

Rect content_area(Pass const& pass) {
  return Rect{SIDEBAR_WIDTH, TOP_BAR_HEIGHT, pass.width - SIDEBAR_WIDTH, pass.height - TOP_BAR_HEIGHT};
}

namespace {

bool same_text(FixedText<128> const& a, FixedText<128> const& b) {
  return a.length == b.length && std::ranges::equal(a.raw(), b.raw());
}

// Whether the kept walk was made over these items with this page, search and selection.
bool memo_fits(ui::WalkMemo const& memo, ui::Ui const& ui, uint64_t edition) {
  return edition != 0 && memo.edition == edition && memo.page == ui.page && same_text(memo.search, ui.search) &&
         memo.selected_present == ui.selected_present && memo.selected_id == ui.selected_id;
}

VaultWalk walk_items(Pass const& pass) {
  host::ItemSource const& items = pass.items;
  ui::Ui const& ui = pass.ui;
  bool const listed = ui.page == Page::AllItems;
  VaultWalk walk;
  walk.all = items.len(items.context);
  ui::ItemSearch const search = ui.item_search();
  if (host::SearchColumn const* column = host::search_column_of(items)) {
    // The same walk over the source's search column, which holds all it reads of the items.
    for (std::size_t i = 0; i < walk.all; ++i) {
      if (column->has_code(i)) ++walk.codes;
      if (column->has_problem(i)) ++walk.problems;
      if (!listed) continue;
      bool const selected = !walk.selected_index && ui.selected_present && column->id(i) == ui.selected_id;
      if (selected) walk.selected_index = i;
      if (!search.matches_at(items, column, i)) continue;
      if (selected) walk.selected_match = walk.matches;
      ++walk.matches;
    }
    return walk;
  }
  for (std::size_t i = 0; i < walk.all; ++i) {
    item::Item const& item = items.item(items.context, i);
    if (item.otp) ++walk.codes;
    health::HealthFlags const f = items.health_flags(items.context, i);
    if ((f.weak | f.reused | f.expiring_soon | f.expired) != 0) ++walk.problems;
    if (!listed) continue;
    bool const selected = !walk.selected_index && ui.selected_present &&
                          std::equal(ui.selected_id.begin(), ui.selected_id.end(), item.item_id.begin());
    if (selected) walk.selected_index = i;
    if (!search.matches(item)) continue;
    if (selected) walk.selected_match = walk.matches;
    ++walk.matches;
  }
  return walk;
}

}  // namespace

VaultWalk walk_vault(Pass& pass) {
  host::ItemSource const& items = pass.items;
  ui::Ui const& ui = pass.ui;
  uint64_t const edition = items.edition != nullptr ? items.edition(items.context) : 0;
  if (memo_fits(ui.walk_memo, ui, edition)) {
    VaultWalk walk = ui.walk_memo.walk;
    walk.from_earlier = true;
    return walk;
  }
  VaultWalk walk = walk_items(pass);
  if (edition == 0) return walk;
  walk.kept = true;
  ui::WalkMemo& memo = pass.notes.walk_memo.emplace();
  memo.edition = edition;
  memo.page = ui.page;
  memo.search = ui.search;
  memo.selected_present = ui.selected_present;
  memo.selected_id = ui.selected_id;
  memo.walk = walk;
  return walk;
}

void draw_main_window(Pass& pass) {
  VaultWalk const walk = walk_vault(pass);
  draw_sidebar(pass, walk);
  draw_top_bar(pass);
  std::size_t const depth = pass.pen.canvas.depth();
  pass.pen.push_clip(content_area(pass));
  draw_page(pass, walk);
  // Whatever a page left behind does not reach the dialogs: its clip and its region clip go.
  while (pass.pen.canvas.depth() > depth) pass.pen.pop_clip();
  pass.regions.unclip();
  draw_mode(pass);
}

}  // namespace kelvane::view
