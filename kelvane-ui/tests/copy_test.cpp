// Copying: fields with their secrecy and audit, the copy actions of the item detail and its
// note, the context menu's entries and what a right click does, and the note view's pointer
// and keyboard selection.
#include <gtest/gtest.h>

#include "input_fixtures.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/note.hpp"
#include "kelvane/ui/select.hpp"
#include "text_fixtures.hpp"

namespace kelvane::ui {
namespace {

using namespace testing;
using item::ItemKind;

// ---- fields ----------------------------------------------------------------------------------

struct FieldCase {
  char const* why;
  void (*setup)(Ui&);
  FieldId field;
  uint8_t index;
  bool secret;
  std::optional<AuditFieldKind> audit;
};

void saved_sign_in(Ui& ui) { edit(ui, SIGN_IN); }
void saved_fields(Ui& ui) { edit(ui, FIELDS); }

TEST(CopyField, SecrecyAndAuditByField) {
  FieldCase const cases[] = {
      {"the title is plain", saved_sign_in, FieldId::Title, 0, false, std::nullopt},
      {"a sign-in's password", saved_sign_in, FieldId::ItemPassword, 0, true, AuditFieldKind::Password},
      {"an API key's key", [](Ui& ui) { edit(ui, API_KEY); }, FieldId::ItemPassword, 0, true, AuditFieldKind::Key},
      {"the setup text: secret, not audited",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.setup_text.set(SETUP_KEY); }, FieldId::SetupText, 0, true, std::nullopt},
      {"a concealed extra value", saved_fields, FieldId::ExtraValue, 0, true, AuditFieldKind::ExtraField},
      {"a plain extra value", saved_fields, FieldId::ExtraValue, 1, false, std::nullopt},
      {"an extra field's name", saved_fields, FieldId::ExtraName, 0, false, std::nullopt},
      {"a new item's password: secret, not audited",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_is_new = true; }, FieldId::ItemPassword, 0, true, std::nullopt},
      {"the setup text without an editor item",
       [](Ui& ui) { ui.setup_text.set(SETUP_KEY); }, FieldId::SetupText, 0, true, std::nullopt},
      {"the search", [](Ui& ui) { ui.search.set("mail"); }, FieldId::Search, 0, false, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Desk d;
    c.setup(*d.ui);
    d.ui->focus_field = c.field;
    d.ui->focus_index = c.index;
    EXPECT_EQ(d.ctrl('a'), NO_EFFECT);
    EXPECT_EQ(d.ctrl('c'), effect(EffectCode::CopyToClipboard, c.secret ? 1 : 0));
    EXPECT_EQ(d.ui->clipboard_text.as_str(), d.ui->field_text(c.field, c.index));
    EXPECT_FALSE(d.ui->clipboard_text.empty());
    EXPECT_EQ(d.ui->toast.as_str().substr(0, 7), "Copied.");
    ASSERT_EQ(d.ui->pending_audit.has_value(), c.audit.has_value());
    if (c.audit) {
      EXPECT_EQ(d.ui->pending_audit->field_kind, *c.audit);
      EXPECT_EQ(d.ui->pending_audit->item_id, d.ui->editor_item->item_id);
      EXPECT_EQ(d.ui->pending_audit->vault_id, d.ui->editor_item->vault_id);
      if (*c.audit == AuditFieldKind::ExtraField) {
        EXPECT_EQ(d.ui->pending_audit->field_id, d.ui->editor_item->extra_fields[c.index].field_id);
      }
    }
  }
}

TEST(CopyField, ProtectedFieldsAndSelection) {
  Desk d;
  d.ui->agent_request_open = 1;  // the password field of the presence check
  d.ui->focus_field = FieldId::Password;
  d.ui->password.set("hunter2");
  EXPECT_EQ(d.ctrl('a'), NO_EFFECT);
  EXPECT_EQ(d.ui->select_all_field, FieldId::Password);  // it can be selected
  EXPECT_EQ(d.ctrl('c'), NO_EFFECT);                     // but never copied
  EXPECT_EQ(d.ctrl('x'), NO_EFFECT);
  EXPECT_TRUE(d.ui->toast.empty());
  EXPECT_TRUE(d.ui->clipboard_text.empty());
  EXPECT_EQ(d.ui->password.as_str(), "hunter2");
  d.type("n");  // typing replaces the selected text
  EXPECT_EQ(d.ui->password.as_str(), "n");

  // The title copies only once all of it is selected.
  Desk t;
  edit(*t.ui, SIGN_IN);
  t.ui->focus_field = FieldId::Title;
  EXPECT_EQ(t.ctrl('c'), NO_EFFECT);
  EXPECT_TRUE(t.ui->clipboard_text.empty());
  (void)t.ctrl('a');
  EXPECT_EQ(t.ctrl('x'), effect(EffectCode::CopyToClipboard, 0));
  EXPECT_EQ(t.ui->toast.as_str(), "Cut.");
  EXPECT_TRUE(t.ui->editor_item->title.empty());
  EXPECT_EQ(t.ui->select_all_field, FieldId::None);
  EXPECT_EQ(t.ctrl('a'), NO_EFFECT);  // an empty field has nothing to select
  EXPECT_EQ(t.ui->select_all_field, FieldId::None);
}

// ---- the copy actions -----------------------------------------------------------------------

constexpr std::string_view NOTE = "Notes:\n```bash\nmake test\n```\nend";

struct Detail {
  Desk d;
  Detail() {
    item::Item& it = d.items.list[API_KEY];
    it.note.set(NOTE);
    it.expires.set("12/31/2027");
    select(*d.ui, API_KEY);
    d.ui->sel_item_id = it.item_id;
  }
  Effect act(Action a) { return d.ui->apply_action(d.items.source(), a, d.random.source()); }
  item::Item const& item() const { return d.items.list[API_KEY]; }
};

TEST(CopyActions, FromTheItemDetail) {
  struct Case {
    char const* why;
    void (*setup)(Ui&);
    Action action;
    Effect want;
    std::string_view copied;
    std::string_view toast;
    bool audited;
  } const cases[] = {
      {"title", [](Ui&) {}, Action::of(ActionKind::CopyTitle), effect(EffectCode::CopyToClipboard, 0), "Gateway",
       "Title copied.", false},
      {"date", [](Ui&) {}, Action::of(ActionKind::CopyDate), effect(EffectCode::CopyToClipboard, 0), "12/31/2027",
       "Date copied.", false},
      {"note", [](Ui&) {}, Action::of(ActionKind::CopyNote), effect(EffectCode::CopyToClipboard, 1), NOTE,
       "Note copied. Clears in 30 seconds.", true},
      {"selection", [](Ui& ui) { ui.sel_start = 15; ui.sel_end = 19; }, Action::of(ActionKind::CopySelection),
       effect(EffectCode::CopyToClipboard, 1), "make", "Selection copied. Clears in 30 seconds.", true},
      {"selection of another item's text", [](Ui& ui) { ui.sel_start = 15; ui.sel_end = 19; ui.sel_item_id = {}; },
       Action::of(ActionKind::CopySelection), NO_EFFECT, "", "", false},
      {"an empty selection", [](Ui& ui) { ui.sel_start = ui.sel_end = 15; }, Action::of(ActionKind::CopySelection),
       NO_EFFECT, "", "", false},
      {"code block 0", [](Ui&) {}, Action::with_byte(ActionKind::CopyCodeBlock, 0),
       effect(EffectCode::CopyToClipboard, 1), "make test", "Code block copied. Clears in 30 seconds.", true},
      {"a code block that is not there", [](Ui&) {}, Action::with_byte(ActionKind::CopyCodeBlock, 1), NO_EFFECT, "",
       "", false},
      {"no selected item", [](Ui& ui) { ui.selected_present = false; }, Action::of(ActionKind::CopyTitle), NO_EFFECT,
       "", "", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Detail t;
    c.setup(*t.d.ui);
    EXPECT_EQ(t.act(c.action), c.want);
    EXPECT_EQ(t.d.ui->clipboard_text.as_str(), c.copied);
    EXPECT_EQ(t.d.ui->toast.as_str(), c.toast);
    ASSERT_EQ(t.d.ui->pending_audit.has_value(), c.audited);
    if (c.audited) {
      EXPECT_EQ(t.d.ui->pending_audit->field_kind, AuditFieldKind::Note);
      EXPECT_EQ(t.d.ui->pending_audit->item_id, t.item().item_id);
    }
  }
}

TEST(CopyActions, SelectNotePasteAndSelectAll) {
  Detail t;
  t.d.ui->focus_field = FieldId::Search;
  EXPECT_EQ(t.act(Action::of(ActionKind::SelectNote)), NO_EFFECT);
  EXPECT_EQ(t.d.ui->sel_start, 0u);
  EXPECT_EQ(t.d.ui->sel_end, NOTE.size());
  EXPECT_TRUE(t.d.ui->text_selected);
  EXPECT_EQ(t.d.ui->focus_field, FieldId::None);

  EXPECT_EQ(t.act(Action::of(ActionKind::Paste)), NO_EFFECT);  // no field to paste into
  t.d.ui->focus_field = FieldId::Search;
  EXPECT_EQ(t.act(Action::of(ActionKind::Paste)), effect(EffectCode::PasteFromClipboard));
  EXPECT_EQ(t.act(Action::of(ActionKind::SelectAll)), NO_EFFECT);
  EXPECT_EQ(t.d.ui->select_all_field, FieldId::None);  // the search is empty
  t.d.ui->search.set("gate");
  (void)t.act(Action::of(ActionKind::SelectAll));
  EXPECT_EQ(t.d.ui->select_all_field, FieldId::Search);
  EXPECT_EQ(t.act(Action::of(ActionKind::Copy)), effect(EffectCode::CopyToClipboard, 0));

  // In the note box Select all and Cut act on the note.
  edit(*t.d.ui, SIGN_IN);
  t.d.ui->editor_item->note.set("abc");
  t.d.ui->focus_field = FieldId::Note;
  (void)t.act(Action::of(ActionKind::SelectAll));
  EXPECT_EQ(t.d.ui->note_sel_anchor, 0u);
  EXPECT_EQ(t.d.ui->note_caret, 3u);
  EXPECT_EQ(t.act(Action::of(ActionKind::Cut)), effect(EffectCode::CopyToClipboard, 1));
  EXPECT_TRUE(t.d.ui->editor_item->note.empty());
}

// ---- context menu ---------------------------------------------------------------------------

std::vector<std::string_view> labels(copy::ContextMenu const& menu) {
  std::vector<std::string_view> out;
  for (uint8_t i = 0; i < menu.count; ++i) out.push_back(menu.entries[i].label);
  return out;
}

TEST(ContextMenu, EntryLists) {
  using L = std::vector<std::string_view>;
  struct Case {
    char const* why;
    void (*setup)(Ui&);
    Action target;
    L want;
  } const cases[] = {
      {"a password row of a sign-in", [](Ui& ui) { select(ui, SIGN_IN); }, Action::of(ActionKind::CopyPassword), {"Copy password"}},
      {"the key row of an API key", [](Ui& ui) { select(ui, API_KEY); }, Action::of(ActionKind::CopyPassword), {"Copy key"}},
      {"a domain row", [](Ui&) {}, Action::of(ActionKind::CopyDomain), {"Copy domain"}},
      {"an extra field row", [](Ui&) {}, Action::with_byte(ActionKind::CopyField, 1), {"Copy field"}},
      {"the title", [](Ui&) {}, Action::of(ActionKind::CopyTitle), {"Copy title"}},
      {"note text with a selection", [](Ui& ui) { ui.text_selected = true; ui.sel_end = 3; },
       Action::of(ActionKind::NoAction), {"Copy", "Copy note", "Select all"}},
      {"note text without one", [](Ui&) {}, Action::of(ActionKind::NoAction), {"Copy note", "Select all"}},
      {"a code block with a selection", [](Ui& ui) { ui.text_selected = true; ui.sel_end = 3; },
       Action::with_byte(ActionKind::MenuCodeBlock, 2), {"Copy code block", "Copy", "Copy note", "Select all"}},
      {"a code block without one", [](Ui&) {}, Action::with_byte(ActionKind::MenuCodeBlock, 2),
       {"Copy code block", "Copy note", "Select all"}},
      {"an empty field", [](Ui&) {}, Action::with_field(ActionKind::MenuTextField, FieldId::Search), {"Paste"}},
      {"a field with text", [](Ui& ui) { ui.search.set("x"); }, Action::with_field(ActionKind::MenuTextField, FieldId::Search),
       {"Paste", "Select all"}},
      {"a field with its text selected",
       [](Ui& ui) { ui.search.set("x"); ui.select_all_field = FieldId::Search; },
       Action::with_field(ActionKind::MenuTextField, FieldId::Search), {"Cut", "Copy", "Paste", "Select all"}},
      {"the password field, selected: never cut or copied",
       [](Ui& ui) { ui.password.set("x"); ui.select_all_field = FieldId::Password; },
       Action::with_field(ActionKind::MenuTextField, FieldId::Password), {"Paste", "Select all"}},
      {"the note box with a selection",
       [](Ui& ui) { edit(ui, SIGN_IN); ui.editor_item->note.set("abc"); ui.focus_field = FieldId::Note;
                    ui.note_sel_anchor = 1; ui.note_caret = 2; },
       Action::with_field(ActionKind::MenuTextField, FieldId::Note), {"Cut", "Copy", "Paste", "Select all"}},
      {"the item detail of a sign-in", [](Ui& ui) { select(ui, SIGN_IN); },
       Action::of(ActionKind::MenuItemDetail), {"Copy username", "Copy password"}},
      {"the item detail of a two-step item", [](Ui& ui) { select(ui, CODE); },
       Action::of(ActionKind::MenuItemDetail), {"Copy code"}},
      {"no item selected", [](Ui&) {}, Action::of(ActionKind::MenuItemDetail), {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto ui = main_window();
    c.setup(*ui);
    EXPECT_EQ(labels(copy::context_menu(*ui, vault().items.source(), c.target)), c.want);
  }
  auto ui = main_window();
  auto menu = copy::context_menu(*ui, vault().items.source(), Action::with_byte(ActionKind::MenuCodeBlock, 2));
  EXPECT_TRUE(Action::same(menu.entries[0].action, Action::with_byte(ActionKind::CopyCodeBlock, 2)));
  select(*ui, CODE);
  menu = copy::context_menu(*ui, vault().items.source(), Action::of(ActionKind::MenuItemDetail));
  EXPECT_TRUE(Action::same(menu.entries[0].action, Action::with_id(ActionKind::CopyCode, vault()[CODE].item_id)));
}

TEST(ContextMenu, ARightClickActsOnItsTarget) {
  Desk d;
  edit(*d.ui, SIGN_IN);
  d.ui->editor_item->note.set("hello");
  d.ui->editor_item->title.set("Mail");
  d.ui->focus_field = FieldId::Title;
  d.ui->select_all_field = FieldId::Title;
  record_menu_target(*d.ui, {0, 0, 100, 40}, Action::with_field(ActionKind::MenuTextField, FieldId::Title));
  record_menu_target(*d.ui, {0, 50, 100, 40}, Action::with_field(ActionKind::MenuTextField, FieldId::Note));
  record_menu_target(*d.ui, {0, 50, 100, 40}, Action::of(ActionKind::NoMenu));  // transparent

  // On the focused field its selection stays, so Cut and Copy are offered.
  EXPECT_EQ(d.send(InputEvent::context_at(10, 10)), NO_EFFECT);
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::MenuTextField);
  EXPECT_EQ(d.ui->menu_x, 10);
  EXPECT_EQ(labels(copy::context_menu(*d.ui, d.items.source(), d.ui->menu_action)).size(), 4u);
  // The Copy entry, clicked, copies the field that keeps the focus.
  record_hit(*d.ui, {10, 10, 60, 20}, Action::of(ActionKind::Copy));
  d.ui->menu_rect = {10, 10, 60, 80};
  EXPECT_EQ(d.send(InputEvent::click_at(20, 15)), effect(EffectCode::CopyToClipboard, 0));
  EXPECT_EQ(d.ui->clipboard_text.as_str(), "Mail");

  // On the note: focus moves there, the caret to the note's end.
  EXPECT_EQ(d.send(InputEvent::context_at(10, 60)), NO_EFFECT);
  EXPECT_EQ(d.ui->focus_field, FieldId::Note);
  EXPECT_EQ(d.ui->select_all_field, FieldId::None);
  EXPECT_EQ(d.ui->note_caret, 5u);
  EXPECT_EQ(d.ui->menu_action.field(), FieldId::Note);

  // Elsewhere: nothing opens.
  EXPECT_EQ(d.send(InputEvent::context_at(300, 300)), NO_EFFECT);
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoMenu);
}

TEST(ContextMenu, ItemDetailSelectsAndPromptsBlock) {
  Desk d;
  select(*d.ui, SIGN_IN);
  d.ui->reveal = true;
  d.ui->focus_field = FieldId::Search;
  record_menu_target(*d.ui, {0, 0, 100, 100}, Action::with_id(ActionKind::MenuItemDetail, vault()[API_KEY].item_id));
  record_menu_target(*d.ui, {0, 0, 50, 50}, Action::of(ActionKind::NoAction));
  (void)d.send(InputEvent::context_at(80, 80));
  EXPECT_EQ(d.ui->selected_id, vault()[API_KEY].item_id);
  EXPECT_FALSE(d.ui->reveal);
  EXPECT_EQ(labels(copy::context_menu(*d.ui, d.items.source(), d.ui->menu_action)),
            (std::vector<std::string_view>{"Copy key"}));
  (void)d.send(InputEvent::context_at(10, 10));  // the note text takes the focus away
  EXPECT_EQ(d.ui->focus_field, FieldId::None);
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoAction);

  // A menu target whose menu would be empty leaves the menu closed.
  select(*d.ui, FIELDS);
  d.ui->menu_target_count = 0;
  record_menu_target(*d.ui, {0, 0, 100, 100}, Action::with_id(ActionKind::MenuItemDetail, vault()[FIELDS].item_id));
  (void)d.send(InputEvent::context_at(10, 10));
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoMenu);

