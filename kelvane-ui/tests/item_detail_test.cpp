// The item detail pane and the note view, drawn through the frame and clicked as the owner
// clicks: rows by kind and their order, hidden secrets always twelve bullets, reveals, the
// expiry status and chips, the two-step code's ring, copy buttons and their effects, the note's
// code blocks with their numbered Copy buttons and context targets, the text runs and caret
// selection works on, and the scroll that comes back in the same frame.
#include <gtest/gtest.h>

#include "kelvane/core/date.hpp"
#include "kelvane/core/otp.hpp"
#include "kelvane/support/random.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::EffectCode;

constexpr std::string_view TWELVE_BULLETS =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
constexpr std::array<std::string_view, 10> ROW_LABELS = {"Username", "Password", "Key", "Website",
                                                         "Two-step code", "Expires", "Domain", "Sign in as",
                                                         "AI agents", "PIN"};

// A harness showing one item of its vault.
struct DetailHarness : Harness {
  explicit DetailHarness(FakeItems vault, std::size_t shown = 0, int32_t width = 1120, int32_t height = 740)
      : Harness(width, height, 4, std::move(vault)) {
    ui->selected_present = true;
    ui->selected_id = items[shown].item_id;
  }
  // The row labels drawn, top to bottom.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (auto const& t : record.texts)
      if (t.x == 588 && t.style == 0 && std::find(ROW_LABELS.begin(), ROW_LABELS.end(), t.text) != ROW_LABELS.end())
        out.push_back(t.text);
    return out;
  }
  // The first text of the detail pane (right of the list) that is exactly `text`.
  RecordedText const* pane_text(std::string_view text) const {
    for (auto const& t : record.texts)
      if (t.x >= 572 && t.text == text) return &t;
    return nullptr;
  }
  std::vector<RecordedShape const*> rings() const {
    std::vector<RecordedShape const*> out;
    for (auto const& s : record.shapes)
      if (s.kind == ShapeKind::Ring) out.push_back(&s);
    return out;
  }
};

FakeItems one_item(item::Item item, health::HealthFlags flags = {}) {
  FakeItems v;
  v.list.push_back(std::move(item));
  v.flags.push_back(flags);
  return v;
}

item::Item sign_in(std::string_view user, std::string_view password, std::string_view website,
                   std::string_view domain) {
  item::Item item = make_item(item::ItemKind::SignIn, "Account", 1);
  item.username.set(user);
  item.password.set(password);
  item.website.set(website);
  item.domain.set(domain);
  return item;
}

TEST(ItemDetail, RowsByKindInOrder) {
  struct Case {
    char const* name;
    FakeItems vault;
    std::size_t shown;
    std::vector<std::string> labels;
    std::string_view kind_line;
  } const cases[] = {
      {"full sign-in", FakeItems::sample(), MAIL,
       {"Username", "Password", "Website", "Domain", "Sign in as", "Two-step code"}, "mail.example.com"},
      {"domain only", one_item(sign_in("", "", "", "CORP")), 0, {"Domain"}, "Windows sign-in"},
      {"bare sign-in", one_item(sign_in("ana", "", "", "")), 0, {"Username"}, "Sign-in"},
      {"API key", FakeItems::sample(), GATEWAY, {"Key", "Website", "AI agents"}, "api.example.com"},
      {"two-step code", FakeItems::sample(), BANK, {"Two-step code"}, "Two-step code"},
      {"private note", FakeItems::sample(), ROUTER, {}, "Private note"},
      {"extra fields", FakeItems::sample(), PORTAL, {"Username", "Password", "Website", "PIN"}, "portal.example.org"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    DetailHarness h(c.vault, c.shown);
    h.draw();
    EXPECT_EQ(h.labels(), c.labels);
    auto const* kind = h.pane_text(c.kind_line);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->y, 124);
  }
  DetailHarness h(FakeItems::sample(), MAIL);
  h.draw();
  EXPECT_TRUE(h.record.has_text("CORP\\ana@example.com"));
  // The AI agents row: its line, and neither a Copy button nor a context target.
  DetailHarness g(FakeItems::sample(), GATEWAY);
  g.draw();
  EXPECT_TRUE(g.record.has_text("With your approval \u00B7 api.example.com,uploads.example.com"));
  // Copy buttons: the key's, the website's and the note has none (the gateway has no note).
  std::size_t copies = 0;
  for (auto const* t : g.record.texts_containing("Copy")) copies += t->text == "Copy" ? 1 : 0;
  EXPECT_EQ(copies, 2U);
}

