// Input, typing, editing the note and selecting never allocate: every event kind through
// Ui::handle_input in the states that reach its work, a long stretch of typing and editing in
// the note box, pointer selection in the box and the note view, drawing the lines, the context
// menu and the note's blocks. Counted with the program's own operator new and, under
// AddressSanitizer, every malloc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_fixtures.hpp"
#include "kelvane/support/alloc_counter.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/edit.hpp"
#include "kelvane/ui/note.hpp"
#include "kelvane/ui/select.hpp"
#include "text_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using support::allocations_during;

constexpr edit::NoteBoxColours COLOURS{0x111111, 0x222222, 0x00FF00, 0xFFFFFF, 0x333333};
constexpr std::string_view NOTE = "Deploy notes:\n```bash\nmake deploy\n```\nCall ana@example.com, then (maybe) wait.";

// The main window with the API key selected, its note drawn as selectable runs, regions and
// menu targets recorded.
void browsing(Desk& d, Surface& s) {
  d.ui->reset(Screen::Main, Prefs{}, NOW_MS);
  d.ui->unlocked(VAULT);
  select(*d.ui, API_KEY);
  d.ui->sel_item_id = d.items.list[API_KEY].item_id;
  std::string_view note = d.items.list[API_KEY].note.as_str();
  for (int line = 0; line < 4; ++line)
    select::draw_run(*d.ui, s.canvas, 0xFFFFFF, 0x00FF00, note, line * 10, line * 10 + 9, 588, 300 + 20 * line, false);
  d.ui->sel_area = {572, 280, 400, 120};
  record_hit(*d.ui, {0, 0, 1000, 1000}, Action::of(ActionKind::Nothing));
  record_hit(*d.ui, {10, 10, 100, 40}, Action::of(ActionKind::OpenSettings));
  record_menu_target(*d.ui, {572, 280, 400, 120}, Action::of(ActionKind::NoAction));
  record_menu_target(*d.ui, {10, 60, 100, 40}, Action::with_field(ActionKind::MenuTextField, FieldId::Search));
  d.ui->search.set("ga");
}

// The editor on a private note with the note focused and its box drawn.
void editing(Desk& d, Surface& s) {
  browsing(d, s);
  d.ui->editor_item = make_item(item::ItemKind::PrivateNote, "Note");
  d.ui->editor_item->note.set(NOTE);
  d.ui->editor_is_new = false;
  d.ui->mode = Mode::Editor;
  d.ui->focus_field = FieldId::Note;
  d.ui->hit_count = 0;
  edit::draw_note_box(*d.ui, s.canvas, COLOURS, {20, 20, 300, 96});
}

std::vector<InputEvent> every_event(std::string_view pasted) {
  std::vector<InputEvent> events = {
      InputEvent::tick_at(NOW_MS + 10), InputEvent::typed(U'x'), InputEvent::typed(0xE9), InputEvent::typed(U'/'),
      InputEvent::pasted(pasted),       InputEvent::click_at(20, 20), InputEvent::click_at(600, 305),
      InputEvent::press_at(40, 40, 1),  InputEvent::press_at(600, 305, 2), InputEvent::press_at(610, 325, 3),
      InputEvent::move_to(700, 330),    InputEvent::move_to(50, 50), InputEvent::left_window(),
      InputEvent::context_at(600, 305), InputEvent::context_at(20, 70), InputEvent::context_at(40, 40),
      InputEvent::wheel_by(40),         InputEvent::pointer_at(5, 5), InputEvent::close_request(),
  };
  for (int key = 0; key <= static_cast<int>(KeyCode::Delete); ++key) {
    events.push_back(InputEvent::key_down(static_cast<KeyCode>(key)));
    events.push_back(InputEvent::key_down(static_cast<KeyCode>(key), MOD_CTRL | MOD_SHIFT));
  }
  for (char letter : std::string_view("acxklnz")) {
    events.push_back(InputEvent::ctrl_letter(letter));
    events.push_back(InputEvent::ctrl_letter(letter, MOD_SHIFT, ALT_DOWN));
  }
  return events;
}

