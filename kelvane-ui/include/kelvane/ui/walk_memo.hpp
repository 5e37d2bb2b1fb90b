// What one walk over the vault finds for a frame, and the memo of it that later frames reuse
// while nothing the walk depends on has changed: the vault's contents (its edition), the page,
// the search text and the selection. A repaint with nothing changed then walks no item.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kelvane/core/id.hpp"
#include "kelvane/core/text.hpp"
#include "kelvane/ui/codes.hpp"

namespace kelvane::ui {

// The sidebar's counts (over all items), and on the All items page the number of items the
// search lets through, the selected item's place in the vault and among those matches.
struct VaultWalk {
  std::size_t all = 0;
  std::size_t codes = 0;     // items with two-step data, of any kind
  std::size_t problems = 0;  // weak, reused, expiring soon or expired (a missing code is no problem here)
  std::size_t matches = 0;
  std::optional<std::size_t> selected_index;  // the first item with the selected id
  std::optional<std::size_t> selected_match;  // its place among the matches, when it matches
  // The walk is kept for later frames (the source has an edition), and it was kept from an
  // earlier frame, whose first row can be a starting point.
  bool kept = false;
  bool from_earlier = false;
};

struct WalkMemo {
  uint64_t edition = 0;  // of the source the walk went over; 0: nothing kept
  Page page = Page::AllItems;
  FixedText<128> search;
  bool selected_present = false;
  Id selected_id{};
  VaultWalk walk;
  // The first row the item list drew: its place among the matches and its index in the source.
  std::size_t first_row_match = 0;
  std::size_t first_row_index = 0;
};

}  // namespace kelvane::ui