TEST(ItemDetail, AHiddenSecretIsAlwaysTwelveBullets) {
  for (std::string_view password : {"kurz", "0123456789012345678901234567890123456789", "x"}) {
    SCOPED_TRACE(password);
    DetailHarness h(one_item(sign_in("ana", password, "", "")));
    h.draw();
    auto const* hidden = h.record.text(TWELVE_BULLETS);
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->style, 3);
    EXPECT_TRUE(h.record.texts_containing(password).empty());
    EXPECT_TRUE(h.record.has_text("Show"));
    // Revealed: the password itself, per character, and "Hide".
    h.ui->reveal = true;
    h.draw();
    auto const* shown = h.record.text(password);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->per_character);
    EXPECT_FALSE(h.record.has_text(TWELVE_BULLETS));
    EXPECT_TRUE(h.record.has_text("Hide"));
  }
  // A concealed extra field is bullets until its own bit is set; the plain one is always shown.
  DetailHarness h(FakeItems::sample(), PORTAL);
  h.ui->reveal = true;  // the password's reveal does not show the PIN
  h.draw();
  EXPECT_FALSE(h.record.has_text("4321"));
  EXPECT_TRUE(h.record.has_text("Gold"));
  EXPECT_TRUE(region_for(*h.ui, ui::Action::with_byte(ActionKind::ToggleFieldReveal, 0)).has_value());
  EXPECT_FALSE(region_for(*h.ui, ui::Action::with_byte(ActionKind::ToggleFieldReveal, 1)).has_value());
  h.ui->reveal_extra = 1;
  h.draw();
  EXPECT_TRUE(h.record.has_text("4321"));
}

TEST(ItemDetail, ExpiryStatusAndChips) {
  struct Case {
    int64_t days;
    health::HealthFlags flags;
    std::string_view status;
    uint32_t colour;
    std::vector<std::string_view> chips;
  } const cases[] = {
      {10, {1, 0, 0, 0, 1, 0}, "10 days left", LIGHT_PALETTE.warning, {"Expires soon"}},
      {14, {1, 0, 0, 0, 1, 0}, "14 days left", LIGHT_PALETTE.warning, {"Expires soon"}},
      {15, {1, 0, 0, 0, 0, 0}, "15 days left", LIGHT_PALETTE.text_secondary, {}},
      {20, {1, 0, 0, 0, 0, 0}, "20 days left", LIGHT_PALETTE.text_secondary, {}},
      {2, {1, 0, 0, 0, 1, 0}, "2 days left", LIGHT_PALETTE.warning, {"Expires soon"}},
      {1, {1, 0, 0, 0, 1, 0}, "1 day left", LIGHT_PALETTE.warning, {"Expires soon"}},
      {0, {1, 0, 0, 0, 1, 0}, "Expires today", LIGHT_PALETTE.warning, {"Expires soon"}},
      {-1, {1, 0, 0, 0, 0, 1}, "Expired", LIGHT_PALETTE.danger, {"Expired"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.days);
    item::Item key = make_item(item::ItemKind::ApiKey, "Deploy token", 1);
    key.password.set("sk-made-up");
    key.expires = date::format_short(date::add_days(NOW_S, c.days));
    DetailHarness h(one_item(key, c.flags));
    h.draw();
    RecordedText const* status = nullptr;
    for (auto const& t : h.record.texts)
      if (t.text == c.status && t.style == 1) status = &t;
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->colour, c.colour);
    auto const* date = h.pane_text(key.expires.as_str());
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(status->x, 604 + date->width);
    for (std::string_view chip : {"Expired", "Expires soon"}) {
      bool const expected = std::find(c.chips.begin(), c.chips.end(), chip) != c.chips.end();
      RecordedText const* drawn = nullptr;
      for (auto const& t : h.record.texts)
        if (t.text == chip && t.y == 168) drawn = &t;
      EXPECT_EQ(drawn != nullptr, expected) << chip;
      if (drawn != nullptr) {
        EXPECT_EQ(drawn->colour, chip == "Expired" ? LIGHT_PALETTE.danger : LIGHT_PALETTE.warning);
      }
    }
    // Rows start below the chips when there are any.
    auto const* first = h.pane_text("Key");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->y, (c.chips.empty() ? 164 : 204) + 12);
  }
}

