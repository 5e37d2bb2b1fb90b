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
bool same_extra_field(ExtraField const& a, ExtraField const& b) {
  return a.value_type == b.value_type && a.concealed == b.concealed && a.label == b.label && a.value == b.value;
}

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

ExtraField const* find_field(Item const* item, item::Id const& id) {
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
      bool deleted_in_theirs = base != nullptr && same_extra_field(ours, *base);
      if (!deleted_in_theirs) keep(ours);
    } else if (base == nullptr) {
      keep(ours);
      conflict |= !same_extra_field(*theirs, ours);
    } else {
      bool theirs_changed = !same_extra_field(*theirs, *base);
      bool ours_changed = !same_extra_field(ours, *base);
      keep(theirs_changed && !ours_changed ? *theirs : ours);
      conflict |= theirs_changed && ours_changed && !same_extra_field(*theirs, ours);
    }
  }

  for (ExtraField const& theirs : item::extra_fields(v.theirs)) {
    if (find_field(&v.ours, theirs.field_id) != nullptr) continue;
    ExtraField const* base = find_field(v.base, theirs.field_id);
    bool deleted_in_ours = base != nullptr && same_extra_field(theirs, *base);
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

  auto group = [&](auto same, auto take) {
    Decision d = decide(v, same);
    if (d.take_theirs) take(merged, v.theirs);
    conflict |= d.conflict;
  };

  group([](Item const& a, Item const& b) { return a.title == b.title; },
        [](Item& m, Item const& t) { m.title = t.title; });
  group([](Item const& a, Item const& b) { return a.record_flag == b.record_flag; },
        [](Item& m, Item const& t) { m.record_flag = t.record_flag; });
  group([](Item const& a, Item const& b) { return a.username == b.username; },
        [](Item& m, Item const& t) {
          m.username = t.username;
          m.username_field_id = t.username_field_id;
        });
  group([](Item const& a, Item const& b) { return a.password == b.password; },
        [](Item& m, Item const& t) {
          m.password = t.password;
          m.password_field_id = t.password_field_id;
        });
  group([](Item const& a, Item const& b) { return a.website == b.website && a.website_option == b.website_option; },
        [](Item& m, Item const& t) {
          m.website = t.website;
          m.website_option = t.website_option;
        });
  group([](Item const& a, Item const& b) { return a.note == b.note; },
        [](Item& m, Item const& t) { m.note = t.note; });
  group([](Item const& a, Item const& b) { return a.expires == b.expires; },
        [](Item& m, Item const& t) {
          m.expires = t.expires;
          m.expires_field_id = t.expires_field_id;
        });
  group([](Item const& a, Item const& b) { return a.domain == b.domain; },
        [](Item& m, Item const& t) {
          m.domain = t.domain;
          m.domain_field_id = t.domain_field_id;
        });
  group([](Item const& a, Item const& b) { return a.agent_policy == b.agent_policy; },
        [](Item& m, Item const& t) {
          m.agent_policy = t.agent_policy;
          m.agents_field_id = t.agents_field_id;
        });
  group([](Item const& a, Item const& b) { return same_bytes(a.kept_fields, b.kept_fields); },
        [](Item& m, Item const& t) { m.kept_fields = t.kept_fields; });
  group([](Item const& a, Item const& b) { return same_bytes(a.kept_elements, b.kept_elements); },
        [](Item& m, Item const& t) { m.kept_elements = t.kept_elements; });
  group([](Item const& a, Item const& b) { return same_bytes(a.kept_websites, b.kept_websites); },
        [](Item& m, Item const& t) { m.kept_websites = t.kept_websites; });

  // The kind is never merged: a kind that only theirs changed stays ours and conflicts.
  bool theirs_changed_kind = v.base == nullptr || v.theirs.kind != v.base->kind;
  conflict |= v.theirs.kind != v.ours.kind && theirs_changed_kind;

  conflict |= merge_extra_fields(v, merged);
  merged.updated = std::max(v.theirs.updated, v.ours.updated);

  out = merged;  // every byte of out's old texts and kept areas is overwritten
  return conflict;
}

}  // namespace kelvane::merge
