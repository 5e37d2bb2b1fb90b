// The card overlays, drawn through the frame and clicked as the owner clicks: the close
// question, pairing, the approval prompt (rows, chips in one or two rows, descriptions, the
// two-step line, the busy line, the capped card that scrolls its request clear of its buttons)
// and the presence check with and without Windows Hello.
#include <gtest/gtest.h>

#include <algorithm>

#include "kelvane/raster/text.hpp"
#include "kelvane/ui/view/widgets.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using ui::EffectCode;

// A harness set up as a named state of the catalogue.
struct StateHarness : Harness {
  explicit StateHarness(std::string_view name, int32_t scale = 4)
      : Harness(find_state(name)->width, find_state(name)->height, scale) {
    find_state(name)->setup(*ui, items);
    draw();
  }
  // The overlay's regions start at its veil; the card's comes next.
  std::size_t veil() const { return veil_index(*ui, window.logical_width, window.logical_height); }
  Rect card() const { return ui->hits[veil() + 1].rect; }
  Rect region(ui::ActionKind kind) const {
    auto found = region_for(*ui, kind);
    EXPECT_TRUE(found.has_value()) << testing::action_name(kind);
    return found ? found->rect : Rect{};
  }
  int32_t wrapped(int32_t width, uint8_t style, std::string_view text) {
    Pen pen{window.canvas, nullptr};
    return wrapped_text(pen, 0, 0, width, style, 0, text, false);
  }
  int32_t label(std::string_view text) const { return window.canvas.text_width(2, text); }
};

// The kinds of the overlay's regions, from its veil on (the main window's lie before it).
std::vector<std::string> kinds_of(StateHarness const& h) {
  std::vector<std::string> out;
  for (std::size_t i = h.veil(); i < h.ui->hit_count; ++i) out.emplace_back(describe(h.ui->hits[i].action));
  return out;
}

// ---- close question --------------------------------------------------------------------------

// The body says where a window that keeps running goes: to the tray icon, or, on a desktop
// without a tray, minimised. The rest of the card is the same either way.
struct CloseBody {
  std::string_view state;
  std::string_view body;
};
constexpr CloseBody CLOSE_BODIES[] = {
    {"close-question",
     "Kelvane can keep running in the notification area, by the clock, so it's ready when you need it. Open it again "
     "from its icon there. It still locks the way your settings say."},
    {"close-question-no-tray",
     "Kelvane can keep running with its window minimized, so it's ready when you need it. Open it again from the "
     "taskbar or dock, or by starting Kelvane again. It still locks the way your settings say."},
};

TEST(CloseQuestion, LayoutAndRegions) {
  for (CloseBody const& variant : CLOSE_BODIES) {
    SCOPED_TRACE(variant.state);
    StateHarness h(variant.state);
    Rect const card = h.card();
    int32_t const c = card.w - 56;
    ASSERT_EQ(card.w, 500);
    int32_t const hb = h.wrapped(c, 1, variant.body);
    EXPECT_EQ(card.h, hb + 244);
    EXPECT_FALSE(h.record.texts_containing(variant.body.substr(0, 40)).empty());
    EXPECT_EQ(card.x, 200);
    EXPECT_EQ(card.y, (600 - card.h) / 2);
    EXPECT_EQ(kinds_of(h), (std::vector<std::string>{"Nothing", "Nothing", "ToggleDontAsk", "KeepRunning",
                                                         "QuitApp", "CancelClose"}));
    int32_t const x = card.x, y = card.y;
    EXPECT_EQ(h.region(ActionKind::ToggleDontAsk), (Rect{x + 20, y + hb + 92, 460, 64}));
    Rect const keep = h.region(ActionKind::KeepRunning);
    Rect const quit = h.region(ActionKind::QuitApp);
    Rect const cancel = h.region(ActionKind::CancelClose);
    EXPECT_EQ(keep, (Rect{x + 28 + c - (h.label("Keep running") + 48), y + hb + 180, h.label("Keep running") + 48, 36}));
    EXPECT_EQ(quit, (Rect{keep.x - 12 - (h.label("Quit Kelvane") + 32), keep.y, h.label("Quit Kelvane") + 32, 36}));
    EXPECT_EQ(cancel, (Rect{x + 28, keep.y, h.label("Cancel") + 32, 36}));
    auto const* title = h.record.text("Keep Kelvane running?");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ((std::tuple{title->x, title->y, title->style, title->max_width}), (std::tuple{x + 28, y + 28, uint8_t{5}, c}));
    EXPECT_NE(h.record.text("Don't ask again"), nullptr);
    EXPECT_NE(h.record.text("You can change this in Settings."), nullptr);
    // The switch shows the flag, right-aligned in the content.
    auto const* track = h.record.fill_at(Rect{x + 28 + c - 40, y + hb + 112, 40, 24});
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->colour, LIGHT_PALETTE.subtle);
  }
}