TEST(ItemDetail, ChipsPerKind) {
  // Only sign-ins show chips for their password or a missing code alone; other kinds show the
  // chips only when they expire, and never "No code set up".
  health::HealthFlags const all{1, 1, 1, 1, 1, 1};
  health::HealthFlags const weak_only{1, 1, 1, 1, 0, 0};
  health::HealthFlags const expired_only{1, 0, 0, 0, 0, 1};
  struct Case {
    item::ItemKind kind;
    health::HealthFlags flags;
    std::vector<std::string_view> chips;
  } const cases[] = {
      {item::ItemKind::SignIn, all, {"Expired", "Expires soon", "Weak password", "Reused password", "No code set up"}},
      {item::ItemKind::SignIn, weak_only, {"Weak password", "Reused password", "No code set up"}},
      {item::ItemKind::TwoStepCode, all, {"Expired", "Expires soon", "Weak password", "Reused password"}},
      {item::ItemKind::TwoStepCode, weak_only, {}},
      {item::ItemKind::TwoStepCode, expired_only, {"Expired"}},
      {item::ItemKind::PrivateNote, expired_only, {"Expired"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    DetailHarness h(one_item(make_item(c.kind, "Thing", 1), c.flags));
    h.draw();
    std::vector<std::string_view> drawn;
    int32_t x = 572;
    for (auto const& t : h.record.texts) {
      if (t.y != 168) continue;
      drawn.push_back(t.text);
      EXPECT_EQ(t.x, x + 10) << t.text;
      x += t.width + 28;
    }
    EXPECT_EQ(drawn, c.chips);
  }
}

TEST(ItemDetail, TheCodesRingTurnsWarningInItsLastFiveSeconds) {
  FakeItems vault = FakeItems::sample();
  otp::OtpParams const& params = *vault[BANK].otp;
  int64_t const period_ms = int64_t{params.period} * 1000;
  int64_t const base = static_cast<int64_t>(NOW_MS) - static_cast<int64_t>(NOW_MS) % period_ms;
  struct Case {
    uint32_t ms;
    uint32_t colour;
    std::string_view seconds;
  } const cases[] = {{5000, LIGHT_PALETTE.accent, "5s"}, {4999, LIGHT_PALETTE.warning, "5s"},
                     {1, LIGHT_PALETTE.warning, "1s"}, {5001, LIGHT_PALETTE.accent, "6s"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.ms);
    DetailHarness h(vault, BANK);
    h.ui->now_ms = static_cast<uint64_t>(base + period_ms - c.ms);
    ASSERT_EQ(otp::ms_left(params, static_cast<int64_t>(h.ui->now_ms)), c.ms);
    h.draw();
    auto const rings = h.rings();
    ASSERT_EQ(rings.size(), 1U);
    EXPECT_EQ(rings[0]->colour, c.colour);
    EXPECT_EQ(rings[0]->colour_rest, LIGHT_PALETTE.subtle);
    EXPECT_EQ(rings[0]->per_mille, c.ms * 1000 / static_cast<uint32_t>(period_ms));
    EXPECT_TRUE(h.record.has_text(c.seconds));
  }
  // A counter-based code: the code, no ring and no seconds.
  vault.list[BANK].otp->kind = otp::OtpKind::Hotp;
  DetailHarness h(vault, BANK);
  h.draw();
  EXPECT_TRUE(h.rings().empty());
  for (auto const& t : h.record.texts) {
    bool const seconds = t.text.size() >= 2 && t.text.back() == 's' &&
                         t.text.find_first_not_of("0123456789") == t.text.size() - 1;
    EXPECT_FALSE(seconds) << t.text;
  }
}

TEST(ItemDetail, CopyButtonsHandOverWithTheRightSecretFlag) {
  struct Case {
    std::size_t shown;
    ui::Action action;
    std::string_view copied;
    uint8_t secret;
  } const cases[] = {
      {MAIL, ui::Action::of(ActionKind::CopyUsername), "ana@example.com", 0},
      {MAIL, ui::Action::of(ActionKind::CopyPassword), "Tr0ub4dor&3-made-up", 1},
      {MAIL, ui::Action::of(ActionKind::CopyWebsite), "https://mail.example.com/login", 0},
      {MAIL, ui::Action::of(ActionKind::CopyDomain), "CORP", 0},
      {MAIL, ui::Action::of(ActionKind::CopySignInName), "CORP\\ana@example.com", 0},
      {GATEWAY, ui::Action::of(ActionKind::CopyPassword), "sk-test-00000000-made-up-4f2a", 1},
      {PORTAL, ui::Action::with_byte(ActionKind::CopyField, 0), "4321", 1},
      {PORTAL, ui::Action::with_byte(ActionKind::CopyField, 1), "Gold", 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(describe(c.action));
    DetailHarness h(FakeItems::sample(), c.shown);
    auto const effect = h.click(c.action);
    ASSERT_TRUE(effect.has_value());
    EXPECT_EQ(effect->code, EffectCode::CopyToClipboard);
    EXPECT_EQ(effect->param, c.secret);
    EXPECT_EQ(h.ui->clipboard_text.as_str(), c.copied);
  }
}

TEST(ItemDetail, EveryRowIsAContextTargetButTheAgentsRow) {
  DetailHarness h(FakeItems::sample(), GATEWAY);
  h.draw();
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < h.ui->menu_target_count; ++i)
    if (h.ui->menu_targets[i].rect.x == 572 && h.ui->menu_targets[i].rect.h == 68)
      kinds.push_back(describe(h.ui->menu_targets[i].action));
  EXPECT_EQ(kinds, (std::vector<std::string>{"CopyPassword", "CopyWebsite"}));
}

std::string three_blocks() {
  return "Start here.\n```sh\nfirst\n```\nBetween.\n```\nsecond\n```\n```json\n{\"third\": 3}\n```\nEnd.";
}

TEST(NoteView, CodeBlocksAreNumberedInNoteOrder) {
  item::Item note = make_item(item::ItemKind::PrivateNote, "Runbook", 1);
  note.note.set(three_blocks());
  DetailHarness h(one_item(note));
  h.draw();
  auto const copies = regions_of(*h.ui, ActionKind::CopyCodeBlock);
  ASSERT_EQ(copies.size(), 3U);
  int32_t previous = 0;
  for (uint8_t n = 0; n < 3; ++n) {
    auto const region = region_for(*h.ui, ui::Action::with_byte(ActionKind::CopyCodeBlock, n));
    ASSERT_TRUE(region.has_value()) << int{n};
    EXPECT_GT(region->rect.y, previous);
    previous = region->rect.y;
  }
  std::size_t targets = 0;
  for (std::size_t i = 0; i < h.ui->menu_target_count; ++i)
    targets += h.ui->menu_targets[i].action.kind == ActionKind::MenuCodeBlock ? 1 : 0;
  EXPECT_EQ(targets, 3U);
  // The info words of the fenced blocks, where there are any.
  EXPECT_TRUE(h.record.has_text("sh"));
  EXPECT_TRUE(h.record.has_text("json"));
  // Copy of block 2 copies its content only.
  auto const effect = h.click(ui::Action::with_byte(ActionKind::CopyCodeBlock, 2));
  ASSERT_TRUE(effect.has_value());
  EXPECT_EQ(effect->code, EffectCode::CopyToClipboard);
  EXPECT_EQ(h.ui->clipboard_text.as_str(), "{\"third\": 3}");
}

TEST(NoteView, ARightClickOnACodeBlockOpensItsMenu) {
  item::Item note = make_item(item::ItemKind::PrivateNote, "Runbook", 1);
  note.note.set(three_blocks());
  DetailHarness h(one_item(note));
  h.draw();
  Rect box{};
  for (std::size_t i = 0; i < h.ui->menu_target_count; ++i)
    if (ui::Action::same(h.ui->menu_targets[i].action, ui::Action::with_byte(ActionKind::MenuCodeBlock, 1)))
      box = h.ui->menu_targets[i].rect;
  ASSERT_NE(box, Rect{});
  EXPECT_EQ(box.x, 588);
  EXPECT_EQ(h.ui->handle_input(h.items.source(), ui::InputEvent::context_at(box.x + 40, box.y + box.h - 10),
                               h.random.source()),
            ui::NO_EFFECT);
  EXPECT_TRUE(ui::Action::same(h.ui->menu_action, ui::Action::with_byte(ActionKind::MenuCodeBlock, 1)));
  h.draw();
  EXPECT_EQ(h.ui->menu_action.kind, ActionKind::MenuCodeBlock);
  EXPECT_NE(h.ui->menu_rect, Rect{});
}

TEST(NoteView, TextRunsForSelectionAndTheCaret) {
  DetailHarness h(FakeItems::sample(), ROUTER);
  h.draw();
  // A private note without extra fields: no card, the note's Copy button at y 164.
  EXPECT_EQ(region_for(*h.ui, ActionKind::CopyNote)->rect.y, 164);
  auto const* label = h.record.text("Note");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->y, 174);
  // "Admin page: …", the empty line, "The guest …", "Reboot monthly.": one run each, 20 apart.
  ASSERT_EQ(h.ui->text_run_count, 4U);
  std::string_view const note = h.items[ROUTER].note.as_str();
  for (uint32_t i = 0; i < 4; ++i) {
    ui::TextRun const& run = h.ui->text_runs[i];
    EXPECT_EQ(run.x, 588);
    EXPECT_EQ(run.y, 164 + 58 + 20 * static_cast<int32_t>(i));
    EXPECT_EQ(run.code, 0);
  }
  EXPECT_EQ(note.substr(h.ui->text_runs[3].start, h.ui->text_runs[3].end - h.ui->text_runs[3].start),
            "Reboot monthly.");
  // The box takes presses for selection, inside the pane.
  EXPECT_EQ(h.ui->sel_area.x, 572);
  EXPECT_EQ(h.ui->sel_area.y, 164 + 44);

  // A caret after "Admin page: ht": a 1-wide bar in the text colour, 16 high in a plain run.
  h.ui->sel_item_id = h.items[ROUTER].item_id;
  h.ui->text_selected = true;
  h.ui->sel_start = h.ui->sel_end = 14;
  h.draw();
  int32_t const x = 588 + h.window.canvas.text_width(1, "Admin page: ht");
  auto const* caret = h.record.fill_at(Rect{x, 164 + 58 + 2, 1, 16});
  ASSERT_NE(caret, nullptr);
  EXPECT_EQ(caret->colour, LIGHT_PALETTE.text);

  // Code lines are runs of their own, at x 600, with the code flag.
  DetailHarness m(FakeItems::sample(), MAIL);
  m.draw();
  bool code_run = false;
  for (uint32_t i = 0; i < m.ui->text_run_count; ++i)
    if (m.ui->text_runs[i].code != 0) {
      code_run = true;
      EXPECT_EQ(m.ui->text_runs[i].x, 600);
    }
  EXPECT_TRUE(code_run);
}

TEST(NoteView, TheSelectionBelongsToOneItem) {
  struct Case {
    char const* name;
    std::size_t owner;
    uint64_t start;
    uint64_t end;
    bool kept;
    uint64_t start_after;
    uint64_t end_after;
  } const cases[] = {
      {"another item's", BANK, 3, 9, false, 0, 0},
      {"its own", ROUTER, 3, 9, true, 3, 9},
      {"past the end", ROUTER, 5000, 9000, true, 83, 83},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    DetailHarness h(FakeItems::sample(), ROUTER);
    ASSERT_EQ(h.items[ROUTER].note.as_str().size(), 83U);
    h.ui->sel_item_id = h.items[c.owner].item_id;
    h.ui->text_selected = true;
    h.ui->sel_start = c.start;
    h.ui->sel_end = c.end;
    h.draw();
    EXPECT_TRUE(std::equal(h.ui->sel_item_id.begin(), h.ui->sel_item_id.end(), h.items[ROUTER].item_id.begin()));
    EXPECT_EQ(h.ui->text_selected, c.kept);
    EXPECT_EQ(h.ui->sel_start, c.start_after);
    EXPECT_EQ(h.ui->sel_end, c.end_after);
  }
}

TEST(ItemDetail, TheScrollComesBackInTheSameFrame) {
  DetailHarness h(FakeItems::sample(), MAIL, 1120, 500);
  h.ui->detail_scroll = 100000;
  h.draw();
  int32_t const limit = h.ui->detail_scroll;
  EXPECT_LT(limit, 100000);
  EXPECT_GT(limit, 0);
  EXPECT_EQ(h.record.passes, 2);
  // The second pass drew at the limit: the title is scrolled by exactly that much.
  bool title_found = false;
  for (auto const& t : h.record.texts)
    if (t.text == "Mail" && t.style == 6) {
      title_found = true;
      EXPECT_EQ(t.y, 90 - limit);
    }
  EXPECT_TRUE(title_found);
  // At the limit nothing moves and one pass is enough; one past it comes back.
  h.draw();
  EXPECT_EQ(h.ui->detail_scroll, limit);
  EXPECT_EQ(h.record.passes, 1);
  h.ui->detail_scroll = limit + 1;
  h.draw();
  EXPECT_EQ(h.ui->detail_scroll, limit);
  // Another, shorter item: back to its own limit (0 here, it fits) in the frame that shows it.
  h.click(ui::Action::with_id(ActionKind::SelectItem, h.items[BANK].item_id));
  h.ui->detail_scroll = 300;
  h.draw();
  EXPECT_EQ(h.ui->detail_scroll, 0);
}

TEST(ItemDetail, NothingSelectedOrHiddenBySearch) {
  struct Case {
    char const* name;
    bool selected;
    std::string_view search;
    bool prompt;
    bool title;
  } const cases[] = {
      {"nothing selected", false, "", true, false},
      {"selected", true, "", false, true},
      {"selected but hidden by the search", true, "bank", false, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(1120, 740);
    h.ui->selected_present = c.selected;
    h.ui->selected_id = h.items[MAIL].item_id;
    h.ui->search.set(c.search);
    h.draw();
    auto const* prompt = h.record.text("Select an item to see it here.");
    EXPECT_EQ(prompt != nullptr, c.prompt);
    if (prompt != nullptr) {
      EXPECT_EQ(prompt->y, (740 - 64) / 2 + 54);
    }
    EXPECT_EQ(h.record.fill_at(Rect{572, 92, 48, 48}) != nullptr, c.title);  // the monogram
    // The list marks a selected row only when the row is listed.
    EXPECT_EQ(h.record.fill_at(Rect{228, 72, 304, 52}) != nullptr, c.selected && c.search.empty());
  }
}

}  // namespace
}  // namespace kelvane::view
