// The Settings page drawn in a window of a given size, with the lookups its tests share: a text
// that must be there, the card under a caption, a region by its action, a label's width.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "screen_kit/pages.hpp"

namespace kelvane::view::testing {

struct SettingsHarness : PageHarness {
  explicit SettingsHarness(int32_t width = 1120, int32_t height = 740) : PageHarness(width, height) {
    ui->page = ui::Page::Settings;
    ui->server_label.set("sync.example.com");
    // A system with every facility the page can offer; tests of what one lacks take it away.
    ui->capture_exclusion_available = true;
    ui->sign_in_start = ui::SignInStart::Available;
  }
  RecordedText const& text(std::string_view wanted) const {
    static RecordedText const none{};
    auto const* found = record.text(wanted);
    EXPECT_NE(found, nullptr) << wanted;
    return found ? *found : none;
  }
  // The card under a caption: the surface fill 24 below it at the column's left.
  Rect card(std::string_view caption) const {
    int32_t const top = text(caption).y + 24;
    for (auto const& s : record.shapes)
      if (s.kind == ShapeKind::Fill && s.rect.x == 252 && s.rect.y == top && s.colour == LIGHT_PALETTE.surface)
        return s.rect;
    ADD_FAILURE() << "no card under " << caption;
    return Rect{};
  }
  Rect region(ui::Action action) const {
    auto found = region_for(*ui, action);
    EXPECT_TRUE(found.has_value()) << describe(action);
    return found ? found->rect : Rect{};
  }
  int32_t label(std::string_view text) const { return window.canvas.text_width(2, text); }
};

}  // namespace kelvane::view::testing
