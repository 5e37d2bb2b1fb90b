// A repaint that would draw what the window already shows presents the kept pixels instead. The
// dry pass that finds this out paints nothing, says "unchanged" only where a drawn frame gives the
// same pixels and regions, and sees whatever changes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kelvane/ui/view/frame.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/regions.hpp"
#include "screen_kit/states.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::view {
namespace {

using namespace testing;

constexpr uint32_t UNPAINTED = 0x00C0FFEE;

bool untouched(Window const& window) {
  return std::ranges::all_of(window.pixels, [](uint32_t p) { return p == UNPAINTED; });
}

TEST(KeptFrame, UnchangedOnlyWhereADrawnFrameGivesTheSamePixels) {
  FakeItems const sample = FakeItems::sample();
  for (NamedState const& state : all_states()) {
    if (state.sheet != nullptr || state.screen != nullptr) continue;  // not drawn through the frame
    SCOPED_TRACE(state.name);
    FakeItems const own = state.vault != nullptr ? state.vault() : FakeItems{};
    FakeItems const& vault = state.vault != nullptr ? own : sample;
    // With an edition, as the open vault's source: the walk over the items is then kept too.
    host::ItemSource source = vault.source();
    source.edition = [](void const*) { return uint64_t{1}; };
    Window window(state.width, state.height, 4);
    auto ui = render(state, vault, window, false);  // the window as it was first shown

    KeptFrame kept;
    draw(*ui, source, window.canvas, kept);
    std::vector<uint32_t> const drawn = window.pixels;
    std::string const regions = dump_regions(*ui);
    std::ranges::fill(window.pixels, UNPAINTED);
    // Nothing here shows what the digest cannot follow (the note box with its caret), so every
    // one of these windows, a second time with nothing changed, is shown as it is.
    EXPECT_TRUE(frame_unchanged(*ui, source, window.canvas, kept));
    EXPECT_TRUE(untouched(window));
    EXPECT_EQ(dump_regions(*ui), regions);
    window.draw(*ui, source);
    EXPECT_TRUE(window.pixels == drawn);
  }
}

TEST(KeptFrame, SeesWhatChangesTheFrame) {
  FakeItems const items = FakeItems::sample();
  host::ItemSource const source = items.source();
  struct Change {
    char const* what;
    std::function<void(ui::Ui&)> change;
  } const changes[] = {
      {"the pointer over a row", [](ui::Ui& u) { u.pointer_x = 300, u.pointer_y = 150; }},
      {"a toast", [](ui::Ui& u) { u.show_toast("Copied the username."); }},
      {"a letter typed in the search", [](ui::Ui& u) { u.search.set("b"); }},
      {"the dark appearance", [](ui::Ui& u) { u.system_dark = true; }},
      {"the list scrolled", [](ui::Ui& u) { u.page_scroll += 40; }},
      {"the codes page, seconds later",
       [](ui::Ui& u) {
         u.page = ui::Page::TwoStepCodes;
         u.now_ms += 1000;
       }},
  };
  for (Change const& c : changes) {
    SCOPED_TRACE(c.what);
    auto ui = main_window_state();
    if (std::string_view(c.what).starts_with("the codes page")) ui->page = ui::Page::TwoStepCodes;
    Window window(1120, 740, 4);
    window.draw(*ui, source);
    KeptFrame kept;
    draw(*ui, source, window.canvas, kept);
    ASSERT_TRUE(frame_unchanged(*ui, source, window.canvas, kept));  // nothing changed yet
    c.change(*ui);
    EXPECT_FALSE(frame_unchanged(*ui, source, window.canvas, kept));
  }

  auto ui = main_window_state();
  Window window(1120, 740, 4), larger(1120, 740, 8), wider(1200, 740, 4);
  KeptFrame kept;
  draw(*ui, source, window.canvas, kept);
  EXPECT_FALSE(frame_unchanged(*ui, source, larger.canvas, kept));
  EXPECT_FALSE(frame_unchanged(*ui, source, wider.canvas, kept));
  EXPECT_FALSE(frame_unchanged(*ui, source, window.canvas, KeptFrame{}));
}

// The note's lines and a revealed secret's characters are drawn in their own ways; the digest
// follows what decides their pixels.
TEST(KeptFrame, SeesWhatChangesANoteOrARevealedSecret) {
  FakeItems const items = FakeItems::sample();
  host::ItemSource const source = items.source();
  struct Change {
    std::string_view state;
    char const* what;
    std::function<void(ui::Ui&)> change;
  } const changes[] = {
      {"main-mail-note-selection", "the note's selection grown", [](ui::Ui& u) { u.sel_end += 4; }},
      {"main-mail-note-selection", "the note's selection gone", [](ui::Ui& u) { u.sel_start = u.sel_end; }},
      {"main-mail-note-selection", "the dark appearance",
       [](ui::Ui& u) { u.prefs.appearance = ui::Appearance::Dark; }},
      {"main-mail-revealed", "the revealed password in the dark",
       [](ui::Ui& u) { u.prefs.appearance = ui::Appearance::Dark; }},
      {"main-mail-revealed", "the password hidden", [](ui::Ui& u) { u.reveal = false; }},
  };
  for (Change const& c : changes) {
    SCOPED_TRACE(c.what);
    NamedState const* state = find_state(c.state);
    ASSERT_NE(state, nullptr);
    Window window(state->width, state->height, 4);
    auto ui = render(*state, items, window, false);
    KeptFrame kept;
    draw(*ui, source, window.canvas, kept);
    ASSERT_TRUE(frame_unchanged(*ui, source, window.canvas, kept));
    c.change(*ui);
    EXPECT_FALSE(frame_unchanged(*ui, source, window.canvas, kept));
  }
}

}  // namespace
}  // namespace kelvane::view
