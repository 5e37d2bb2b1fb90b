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
    health::HealthFlags const f = i < flags.size() ? flags[i] : health::HealthFlags{};
    bool const problem = (f.weak | f.reused | f.expiring_soon | f.expired) != 0;
    marks_.push_back(static_cast<uint8_t>((it.otp ? HAS_CODE : 0) | (problem ? HAS_PROBLEM : 0)));
    ids_.push_back(it.item_id);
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
