#include "kelvane/records/search_column.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "kelvane/core/text.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::host {

namespace {

// A field as the list shows it: as_str() reads a field whose length is out of range or whose
// bytes are not UTF-8 as empty, and an empty field holds no search text.
template <std::size_t N>
std::string_view shown(FixedText<N> const& field) {
  if (field.length > N) return {};
  std::string_view const s(reinterpret_cast<char const*>(field.bytes), static_cast<std::size_t>(field.length));
  return text::is_utf8(s) ? s : std::string_view{};
}

}  // namespace

char fold_for_search(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

SearchColumn::SearchColumn(SearchColumn&& other) noexcept
    : text_(std::move(other.text_)), ends_(std::move(other.ends_)), marks_(std::move(other.marks_)),
      ids_(std::move(other.ids_)) {}

SearchColumn& SearchColumn::operator=(SearchColumn&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    ends_ = std::move(other.ends_);
    marks_ = std::move(other.marks_);
    ids_ = std::move(other.ids_);
  }
  return *this;
}

SearchColumn::~SearchColumn() { wipe(); }

void SearchColumn::wipe() {
  platform::secure_zero(text_.data(), text_.capacity());
  platform::secure_zero(ids_.data(), ids_.capacity() * sizeof(Id));
}

void SearchColumn::clear() {
  wipe();
  text_.clear();
  ends_.clear();
  marks_.clear();
  ids_.clear();
}

void SearchColumn::rebuild(std::span<item::Item const> items, std::span<health::HealthFlags const> flags) {
  std::size_t bytes = 0;
  for (item::Item const& it : items) bytes += shown(it.title).size() + shown(it.username).size() + shown(it.website).size();
  clear();
  // Sized once, so the vectors never move their texts and leave a copy behind unwiped.
  text_.reserve(bytes);
  ends_.reserve(items.size() * FIELDS);
  marks_.reserve(items.size());
  ids_.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    item::Item const& it = items[i];
    for (std::string_view field : {shown(it.title), shown(it.username), shown(it.website)}) {
      std::transform(field.begin(), field.end(), std::back_inserter(text_), fold_for_search);
      ends_.push_back(static_cast<uint32_t>(text_.size()));
    }
    marks_.push_back(marks_of(it, i < flags.size() ? flags[i] : health::HealthFlags{}));
    ids_.push_back(it.item_id);
  }
}

uint8_t SearchColumn::problem_mark(health::HealthFlags f) {
  return (f.weak | f.reused | f.expiring_soon | f.expired) != 0 ? HAS_PROBLEM : 0;
}

uint8_t SearchColumn::marks_of(item::Item const& it, health::HealthFlags f) {
  return static_cast<uint8_t>((it.otp ? HAS_CODE : 0) | problem_mark(f));
}

void SearchColumn::update(std::span<item::Item const> items, std::span<health::HealthFlags const> flags,
                          std::span<std::size_t const> changed) {
  std::size_t const n = items.size();
  if (marks_.size() != n) return rebuild(items, flags);
  std::vector<uint8_t> is_changed(n, 0);
  for (std::size_t row : changed)
    if (row < n) is_changed[row] = 1;

  // The texts are laid out again into a column sized once, as rebuild() does, so the old one
  // can be wiped whole and no copy of a text is left behind.
  std::size_t bytes = text_.size();
  for (std::size_t row = 0; row < n; ++row) {
    if (!is_changed[row]) continue;
    item::Item const& it = items[row];
    bytes = bytes - (ends_[row * FIELDS + FIELDS - 1] - (row == 0 ? 0 : ends_[row * FIELDS - 1])) +
            shown(it.title).size() + shown(it.username).size() + shown(it.website).size();
  }
  std::vector<char> text;
  text.reserve(bytes);
  std::size_t begin = 0;  // where the row's texts begin in the old column
  for (std::size_t row = 0; row < n; ++row) {
    std::size_t const end = ends_[row * FIELDS + FIELDS - 1];
    if (is_changed[row]) {
      item::Item const& it = items[row];
      for (std::size_t which = 0; which < FIELDS; ++which) {
        std::string_view const field = which == 0 ? shown(it.title) : which == 1 ? shown(it.username) : shown(it.website);
        std::transform(field.begin(), field.end(), std::back_inserter(text), fold_for_search);
        ends_[row * FIELDS + which] = static_cast<uint32_t>(text.size());
      }
    } else {
      // The row's texts as they stand, moved by what the rows before it gained or lost.
      auto const moved = static_cast<int64_t>(text.size()) - static_cast<int64_t>(begin);
      text.insert(text.end(), text_.begin() + static_cast<std::ptrdiff_t>(begin),
                  text_.begin() + static_cast<std::ptrdiff_t>(end));
      for (std::size_t which = 0; which < FIELDS; ++which)
        ends_[row * FIELDS + which] = static_cast<uint32_t>(ends_[row * FIELDS + which] + moved);
    }
    begin = end;
  }
  platform::secure_zero(text_.data(), text_.capacity());
  text_.swap(text);

  for (std::size_t row = 0; row < n; ++row) {
    health::HealthFlags const f = row < flags.size() ? flags[row] : health::HealthFlags{};
    if (is_changed[row]) {
      marks_[row] = marks_of(items[row], f);
      ids_[row] = items[row].item_id;
    } else {
      // Whether it has a code is the item's own; only the health mark may have moved.
      marks_[row] = static_cast<uint8_t>((marks_[row] & HAS_CODE) | problem_mark(f));
    }
  }
}

std::string_view SearchColumn::field(std::size_t index, std::size_t which) const {
  std::size_t const k = index * FIELDS + which;
  std::size_t const begin = k == 0 ? 0 : ends_[k - 1];
  return {text_.data() + begin, ends_[k] - begin};
}

bool SearchColumn::contains(std::size_t index, std::string_view folded_wanted) const {
  for (std::size_t which = 0; which < FIELDS; ++which)
    if (field(index, which).find(folded_wanted) != std::string_view::npos) return true;
  return false;
}

}  // namespace kelvane::host
