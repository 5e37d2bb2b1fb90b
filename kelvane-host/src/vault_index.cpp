// Display order and health: the items sorted by their lower-cased titles, then the health
// flags and summary over them in that order.
// When a sync changed items where they stand, only the password pairs those changes can have
// touched are compared again (health::recheck, from each item's digest kept since the last check)
// and only those items are laid out again in the search column (SearchColumn::update).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <numeric>
#include <vector>

#include "kelvane/core/unicode.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::host {

namespace {

// Editions count up across every vault of the process (the sync threads open their own
// copies), so no two contents ever share one.
uint64_t next_edition() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Full lower-casing may lengthen a character up to three times; a title is at most 256 bytes.
using SortKey = FixedText<1024>;

// The sort keys of all titles in one pool, wiped before it is freed: titles are wiped with
// their items, so their lower-case copies are too.
struct SortKeys {
  std::vector<uint8_t> pool;
  std::vector<std::size_t> starts;  // one more than the items: key k is [starts[k], starts[k+1])

  ~SortKeys() { platform::secure_zero(pool.data(), pool.capacity()); }

  std::string_view key(std::size_t k) const {
    return {reinterpret_cast<char const*>(pool.data()) + starts[k], starts[k + 1] - starts[k]};
  }
};

void make_keys(std::span<item::Item const> items, SortKeys& keys) {
  keys.pool.reserve(items.size() * 32);
  keys.starts.reserve(items.size() + 1);
  keys.starts.push_back(0);
  SortKey lowered;
  for (auto const& it : items) {
    std::string_view title = it.title.as_str();
    std::string_view key = title;
    // A title is valid UTF-8 and short, so lower-casing cannot fail; should it, the title as
    // it stands still gives a stable order.
    if (unicode::lower_text(title, lowered).has_value()) key = lowered.as_str();
    if (keys.pool.size() + key.size() > keys.pool.capacity()) {
      // Grow by hand so the old block is wiped rather than left behind by the vector.
      std::vector<uint8_t> bigger;
      bigger.reserve(std::max(keys.pool.capacity() * 2, keys.pool.size() + key.size()));
      bigger.assign(keys.pool.begin(), keys.pool.end());
      platform::secure_zero(keys.pool.data(), keys.pool.capacity());
      keys.pool.swap(bigger);
    }
    keys.pool.insert(keys.pool.end(), key.begin(), key.end());
    keys.starts.push_back(keys.pool.size());
  }
}

// Moves items[order[k]] to position k, copying each item once along the permutation's cycles.
void permute(std::span<item::Item> items, std::vector<std::size_t> const& order) {
  std::vector<bool> placed(items.size(), false);
  for (std::size_t start = 0; start < items.size(); ++start) {
    if (placed[start]) continue;
    placed[start] = true;
    if (order[start] == start) continue;
    item::Item held = items[start];
    std::size_t at = start;
    while (order[at] != start) {
      items[at] = items[order[at]];
      at = order[at];
      placed[at] = true;
    }
    items[at] = held;
  }
}

int64_t now_unix_seconds() {
  std::time_t now = std::time(nullptr);
  return now > 0 ? static_cast<int64_t>(now) : 0;
}

}  // namespace

void sort_for_display(std::span<item::Item> items) {
  std::size_t const n = items.size();
  if (n < 2) return;
  SortKeys keys;
  make_keys(items, keys);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The previous position (the index itself) is the last key, so the order is total and the
  // same titles and ids keep their relative order.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // string_view compares as unsigned bytes, a prefix first.
    if (int c = keys.key(a).compare(keys.key(b)); c != 0) return c < 0;
    if (int c = std::memcmp(items[a].item_id.data(), items[b].item_id.data(), 16); c != 0) return c < 0;
    return a < b;
  });
  permute(items, order);
}

void Vault::reindex() {
  sort_for_display(items_);
  recheck_health();
}

void Vault::recheck_health() {
  std::size_t const n = items_.size();
  flags_.assign(n, health::HealthFlags{});
  summary_ = health::report(items_, health_key_.span(), health_digests_, flags_, now_unix_seconds());
  take_new_edition();
}

void Vault::recheck_health(std::span<std::size_t const> changed) {
  summary_ = health::recheck(items_, health_key_.span(), health_digests_, flags_, changed, now_unix_seconds());
  take_new_edition(changed);
}

void Vault::take_new_edition() {
  search_column_.rebuild(items_, flags_);
  edition_ = next_edition();
}

void Vault::take_new_edition(std::span<std::size_t const> changed) {
  search_column_.update(items_, flags_, changed);
  edition_ = next_edition();
}

}  // namespace kelvane::host
