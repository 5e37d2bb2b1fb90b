// The note box of the editor: inserting and pasting all or nothing, deleting by character and
// word, the caret keys with and without Shift, copying and cutting, the visual lines it draws
// and records, scrolling to the caret, the blinking caret, and selecting with the pointer.
#include <gtest/gtest.h>

#include <string>

#include "input_fixtures.hpp"
#include "kelvane/ui/edit.hpp"
#include "text_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;

constexpr edit::NoteBoxColours COLOURS{0x111111, 0x222222, 0x00FF00, 0xFFFFFF, 0x333333};
constexpr Rect BOX{20, 20, 300, 96};  // four visible lines
constexpr int32_t TEXT_X = BOX.x + 12;

// The editor on a private note with the note focused, drawn on the test font.
struct NoteBox {
  Desk d;
  Surface surface{400, 300};

  explicit NoteBox(std::string_view note, bool is_new = false) {
    d.ui->editor_item = make_item(item::ItemKind::PrivateNote, "Note");
    d.ui->editor_item->note.set(note);
    d.ui->editor_is_new = is_new;
    d.ui->mode = Mode::Editor;
    d.ui->focus_field = FieldId::Note;
    d.ui->note_sel_anchor = d.ui->note_caret = note.size();
    draw();
  }
  void draw(Rect box = BOX) {
    d.ui->hit_count = 0;
    d.ui->menu_target_count = 0;
    edit::draw_note_box(*d.ui, surface.canvas, COLOURS, box);
  }
  void at(std::size_t anchor, std::size_t caret) {
    d.ui->note_sel_anchor = anchor;
    d.ui->note_caret = caret;
  }
  std::string_view note() const { return d.ui->editor_item->note.as_str(); }
  std::size_t caret() const { return d.ui->note_caret; }
  std::size_t anchor() const { return d.ui->note_sel_anchor; }
};

TEST(NoteBox, InsertingDropsControlCharacters) {
  NoteBox b("");
  (void)b.d.send(InputEvent::pasted("a\r\nb"));
  EXPECT_EQ(b.note(), "a\nb");  // the CR of a CR LF line end is dropped
  (void)b.d.send(InputEvent::pasted("\x01\t\x7F\xC2\x85" "c"));
  EXPECT_EQ(b.note(), "a\nb\tc");  // TAB stays; C0 and C1 controls go
  b.at(0, 1);
  (void)b.d.send(InputEvent::typed(U'Z'));  // typing replaces the selection
  EXPECT_EQ(b.note(), "Z\nb\tc");
  EXPECT_EQ(b.caret(), 1u);
  b.at(1, 1);
  (void)b.d.send(InputEvent::typed(0xE9));  // and inserts at the caret, not at the end
  EXPECT_EQ(b.note(), "Z\xC3\xA9\nb\tc");
  EXPECT_EQ(b.caret(), 3u);
}

TEST(NoteBox, AnEditThatWouldOverflowChangesNothing) {
  struct Case {
    std::size_t paste;
    bool fits;
  } const cases[] = {{10, true}, {16, true}, {17, false}, {20, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.paste);
    NoteBox b(std::string(4090, 'n'));
    b.at(100, 110);  // 10 bytes selected
    (void)b.d.send(InputEvent::pasted(std::string(c.paste, 'p')));
    EXPECT_EQ(b.note().size(), c.fits ? 4080 + c.paste : 4090u);
    EXPECT_EQ(b.caret(), c.fits ? 100 + c.paste : 110u);
    EXPECT_EQ(b.anchor(), c.fits ? 100 + c.paste : 100u);
  }
  // A typed character that does not fit is refused too.
  NoteBox full(std::string(4096, 'n'));
  (void)full.d.send(InputEvent::typed(U'x'));
  EXPECT_EQ(full.note().size(), 4096u);
}

