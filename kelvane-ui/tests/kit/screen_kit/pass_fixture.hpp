// One drawing pass outside the frame, for testing a widget on its own: a window, the interface
// state on the main window of the sample vault, a draw record watching, and the Pass a view is
// handed. restart() starts a new pass: cleared registries, record and background.
#pragma once
#include <memory>

#include "kelvane/ui/view/pass.hpp"
#include "screen_kit/clicks.hpp"
#include "screen_kit/draw_record.hpp"
#include "screen_kit/fake_items.hpp"
#include "screen_kit/window.hpp"

namespace kelvane::view::testing {

struct PassFixture {
  FakeItems items;
  std::unique_ptr<ui::Ui> ui;
  Window window;
  DrawRecord record;
  DrawLog log;
  host::ItemSource source;
  Notes notes;
  Pass pass;

  explicit PassFixture(int32_t width = 800, int32_t height = 600, int32_t scale = 4, bool dark = false);
  PassFixture(PassFixture const&) = delete;
  PassFixture& operator=(PassFixture const&) = delete;

  void restart();
  Palette const& palette() const { return pass.palette; }
};

}  // namespace kelvane::view::testing