  // With the approval prompt up no menu opens.
  d.ui->show_approval(ApprovalPrompt{});
  d.ui->menu_target_count = 0;
  record_menu_target(*d.ui, {0, 0, 100, 100}, Action::of(ActionKind::NoAction));
  (void)d.send(InputEvent::context_at(10, 10));
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoMenu);
  d.ui->clear_approval();
  d.ui->close_dialog = true;
  EXPECT_EQ(copy::open_context_menu(*d.ui, d.items.source(), 10, 10), NO_EFFECT);
  EXPECT_EQ(d.ui->menu_action.kind, ActionKind::NoMenu);
}

// ---- note blocks -----------------------------------------------------------------------------

struct Block {
  note::BlockKind kind;
  std::string_view content;
  std::string_view info = {};
};

std::vector<Block> blocks_of(std::string_view text) {
  std::vector<Block> out;
  note::Blocks blocks{text};
  for (auto b = blocks.next(); b.kind != note::BlockKind::End; b = blocks.next())
    out.push_back({b.kind, text.substr(b.start, b.end - b.start), text.substr(b.info_start, b.info_end - b.info_start)});
  return out;
}

TEST(NoteBlocks, FencesAndBlocks) {
  using K = note::BlockKind;
  struct Case {
    char const* why;
    std::string_view note;
    std::vector<Block> want;
  } const cases[] = {
      {"a code block with an info word, then text", "```py x\nprint(1)\n```\nthe end",
       {{K::Code, "print(1)", "py"}, {K::Plain, "the end"}}},
      {"text, then code", "intro\r\n```\ncode\n```", {{K::Plain, "intro"}, {K::Code, "code"}}},
      {"an unclosed fence runs to the end without trailing line feeds", "```\na\nb\n\n\r\n",
       {{K::Code, "a\nb"}}},
      {"four backticks are not closed by three", "````\na\n```\nb\n````\nc",
       {{K::Code, "a\n```\nb"}, {K::Plain, "c"}}},
      {"a tilde fence is not closed by backticks", "~~~\na\n```\n~~~", {{K::Code, "a\n```"}}},
      {"three spaces before the fence open it", "   ```\nx\n```", {{K::Code, "x"}}},
      {"four spaces do not", "    ```\nx", {{K::Plain, "    ```\nx"}}},
      {"nor a TAB", "\t```\nx", {{K::Plain, "\t```\nx"}}},
      {"a backtick in the info text makes it plain", "``` a`b\nx", {{K::Plain, "``` a`b\nx"}}},
      {"a tilde fence may have backticks in its info", "~~~ a`b\nx\n~~~", {{K::Code, "x", "a`b"}}},
      {"a closing fence with text after it does not close", "```\nx\n``` no\n```",
       {{K::Code, "x\n``` no"}}},
      {"spaces after the closing fence are fine", "```\nx\n```   \ny", {{K::Code, "x"}, {K::Plain, "y"}}},
      {"CR LF line ends stay out of the content", "```\r\nx\r\n```\r\n", {{K::Code, "x"}}},
      {"an empty code block", "```\n```\nz", {{K::Code, ""}, {K::Plain, "z"}}},
      {"plain text keeps its trailing line feeds", "just text\n\n", {{K::Plain, "just text\n\n"}}},
      {"two backticks are no fence", "``\nx", {{K::Plain, "``\nx"}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto got = blocks_of(c.note);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].kind);
      EXPECT_EQ(got[i].content, c.want[i].content);
      EXPECT_EQ(got[i].info, c.want[i].info);
    }
  }
  EXPECT_TRUE(blocks_of("").empty());
}