TEST(CloseQuestion, ClicksReachTheirActions) {
  StateHarness h("close-question");
  EXPECT_EQ(h.click(ActionKind::ToggleDontAsk), ui::NO_EFFECT);
  EXPECT_TRUE(h.ui->close_dont_ask);
  h.draw();
  auto const* track = h.record.fill_at(Rect{h.card().x + 28 + h.card().w - 56 - 40, h.region(ActionKind::ToggleDontAsk).y + 20, 40, 24});
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->colour, LIGHT_PALETTE.accent);  // now on
  EXPECT_EQ(h.click(ActionKind::KeepRunning)->code, EffectCode::HideToTray);
  EXPECT_FALSE(h.ui->close_dialog);

  StateHarness quit("close-question");
  EXPECT_EQ(quit.click(ActionKind::QuitApp)->code, EffectCode::QuitNow);
  StateHarness cancel("close-question");
  EXPECT_EQ(cancel.click(ActionKind::CancelClose), ui::NO_EFFECT);
  EXPECT_FALSE(cancel.ui->close_dialog);
}

// ---- pairing --------------------------------------------------------------------------------

TEST(Pairing, NameMachineCodeAndButtons) {
  struct Case {
    char const* state;
    std::string_view line;
  } const cases[] = {{"pairing", "Desk assistant \u00B7 WORKSTATION-7"}, {"pairing-no-machine", "Desk assistant"}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    StateHarness h(c.state);
    Rect const card = h.card();
    int32_t const cw = card.w - 56;
    int32_t const hp = h.wrapped(cw, 1,
                                 "It will be able to ask to use items you allow for AI agents. Every use still needs "
                                 "your approval. Pair it only if it shows this code:");
    EXPECT_EQ(card.h, hp + 260);
    auto const* line = h.record.text(c.line);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ((std::tuple{line->x, line->y, line->style}), (std::tuple{card.x + 28, card.y + 72, uint8_t{2}}));
    auto const* code = h.record.text("482-913");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->style, 9);
    EXPECT_EQ(code->x, card.x + 28 + (cw - h.window.canvas.text_width(9, "482-913")) / 2);
    EXPECT_EQ(code->y, card.y + hp + 124);
    Rect const pair = h.region(ActionKind::ApprovePairing);
    Rect const deny = h.region(ActionKind::DenyPairing);
    EXPECT_EQ(pair, (Rect{card.x + 28 + cw - (h.label("Pair") + 48), card.y + hp + 196, h.label("Pair") + 48, 36}));
    EXPECT_EQ(deny, (Rect{pair.x - 12 - (h.label("Don't pair") + 32), pair.y, h.label("Don't pair") + 32, 36}));
  }
}

