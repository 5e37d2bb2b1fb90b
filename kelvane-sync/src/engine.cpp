// One sync run. Index: opening records · the run's state · devices · pull and merge · push ·
// the run
#include "kelvane/sync/engine.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvane/core/merge.hpp"
#include "kelvane/core/sync.hpp"
#include "kelvane/platform/wipe.hpp"
#include "kelvane/sync/account.hpp"
#include "kelvane/wire/codec.hpp"

namespace kelvane::engine {

using sync::SyncErrorKind;
using sync::sync_error;

namespace {

SyncError history_mismatch() { return sync_error(SyncErrorKind::HistoryMismatch); }

// A 16 KiB scratch buffer that is wiped when it goes away.
struct Scratch {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(item::MAX_RECORD);
  ~Scratch() { platform::secure_zero(bytes); }
};

}  // namespace

// ---- opening records ---------------------------------------------------------------------------

namespace {

// Opens a record into a default-made item in the place it is wanted, through a scratch buffer
// that holds zeros before and after.
std::expected<void, SyncError> open_record_into(RecordContext const& context, Id const& item_id, uint64_t revision,
                                                std::span<uint8_t const> record, item::Item& into, Scratch& scratch) {
  auto envelope = sync::read_record_envelope(record);
  if (!envelope || envelope->epoch != context.epoch) return std::unexpected(history_mismatch());
  auto key = sync::open_record_key(context.vault_key, context.vault_id, item_id, revision, context.epoch,
                                   envelope->record_key_block);
  if (!key) return std::unexpected(sync::from_core(key.error()));
  CoreStatus const opened =
      item::open_item_into(into, key->key.span(), context.vault_id, item_id, revision,
                           static_cast<item::ItemKind>(key->kind), envelope->body, scratch.bytes, item::Work::Zero);
  if (!opened) return std::unexpected(sync::from_core(opened.error()));
  return {};
}

}  // namespace

std::expected<item::Item, SyncError> open_record(RecordContext const& context, Id const& item_id, uint64_t revision,
                                                 std::span<uint8_t const> record) {
  item::Item item;
  Scratch scratch;
  if (auto opened = open_record_into(context, item_id, revision, record, item, scratch); !opened)
    return std::unexpected(opened.error());
  return item;
}

std::optional<wire::RecordOut> take_revision(wire::Revisions const& revisions, uint64_t revision) {
  for (auto const& record : revisions.revisions)
    if (record.revision == revision) return record;
  return std::nullopt;
}

FixedText<256> conflict_title(std::string_view title, std::string_view device_label) {
  std::string joined;
  joined.reserve(title.size() + device_label.size() + 17);
  joined.append(title).append(" (conflict from ").append(device_label).append(")");
  FixedText<256> out;
  out.set(joined);  // keeps the longest prefix that ends on a character boundary
  platform::secure_zero(joined.data(), joined.size());
  return out;
}

// ---- the run's state ---------------------------------------------------------------------------

namespace {

using host::IdHash;
using host::SyncedRecord;

// A page's records are checked on this many threads beside the run's own at most (one fewer
// than the processor runs at once), and only from this many records on: fewer are checked
// sooner than a thread starts. Checking a record is mostly its signature's verification, so a
// new device's first pull of a large vault goes about as fast as there are threads for it.
constexpr std::size_t MOST_HELPERS = 7;
constexpr std::size_t RECORDS_PER_HELPER = 64;
constexpr std::size_t RECORDS_AT_ONCE = 8;

// Room for this many added rows at once, at most, when the server's head tells how many changes
// are to come: reserved room costs address space only, and the list then never moves its items.
constexpr std::size_t MOST_ROOM_AT_ONCE = std::size_t{1} << 16;

// One row the run holds in full, wherever it is kept. Valid until the next row is added.
struct Entry {
  uint64_t& synced_revision;
  item::Item& item;
  bool& deleted;
};

bool locally_changed(Entry const& entry) { return entry.item.revision != entry.synced_revision; }

struct Run {
  Run(host::SyncCopy& c, sync::SyncClient& cl, sync::Services const& s)
      : copy(c), client(cl), services(s), context{c.vault_id, c.vault_key.span(), c.vault_key_epoch},
        base(c.rows.size()) {
    changes.changed = std::move(c.loaded);
  }