TEST(NoteBlocks, CodeBlocksAreCountedInOrder) {
  std::string_view const text = "a\n```\none\n```\nb\n~~~\ntwo\n~~~\n```\nthree";
  EXPECT_EQ(note::code_block(text, 0), "one");
  EXPECT_EQ(note::code_block(text, 1), "two");
  EXPECT_EQ(note::code_block(text, 2), "three");
  EXPECT_EQ(note::code_block(text, 3), std::nullopt);
  EXPECT_EQ(note::fence_open("   ~~~~ x"), (note::Fence{4, '~', 7}));
}

// ---- the note view ---------------------------------------------------------------------------

// The item detail's note drawn as two runs at x 588, with the selectable area around them.
struct View {
  Detail t;
  Surface s{800, 600};
  std::string_view note;

  View() {
    t.d.items.list[API_KEY].note.set("alpha beta\ngamma");
    t.d.items.list[API_KEY].username.set("svc");
    note = t.item().note.as_str();
    draw();
  }
  void draw() {
    Ui& ui = *t.d.ui;
    ui.text_run_count = 0;
    select::draw_run(ui, s.canvas, 0xFFFFFF, 0xFFFFFF, note, 0, 10, 588, 300, false);
    select::draw_run(ui, s.canvas, 0xFFFFFF, 0xFFFFFF, note, 11, 16, 588, 320, false);
    ui.sel_area = {572, 280, 300, 80};
  }
  Effect send(InputEvent const& e) { return t.d.send(e); }
};

