// The interface's read-only view of the open vault's items: the number of items, the item at
// an index in display order, its six health flags and the health summary. While no vault is
// open the desktop hands out the empty source instead. The interface keeps no reference to the
// source or its items beyond one call.
#pragma once
#include <cstddef>

#include "kelvane/core/health.hpp"
#include "kelvane/core/item.hpp"
#include "kelvane/records/search_column.hpp"

namespace kelvane::host {

struct ItemSource {
  std::size_t (*len)(void const* context);
  // The index must be below len; the empty source is never asked.
  item::Item const& (*item)(void const* context, std::size_t index);
  // All zero at or beyond len.
  health::HealthFlags (*health_flags)(void const* context, std::size_t index);
  health::HealthReport (*health_summary)(void const* context);
  void const* context;
  // A number that changes with every change of the items or their flags and is never given to
  // other contents in this process, so a frame may keep what it found in the items while it
  // stays the same; null for a source that keeps none.
  uint64_t (*edition)(void const* context) = nullptr;
  // The search's texts of the items, made with the edition; null for a source that keeps none.
  SearchColumn const* (*search_column)(void const* context) = nullptr;
};

// The source's search column when it has one for exactly its items; null otherwise.
inline SearchColumn const* search_column_of(ItemSource const& source) {
  SearchColumn const* column = source.search_column != nullptr ? source.search_column(source.context) : nullptr;
  return column != nullptr && column->size() == source.len(source.context) ? column : nullptr;
}

// No items, zero flags, a zero summary.
ItemSource empty_item_source();

}  // namespace kelvane::host