TEST(NoAllocation, EveryEventInEveryState) {
  Desk d;
  d.items.list[API_KEY].note.set(NOTE);
  Surface s(1000, 700);
  std::string const pasted = "pasted\r\ntext\t2030-01-02";
  std::vector<InputEvent> const events = every_event(pasted);
  using Setup = void (*)(Desk&, Surface&);
  Setup const states[] = {
      browsing,
      editing,
      [](Desk& desk, Surface& surface) { browsing(desk, surface); desk.ui->show_approval(ApprovalPrompt{}); },
      [](Desk& desk, Surface& surface) { browsing(desk, surface); desk.ui->set_agent_notice(AgentNotice{}); },
      [](Desk& desk, Surface& surface) { browsing(desk, surface); desk.ui->close_dialog = true; },
      [](Desk& desk, Surface& surface) { browsing(desk, surface); desk.ui->busy = true; desk.ui->mode = Mode::SyncPassword; },
      [](Desk& desk, Surface& surface) { browsing(desk, surface); desk.ui->menu_action = Action::of(ActionKind::MenuItemDetail); },
      [](Desk& desk, Surface& surface) { browsing(desk, surface); desk.ui->text_selected = true; desk.ui->sel_end = 12; desk.ui->focus_field = FieldId::None; },
      [](Desk& desk, Surface& surface) { editing(desk, surface); desk.ui->focus_field = FieldId::Title; desk.ui->select_all_field = FieldId::Title; },
  };
  // A first round lets the libraries underneath set themselves up.
  for (auto setup : states)
    for (auto const& event : events) {
      setup(d, s);
      (void)d.send(event);
    }
  for (std::size_t state = 0; state < std::size(states); ++state)
    for (std::size_t i = 0; i < events.size(); ++i) {
      states[state](d, s);
      long const n = allocations_during([&] { (void)d.send(events[i]); });
      EXPECT_EQ(n, 0) << "state " << state << ", event " << i << " (kind " << static_cast<int>(events[i].kind) << ")";
    }
}

TEST(NoAllocation, TypingAndEditingTheNote) {
  Desk d;
  d.items.list[API_KEY].note.set(NOTE);
  Surface s(1000, 700);
  editing(d, s);
  std::string const paste(1000, 'p');
  long const n = allocations_during([&] {
    for (int i = 0; i < 600; ++i) (void)d.send(InputEvent::typed(i % 40 == 0 ? U'\n' : U'a' + i % 26));
    (void)d.send(InputEvent::pasted(paste));
    for (int i = 0; i < 30; ++i) {
      (void)d.send(InputEvent::key_down(KeyCode::Backspace, MOD_CTRL));
      (void)d.send(InputEvent::key_down(KeyCode::Left, MOD_SHIFT | MOD_CTRL));
      (void)d.send(InputEvent::key_down(KeyCode::Up, MOD_SHIFT));
      (void)d.send(InputEvent::key_down(KeyCode::Delete));
      edit::draw_note_box(*d.ui, s.canvas, COLOURS, {20, 20, 300, 96});
    }
    (void)d.send(InputEvent::ctrl_letter('a'));
    (void)d.send(InputEvent::ctrl_letter('x'));
    (void)d.send(InputEvent::key_down(KeyCode::Enter));
  });
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(d.ui->clipboard_text.empty());
}

TEST(NoAllocation, SelectingAndBlocks) {
  Desk d;
  d.items.list[API_KEY].note.set(NOTE);
  Surface s(1000, 700);
  browsing(d, s);
  std::string_view const note = d.items.list[API_KEY].note.as_str();
  std::size_t code_blocks = 0;
  long const n = allocations_during([&] {
    for (uint8_t clicks = 1; clicks <= 3; ++clicks) {
      (void)d.send(InputEvent::press_at(600, 305, clicks));
      for (int x = 560; x < 900; x += 17) (void)d.send(InputEvent::move_to(x, 290 + x % 60));
      (void)d.send(InputEvent::left_window());
    }
    for (std::size_t pos = 0; pos <= note.size(); ++pos) {
      (void)select::word_range(note, pos);
      (void)select::line_range(note, pos);
      (void)select::next_word_end(note, pos);
      (void)select::prev_word_start(note, pos);
    }
    note::Blocks blocks{note};
    for (auto b = blocks.next(); b.kind != note::BlockKind::End; b = blocks.next())
      if (b.kind == note::BlockKind::Code) ++code_blocks;
    (void)note::code_block(note, 0);
    (void)copy::context_menu(*d.ui, d.items.source(), Action::of(ActionKind::MenuItemDetail));
    (void)d.ui->focus_order();
  });
  EXPECT_EQ(n, 0);
  EXPECT_EQ(code_blocks, 1u);
}

}  // namespace
}  // namespace kelvane::ui
