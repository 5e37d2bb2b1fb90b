#include "kelvane/core/merge.hpp"

#include <algorithm>

namespace kelvane::merge {

namespace {

using item::ExtraField;
using item::Item;

struct Versions {
  Item const* base;
  Item const& theirs;
  Item const& ours;
};

// Extra fields are paired by id, so the id itself is not part of the comparison.
bool same_bytes(item::KeptArea const& a, item::KeptArea const& b) { return std::ranges::equal(a.view(), b.view()); }

// The three-way rule of one field group. Without a base every difference is a conflict and
// ours is kept.
struct Decision {
  bool take_theirs;
  bool conflict;
};

template <class Same>
Decision decide(Versions const& v, Same same) {
  if (same(v.theirs, v.ours)) return {false, false};
  if (v.base == nullptr) return {false, true};
  if (same(v.ours, *v.base)) return {true, false};
  if (same(v.theirs, *v.base)) return {false, false};
  return {false, true};
}

ExtraField const* find_field(Item const* item, Id const& id) {
  if (item == nullptr) return nullptr;
  for (ExtraField const& field : item::extra_fields(*item))
    if (field.field_id == id) return &field;
  return nullptr;
}

// Rebuilds the merged item's extra fields from both sides, paired by id; answers whether a
// field was changed differently on both sides or did not fit.
bool merge_extra_fields(Versions const& v, Item& merged) {
  std::array<ExtraField, item::MAX_EXTRA_FIELDS> list{};
  std::size_t count = 0;
  bool conflict = false;
  auto keep = [&](ExtraField const& field) {
    if (count == list.size()) {
      conflict = true;  // a ninth field has no place
      return;
    }
    list[count++] = field;
  };

  for (ExtraField const& ours : item::extra_fields(v.ours)) {
    ExtraField const* theirs = find_field(&v.theirs, ours.field_id);
    ExtraField const* base = find_field(v.base, ours.field_id);
    if (theirs == nullptr) {
      bool deleted_in_theirs = base != nullptr && item::extra_field_equal(ours, *base);
      if (!deleted_in_theirs) keep(ours);
    } else if (base == nullptr) {
      keep(ours);
      conflict |= !item::extra_field_equal(*theirs, ours);
    } else {
      bool theirs_changed = !item::extra_field_equal(*theirs, *base);
      bool ours_changed = !item::extra_field_equal(ours, *base);
      keep(theirs_changed && !ours_changed ? *theirs : ours);
      conflict |= theirs_changed && ours_changed && !item::extra_field_equal(*theirs, ours);
    }
  }

  for (ExtraField const& theirs : item::extra_fields(v.theirs)) {
    if (find_field(&v.ours, theirs.field_id) != nullptr) continue;
    ExtraField const* base = find_field(v.base, theirs.field_id);
    bool deleted_in_ours = base != nullptr && item::extra_field_equal(theirs, *base);
    if (!deleted_in_ours) keep(theirs);
  }

  item::wipe_extra_fields(merged);
  for (std::size_t i = 0; i < list.size(); ++i) merged.extra_fields[i] = list[i];
  merged.extra_count = count;
  return conflict;
}

}  // namespace

bool merge_items(Base base, Theirs theirs, Ours ours, Item& out) {
  Versions const v{base.item(), theirs.item, ours.item};
  // Built apart from out, which may be one of the inputs.
  Item merged = v.ours;
  bool conflict = false;

  // A group is compared by `same` and, when theirs wins, taken whole: its value together with
  // the id of the field element that holds it.
  auto group = [&](auto same, auto... parts) {
    Decision d = decide(v, same);
    if (d.take_theirs) ((merged.*parts = v.theirs.*parts), ...);
    conflict |= d.conflict;
  };
  auto equal = [](auto... parts) {
    return [=](Item const& a, Item const& b) { return ((a.*parts == b.*parts) && ...); };
  };
  auto equal_bytes = [](auto area) {
    return [=](Item const& a, Item const& b) { return same_bytes(a.*area, b.*area); };
  };

  group(equal(&Item::title), &Item::title);
  group(equal(&Item::record_flag), &Item::record_flag);
  group(equal(&Item::username), &Item::username, &Item::username_field_id);
  group(equal(&Item::password), &Item::password, &Item::password_field_id);
  group(equal(&Item::website, &Item::website_option), &Item::website, &Item::website_option);
  group(equal(&Item::note), &Item::note);
  group([](Item const& a, Item const& b) { return otp::params_equal(a.otp, b.otp); }, &Item::otp,
        &Item::code_field_id);
  group(equal(&Item::expires), &Item::expires, &Item::expires_field_id);
  group(equal(&Item::domain), &Item::domain, &Item::domain_field_id);
  group(equal(&Item::agent_policy), &Item::agent_policy, &Item::agents_field_id);
  group(equal_bytes(&Item::kept_fields), &Item::kept_fields);
  group(equal_bytes(&Item::kept_elements), &Item::kept_elements);
  group(equal_bytes(&Item::kept_websites), &Item::kept_websites);

  // The kind is never merged: a kind that only theirs changed stays ours and conflicts.
  bool theirs_changed_kind = v.base == nullptr || v.theirs.kind != v.base->kind;
  conflict |= v.theirs.kind != v.ours.kind && theirs_changed_kind;

  conflict |= merge_extra_fields(v, merged);
  merged.updated = std::max(v.theirs.updated, v.ours.updated);

  out = merged;  // every byte of out's old texts and kept areas is overwritten
  return conflict;
}

}  // namespace kelvane::merge
