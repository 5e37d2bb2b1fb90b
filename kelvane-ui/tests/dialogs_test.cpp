// The main window's dialogs drawn over the window and clicked as the owner clicks: clicks off
// the buttons do nothing, the Windows Hello and sync prompts with their waits (sync's Cancel
// working while busy), the kind chooser in order and capped with its hidden options taking no
// clicks, the two-step question closed and open, and the delete confirmation.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvane/core/text.hpp"
#include "kelvane/ui/view/two_step.hpp"
#include "screen_fixtures.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::EffectCode;

// The dialog's card: the region recorded right after the veil's.
Rect card_of(ui::Ui const& ui) {
  auto const nothing = regions_of(ui, ActionKind::Nothing);
  return nothing.size() >= 2 ? nothing[1].rect : Rect{};
}

std::vector<ui::HitRegion> buttons_in(ui::Ui const& ui) { return regions_after_card(ui); }

std::vector<std::string> buttons_of(ui::Ui const& ui) {
  std::vector<std::string> out;
  for (auto const& hit : buttons_in(ui)) out.emplace_back(action_name(hit.action.kind));
  return out;
}

TEST(Dialogs, ClicksOffTheButtonsDoNothing) {
  struct Case {
    char const* state;
    ui::Mode mode;
  } const cases[] = {
      {"dialog-hello", ui::Mode::HelloPassword},         {"dialog-kind-chooser", ui::Mode::ChooseKind},
      {"dialog-setup-question", ui::Mode::TwoStepQuestion}, {"dialog-delete", ui::Mode::ConfirmDelete},
      {"dialog-sync", ui::Mode::SyncPassword},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    Screen h(c.state);
    EXPECT_TRUE(h.ui->overlay);
    Rect const card = card_of(*h.ui);
    ASSERT_NE(card, Rect{});
    // On the veil (over the window's own New item button), in the card's corner, just outside it.
    Rect const new_item = h.region(ActionKind::NewItem);
    for (Point at : {centre(new_item), Point{card.x + 6, card.y + 6}, Point{card.x - 3, card.y + card.h / 2}}) {
      EXPECT_EQ(h.press(at), ui::NO_EFFECT);
      EXPECT_EQ(h.ui->mode, c.mode);
    }
  }
}

TEST(HelloDialog, WaitingKeepsTheButtonWidthAndDropsCancel) {
  Screen idle("dialog-hello");
  Screen busy("dialog-hello-busy");
  EXPECT_EQ(buttons_of(*idle.ui), (std::vector<std::string>{"TurnOnHello", "CloseMode"}));
  EXPECT_EQ(buttons_of(*busy.ui), (std::vector<std::string>{"TurnOnHello"}));
  EXPECT_EQ(idle.region(ActionKind::TurnOnHello), busy.region(ActionKind::TurnOnHello));
  EXPECT_NE(idle.record.text("Turn on"), nullptr);
  EXPECT_NE(busy.record.text("Waiting for Windows Hello\u2026"), nullptr);
  Rect const card = card_of(*idle.ui);
  int32_t const hb = idle.wrapped(card.w - 56, 1,
                                  "Enter your account password once. Windows Hello then asks twice to check that it "
                                  "works here. Your password stays a way in.");
  EXPECT_EQ(card.h, hb + 240);
  EXPECT_EQ(idle.focus_region(ui::FieldId::Password), (Rect{card.x + 28, card.y + hb + 112, card.w - 56, 40}));
  // A second press while waiting starts nothing.
  EXPECT_EQ(busy.click(ActionKind::TurnOnHello), ui::NO_EFFECT);

  Screen error("dialog-hello-error");
  Rect const with_error = card_of(*error.ui);
  int32_t const hm = error.wrapped(with_error.w - 56, 1, "Enter your account password.");
  EXPECT_EQ(with_error.h, card.h + hm + 12);
  auto const* message = error.record.text("Enter your account password.");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ((std::tuple{message->y, message->colour}), (std::tuple{with_error.y + hb + 164, LIGHT_PALETTE.danger}));
}