TEST(NoteBox, Deleting) {
  struct Case {
    char const* why;
    std::string_view note;
    std::size_t anchor, caret;
    KeyCode key;
    uint16_t modifiers;
    std::string_view want;
    std::size_t want_caret;
  } const cases[] = {
      {"ctrl+backspace after a word and three spaces", "foo bar   ", 10, 10, KeyCode::Backspace, MOD_CTRL, "foo ", 4},
      {"backspace inside a selection deletes only it", "abcdef", 4, 1, KeyCode::Backspace, 0, "aef", 1},
      {"backspace takes a whole character", "a\xC3\xA9", 3, 3, KeyCode::Backspace, 0, "a", 1},
      {"backspace at the start deletes nothing", "abc", 0, 0, KeyCode::Backspace, 0, "abc", 0},
      {"delete at the end deletes nothing", "abc", 3, 3, KeyCode::Delete, 0, "abc", 3},
      {"delete forward one character", "abc", 1, 1, KeyCode::Delete, 0, "ac", 1},
      {"ctrl+delete to the word's end", "one two", 0, 0, KeyCode::Delete, MOD_CTRL, " two", 0},
      {"ctrl+delete over blanks and the next word", "one   two x", 3, 3, KeyCode::Delete, MOD_CTRL, "one x", 3},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    NoteBox b(c.note);
    b.at(c.anchor, c.caret);
    EXPECT_EQ(b.d.key(c.key, c.modifiers), NO_EFFECT);
    EXPECT_EQ(b.note(), c.want);
    EXPECT_EQ(b.caret(), c.want_caret);
    EXPECT_EQ(b.anchor(), c.want_caret);
  }
}

TEST(NoteBox, CaretKeys) {
  NoteBox b("abc\ndef\nghi");  // drawn: three recorded lines
  ASSERT_EQ(b.d.ui->note_line_count, 3u);
  b.at(1, 1);
  struct Step {
    char const* why;
    KeyCode key;
    uint16_t modifiers;
    std::size_t anchor, caret;
  } const steps[] = {
      {"shift+right", KeyCode::Right, MOD_SHIFT, 1, 2},
      {"shift+right again", KeyCode::Right, MOD_SHIFT, 1, 3},
      {"left collapses to the selection's left end", KeyCode::Left, 0, 1, 1},
      {"shift+down", KeyCode::Down, MOD_SHIFT, 1, 5},
      {"up moves from the caret, not from the selection's end", KeyCode::Up, 0, 1, 1},
      {"shift+ctrl+right to the word's end", KeyCode::Right, MOD_SHIFT | MOD_CTRL, 1, 3},
      {"right collapses to the upper end", KeyCode::Right, 0, 3, 3},
      {"end of the visual line", KeyCode::End, 0, 3, 3},
      {"down keeps the column", KeyCode::Down, 0, 7, 7},
      {"home", KeyCode::Home, 0, 4, 4},
      {"ctrl+end", KeyCode::End, MOD_CTRL, 11, 11},
      {"down from the last line: the end", KeyCode::Down, 0, 11, 11},
      {"ctrl+home", KeyCode::Home, MOD_CTRL, 0, 0},
      {"up from the first line: the start", KeyCode::Up, 0, 0, 0},
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(b.d.key(s.key, s.modifiers), NO_EFFECT);
    EXPECT_EQ(b.anchor(), s.anchor);
    EXPECT_EQ(b.caret(), s.caret);
  }
  EXPECT_EQ(b.d.ctrl('a'), NO_EFFECT);
  EXPECT_EQ(b.anchor(), 0u);
  EXPECT_EQ(b.caret(), 11u);
}

TEST(NoteBox, KeysOutsideTheBoxGoOn) {
  NoteBox b("ab");
  (void)b.d.key(KeyCode::Enter);  // not the box's key: a line feed typed into the note
  EXPECT_EQ(b.note(), "ab\n");
  b.d.ui->mode = Mode::TwoStepQuestion;  // the note keeps the focus but is not shown
  (void)b.d.key(KeyCode::Left);
  EXPECT_EQ(b.caret(), 3u);
}

