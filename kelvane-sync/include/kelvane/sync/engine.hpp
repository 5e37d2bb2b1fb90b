// One sync run of the open vault: learn which devices of the account are genuine, pull every
// change since this device's position and check that it continues the vault's signed hash
// chain, merge it into the local items (keeping a copy of the local version when a merge
// conflicts), push every local change as a sealed, signed record, and hand the result to
// storage. The server never sees a key or a plaintext.
//
// A run that finds the history broken (kind 7) changes nothing on disk. Any other failure still
// writes what was merged before it, with the position of the last change merged. A run copies
// from the vault only the items changed here and those the server changed, and its write
// rewrites only the segments that hold them.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kelvane/core/item.hpp"
#include "kelvane/host/sync_copy.hpp"
#include "kelvane/host/vault.hpp"
#include "kelvane/sync/client.hpp"
#include "kelvane/sync/services.hpp"
#include "kelvane/wire/records.hpp"

namespace kelvane::engine {

using sync::SyncError;

struct SyncReport {
  uint64_t pulled = 0;     // records accepted from the server
  uint64_t pushed = 0;     // records the server accepted
  uint64_t conflicts = 0;  // conflict copies made
  friend bool operator==(SyncReport const&, SyncReport const&) = default;
};

// What opening a record needs: the vault it belongs to and the vault key's epoch.
struct RecordContext {
  Id vault_id{};
  crypto::KeyView vault_key;
  uint32_t epoch = 0;
};

// At most eight passes of pull then push; a 409 on a push starts the next pass, and after the
// eighth the run ends as a success with what it has.
inline constexpr int MAX_PASSES = 8;
// Records asked for per page of changes.
inline constexpr std::size_t PAGE_SIZE = 500;

[[nodiscard]] std::expected<SyncReport, SyncError> run_sync(host::Vault& vault, sync::SyncClient& client,
                                                            sync::Services const& services = {});

// A run on a copy of the open vault (host::SyncCopy), which may go on another thread: the
// outcome, and what it wrote when it wrote anything (the rows it changed, for the open vault to
// take in with Vault::take_sync). The copy's full rows are taken over by the run.
struct RunOnCopy {
  std::expected<SyncReport, SyncError> outcome;
  std::optional<host::SyncApplied> applied;
};
[[nodiscard]] RunOnCopy run_sync(host::SyncCopy& copy, sync::SyncClient& client, sync::Services const& services = {});

// Reads the envelope (unreadable: kind 7), requires the vault key's epoch (else 7), opens the
// record key block and the sealed item bound to this vault, item and revision.
[[nodiscard]] std::expected<item::Item, SyncError> open_record(RecordContext const& context, Id const& item_id,
                                                               uint64_t revision,
                                                               std::span<uint8_t const> record);

// The first stored revision whose revision number is the one wanted.
std::optional<wire::RecordOut> take_revision(wire::Revisions const& revisions, uint64_t revision);

// The title of a conflict copy: the title, " (conflict from ", the device label and ")", cut to
// 256 bytes on a character boundary.
FixedText<256> conflict_title(std::string_view title, std::string_view device_label);

}  // namespace kelvane::engine
