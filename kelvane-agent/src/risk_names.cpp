// The look-up from a word to its number among the rules' names: an open-addressing table built
// at compile time, so there is no start-up work and nothing to lock.
#include "risk_names.hpp"

#include <algorithm>

namespace kelvane::risk::names {
namespace {

constexpr std::size_t slots = 1024;  // a quarter full: probes stay short
static_assert(count * 3 < slots);

constexpr uint32_t hash(std::string_view word) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : word) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

constexpr std::size_t longest = std::ranges::max(vocabulary, {}, &Name::size).size;

constexpr std::array<uint16_t, slots> table = [] {
  std::array<uint16_t, slots> built{};
  built.fill(none);
  for (std::size_t id = 0; id < count; ++id) {
    std::size_t slot = hash(vocabulary[id]) % slots;
    while (built[slot] != none) slot = (slot + 1) % slots;
    built[slot] = static_cast<uint16_t>(id);
  }
  return built;
}();

constexpr bool sorted_and_distinct() {
  for (std::size_t i = 1; i < count; ++i) {
    if (!(vocabulary[i - 1] < vocabulary[i])) return false;
  }
  return true;
}
static_assert(sorted_and_distinct());

}  // namespace

uint16_t lookup(std::string_view word) {
  if (word.size() > longest) return none;
  for (std::size_t slot = hash(word) % slots; table[slot] != none; slot = (slot + 1) % slots) {
    if (vocabulary[table[slot]] == word) return table[slot];
  }
  return none;
}

}  // namespace kelvane::risk::names