// The smallest window at 100, 150 and 200 %: the card lies in the window with both buttons, and
// with the code wherever Pair can be pressed; a card too tall for the window at its ease closes
// its gaps up. Every text it draws shows whole.
TEST(Pairing, TheCodeAndTheButtonsStayInTheSmallestWindowAtEveryZoom) {
  struct Case {
    std::string_view state;
    int32_t width, height, scale;
    bool code;
  } const cases[] = {
      {"pairing", 900, 600, 4, true},
      {"pairing", 600, 400, 6, true},
      {"pairing", 450, 300, 8, true},
      {"pairing-unverified", 900, 600, 4, true},
      {"pairing-unverified", 600, 400, 6, true},
      // Pair is off: the reason takes the room of the body and the code.
      {"pairing-unverified", 450, 300, 8, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " at " + std::to_string(c.scale));
    Harness h(c.width, c.height, c.scale);
    find_state(c.state)->setup(*h.ui, h.items);
    h.draw();
    Rect const card = h.ui->hits[veil_index(*h.ui, c.width, c.height) + 1].rect;
    EXPECT_EQ(Rect::intersect(card, Rect{0, 0, c.width, c.height}), card);
    auto const pair = region_for(*h.ui, ActionKind::ApprovePairing);
    auto const deny = region_for(*h.ui, ActionKind::DenyPairing);
    ASSERT_TRUE(pair.has_value() && deny.has_value());
    EXPECT_EQ(Rect::intersect(pair->rect, card), pair->rect);
    EXPECT_EQ(Rect::intersect(deny->rect, card), deny->rect);
    RecordedText const* code = h.record.text("482-913");
    EXPECT_EQ(code != nullptr, c.code);
    if (code != nullptr) {
      EXPECT_GE(code->y, card.y);
      EXPECT_LE(code->y + raster::style_line_box(code->style), pair->rect.y);
    }
    RecordedShape const* card_fill = h.record.fill_at(card);
    ASSERT_NE(card_fill, nullptr);
    for (RecordedText const& t : h.record.texts) {
      if (t.seq < card_fill->seq) continue;  // the main window's, under the veil
      SCOPED_TRACE(t.text);
      int32_t const bottom = t.y + raster::style_line_box(t.style);
      EXPECT_GE(t.y, card.y);
      EXPECT_LE(bottom, card.y + card.h);
      EXPECT_GE(raster::to_device(t.y, c.scale), t.clip.y0);
      EXPECT_LE(raster::to_device(bottom, c.scale), t.clip.y1);
    }
  }
}

TEST(Pairing, PairAndDontPairAnswer) {
  StateHarness pair("pairing");
  EXPECT_EQ(pair.click(ActionKind::ApprovePairing), ui::effect(EffectCode::AnswerPairing, 1));
  EXPECT_EQ(pair.ui->agent_notice_open, 0U);
  StateHarness deny("pairing");
  EXPECT_EQ(deny.click(ActionKind::DenyPairing), ui::effect(EffectCode::AnswerPairing, 0));
}

// ---- approval -------------------------------------------------------------------------------

TEST(Approval, ChipFourThenApproveGrantsUntilRevoked) {
  StateHarness h("approval");
  EXPECT_EQ(h.click(ui::Action::with_byte(ActionKind::SetGrantChoice, 4)), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->grant_choice, 4);
  EXPECT_EQ(h.click(ActionKind::Approve), ui::effect(EffectCode::ApproveApproval, 4));
  EXPECT_TRUE(h.ui->approval_busy);
}

TEST(Approval, AnswersByKindOfCall) {
  struct Case {
    char const* state;
    ui::ActionKind button;
    ui::Effect effect;
  } const cases[] = {
      {"approval-code", ActionKind::Approve, ui::effect(EffectCode::ApproveApproval, 0)},
      {"approval", ActionKind::Approve, ui::effect(EffectCode::ApproveApproval, 0)},
      {"approval", ActionKind::Deny, ui::effect(EffectCode::DenyApproval, 0)},
      {"approval-until-revoked", ActionKind::Deny, ui::effect(EffectCode::DenyApproval, 4)},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    StateHarness h(c.state);
    EXPECT_EQ(h.click(c.button), c.effect);
  }
}