TEST(NoteView, PressAndDrag) {
  View v;
  Ui& ui = *v.t.d.ui;
  ui.focus_field = FieldId::Search;
  EXPECT_EQ(v.send(InputEvent::press_at(588 + 49, 305, 2)), NO_EFFECT);  // double press on "beta"
  EXPECT_EQ(ui.sel_start, 6u);
  EXPECT_EQ(ui.sel_end, 10u);
  EXPECT_TRUE(ui.text_selected);
  EXPECT_TRUE(ui.text_dragging);
  EXPECT_EQ(ui.focus_field, FieldId::None);
  (void)v.send(InputEvent::move_to(590, 305));  // back over "alpha": "beta" stays selected
  EXPECT_EQ(ui.sel_start, 10u);
  EXPECT_EQ(ui.sel_end, 0u);
  (void)v.send(InputEvent::move_to(600, 325));  // down into "gamma"
  EXPECT_EQ(ui.sel_start, 6u);
  EXPECT_EQ(ui.sel_end, 16u);
  select(ui, SIGN_IN);  // another item: dragging stops
  (void)v.send(InputEvent::move_to(590, 305));
  EXPECT_FALSE(ui.text_dragging);
  EXPECT_EQ(ui.sel_end, 16u);
}

TEST(NoteView, APressBelongsToAButtonOverTheText) {
  View v;
  Ui& ui = *v.t.d.ui;
  record_hit(ui, {572, 280, 300, 80}, Action::of(ActionKind::Nothing));  // the card: selection allowed
  EXPECT_EQ(v.send(InputEvent::press_at(600, 305)), NO_EFFECT);
  EXPECT_TRUE(ui.text_dragging);
  (void)v.send(InputEvent::left_window());
  record_hit(ui, {580, 295, 40, 30}, Action::of(ActionKind::Lock));  // a button over the text
  EXPECT_EQ(v.send(InputEvent::press_at(600, 305)), effect(EffectCode::LockNow));
  EXPECT_FALSE(ui.text_dragging);
  // Outside the area or under a sheet the press is an ordinary click.
  ui.hit_count = 0;
  EXPECT_EQ(v.send(InputEvent::press_at(100, 100)), NO_EFFECT);
  EXPECT_FALSE(ui.text_dragging);
}