TEST(SyncDialog, VariantsAndWaits) {
  struct Case {
    char const* state;
    std::vector<std::string> buttons;
    std::string_view primary;
    std::string_view text_start;
  } const cases[] = {
      {"dialog-sync", {"TurnOnSyncOvix", "TurnOnSync", "CloseMode"}, "Continue with Ovix", "Ovix tells the server"},
      {"dialog-sync-without-ovix", {"TurnOnSync", "CloseMode"}, "Turn on", "Your account password and"},
      {"dialog-sync-waiting-for-ovix", {"Nothing", "CancelOvix"}, "Waiting for Ovix\u2026", "Ovix tells the server"},
      {"dialog-sync-turning-on", {"Nothing", "CancelOvix"}, "Turning on\u2026", "Your account password and"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    Screen h(c.state);
    EXPECT_EQ(buttons_of(*h.ui), c.buttons);
    auto const* primary = h.record.text(c.primary);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->colour, LIGHT_PALETTE.on_accent);
    EXPECT_FALSE(h.record.texts_containing(c.text_start).empty());
    // The rightmost button ends at the content's right edge.
    Rect const card = card_of(*h.ui);
    Rect const last = buttons_in(*h.ui).front().rect;
    EXPECT_EQ(last.x + last.w, card.x + card.w - 28);
  }
}

TEST(SyncDialog, CancelWorksWhileWaitingAndTheWaitingButtonDoesNothing) {
  Screen h("dialog-sync-waiting-for-ovix");
  Rect const waiting = buttons_in(*h.ui).front().rect;
  EXPECT_EQ(waiting.w, h.label("Waiting for Ovix\u2026") + 32);
  EXPECT_EQ(h.press(centre(waiting)), ui::NO_EFFECT);
  EXPECT_TRUE(h.ui->busy);
  auto const cancelled = h.click(ActionKind::CancelOvix);
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->code, EffectCode::StopOvixSignIn);
}

TEST(KindChooser, TheFourKindsInOrder) {
  Screen h("dialog-kind-chooser");
  auto const options = regions_of(*h.ui, ActionKind::CreateItem);
  ASSERT_EQ(options.size(), 4u);
  std::vector<uint16_t> kinds;
  for (auto const& o : options) kinds.push_back(o.action.u16());
  EXPECT_EQ(kinds, (std::vector<uint16_t>{1, 5, 2, 4}));
  Rect const card = card_of(*h.ui);
  EXPECT_EQ(card.w, 600);
  int32_t y = card.y + 76;
  for (auto const& o : options) {
    EXPECT_EQ((std::tuple{o.rect.x, o.rect.y, o.rect.w}), (std::tuple{card.x + 28, y, 544}));
    y += o.rect.h + 10;
  }
  EXPECT_EQ(card.h, y - 40 - card.y - 76 + 186);  // the option heights and 186
  int32_t title_y = 0;
  for (std::string_view title : {"Sign-in", "API key or token", "Two-step code", "Private note"}) {
    auto const found = h.record.texts_containing(title);
    auto const t = std::find_if(found.begin(), found.end(),
                                [&](auto const* text) { return text->text == title && text->x == card.x + 44; });
    ASSERT_NE(t, found.end()) << title;
    EXPECT_GT((*t)->y, title_y);
    title_y = (*t)->y;
  }
  // Choosing one opens the editor on a new item of its kind.
  ASSERT_TRUE(h.click(ui::Action::with_u16(ActionKind::CreateItem, 5)).has_value());
  EXPECT_EQ(h.ui->mode, ui::Mode::Editor);
  EXPECT_EQ(h.ui->editor_item->kind, item::ItemKind::ApiKey);
}

