#include "kelvane/records/item_source.hpp"

#include <cstdlib>

namespace kelvane::host {

ItemSource empty_item_source() {
  return ItemSource{
      [](void const*) -> std::size_t { return 0; },
      // Never asked: the interface reads no item of an empty source.
      [](void const*, std::size_t) -> item::Item const& { std::abort(); },
      [](void const*, std::size_t) { return health::HealthFlags{}; },
      [](void const*) { return health::HealthReport{}; },
      nullptr};
}

}  // namespace kelvane::host