// An agent runs as the owner and can press on the owner's desktop through the window system.
// Only a person's press answers Approve, the grant choices and Pair; a program's press there
// does nothing but say so, and every other control, Deny and Don't pair among them, takes it.
TEST(AgentCards, OnlyAPersonsPressGivesAccess) {
  using ui::InputOrigin;
  constexpr std::string_view APPROVE_REFUSED =
      "A program tried to approve this request. Only your own mouse or keyboard can approve it.";
  constexpr std::string_view CHOICE_REFUSED =
      "A program tried to change this choice. Only your own mouse or keyboard can change it.";
  constexpr std::string_view PAIR_REFUSED =
      "A program tried to pair this AI client. Only your own mouse or keyboard can pair it.";
  struct Case {
    char const* state;
    ui::Action button;
    InputOrigin by;
    ui::InputKind kind;
    ui::Effect effect;
    std::string_view toast;
  } const cases[] = {
      {"approval", ui::Action::of(ActionKind::Approve), InputOrigin::Person, ui::InputKind::Press,
       ui::effect(EffectCode::ApproveApproval, 0), ""},
      {"approval", ui::Action::of(ActionKind::Approve), InputOrigin::Program, ui::InputKind::Press, ui::NO_EFFECT,
       APPROVE_REFUSED},
      // A click event takes the same road as a press.
      {"approval", ui::Action::of(ActionKind::Approve), InputOrigin::Program, ui::InputKind::Click, ui::NO_EFFECT,
       APPROVE_REFUSED},
      {"approval", ui::Action::with_byte(ActionKind::SetGrantChoice, 4), InputOrigin::Program, ui::InputKind::Press,
       ui::NO_EFFECT, CHOICE_REFUSED},
      {"approval", ui::Action::of(ActionKind::Deny), InputOrigin::Program, ui::InputKind::Press,
       ui::effect(EffectCode::DenyApproval, 0), ""},
      {"pairing", ui::Action::of(ActionKind::ApprovePairing), InputOrigin::Program, ui::InputKind::Press,
       ui::NO_EFFECT, PAIR_REFUSED},
      {"pairing", ui::Action::of(ActionKind::DenyPairing), InputOrigin::Program, ui::InputKind::Press,
       ui::effect(EffectCode::AnswerPairing, 0), ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + describe(c.button) +
                 (c.by == InputOrigin::Person ? " by a person" : " by a program"));
    StateHarness h(c.state);
    uint8_t const choice_before = h.ui->grant_choice;
    auto const region = region_for(*h.ui, c.button);
    ASSERT_TRUE(region.has_value());
    Point const at = centre(region->rect);
    ui::InputEvent const event = (c.kind == ui::InputKind::Click ? ui::InputEvent::click_at(at.x, at.y)
                                                                  : ui::InputEvent::press_at(at.x, at.y))
                                     .made_by(c.by)
                                     .made_at(h.ui->now_ms + ui::ARMING_MS);
    EXPECT_EQ(h.ui->handle_input(h.items.source(), event, h.random.source()), c.effect);
    EXPECT_EQ(h.ui->toast.as_str(), c.toast);
    if (c.effect == ui::NO_EFFECT) {  // refused: the card stays as it was
      EXPECT_EQ(h.ui->approval.has_value(), std::string_view(c.state) == "approval");
      EXPECT_EQ(h.ui->agent_notice_open != 0, std::string_view(c.state) == "pairing");
      EXPECT_FALSE(h.ui->approval_busy);
      EXPECT_EQ(h.ui->grant_choice, choice_before);
    }
  }
}

// No key answers a card for the agent: with a card shown only Escape does anything, and it
// refuses, whoever pressed it.
TEST(AgentCards, NoKeyApprovesOrPairs) {
  for (char const* state : {"approval", "pairing"}) {
    for (auto key : {ui::KeyCode::Enter, ui::KeyCode::Tab}) {
      SCOPED_TRACE(state);
      StateHarness h(state);
      auto const event = ui::InputEvent::key_down(key).made_by(ui::InputOrigin::Person);
      EXPECT_EQ(h.ui->handle_input(h.items.source(), event, h.random.source()), ui::NO_EFFECT);
      EXPECT_FALSE(h.ui->approval_busy);
    }
    StateHarness h(state);
    auto const escape = ui::InputEvent::key_down(ui::KeyCode::Escape);  // a program's
    ui::Effect const refused = std::string_view(state) == "approval" ? ui::effect(EffectCode::DenyApproval, 0)
                                                                     : ui::effect(EffectCode::AnswerPairing, 0);
    EXPECT_EQ(h.ui->handle_input(h.items.source(), escape, h.random.source()), refused);
  }
}

