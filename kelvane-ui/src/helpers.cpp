// The small routines the screens, the input handling and the actions share: the list's search
// test and subtitles, number texts, the copy toast, the generator, and wiping held items.
#include <algorithm>
#include <charconv>

#include "kelvane/core/gen.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/ui/ui.hpp"
#include "actions/areas.hpp"

namespace kelvane::ui {

namespace {

constexpr std::string_view CLEARS_LATER = " Clears in 30 seconds.";

template <std::size_t N>
FixedText<N> decimal(uint64_t n) {
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, n);
  return FixedText<N>(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

// Whether a non-empty wanted text occurs in the field as as_str() reads it. The bytes are searched
// first and checked as UTF-8 only when they match: a field that fails the check reads as empty,
// and the empty text holds no wanted text.
template <std::size_t N>
bool field_contains(FixedText<N> const& field, std::string_view wanted) {
  if (field.length > N) return false;
  std::string_view const s(reinterpret_cast<char const*>(field.bytes), static_cast<std::size_t>(field.length));
  return text::contains_ignore_case(s, wanted) && text::is_utf8(s);
}

}  // namespace

bool ItemSearch::matches(item::Item const& item) const {
  if (codes_only && !item.otp) return false;
  if (wanted.empty()) return true;
  return field_contains(item.title, wanted) || field_contains(item.username, wanted) ||
         field_contains(item.website, wanted);
}

bool ItemSearch::matches_at(host::ItemSource const& items, host::SearchColumn const* column, std::size_t index) const {
  if (column == nullptr) return matches(items.item(items.context, index));
  if (codes_only && !column->has_code(index)) return false;
  if (wanted.empty()) return true;
  return column->contains(index, std::string_view(folded.data(), wanted.size()));
}

ItemSearch Ui::item_search() const {
  ItemSearch made{text::trim_white_space(search.as_str()), page == Page::TwoStepCodes};
  // The search text is at most 128 bytes, so its trimmed part fits.
  std::transform(made.wanted.begin(), made.wanted.end(), made.folded.begin(), host::fold_for_search);
  return made;
}

bool Ui::item_matches_search(item::Item const& item) const { return item_search().matches(item); }

item::Item const* find_item(host::ItemSource const& items, IdView id) {
  std::size_t count = items.len(items.context);
  for (std::size_t i = 0; i < count; ++i) {
    item::Item const& candidate = items.item(items.context, i);
    if (std::equal(id.begin(), id.end(), candidate.item_id.begin())) return &candidate;
  }
  return nullptr;
}

std::size_t count_matches(Ui const& ui, host::ItemSource const& items, std::size_t from, std::size_t to) {
  to = std::min(to, items.len(items.context));
  std::size_t matches = 0;
  ItemSearch const search = ui.item_search();
  host::SearchColumn const* const column = host::search_column_of(items);
  for (std::size_t i = from; i < to; ++i)
    if (search.matches_at(items, column, i)) ++matches;
  return matches;
}

std::string_view item_subtitle(item::Item const& item) {
  switch (item.kind) {
    case item::ItemKind::SignIn:
      return item.username.empty() ? item::website_host(item) : item.username.as_str();
    case item::ItemKind::TwoStepCode:
      return item.otp ? item.otp->account.as_str() : std::string_view{};
    case item::ItemKind::PrivateNote:
      return "Private note";
    case item::ItemKind::ApiKey:
      return item.website.empty() ? std::string_view("API key or token") : item::website_host(item);
    default:
      return item::website_host(item);
  }
}

FixedText<32> u64_text32(uint64_t n) { return decimal<32>(n); }
FixedText<8> u64_text8(uint64_t n) { return decimal<8>(n); }

void wipe_item(std::optional<item::Item>& item) {
  if (item) item::wipe_item(*item);
}

void drop_item(std::optional<item::Item>& item) {
  wipe_item(item);
  item.reset();
}

void clear_otp(item::Item& item) {
  otp::wipe_params(item.otp);
  item.otp.reset();
}

Effect Ui::copied(std::string_view toast_text, bool secret) {
  show_toast(toast_text);
  if (secret && prefs.clear_clipboard) toast.push_str(CLEARS_LATER);
  return effect(EffectCode::CopyToClipboard, secret ? 1 : 0);
}

void Ui::regenerate(platform::RandomSource const& random) {
  auto password = gen::generate_password(actions::generator_options(*this), random);
  if (password) generated = *password;
}

}  // namespace kelvane::ui