TEST(KindChooser, HoveredOptionIsTinted) {
  Screen h("dialog-kind-chooser-hovered");
  std::vector<Rect> tinted;
  for (auto const* fill : h.record.fills(LIGHT_PALETTE.accent))
    if (fill->alpha == 22) tinted.push_back(fill->rect);
  ASSERT_EQ(tinted.size(), 1u);
  Rect const r = tinted[0];
  EXPECT_TRUE(h.ui->pointer_x >= r.x && h.ui->pointer_x < r.x + r.w && h.ui->pointer_y >= r.y &&
              h.ui->pointer_y < r.y + r.h);
}

TEST(KindChooser, CappedCardCutsItsOptionsAndTheirClicks) {
  Screen h("dialog-kind-chooser-capped");
  Rect const card = card_of(*h.ui);
  EXPECT_EQ((std::tuple{card.y, card.h}), (std::tuple{16, 500 - 32}));
  for (auto const& o : regions_of(*h.ui, ActionKind::CreateItem)) {
    EXPECT_GE(o.rect.y, card.y);
    EXPECT_LE(o.rect.y + o.rect.h, card.y + card.h);
  }
  // Just under the card lies the hidden part of the last option: the click finds only the veil.
  EXPECT_EQ(h.press(Point{card.x + 60, card.y + card.h + 4}), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->mode, ui::Mode::ChooseKind);
  EXPECT_FALSE(h.ui->editor_item.has_value());
  // What is drawn is clipped to the card too.
  bool clipped = false;
  for (auto const& s : h.record.shapes) clipped |= s.kind == ShapeKind::PushClip && s.rect == card;
  EXPECT_TRUE(clipped);
}

TEST(SetupQuestion, ClosedAndOpen) {
  struct Case {
    char const* state;
    std::vector<std::string> buttons;
    bool field;
  } const cases[] = {
      {"dialog-setup-question", {"ShowSetup", "SaveWithoutSetup", "Back", "CloseMode"}, false},
      {"dialog-setup-question-open", {"Back", "SaveItem", "CloseMode"}, true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    Screen h(c.state);
    EXPECT_EQ(buttons_of(*h.ui), c.buttons);
    EXPECT_EQ(h.focus_region(ui::FieldId::SetupText) != Rect{}, c.field);
    Rect const card = card_of(*h.ui);
    int32_t const c_w = card.w - 56;
    int32_t const ht = h.wrapped(c_w, 5, "Does this site use two-step sign-in?");
    int32_t const hb = h.wrapped(c_w, 1,
                                 "If the site asks for a 6-digit code after your password, add its setup key and "
                                 "Kelvane shows the code here.");
    int32_t const hs = c.field ? h.wrapped(c_w, 0, SETUP_HINT) + 118 : 36;
    EXPECT_EQ(card.h, ht + hb + hs + 80 + 60);
    Rect const cancel = h.region(ActionKind::CloseMode);
    Rect const back = h.region(ActionKind::Back);
    EXPECT_EQ((std::tuple{back.x, back.y}), (std::tuple{card.x + 28, card.y + card.h - 64}));
    if (c.field) {
      Rect const save = h.region(ActionKind::SaveItem);
      EXPECT_EQ(save.w, h.label("Save") + 48);
      EXPECT_EQ(save.x + save.w, card.x + 28 + c_w);
      EXPECT_EQ(cancel.x + cancel.w, save.x - 12);
    } else {
      EXPECT_EQ(cancel.x + cancel.w, card.x + 28 + c_w);
      Rect const yes = h.region(ActionKind::ShowSetup);
      EXPECT_EQ((std::tuple{yes.x, yes.y}), (std::tuple{card.x + 28, card.y + ht + hb + 60}));
      EXPECT_EQ(h.region(ActionKind::SaveWithoutSetup).x, yes.x + yes.w + 12);
    }
  }
}

TEST(SetupQuestion, AnswersAndBack) {
  Screen no("dialog-setup-question");
  auto const saved = no.click(ActionKind::SaveWithoutSetup);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->code, EffectCode::SaveEditorItem);
  EXPECT_FALSE(no.ui->editor_item->otp.has_value());

  Screen back("dialog-setup-question-open");
  ASSERT_TRUE(back.click(ActionKind::Back).has_value());
  EXPECT_EQ(back.ui->mode, ui::Mode::Editor);

  // An error message widens the card and sits above the buttons, in danger.
  Screen error("dialog-setup-question-error");
  Rect const card = card_of(*error.ui);
  auto const lines = error.record.texts_containing("setup key");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()->colour, LIGHT_PALETTE.danger);
  EXPECT_LT(lines.back()->y, card.y + card.h - 64);
}