TEST(Approval, RowsAndTheirColours) {
  struct Case {
    char const* state;
    uint32_t where;
  } const cases[] = {{"approval", LIGHT_PALETTE.text}, {"approval-unnamed-network", LIGHT_PALETTE.warning}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    StateHarness h(c.state);
    Rect const card = h.card();
    ui::ApprovalPrompt const& prompt = *h.ui->approval;
    int32_t top = card.y + 76;
    struct Row {
      std::string_view label;
      std::string value;
      uint32_t colour;
    } const rows[] = {
        {"Who", std::string(prompt.agent.as_str()), LIGHT_PALETTE.text},
        {"For", std::string(prompt.user.as_str()), LIGHT_PALETTE.text},
        {"Device", std::string(prompt.origin.as_str()), LIGHT_PALETTE.text},
        {"Where", std::string(prompt.place.as_str()), c.where},
        {"Item", std::string(prompt.item_title.as_str()), LIGHT_PALETTE.text},
        {"Action", std::string(prompt.action.as_str()), LIGHT_PALETTE.text},
        {"The agent says", "\u201C" + std::string(prompt.why.as_str()) + "\u201D", LIGHT_PALETTE.text_secondary},
    };
    for (auto const& row : rows) {
      SCOPED_TRACE(row.label);
      auto const* label = h.record.text(row.label);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ((std::tuple{label->x, label->y, label->style, label->colour}),
                (std::tuple{card.x + 28, top + 2, uint8_t{0}, LIGHT_PALETTE.text_secondary}));
      int32_t const v = card.w - 176;
      int32_t const height = h.wrapped(v, 1, row.value);
      // The first line of the value starts the row, in the row's colour.
      auto const first = std::find_if(h.record.texts.begin(), h.record.texts.end(),
                                      [&](auto const& t) { return t.x == card.x + 148 && t.y == top; });
      ASSERT_NE(first, h.record.texts.end());
      EXPECT_EQ(first->colour, row.colour);
      EXPECT_EQ(first->max_width, v);
      EXPECT_EQ(row.value.rfind(first->text, 0), 0U);
      top += std::max(height, 20) + 10;
    }
  }
}

TEST(Approval, ChipsInOneRowOrTwo) {
  struct Case {
    char const* state;
    bool two_rows;
  } const cases[] = {{"approval", false}, {"approval-narrow", true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    StateHarness h(c.state);
    auto const chips = regions_of(*h.ui, ActionKind::SetGrantChoice);
    ASSERT_EQ(chips.size(), 5U);
    int32_t needed = 8;
    for (auto label : {"Ask every time", "1 hour", "1 day", "1 week", "Until I revoke"}) needed += h.label(label) + 24;
    EXPECT_EQ(h.card().w - 56 < needed, c.two_rows);
    for (std::size_t i = 0; i < chips.size(); ++i) {
      EXPECT_EQ(chips[i].action.byte(), i);
      EXPECT_EQ(chips[i].rect.h, 32);
    }
    // The second row starts again at the tray's left, 44 units lower.
    EXPECT_EQ(chips[3].rect.y == chips[0].rect.y + 44, c.two_rows);
    EXPECT_EQ(chips[3].rect.x == chips[0].rect.x, c.two_rows);
    EXPECT_EQ(chips[1].rect.x, chips[0].rect.x + chips[0].rect.w);  // chips touch
    EXPECT_EQ(chips[0].rect.x, h.card().x + 32);
  }
}

TEST(Approval, TheChosenChipAndItsDescription) {
  struct Case {
    char const* state;
    uint8_t choice;
    std::string_view start;
    uint32_t colour;
  } const cases[] = {
      {"approval", 0, "Approves this request only.", LIGHT_PALETTE.text_secondary},
      {"approval-until-revoked", 4, "This agent may use this item", LIGHT_PALETTE.text},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    StateHarness h(c.state);
    auto const description = h.record.texts_containing(c.start);
    ASSERT_EQ(description.size(), 1U);
    EXPECT_EQ(description[0]->colour, c.colour);
    EXPECT_EQ(description[0]->style, 0);
    Rect const chosen = regions_of(*h.ui, ActionKind::SetGrantChoice)[c.choice].rect;
    auto const* fill = h.record.fill_at(chosen);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->colour, LIGHT_PALETTE.surface);
  }
}

TEST(Approval, ACodeCallIsApprovedOnceWithoutChips) {
  StateHarness h("approval-code");
  EXPECT_TRUE(regions_of(*h.ui, ActionKind::SetGrantChoice).empty());
  auto const* line = h.record.text("A two-step code is approved one time only.");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->style, 1);
  EXPECT_EQ(line->colour, LIGHT_PALETTE.text_secondary);
  EXPECT_TRUE(h.record.texts_containing("Approves this request only.").empty());
  EXPECT_TRUE(region_for(*h.ui, ActionKind::Approve).has_value());
}

