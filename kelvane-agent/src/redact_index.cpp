// The index of many values' encoded forms (redact.hpp, SecretIndex): two tables of the forms by
// their first bytes, so that a text is read once, each place of it looked up in the tables,
// instead of once for every form of every value.
#include <algorithm>
#include <cstring>
#include <utility>

#include "kelvane/agent/redact.hpp"

namespace kelvane::redact {

namespace {

// The first `bytes` bytes (at most 16) at `at`, mixed into one number whose top bits spread
// keys that differ in any byte (Fibonacci hashing).
uint64_t key_of(char const* at, std::size_t bytes) {
  uint64_t low = 0;
  uint64_t high = 0;
  std::memcpy(&low, at, std::min<std::size_t>(bytes, 8));
  if (bytes > 8) std::memcpy(&high, at + 8, bytes - 8);
  return (low ^ (high * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
}

}  // namespace

SecretIndex::SecretIndex(SecretValues secrets) {
  platform::WipedVector<platform::WipedVector<platform::WipedString>> forms_of;
  std::size_t bytes = 0;
  std::size_t counts[2] = {0, 0};  // short, long
  for (std::string_view value : secrets) {
    auto forms = secret_forms(value);
    for (auto const& form : forms) {
      bytes += form.size();
      ++counts[&table_for(form.size()) == &long_];
    }
    if (!forms.empty()) forms_of.push_back(std::move(forms));
  }
  // At least twice as many places as forms, so that most places hold one form or none.
  for (auto [table, count] : {std::pair{&short_, counts[0]}, std::pair{&long_, counts[1]}}) {
    if (count == 0) continue;
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * count) ++bits;
    table->shift = 64 - bits;
    table->places.assign(std::size_t{1} << bits, 0);
  }
  bytes_.reserve(bytes);
  forms_.reserve(counts[0] + counts[1]);
  for (auto const& forms : forms_of)
    for (auto const& form : forms) add(form);
}

namespace {

// Zeroes the vector's whole block, then hands the block back to its allocator.
template <class T>
void wipe_block(platform::WipedVector<T>& block) {
  platform::secure_zero(block.data(), block.capacity() * sizeof(T));
  platform::WipedVector<T>().swap(block);
}

}  // namespace

SecretIndex& SecretIndex::operator=(SecretIndex&& other) noexcept {
  if (this == &other) return *this;
  wipe();
  bytes_.swap(other.bytes_);
  forms_.swap(other.forms_);
  std::swap(short_, other.short_);
  std::swap(long_, other.long_);
  return *this;
}

void SecretIndex::wipe() {
  // A short string's characters live inside the object, a long one's in its block: the data
  // pointer and capacity name whichever it is.
  platform::secure_zero(bytes_.data(), bytes_.capacity());
  platform::WipedString().swap(bytes_);
  wipe_block(forms_);
  wipe_block(short_.places);
  wipe_block(long_.places);
}

void SecretIndex::add(std::string_view form) {
  Table& table = table_for(form.size());
  uint32_t& head = table.places[key_of(form.data(), table.key_bytes) >> table.shift];
  // A form two values share (a password used twice) is kept once.
  for (uint32_t at = head; at != 0; at = forms_[at - 1].next)
    if (std::string_view(bytes_).substr(forms_[at - 1].start, forms_[at - 1].length) == form) return;
  forms_.push_back(Form{bytes_.size(), static_cast<uint32_t>(form.size()), head});
  bytes_ += form;
  head = static_cast<uint32_t>(forms_.size());
}

void SecretIndex::find_in(Table const& table, std::string_view rest, std::size_t at, std::vector<Span>& found) const {
  if (table.places.empty() || rest.size() < table.key_bytes) return;
  for (uint32_t next = table.places[key_of(rest.data(), table.key_bytes) >> table.shift]; next != 0;) {
    Form const& form = forms_[next - 1];
    if (form.length <= rest.size() && std::memcmp(bytes_.data() + form.start, rest.data(), form.length) == 0)
      found.push_back({at, at + form.length});
    next = form.next;
  }
}

void SecretIndex::find_all(std::string_view text, std::vector<Span>& found) const {
  if (forms_.empty()) return;
  for (std::size_t at = 0; at + MIN_SECRET_BYTES <= text.size(); ++at) {
    find_in(short_, text.substr(at), at, found);
    find_in(long_, text.substr(at), at, found);
  }
}

}  // namespace kelvane::redact