TEST(DeleteDialog, QuestionAndButtons) {
  Screen h("dialog-delete");
  Rect const card = card_of(*h.ui);
  EXPECT_EQ(card, (Rect{(900 - 440) / 2, (600 - 180) / 2, 440, 180}));
  std::string const question = "Delete \u201C" + std::string(h.items[ROUTER].title.as_str()) + "\u201D?";
  EXPECT_NE(h.record.text(question), nullptr);
  EXPECT_NE(h.record.text("It's removed from this vault on this device."), nullptr);
  Rect const del = h.region(ActionKind::DeleteItem);
  Rect const keep = h.region(ActionKind::CloseMode);
  EXPECT_EQ(del, (Rect{card.x + 28 + 384 - (h.label("Delete") + 32), card.y + 116, h.label("Delete") + 32, 36}));
  EXPECT_EQ(keep, (Rect{del.x - 12 - (h.label("Keep") + 48), card.y + 116, h.label("Keep") + 48, 36}));
  auto const deleted = h.click(ActionKind::DeleteItem);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->code, EffectCode::DeleteSelected);
}

TEST(DeleteDialog, NothingWithoutItsItem) {
  struct Case {
    char const* why;
    void (*setup)(ui::Ui&);
  } const cases[] = {
      {"nothing selected", [](ui::Ui& ui) { ui.selected_present = false; }},
      {"the item is gone", [](ui::Ui& ui) { ui.selected_id[0] ^= 0xFF; }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    Screen h("dialog-delete");
    c.setup(*h.ui);
    h.draw();
    EXPECT_TRUE(regions_of(*h.ui, ActionKind::Nothing).empty());
    EXPECT_TRUE(h.record.texts_containing("Delete").empty());
    EXPECT_FALSE(h.ui->overlay);
    // The window below stays clickable.
    ASSERT_TRUE(h.click(ActionKind::NewItem).has_value());
    EXPECT_EQ(h.ui->mode, ui::Mode::ChooseKind);
  }
}

TEST(DeleteDialog, LongTitleIsCutToFitTheQuestion) {
  struct Case {
    char const* why;
    std::string title;
  } const cases[] = {
      {"296 bytes of ASCII", std::string(296, 'a')},
      {"a two-byte letter across the cut", std::string(289, 'a') + "\u00E9\u00E9\u00E9\u00E9"},
      {"three-byte letters", [] {
         std::string t;
         for (int i = 0; i < 98; ++i) t += "\u20AC";
         return t;
       }()},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    FakeItems v = FakeItems::sample();
    v.list[ROUTER].title.set(c.title);
    Screen h(900, 600, v);
    h.ui->selected_present = true;
    h.ui->selected_id = v.list[ROUTER].item_id;
    h.ui->mode = ui::Mode::ConfirmDelete;
    h.draw();
    auto const found = h.record.texts_containing("Delete \u201C");
    ASSERT_EQ(found.size(), 1u);
    std::string const& question = found[0]->text;
    EXPECT_LE(question.size(), 300u);
    EXPECT_TRUE(question.ends_with("\u201D?")) << question;
    EXPECT_TRUE(text::is_utf8(question));
    EXPECT_TRUE(c.title.starts_with(question.substr(10, question.size() - 14)));
  }
}

}  // namespace
}  // namespace kelvane::view