TEST(Approval, WhileAnsweringItSaysApprovingAndOffersNoButtons) {
  StateHarness h("approval-busy");
  auto const* line = h.record.text("Approving\u2026");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ((std::tuple{line->x, line->y, line->style, line->colour}),
            (std::tuple{h.card().x + 28, h.card().y + h.card().h - 56, uint8_t{2}, LIGHT_PALETTE.accent}));
  EXPECT_TRUE(h.record.texts_containing("Windows Hello").empty());
  EXPECT_FALSE(region_for(*h.ui, ActionKind::Approve).has_value());
  EXPECT_FALSE(region_for(*h.ui, ActionKind::Deny).has_value());
  // The chips still answer; a second Approve cannot be clicked.
  EXPECT_FALSE(h.click(ActionKind::Approve).has_value());
}

TEST(Approval, ButtonsSitAtTheCardsBottom) {
  StateHarness h("approval");
  Rect const card = h.card();
  Rect const approve = h.region(ActionKind::Approve);
  Rect const deny = h.region(ActionKind::Deny);
  EXPECT_EQ(approve, (Rect{card.x + card.w - 28 - (h.label("Approve") + 48), card.y + card.h - 64,
                           h.label("Approve") + 48, 36}));
  EXPECT_EQ(deny, (Rect{approve.x - 12 - (h.label("Deny") + 32), approve.y, h.label("Deny") + 32, 36}));
  EXPECT_EQ(card.w, 620);
  EXPECT_GE(card.y, 8);
}

// Where the capped card's texts and regions lie at one scroll offset.
struct CappedView {
  Rect card;
  int32_t buttons_top;
  std::vector<std::string> whole;  // texts of the request shown whole
};

CappedView look_at_capped(Harness& h, int32_t width, int32_t height) {
  h.draw();
  int32_t const scale = h.window.canvas.scale();
  auto device = [&](int32_t v) { return static_cast<int32_t>(raster::to_device(v, scale)); };
  std::size_t const veil = veil_index(*h.ui, width, height);
  CappedView view{h.ui->hits[veil + 1].rect, 0, {}};
  Rect const& card = view.card;
  auto approve = region_for(*h.ui, ActionKind::Approve);
  EXPECT_TRUE(approve.has_value());
  view.buttons_top = approve ? approve->rect.y : 0;
  for (std::size_t i = veil + 2; i < h.ui->hit_count; ++i) {
    Rect const r = h.ui->hits[i].rect;
    SCOPED_TRACE(describe(h.ui->hits[i].action));
    EXPECT_EQ(Rect::intersect(r, card), r);
    if (h.ui->hits[i].action.kind == ActionKind::SetGrantChoice) {
      EXPECT_LE(r.y + r.h, view.buttons_top - 16);
    }
  }
  auto const* card_fill = h.record.fill_at(card);
  EXPECT_NE(card_fill, nullptr);
  if (card_fill == nullptr) return view;
  // The lines a capped card draws at each edge of its scrolled part where the request goes on.
  std::vector<Rect> edge_lines;
  for (RecordedShape const* fill : h.record.fills(palette(false).border))
    if (fill->seq > card_fill->seq && fill->rect.h == 1) edge_lines.push_back(fill->rect);
  for (auto const& t : h.record.texts) {
    int32_t const top = device(t.y), bottom = device(t.y + raster::style_line_box(t.style));
    if (t.seq < card_fill->seq || top >= t.clip.y1 || bottom <= t.clip.y0) continue;
    SCOPED_TRACE(t.text);
    // Drawn inside the card, and what shows of it ends above the buttons, unless it is one.
    EXPECT_GE(t.clip.x0, device(card.x));
    EXPECT_GE(t.clip.y0, device(card.y));
    EXPECT_LE(t.clip.x1, device(card.x + card.w));
    EXPECT_LE(t.clip.y1, device(card.y + card.h));
    bool const button = t.text == "Approve" || t.text == "Deny";
    if (!button) {
      EXPECT_LE(std::min(bottom, t.clip.y1), device(view.buttons_top));
    }
    // Every line shows whole: no edge of the scrolled part cuts it, nor runs through it.
    EXPECT_GE(top, t.clip.y0);
    EXPECT_LE(bottom, t.clip.y1);
    for (Rect const& line : edge_lines) {
      EXPECT_TRUE(line.y < t.y || line.y >= t.y + raster::style_line_box(t.style)) << "the edge line at " << line.y;
    }
    if (!button) view.whole.push_back(t.text);
  }
  return view;
}