  host::SyncCopy& copy;
  sync::SyncClient& client;
  sync::Services const& services;
  sync::SyncSession session;
  RecordContext context;
  FixedText<64> device_label = account::device_name();
  std::unordered_map<Id, std::array<uint8_t, 32>, IdHash> device_keys;  // verified only
  store::VaultSyncEntry position;
  // The rows this run holds in full: at first the ones changed here, then every row a pulled
  // record changes, and the rows it adds. A row changed nowhere is never copied: a pulled
  // record needs of it only its revisions, and a push skips it.
  host::SyncChanges changes;
  std::size_t base;  // the copy's rows; added rows are numbered from here
  // Item id to its row, so that each pulled record finds its row at once and a run over n
  // records costs O(n). The first row of an id wins, as a search from the front would. Made
  // when the first record arrives.
  std::unordered_map<Id, std::size_t, IdHash> rows_by_id;
  bool indexed = false;
  bool changed = false;
  SyncReport report;
  // What every push seals with: the device key made from its seed once, and one record buffer
  // that holds zeros between records (each seal wipes what it wrote).
  sync::Ed25519Key device_key;
  Scratch work;
  std::vector<uint8_t> sealed = std::vector<uint8_t>(item::MAX_SEALED);

  void index() {
    if (indexed) return;
    indexed = true;
    rows_by_id.reserve(copy.rows.size());
    for (std::size_t row = 0; row < copy.rows.size(); ++row) rows_by_id.emplace(copy.rows[row].item_id, row);
  }
  std::optional<std::size_t> row_of(Id const& item_id) {
    index();
    auto found = rows_by_id.find(item_id);
    if (found == rows_by_id.end()) return std::nullopt;
    return found->second;
  }
  std::optional<Entry> held(std::size_t row) {
    if (row >= base) {
      std::size_t const i = row - base;
      return Entry{changes.added_rows[i].synced_revision, changes.added[i], changes.added_rows[i].deleted};
    }
    auto found = changes.changed.find(row);
    if (found == changes.changed.end()) return std::nullopt;
    return Entry{found->second.synced_revision, found->second.item, found->second.deleted};
  }
  // Room for `more` added rows; `to_come` is how many changes the server says are still to come.
  void make_room(std::size_t more, uint64_t to_come) {
    host::ItemList& added = changes.added;
    if (added.capacity() >= added.size() + more) return;
    std::size_t const hinted = added.size() + static_cast<std::size_t>(std::min<uint64_t>(to_come, MOST_ROOM_AT_ONCE));
    std::size_t const room = std::max({added.size() + more, added.capacity() * 2, hinted});
    added.reserve(room);
    changes.added_rows.reserve(room);
  }
  // A new row with a default-made item, for the caller to fill in place.
  item::Item& add_row(Id const& item_id, uint64_t synced_revision, bool deleted) {
    index();
    make_room(1, 0);
    rows_by_id.emplace(item_id, base + changes.added.size());
    changes.added_rows.push_back({synced_revision, deleted});
    return changes.added.emplace_back();
  }
  // Takes back the row just added (its item wipes itself).
  void drop_last_row(Id const& item_id) {
    rows_by_id.erase(item_id);
    changes.added_rows.pop_back();
    changes.added.pop_back();
  }
};

// ---- devices -----------------------------------------------------------------------------------

// Devices whose certificate the account's signing key made; the others are left out silently.
void learn_devices(Run& run, wire::Devices const& devices) {
  auto const account_key = sync::ed25519_public_key(run.copy.account_signing_seed.span());
  for (auto const& device : devices.devices) {
    auto id = wire::parse_id(device.device_id);
    std::array<uint8_t, 32> key{};
    auto certificate = wire::b64url_decode(device.device_cert);
    if (!id || !wire::b64url_decode_exact(device.dev_sig_pub, key) || !certificate) continue;
    auto const message = sync::device_cert_message(run.copy.account_id, *id, key, device.platform,
                                                   static_cast<uint64_t>(device.created));
    if (sync::ed25519_verify(account_key, message, *certificate)) run.device_keys[*id] = key;
  }
}

// ---- pull and merge ----------------------------------------------------------------------------

// The version both sides started from, when the server still has it; none on any failure.
std::optional<item::Item> common_base(Run& run, Id const& item_id, uint64_t revision) {
  auto revisions = run.client.revisions(run.session, run.context.vault_id, item_id, revision);
  if (!revisions) return std::nullopt;
  auto stored = take_revision(*revisions, revision);
  if (!stored) return std::nullopt;
  auto bytes = wire::b64url_decode(stored->record);
  if (!bytes) return std::nullopt;
  auto opened = open_record(run.context, item_id, revision, *bytes);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// A copy of the local version under a new id and item key, as revision 1 never synced.
std::expected<item::Item, SyncError> conflict_copy(Run const& run, item::Item const& local) {
  item::Item copy = local;
  if (!platform::random_fill(run.services.random, copy.item_id) ||
      !platform::random_fill(run.services.random, copy.item_key.span()))
    return std::unexpected(sync::no_randomness());
  copy.revision = 1;
  copy.title = conflict_title(local.title.as_str(), run.device_label.as_str());
  return copy;
}

void take_remote(Entry const& entry, uint64_t revision, item::Item const& remote, bool deleted) {
  entry.synced_revision = revision;
  entry.item = remote;
  entry.deleted = deleted;
}

// Merges one checked, opened record of an item the vault holds into its row. Changes nothing
// when it fails.
std::expected<void, SyncError> merge_record(Run& run, wire::RecordOut const& record, std::size_t row,
                                            item::Item const& remote) {
  auto held = run.held(row);
  if (!held) {
    // A row changed nowhere but on the server: its revisions decide, its item is not needed.
    host::SyncRow const& unchanged = run.copy.rows[row];
    if (unchanged.synced_revision >= record.revision) return {};
    SyncedRecord& taken = run.changes.changed[row];
    take_remote(Entry{taken.synced_revision, taken.item, taken.deleted}, record.revision, remote, record.deleted);
    return {};
  }
  Entry entry = *held;
  if (entry.synced_revision >= record.revision) return {};
  if (!locally_changed(entry) || entry.deleted) {
    take_remote(entry, record.revision, remote, record.deleted);
    return {};
  }
  if (record.deleted) {
    // Changed here, deleted there: the local version comes back above the deletion.
    entry.synced_revision = record.revision;
    entry.item.revision = record.revision + 1;
    return {};
  }
  std::optional<item::Item> base;
  if (entry.synced_revision != 0) base = common_base(run, remote.item_id, entry.synced_revision);
  item::Item merged = remote;
  bool const conflict = merge::merge_items(base ? merge::Base(*base) : merge::Base::none(), merge::Theirs(remote),
                                           merge::Ours(entry.item), merged);
  if (conflict) {
    auto copy = conflict_copy(run, entry.item);
    if (!copy) return std::unexpected(copy.error());
    run.add_row(copy->item_id, 0, false) = *copy;
    ++run.report.conflicts;
  }
  merged.revision = record.revision + 1;
  take_remote(*run.held(row), record.revision, merged, false);  // adding a row may have moved ours
  return {};
}

// One record of a page checked before any is taken. What each record claims is read in order;
// whether its head continues the chain (each head is the hash over the one before it, which the
// record before claims) and its signature, the costly parts, are then checked side by side.
struct Checked {
  Id item_id{};
  std::array<uint8_t, 32> head{};  // the head it claims
  std::array<uint8_t, 32> const* device_key = nullptr;  // a known device's, whose signature it must carry
  std::vector<uint8_t> signature;
  std::vector<uint8_t> bytes;
  bool well = true;  // decodes, continues the chain and, from a known device, is signed by it
  item::Item* slot = nullptr;  // a new row's place, where it is opened beside the checks
  std::optional<SyncError> open_failed;
};

// The records of a page up to the first whose id, sequence or head cannot be read, or does not
// follow the record before: what each claims and the key it must be signed with.
std::vector<Checked> read_claims(Run const& run, std::vector<wire::RecordOut> const& records) {
  std::vector<Checked> checked;
  checked.reserve(records.size());
  uint64_t sequence = run.position.head_sequence;
  for (auto const& record : records) {
    auto item_id = wire::parse_id(record.item_id);
    Checked c;
    if (!item_id || record.change_seq != sequence + 1 || !wire::b64url_decode_exact(record.head, c.head)) break;
    c.item_id = *item_id;
    // A record of a device whose certificate checks out must carry its signature; one of an
    // unknown device is taken on the strength of the chain alone.
    auto device = wire::parse_id(record.device_id);
    if (device && !run.device_keys.empty()) {
      if (auto key = run.device_keys.find(*device); key != run.device_keys.end()) {
        auto signature = wire::b64url_decode(record.head_sig);
        c.device_key = &key->second;
        if (signature)
          c.signature = std::move(*signature);
        else
          c.well = false;
      }
    }
    sequence = record.change_seq;
    checked.push_back(std::move(c));
  }
  return checked;
}

// Each record's bytes, its head against the chain and its signature, on a few threads beside
// this one. The threads take the records a few at a time as they come free, so one the system
// runs late holds up no more than its few. Should a thread not start, the others do its share.
void check_records(Run const& run, std::vector<wire::RecordOut> const& records, std::vector<Checked>& checked) {
  auto check = [&](std::size_t i) {
    Checked& c = checked[i];
    auto bytes = wire::b64url_decode(records[i].record);
    if (!bytes) {
      c.well = false;
      return;
    }
    c.bytes = std::move(*bytes);
    auto const& previous = i == 0 ? run.position.head_hash : checked[i - 1].head;
    auto const head =
        sync::head_hash(run.context.vault_id, records[i].change_seq, previous, c.item_id, records[i].revision, c.bytes);
    c.well = c.well && crypto::ct_eq(head, c.head);
    if (c.well && c.device_key != nullptr)
      c.well = sync::ed25519_verify(*c.device_key, sync::head_message(run.context.vault_id, records[i].change_seq, c.head),
                                    c.signature);
  };
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Scratch scratch;
    for (std::size_t first = next.fetch_add(RECORDS_AT_ONCE); first < checked.size();
         first = next.fetch_add(RECORDS_AT_ONCE)) {
      for (std::size_t i = first; i < std::min(first + RECORDS_AT_ONCE, checked.size()); ++i) {
        check(i);
        Checked& c = checked[i];
        if (!c.well || c.slot == nullptr) continue;
        auto opened = open_record_into(run.context, c.item_id, records[i].revision, c.bytes, *c.slot, scratch);
        if (!opened) c.open_failed = opened.error();
      }
    }
  };
  std::size_t const helpers =
      checked.size() < RECORDS_PER_HELPER
          ? 0
          : std::min<std::size_t>(MOST_HELPERS, std::max(1u, std::thread::hardware_concurrency()) - 1);
  std::vector<std::thread> started;
  for (std::size_t h = 0; h < helpers; ++h) {
    try {
      started.emplace_back(work);
    } catch (std::system_error const&) {
      break;  // the threads that started, and this one, take every record
    }
  }
  work();
  for (auto& thread : started) thread.join();
}

// A record taken in moves the run's place in the chain past it.
void take_position(Run& run, wire::RecordOut const& record, Checked const& checked) {
  run.position.head_hash = checked.head;
  run.position.cursor = record.change_seq;
  run.position.head_sequence = record.change_seq;
  run.changed = true;
  ++run.report.pulled;
}

// Opens and merges one record whose chain and signature were checked; the position moves past
// it only when all of that succeeded.
std::expected<void, SyncError> take_record(Run& run, wire::RecordOut const& record, Checked const& checked) {
  auto const row = run.row_of(checked.item_id);
  if (!row && !record.deleted) {
    // A new row: the record is opened straight into its place.
    item::Item& slot = run.add_row(checked.item_id, record.revision, false);
    if (auto opened = open_record_into(run.context, checked.item_id, record.revision, checked.bytes, slot, run.work);
        !opened) {
      run.drop_last_row(checked.item_id);
      return std::unexpected(opened.error());
    }
  } else {
    item::Item remote;
    if (auto opened = open_record_into(run.context, checked.item_id, record.revision, checked.bytes, remote, run.work);
        !opened)
      return std::unexpected(opened.error());
    // A deleted record of an item the vault does not hold is dropped.
    if (row)
      if (auto merged = merge_record(run, record, *row, remote); !merged) return std::unexpected(merged.error());
  }
  take_position(run, record, checked);
  return {};
}

// Every record read is of an item the vault does not hold and that no record before it in the
// page names, and none is a deletion: each becomes a row of its own as it stands.
bool new_rows_only(Run& run, std::vector<wire::RecordOut> const& records, std::vector<Checked> const& checked) {
  std::unordered_set<Id, IdHash> seen;
  seen.reserve(checked.size());
  for (std::size_t i = 0; i < checked.size(); ++i)
    if (records[i].deleted || run.row_of(checked[i].item_id) || !seen.insert(checked[i].item_id).second) return false;
  return true;
}

// A record opened into its new row beside the checks, taken in: the row is now the vault's.
std::expected<void, SyncError> take_new_row(Run& run, wire::RecordOut const& record, Checked const& checked,
                                           std::size_t slot) {
  run.rows_by_id.emplace(checked.item_id, run.base + slot);
  take_position(run, record, checked);
  return {};
}

std::expected<void, SyncError> pull(Run& run) {
  while (true) {
    auto page = run.client.changes(run.session, run.context.vault_id, run.position.cursor);
    if (!page) return std::unexpected(page.error());
    if (page->head.seq < run.position.head_sequence) return std::unexpected(history_mismatch());
    std::vector<Checked> checked = read_claims(run, page->records);
    run.make_room(checked.size(), page->head.seq - run.position.head_sequence);
    // A page of items the vault does not hold (as a new device's pages are) is opened beside
    // the checks, each record straight into its new row; only the rows taken stay.
    bool const all_new = new_rows_only(run, page->records, checked);
    std::size_t const first_slot = run.changes.added.size();
    if (all_new)
      for (std::size_t i = 0; i < checked.size(); ++i) {
        run.changes.added_rows.push_back({page->records[i].revision, false});
        checked[i].slot = &run.changes.added.emplace_back();
      }
    auto const drop_slots_from = [&](std::size_t i) {
      if (!all_new) return;
      run.changes.added.erase(run.changes.added.begin() + static_cast<std::ptrdiff_t>(first_slot + i), run.changes.added.end());
      run.changes.added_rows.resize(first_slot + i);
    };
    check_records(run, page->records, checked);
    for (std::size_t i = 0; i < page->records.size(); ++i) {
      // Taken in order up to the first record that breaks the chain or is not signed as it must be.
      if (i == checked.size() || !checked[i].well) {
        drop_slots_from(i);
        return std::unexpected(history_mismatch());
      }
      if (all_new && checked[i].open_failed) {
        drop_slots_from(i);
        return std::unexpected(*checked[i].open_failed);
      }
      auto const taken = all_new ? take_new_row(run, page->records[i], checked[i], first_slot + i)
                                 : take_record(run, page->records[i], checked[i]);
      if (!taken) return taken;
    }
    if (page->records.size() < PAGE_SIZE) return {};
  }
}

// ---- push --------------------------------------------------------------------------------------

enum class Pushed { All, Conflict };

// The sealed record envelope of an item at its revision.
std::expected<std::vector<uint8_t>, SyncError> seal_record(Run& run, item::Item const& item) {
  std::vector<uint8_t>& sealed = run.sealed;
  auto length = item::seal_item(item, run.services.random, run.work.bytes, sealed, item::Work::Zero);
  if (!length) return std::unexpected(sync::from_core(length.error()));
  auto block = sync::seal_record_key(run.services.random, run.context.vault_key, run.context.vault_id, item.item_id,
                                     item.revision, run.context.epoch, static_cast<uint16_t>(item.kind),
                                     item.item_key.span());
  if (!block) return std::unexpected(sync::from_core(block.error()));
  std::vector<uint8_t> envelope(*length + sync::ENVELOPE_OVERHEAD);
  auto written = sync::write_record_envelope(run.context.epoch, *block,
                                             std::span<uint8_t const>(sealed.data(), *length), envelope);
  if (!written) return std::unexpected(sync::from_core(written.error()));
  envelope.resize(*written);
  return envelope;
}

// One upload made ready: the record sealed at the revision it takes on the server, its place on
// the chain after the upload before it, the head signed, and the request written and signed.
struct Upload {
  uint64_t revision = 0;
  uint64_t sequence = 0;
  sync::Digest head{};
  sync::SignedPut put;
};

std::expected<Upload, SyncError> make_upload(Run& run, Entry const& entry, uint64_t sequence,
                                             sync::Digest const& previous_head) {
  uint64_t const base = entry.synced_revision;
  // Sealed at the revision it takes on the server; the entry keeps its own until the server
  // accepted it.
  item::Item& item = entry.item;
  uint64_t const local_revision = item.revision;
  item.revision = base + 1;
  auto envelope = seal_record(run, item);
  item.revision = local_revision;
  if (!envelope) return std::unexpected(envelope.error());
  auto const head = sync::head_hash(run.context.vault_id, sequence, previous_head, item.item_id, base + 1, *envelope);
  auto const signature = sync::ed25519_sign(run.device_key, sync::head_message(run.context.vault_id, sequence, head));
  wire::PutBody const body{base + 1, base, sequence, wire::b64url_encode(*envelope), entry.deleted,
                           wire::b64url_encode(head), wire::b64url_encode(signature)};
  auto put = run.client.sign_put(run.session, run.context.vault_id, item.item_id, body);
  if (!put) return std::unexpected(put.error());
  return Upload{base + 1, sequence, head, std::move(*put)};
}

// What the server accepted becomes the run's: the chain's head and the row's synced revision.
void accepted(Run& run, Entry const& entry, Upload const& upload) {
  run.position.head_hash = upload.head;
  run.position.cursor = upload.sequence;
  run.position.head_sequence = upload.sequence;
  entry.synced_revision = upload.revision;
  entry.item.revision = upload.revision;
  run.changed = true;
  ++run.report.pushed;
}

// Every row changed here, in row order: the copy's, then the added ones; Conflict when the
// server refused one as stale. Each upload after the first is made while the one before it is
// in flight, placed on the chain as if that one is accepted; when it is not, the one made ahead
// is dropped unsent, and the run stops there.
std::expected<Pushed, SyncError> push(Run& run) {
  std::vector<Entry> entries;
  for (auto& [row, record] : run.changes.changed) {
    Entry const entry{record.synced_revision, record.item, record.deleted};
    if (locally_changed(entry)) entries.push_back(entry);
  }
  for (std::size_t i = 0; i < run.changes.added.size(); ++i) {
    Entry const entry = *run.held(run.base + i);
    if (locally_changed(entry)) entries.push_back(entry);
  }
  if (entries.empty()) return Pushed::All;

  auto upload = make_upload(run, entries[0], run.position.head_sequence + 1, run.position.head_hash);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!upload) return std::unexpected(upload.error());
    if (auto started = run.client.start_put(run.session, upload->put); !started)
      return std::unexpected(started.error());
    std::optional<std::expected<Upload, SyncError>> next;
    if (i + 1 < entries.size()) next = make_upload(run, entries[i + 1], upload->sequence + 1, upload->head);
    auto outcome = run.client.finish_put();
    if (!outcome) return std::unexpected(outcome.error());
    if (std::holds_alternative<wire::Conflict>(*outcome)) return Pushed::Conflict;
    accepted(run, entries[i], *upload);
    if (next) upload = std::move(*next);
  }
  return Pushed::All;
}

