// Drawing never allocates: a whole frame of every named state (overlays over the main window,
// each agent prompt, the toast), the widget sheets and every sign-in bar state, at two scales
// and in both appearances, with no draw log watching; the pages, the editor and the dialogs
// through the stand-in dispatch. Counted with the program's own operator
// new and, under AddressSanitizer, every malloc. The windows are shared by the states of one
// size and scale (a frame clears what it draws on).
#include <gtest/gtest.h>

#include "kelvane/support/alloc_counter.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/pass_fixture.hpp"
#include "screen_kit/stand_in.hpp"
#include "screen_kit/states.hpp"

namespace kelvane::view {
namespace {

using namespace testing;
using support::allocations_during;

TEST(NoAllocation, UiDrawOfEveryState) {
  FakeItems const items = FakeItems::sample();
  host::ItemSource const source = items.source();
  for (NamedState const& state : all_states()) {
    if (state.sheet != nullptr) continue;
    for (int32_t scale : {4, 5})
      for (bool dark : {false, true}) {
        SCOPED_TRACE(std::string(state.name) + " " + std::to_string(scale) + (dark ? " dark" : " light"));
        Window& window = reused_window(state.width, state.height, scale);
        auto ui = main_window_state();
        state.setup(*ui, items);
        ui->prefs.appearance = dark ? ui::Appearance::Dark : ui::Appearance::Light;
        EXPECT_EQ(allocations_during([&] { ui->draw(source, window.canvas); }), 0);
        EXPECT_EQ(allocations_during([&] { ui->draw_frame(source, window.canvas); }), 0);
      }
  }
}

// The pages, the item editor and the dialogs through the stand-in dispatch, both passes.
TEST(NoAllocation, PagesEditorAndDialogs) {
  for (NamedState const& state : all_states()) {
    if (state.screen == nullptr) continue;
    FakeItems const items = state.vault != nullptr ? state.vault() : FakeItems::sample();
    host::ItemSource const source = items.source();
    for (int32_t scale : {4, 5})
      for (bool dark : {false, true}) {
        SCOPED_TRACE(std::string(state.name) + " " + std::to_string(scale) + (dark ? " dark" : " light"));
        Window& window = reused_window(state.width, state.height, scale);
        auto ui = main_window_state();
        state.setup(*ui, items);
        ui->prefs.appearance = dark ? ui::Appearance::Dark : ui::Appearance::Light;
        EXPECT_EQ(allocations_during([&] { draw_with(*ui, source, window, nullptr, state.screen); }), 0);
      }
  }
}

TEST(NoAllocation, TheWidgetKit) {
  for (NamedState const& state : all_states()) {
    if (state.sheet == nullptr) continue;
    SCOPED_TRACE(state.name);
    PassFixture f(state.width, state.height, 5);
    state.setup(*f.ui, f.items);
    f.pass.pen.log = nullptr;
    EXPECT_EQ(allocations_during([&] { state.sheet(f.pass); }), 0);
  }
}

TEST(NoAllocation, TheSignInBar) {
  for (NamedBarState const& state : bar_states())
    for (int32_t scale : {4, 8}) {
      SCOPED_TRACE(state.name);
      Window& window = reused_window(bar::BAR_WIDTH, state.height, scale);
      bar::BarState bar_state;
      state.setup(bar_state);
      EXPECT_EQ(allocations_during([&] { bar::draw(bar_state, window.canvas); }), 0);
      EXPECT_EQ(allocations_during([&] { (void)bar::hit_at(bar_state, 500, 70); }), 0);
    }
}

}  // namespace
}  // namespace kelvane::view