TEST(Approval, ACappedCardScrollsItsRequestClearOfItsButtons) {
  struct Case {
    std::string_view state;
    int32_t width, height;
    int32_t scale;
  } const cases[] = {
      {"approval-900x600-long", 900, 600, 4},  // the smallest window the program opens
      {"approval-capped", 900, 480, 4},
      {"approval-capped", 900, 400, 4},
      {"approval-capped", 900, 330, 4},  // the chips lie wholly below the first view
      {"approval-code", 900, 330, 4},    // the two-step line in place of the chips
      // A request a little too tall for the smallest window, with the reason where presses
      // cannot be told apart: the edge of the first view lies across its last line.
      {"approval-unverified-900x600-long-path", 900, 600, 4},
      // The smallest window at 150 % and 200 %.
      {"approval", 600, 400, 6},
      {"approval", 450, 300, 8},
      {"approval-900x600-long", 600, 400, 6},
      {"approval-900x600-long", 450, 300, 8},
      {"approval-unverified", 600, 400, 6},
      {"approval-unverified", 450, 300, 8},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.height) + " at " + std::to_string(c.scale));
    Harness h(c.width, c.height, c.scale);
    find_state(c.state)->setup(*h.ui, h.items);
    h.draw();
    // Everything the uncapped card would show, as the texts of a window tall enough for it.
    Harness tall(c.width, 1400, c.scale);
    find_state(c.state)->setup(*tall.ui, tall.items);
    CappedView const all = look_at_capped(tall, c.width, 1400);

    std::vector<std::string> seen;
    bool chips_clicked = false;
    for (int step = 0; step < 40; ++step) {
      CappedView const view = look_at_capped(h, c.width, c.height);
      EXPECT_EQ(view.card.h, c.height - 16);
      EXPECT_EQ(view.card.y, 8);
      seen.insert(seen.end(), view.whole.begin(), view.whole.end());
      // The chosen chip, so that the description stays the one the tall window showed.
      if (!chips_clicked && h.click(ui::Action::with_byte(ActionKind::SetGrantChoice, 0)).has_value()) {
        chips_clicked = true;
        EXPECT_EQ(h.ui->grant_choice, 0);
      }
      int32_t const before = h.ui->approval_scroll;
      (void)h.ui->handle_input(h.items.source(), ui::InputEvent::wheel_by(40), h.random.source());
      h.draw();
      if (h.ui->approval_scroll == before) break;  // pulled back: the end was reached
    }
    // Every text of the request was shown whole at some offset.
    for (std::string const& text : all.whole) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
    }
    EXPECT_EQ(chips_clicked, c.state != "approval-code");
  }
}

TEST(Approval, TheWheelAndKeysScrollOnlyACappedCard) {
  Harness h(900, 420, 4);
  find_state("approval-900x600-long")->setup(*h.ui, h.items);
  h.draw();
  auto send = [&](ui::InputEvent const& event) {
    ui::Effect const effect = h.ui->handle_input(h.items.source(), event, h.random.source());
    h.draw();
    return effect;
  };
  EXPECT_EQ(send(ui::InputEvent::key_down(ui::KeyCode::Down)), ui::NO_EFFECT);
  EXPECT_EQ(h.ui->approval_scroll, 40);
  send(ui::InputEvent::key_down(ui::KeyCode::PageDown));
  send(ui::InputEvent::wheel_by(100000));
  int32_t const end = h.ui->approval_scroll;
  EXPECT_GT(end, 240);
  EXPECT_LT(end, 100000);  // pulled back to the end of the request
  send(ui::InputEvent::key_down(ui::KeyCode::Up));
  EXPECT_EQ(h.ui->approval_scroll, end - 40);
  send(ui::InputEvent::wheel_by(-100000));
  EXPECT_EQ(h.ui->approval_scroll, 0);
  EXPECT_TRUE(h.ui->approval.has_value());  // scrolling never answers

  // A new request starts at its top.
  send(ui::InputEvent::wheel_by(200));
  h.ui->show_approval(sample_approval());
  EXPECT_EQ(h.ui->approval_scroll, 0);

  // A card that fits has nothing to scroll.
  StateHarness fits("approval");
  (void)fits.ui->handle_input(fits.items.source(), ui::InputEvent::wheel_by(200), fits.random.source());
  fits.draw();
  EXPECT_EQ(fits.ui->approval_scroll, 0);
}