// The passes: each pulls, then pushes; the outcome before anything is written.
std::expected<void, SyncError> passes(Run& run) {
  for (int pass = 1; pass <= MAX_PASSES; ++pass) {
    if (auto pulled = pull(run); !pulled) return pulled;
    auto pushed = push(run);
    if (!pushed) return std::unexpected(pushed.error());
    if (*pushed == Pushed::All) return {};
  }
  return {};  // a conflict on every pass: what is left stays changed for the next run
}

}  // namespace

// ---- the run -----------------------------------------------------------------------------------

RunOnCopy run_sync(host::SyncCopy& copy, sync::SyncClient& client, sync::Services const& services) {
  auto state = host::read_sync_state(copy);
  if (!state) return {std::unexpected(sync_error(SyncErrorKind::NoSession)), std::nullopt};
  Run run(copy, client, services);
  run.session.session_token = state->session_token;
  run.session.device_seed = state->device_signing_seed;
  run.session.device_id = copy.device_id;
  run.device_key = sync::ed25519_key(run.session.device_seed.span());

  auto devices = client.devices(run.session);
  if (!devices) return {std::unexpected(devices.error()), std::nullopt};
  learn_devices(run, *devices);

  run.position = store::manifest_lookup(copy.manifest, copy.vault_id).value_or(store::VaultSyncEntry{{}, copy.vault_id, 0, 0});

  auto outcome = passes(run);
  if (!outcome && outcome.error().kind == SyncErrorKind::HistoryMismatch) return {std::unexpected(outcome.error()), std::nullopt};
  // Work merged before any other failure is kept, with the position of the last change merged.
  std::optional<host::SyncApplied> applied;
  if (run.changed) {
    auto written = host::write_sync(copy, std::move(run.changes), run.position);
    if (!written) return {std::unexpected(sync::from_storage(written.error())), std::nullopt};
    applied = std::move(*written);
  }
  if (!outcome) return {std::unexpected(outcome.error()), std::move(applied)};
  return {run.report, std::move(applied)};
}

std::expected<SyncReport, SyncError> run_sync(host::Vault& vault, sync::SyncClient& client,
                                              sync::Services const& services) {
  auto copy = vault.sync_copy();
  auto run = run_sync(*copy, client, services);
  // The copy was made of this vault a moment ago on this thread, so it takes the result in.
  if (run.applied && !vault.take_sync(std::move(*run.applied)))
    return std::unexpected(sync::from_storage(host::UnlockError{host::UnlockErrorKind::Damaged}));
  return std::move(run.outcome);
}

}  // namespace kelvane::engine
