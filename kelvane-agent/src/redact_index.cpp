// The index of many values' encoded forms (redact.hpp, SecretIndex): a table of the forms by
// their first MIN_SECRET_BYTES bytes, so that a text is read once, each place of it looked up
// in the table, instead of once for every form of every value.
#include <cstring>

#include "kelvane/agent/redact.hpp"

namespace kelvane::redact {

namespace {

// The first MIN_SECRET_BYTES bytes of a form, or of a text at some place, as one number.
uint64_t first_bytes(char const* at) {
  uint64_t key = 0;
  std::memcpy(&key, at, MIN_SECRET_BYTES);
  return key;
}

static_assert(MIN_SECRET_BYTES <= sizeof(uint64_t));

}  // namespace

std::size_t SecretIndex::place_of(std::string_view first) const {
  // Fibonacci hashing: the top bits of the product spread keys that differ in any byte.
  return static_cast<std::size_t>((first_bytes(first.data()) * 0x9E3779B97F4A7C15ull) >> shift_);
}

SecretIndex::SecretIndex(SecretValues secrets) {
  platform::WipedVector<platform::WipedVector<platform::WipedString>> forms_of;
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (std::string_view value : secrets) {
    auto forms = secret_forms(value);
    for (auto const& form : forms) bytes += form.size();
    count += forms.size();
    if (!forms.empty()) forms_of.push_back(std::move(forms));
  }
  if (count == 0) return;

  // At least twice as many places as forms, so that most places hold one form or none.
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < 2 * count) ++bits;
  shift_ = 64 - bits;
  table_.assign(std::size_t{1} << bits, 0);
  bytes_.reserve(bytes);
  forms_.reserve(count);
  for (auto const& forms : forms_of) {
    for (auto const& form : forms) {
      uint32_t& head = table_[place_of(form)];
      // A form two values share (a password used twice) is kept once.
      bool known = false;
      for (uint32_t at = head; at != 0 && !known; at = forms_[at - 1].next)
        known = std::string_view(bytes_).substr(forms_[at - 1].start, forms_[at - 1].length) == form;
      if (known) continue;
      forms_.push_back(Form{bytes_.size(), static_cast<uint32_t>(form.size()), head});
      bytes_ += form;
      head = static_cast<uint32_t>(forms_.size());
    }
  }
}

void SecretIndex::find_all(std::string_view text, std::vector<Span>& found) const {
  if (forms_.empty() || text.size() < MIN_SECRET_BYTES) return;
  std::string_view const kept(bytes_);
  for (std::size_t at = 0; at + MIN_SECRET_BYTES <= text.size(); ++at) {
    std::string_view const rest = text.substr(at);
    for (uint32_t next = table_[place_of(rest)]; next != 0;) {
      Form const& form = forms_[next - 1];
      if (form.length <= rest.size() && std::memcmp(kept.data() + form.start, rest.data(), form.length) == 0)
        found.push_back({at, at + form.length});
      next = form.next;
    }
  }
}

}  // namespace kelvane::redact