// ---- presence check -------------------------------------------------------------------------

TEST(PresenceCheck, WithAndWithoutWindowsHello) {
  struct Case {
    char const* state;
    bool hello;
    bool busy;
    std::vector<std::string> kinds;
  } const cases[] = {
      {"presence", false, false, {"Nothing", "Nothing", "Focus Password 0", "ConfirmWithPassword", "DismissRequest"}},
      {"presence-hello",
       true,
       false,
       {"Nothing", "Nothing", "ConfirmWithHello", "Focus Password 0", "ConfirmWithPassword", "DismissRequest"}},
      {"presence-hello-busy", true, true, {"Nothing", "Nothing", "ConfirmWithHello", "Focus Password 0",
                                           "ConfirmWithPassword"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.state);
    StateHarness h(c.state);
    Rect const card = h.card();
    int32_t const cw = card.w - 56;
    ASSERT_EQ(card.w, 480);
    int32_t const hh = h.wrapped(cw, 1, "Desk assistant asks you to confirm you're at the computer:");
    int32_t const hp = h.wrapped(cw, 2, "Show the two-step code for Bank");
    EXPECT_EQ(card.h, hh + hp + 326 - (c.hello ? 0 : 80));
    EXPECT_EQ(kinds_of(h), c.kinds);
    int32_t const b = card.y + hh + hp;
    int32_t const f = c.hello ? b + 178 : b + 98;
    EXPECT_EQ(h.region(ActionKind::Focus), (Rect{card.x + 28, f + 20, cw, 40}));
    auto const* label = h.record.text("Account password");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->y, f);
    if (c.hello) {
      EXPECT_EQ(h.region(ActionKind::ConfirmWithHello), (Rect{card.x + 28, b + 98, cw, 44}));
      EXPECT_NE(h.record.text(c.busy ? "Waiting for Windows Hello\u2026" : "Unlock with Windows Hello"), nullptr);
      EXPECT_NE(h.record.text("or use your password"), nullptr);
    }
    Rect const verify = h.region(ActionKind::ConfirmWithPassword);
    EXPECT_EQ(verify, (Rect{card.x + 28 + cw - (h.label("Verify") + 48), card.y + card.h - 64,
                            h.label("Verify") + 48, 36}));
    EXPECT_EQ(h.ui->menu_target_count, 1U);  // the password field's
  }
}

TEST(PresenceCheck, AMessageTakesItsRoomInTheDangerColour) {
  StateHarness plain("presence");
  StateHarness wrong("presence-wrong-password");
  std::string_view const message = wrong.ui->message.as_str();
  int32_t const hm = wrong.wrapped(wrong.card().w - 56, 1, message) + 12;
  EXPECT_EQ(wrong.card().h, plain.card().h + hm);
  auto const lines = wrong.record.texts_containing("That password");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0]->colour, LIGHT_PALETTE.danger);
  // The typed password shows as bullets, never as itself.
  EXPECT_TRUE(wrong.record.texts_containing("not-the-password").empty());
  EXPECT_EQ(wrong.record.texts_containing("\u2022").size(), 1U);
}

TEST(PresenceCheck, ClicksReachTheirActions) {
  StateHarness verify("presence-wrong-password");
  EXPECT_EQ(verify.click(ActionKind::ConfirmWithPassword)->code, EffectCode::StartPasswordConfirm);
  StateHarness cancel("presence");
  EXPECT_EQ(cancel.click(ActionKind::DismissRequest)->code, EffectCode::CancelAgentRequest);
  EXPECT_EQ(cancel.ui->agent_request_open, 0U);
  StateHarness hello("presence-hello");
  EXPECT_EQ(hello.click(ActionKind::ConfirmWithHello)->code, EffectCode::StartHelloConfirm);
}

}  // namespace
}  // namespace kelvane::view