TEST(NoteBox, CopyAndCut) {
  struct Case {
    char const* why;
    bool is_new;
    char letter;
    bool clear_clipboard;
    std::string_view toast;
    std::string_view left;
    bool audited;
  } const cases[] = {
      {"copy from a saved item", false, 'c', true, "Selection copied. Clears in 30 seconds.", "one two", true},
      {"cut", false, 'x', true, "Cut. Clears in 30 seconds.", "one ", true},
      {"a new item is not audited, and still secret", true, 'c', false, "Selection copied.", "one two", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    NoteBox b("one two", c.is_new);
    b.d.ui->prefs.clear_clipboard = c.clear_clipboard;
    b.at(7, 4);
    EXPECT_EQ(b.d.ctrl(c.letter), effect(EffectCode::CopyToClipboard, 1));
    EXPECT_EQ(b.d.ui->clipboard_text.as_str(), "two");
    EXPECT_EQ(b.d.ui->toast.as_str(), c.toast);
    EXPECT_EQ(b.note(), c.left);
    ASSERT_EQ(b.d.ui->pending_audit.has_value(), c.audited);
    if (c.audited) {
      EXPECT_EQ(b.d.ui->pending_audit->field_kind, AuditFieldKind::Note);
      EXPECT_EQ(b.d.ui->pending_audit->item_id, b.d.ui->editor_item->item_id);
    }
  }
  NoteBox empty("one two");
  empty.at(2, 2);
  EXPECT_EQ(empty.d.ctrl('c'), NO_EFFECT);  // nothing selected
  EXPECT_TRUE(empty.d.ui->toast.empty());
}

TEST(NoteBox, LinesAndTheCaretAfterATrailingLineFeed) {
  NoteBox b("ab\n");
  ASSERT_EQ(b.d.ui->note_line_count, 2u);  // the empty line after the line feed
  EXPECT_EQ(b.d.ui->note_lines[1].start, 3u);
  EXPECT_EQ(b.d.ui->note_lines[1].y, BOX.y + 10 + 20 - 2);
  // The caret at the end is on that empty line, at its start (even time: shown).
  EXPECT_EQ(b.surface.at(TEXT_X, BOX.y + 10 + 20 + 1), COLOURS.focus);
  EXPECT_NE(b.surface.at(TEXT_X + 16, BOX.y + 10 + 1), COLOURS.focus);

  NoteBox empty("");
  EXPECT_EQ(empty.d.ui->note_line_count, 1u);  // an empty note is one empty line with the caret
  EXPECT_EQ(empty.surface.at(TEXT_X, BOX.y + 11), COLOURS.focus);
}

TEST(NoteBox, CaretBlinksWithTheClock) {
  NoteBox b("abc");  // caret after three 8-unit characters
  int32_t const caret_x = TEXT_X + 24;
  EXPECT_EQ(b.surface.at(caret_x, BOX.y + 12), COLOURS.focus);
  b.surface.canvas.clear(Surface::BACKGROUND);
  b.d.ui->now_ms = 500 * 3;  // an odd half second: hidden
  b.draw();
  EXPECT_EQ(b.surface.at(caret_x, BOX.y + 12), COLOURS.surface);
  b.d.ui->now_ms = 500 * 4;
  b.at(0, 3);  // with a selection no caret is drawn, the highlight is
  b.surface.canvas.clear(Surface::BACKGROUND);
  b.draw();
  EXPECT_NE(b.surface.at(caret_x, BOX.y + 12), COLOURS.focus);
  EXPECT_EQ(b.surface.at(TEXT_X + 1, BOX.y + 12), raster::blend(COLOURS.surface, COLOURS.accent, 70));
}

TEST(NoteBox, ScrollsJustEnoughToShowTheCaret) {
  std::string note;
  for (int i = 0; i < 12; ++i) note += "line\n";
  note += "last";  // thirteen lines
  NoteBox b(note);
  b.d.ui->note_scroll = 0;
  b.at(9 * 5, 9 * 5);  // typing down to line 9 from the top
  b.draw();
  EXPECT_EQ(b.d.ui->note_scroll, 6u);  // lines 6 to 9 are visible
  // Lines are recorded from the one above the first visible on.
  EXPECT_EQ(b.d.ui->note_lines[0].start, 5u * 5);
  EXPECT_EQ(b.d.ui->note_lines[1].start, 6u * 5);
  EXPECT_EQ(b.d.ui->note_lines[1].y, BOX.y + 10 - 2);
  EXPECT_EQ(b.d.ui->note_line_count, 8u);

  b.at(7 * 5, 7 * 5);  // a visible line: no scrolling
  b.draw();
  EXPECT_EQ(b.d.ui->note_scroll, 6u);
  b.at(2 * 5, 2 * 5);  // above: that line comes first
  b.draw();
  EXPECT_EQ(b.d.ui->note_scroll, 2u);
  b.d.ui->note_scroll = 40;  // never past the last page
  b.d.ui->focus_field = FieldId::Title;
  b.draw();
  EXPECT_EQ(b.d.ui->note_scroll, 9u);
}

TEST(NoteBox, AnotherItemStartsOver) {
  NoteBox b("first note");
  b.d.ui->note_scroll = 3;
  b.d.ui->focus_field = FieldId::Title;
  b.d.ui->editor_item = make_item(item::ItemKind::PrivateNote, "Other", 7);
  b.d.ui->editor_item->note.set("other");
  b.at(1, 2);
  b.draw();
  EXPECT_EQ(b.d.ui->note_scroll, 0u);
  EXPECT_EQ(b.anchor(), 5u);  // without the focus the caret goes to the end
  EXPECT_EQ(b.caret(), 5u);
  EXPECT_EQ(b.d.ui->note_scroll_owner, b.d.ui->editor_item->item_id);
}

TEST(NoteBox, RecordsItsRegionTargetAndArea) {
  NoteBox b("x");
  ASSERT_EQ(b.d.ui->hit_count, 1u);
  EXPECT_EQ(b.d.ui->hits[0].action.kind, ActionKind::Focus);
  EXPECT_EQ(b.d.ui->hits[0].action.field(), FieldId::Note);
  ASSERT_EQ(b.d.ui->menu_target_count, 1u);
  EXPECT_EQ(b.d.ui->menu_targets[0].action.kind, ActionKind::MenuTextField);
  EXPECT_EQ(b.d.ui->note_area, BOX);
  // Inside a scrolled sheet the region is cut to the hit clip.
  b.d.ui->hit_clip_on = 1;
  b.d.ui->hit_clip = {0, 0, 400, 60};
  b.draw();
  EXPECT_EQ(b.d.ui->note_area, (Rect{20, 20, 300, 40}));
  EXPECT_EQ(b.d.ui->hits[0].rect, (Rect{20, 20, 300, 40}));
}

TEST(NoteBox, PressAndDragSelectByWholeUnits) {
  NoteBox b("alpha beta gamma\nsecond line");
  int32_t const y0 = BOX.y + 12;
  b.d.ui->focus_field = FieldId::Title;  // a press gives the box the focus, at the pointer
  EXPECT_EQ(b.d.send(InputEvent::press_at(TEXT_X + 8 * 7 + 1, y0)), NO_EFFECT);  // on "beta"
  EXPECT_EQ(b.d.ui->focus_field, FieldId::Note);
  EXPECT_EQ(b.caret(), 8u);  // past the middle of the "e" of "beta"
  EXPECT_EQ(b.anchor(), 8u);
  EXPECT_TRUE(b.d.ui->note_dragging);

  (void)b.d.send(InputEvent::press_at(TEXT_X + 8 * 7 + 1, y0, 2));  // double press: the word
  EXPECT_EQ(b.anchor(), 6u);
  EXPECT_EQ(b.caret(), 10u);
  // Dragging back over "alpha" keeps "beta" and extends to the word start.
  (void)b.d.send(InputEvent::move_to(TEXT_X + 2, y0));
  EXPECT_EQ(b.anchor(), 10u);
  EXPECT_EQ(b.caret(), 0u);
  // Forward into "gamma": from the start of "beta" to the end of "gamma".
  (void)b.d.send(InputEvent::move_to(TEXT_X + 8 * 12, y0));
  EXPECT_EQ(b.anchor(), 6u);
  EXPECT_EQ(b.caret(), 16u);
  (void)b.d.send(InputEvent::left_window());
  EXPECT_FALSE(b.d.ui->note_dragging);

  (void)b.d.send(InputEvent::press_at(TEXT_X + 3, y0 + 20, 3));  // triple press: the line
  EXPECT_EQ(b.anchor(), 17u);
  EXPECT_EQ(b.caret(), 28u);
  (void)b.d.send(InputEvent::move_to(TEXT_X + 3, y0));  // dragging up takes whole lines
  EXPECT_EQ(b.anchor(), 28u);
  EXPECT_EQ(b.caret(), 0u);
}

TEST(NoteBox, APressOutsideOrUnderSomethingElseIsNotTheBoxs) {
  NoteBox b("text");
  record_hit(*b.d.ui, {TEXT_X, BOX.y, 40, 40}, Action::of(ActionKind::Lock));  // a button over the box
  EXPECT_EQ(b.d.send(InputEvent::press_at(TEXT_X + 5, BOX.y + 5)), effect(EffectCode::LockNow));
  b.d.ui->menu_action = Action::of(ActionKind::MenuItemDetail);  // with a menu open
  b.d.ui->hit_count = 1;
  EXPECT_EQ(b.d.send(InputEvent::press_at(BOX.x + 200, BOX.y + 50)), NO_EFFECT);
  EXPECT_FALSE(b.d.ui->note_dragging);
}

}  // namespace
}  // namespace kelvane::ui
