// The merge of two versions of one item that were changed on two devices. With the version
// both started from it is a three-way merge per field group: a change on one side only is
// taken, a change on both sides to different values is a conflict and keeps ours. Without it,
// ours is kept (extra fields aside) and any difference is a conflict.
//
// The three versions come in three distinct types, so that theirs and ours cannot change
// places by accident:
//   merge::merge_items(merge::Base(common), merge::Theirs(remote), merge::Ours(local), out);
//   merge::merge_items(merge::Base::none(), merge::Theirs(remote), merge::Ours(local), out);
#pragma once
#include "kelvane/core/item.hpp"

namespace kelvane::merge {

// The version both sides started from, or none when it is not known.
class Base {
 public:
  explicit Base(item::Item const& common) : item_(&common) {}
  explicit Base(item::Item&&) = delete;
  static Base none() { return Base(); }
  item::Item const* item() const { return item_; }

 private:
  Base() = default;
  item::Item const* item_ = nullptr;
};

// The other device's version.
struct Theirs {
  explicit Theirs(item::Item const& version) : item(version) {}
  explicit Theirs(item::Item&&) = delete;
  item::Item const& item;
};

// This device's version: where the two conflict, this one is kept.
struct Ours {
  explicit Ours(item::Item const& version) : item(version) {}
  explicit Ours(item::Item&&) = delete;
  item::Item const& item;
};

// Writes the merged item into out, whatever the answer, and answers true when the two
// versions conflict. Ids, revision, created time, item key and kind are ours; updated is the
// later of the two. out may be the same object as any of the three versions. Cannot fail.
bool merge_items(Base base, Theirs theirs, Ours ours, item::Item& out);

}  // namespace kelvane::merge
