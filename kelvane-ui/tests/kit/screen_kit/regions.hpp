// Reading the regions a pass recorded: names of action kinds and field ids, a dump of the hit
// regions and menu targets a person can read (and a test can compare), and lookups by action.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/ui/ui.hpp"

namespace kelvane::view::testing {

std::string_view action_name(ui::ActionKind kind);  // "Approve", "SetGrantChoice", ...
std::string_view field_name(ui::FieldId id);        // "Password", "ExtraValue", ...
// The kind and, by its payload shape, the payload: "SetGrantChoice 4", "Focus Password 0".
std::string describe(ui::Action const& action);

// One line per recorded region, in recording order: "Approve (426,640 108x36)".
std::string dump_regions(ui::Ui const& ui);
std::string dump_menu_targets(ui::Ui const& ui);

// The regions recorded for a kind, in recording order.
std::vector<ui::HitRegion> regions_of(ui::Ui const& ui, ui::ActionKind kind);
// The last recorded region whose action is the same (Action::same) as this one.
std::optional<ui::HitRegion> region_for(ui::Ui const& ui, ui::Action const& action);
// The last recorded region of a kind, whatever its payload.
std::optional<ui::HitRegion> region_for(ui::Ui const& ui, ui::ActionKind kind);
// Where an overlay's regions begin: the index of its veil, the first region of kind Nothing
// over the whole window; the number of regions when no overlay recorded one. The regions before
// it are the screen's under the overlay.
std::size_t veil_index(ui::Ui const& ui, int32_t width, int32_t height);

// The point a click on a region aims at.
struct Point {
  int32_t x;
  int32_t y;
};
constexpr Point centre(raster::Rect r) { return Point{r.x + r.w / 2, r.y + r.h / 2}; }

}  // namespace kelvane::view::testing