TEST(NoteView, Keys) {
  View v;
  Ui& ui = *v.t.d.ui;
  ui.focus_field = FieldId::None;
  ui.text_selected = true;
  ui.sel_start = ui.sel_end = 2;
  struct Step {
    char const* why;
    InputEvent event;
    uint64_t start, end;
  } const steps[] = {
      {"shift+right moves the moving end", InputEvent::key_down(KeyCode::Right, MOD_SHIFT), 2, 3},
      {"shift+down", InputEvent::key_down(KeyCode::Down, MOD_SHIFT), 2, 14},
      {"up collapses to the lower end and goes no further", InputEvent::key_down(KeyCode::Up), 2, 2},
      {"ctrl+shift+right", InputEvent::key_down(KeyCode::Right, MOD_SHIFT | MOD_CTRL), 2, 5},
      {"down collapses to the upper end", InputEvent::key_down(KeyCode::Down), 5, 5},
      {"end of the visual line", InputEvent::key_down(KeyCode::End), 10, 10},
      {"ctrl+a", InputEvent::ctrl_letter('a'), 0, 16},
      {"home with a selection moves from the moving end", InputEvent::key_down(KeyCode::Home), 11, 11},
  };
  for (auto const& s : steps) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(v.send(s.event), NO_EFFECT);
    EXPECT_EQ(ui.sel_start, s.start);
    EXPECT_EQ(ui.sel_end, s.end);
  }
  ui.sel_start = 0;
  ui.sel_end = 5;
  EXPECT_EQ(v.send(InputEvent::ctrl_letter('c')), effect(EffectCode::CopyToClipboard, 1));
  EXPECT_EQ(ui.clipboard_text.as_str(), "alpha");
  // Ctrl+Shift+C is the window's: the user name.
  EXPECT_EQ(v.send(InputEvent::ctrl_letter('c', MOD_SHIFT)), effect(EffectCode::CopyToClipboard, 0));
  EXPECT_EQ(ui.clipboard_text.as_str(), "svc");
  EXPECT_EQ(v.send(InputEvent::key_down(KeyCode::Escape)), NO_EFFECT);
  EXPECT_FALSE(ui.text_selected);
  EXPECT_EQ(ui.text_run_count, 0u);
  EXPECT_EQ(ui.sel_end, 0u);
  // Without a selection shown, Up and Down move through the list again.
  (void)v.send(InputEvent::key_down(KeyCode::Down));
  EXPECT_EQ(ui.selected_id, vault()[CODE].item_id);
}

}  // namespace
}  // namespace kelvane::ui
