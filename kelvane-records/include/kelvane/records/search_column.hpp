// The item list's search over a whole vault, made once for each edition of its items rather than
// read from the items at every frame: each item's title, username and website as the search
// compares them (ASCII letters folded to lower case; a field that is not UTF-8 reads as empty,
// as it shows), its id, and whether it has two-step data or a health problem, in a few compact
// arrays. A letter typed into the search then scans some hundred kilobytes, not the items, which
// are several kilobytes each.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kelvane/core/health.hpp"
#include "kelvane/core/id.hpp"
#include "kelvane/core/item.hpp"

namespace kelvane::host {

class SearchColumn {
 public:
  static constexpr std::size_t FIELDS = 3;  // title, username, website

  SearchColumn() = default;
  SearchColumn(SearchColumn const&) = delete;
  SearchColumn& operator=(SearchColumn const&) = delete;
  SearchColumn(SearchColumn&& other) noexcept;
  SearchColumn& operator=(SearchColumn&& other) noexcept;
  // The texts are copies of the items' and go the way the items go: wiped.
  ~SearchColumn();

  // Made anew from the items in display order and their health flags (one for each item).
  void rebuild(std::span<item::Item const> items, std::span<health::HealthFlags const> flags);
  // After the items at `changed` were replaced in place and nothing moved: their texts, marks
  // and ids made again, and every item's health mark read again from `flags` (a change of one
  // password can end another item's reuse). The same column rebuild() makes of the items; it
  // rebuilds when the column does not hold as many items.
  void update(std::span<item::Item const> items, std::span<health::HealthFlags const> flags,
              std::span<std::size_t const> changed);
  void clear();

  std::size_t size() const { return marks_.size(); }
  bool has_code(std::size_t index) const { return (marks_[index] & HAS_CODE) != 0; }
  bool has_problem(std::size_t index) const { return (marks_[index] & HAS_PROBLEM) != 0; }
  Id const& id(std::size_t index) const { return ids_[index]; }
  // A field of the item, folded: 0 title, 1 username, 2 website.
  std::string_view field(std::size_t index, std::size_t which) const;

  // Whether the item's title, username or website contains `folded_wanted`, a non-empty text
  // already folded with fold_for_search; the same answer as comparing with the items' fields.
  bool contains(std::size_t index, std::string_view folded_wanted) const;

 private:
  static constexpr uint8_t HAS_CODE = 1;
  static constexpr uint8_t HAS_PROBLEM = 2;
  void wipe();
  static uint8_t problem_mark(health::HealthFlags f);
  static uint8_t marks_of(item::Item const& it, health::HealthFlags f);

  std::vector<char> text_;
  std::vector<uint32_t> ends_;  // FIELDS for each item: where each field ends in text_
  std::vector<uint8_t> marks_;
  std::vector<Id> ids_;
};

// ASCII letters to lower case, every other byte as it is: the search's comparison.
char fold_for_search(char c);

}  // namespace kelvane::host
